/*
 * Builds an in-memory mail store image byte by byte: Header reserves a fixed header and a zeroed
 * file-info area, then MessageFile or FolderFile appends one info record per entry through
 * WriteInfo, and writes message text first as a chain of fixed-room blocks through WriteChain.
 * Finish then appends index pages over the listed record offsets through WriteTree and patches the
 * header with the count, the root page and the final size. Every stored offset is an absolute
 * position in the growing string, so records must be appended in order and Finish must come last.
 * Layout, when given, collects those offsets so tests can damage them.
 */
#include "dbx_writer.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dbxtest {

namespace {

// Size of the fixed header; the file-info area starts here, and Header writes a 1 at this offset.
constexpr uint32_t kHeaderSize = 0x24BC;
// Bytes reserved per index page: entries are 12 bytes from 0x18, so 0x33 entries end at 0x18 + 51
// * 12 = 0x27C, which is why Finish caps values per page at 0x33.
constexpr uint32_t kPageSize = 0x27C;
// Data room of every text block; each block is a 16-byte head plus this many bytes, used or
// zero-filled.
constexpr uint32_t kBlockRoom = 0x200;

// Little-endian, low byte first: 0x12345678 appends the bytes 78 56 34 12.
void Append32(std::string &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
}

void Align4(std::string &b) {
  while (b.size() % 4) b.push_back('\0');
}

// One field of an info record: a number kept in the entry, or data bytes.
struct Field {
  uint8_t id;
  // True when value itself sits in the index entry; false when the entry holds the offset of data
  // within the record's data area.
  bool direct;
  uint32_t value;
  std::string data;
};

// A value below 2^24 fits in the 24 bits above the entry's id byte and is stored direct;
// 0x01000000 and above go to data as 4 bytes.
Field Num(uint8_t id, uint32_t v) {
  if (v < (1u << 24)) return {id, true, v, {}};
  std::string d;
  Append32(d, v);
  return {id, false, 0, d};
}
// The terminating NUL is stored too, so an empty string still takes one data byte.
Field Str(uint8_t id, const std::string &s) { return {id, false, 0, s + '\0'}; }
// Eight data bytes: the low 32 bits first, then the high 32 bits.
Field Time(uint8_t id, uint64_t t) {
  std::string d;
  Append32(d, uint32_t(t));
  Append32(d, uint32_t(t >> 32));
  return {id, false, 0, d};
}
Field Raw(uint8_t id, uint32_t v) {  // a number always kept as 4 data bytes
  std::string d;
  Append32(d, v);
  return {id, false, 0, d};
}

// Writes a record at a 4-aligned offset and returns that offset. Each field gets a 4-byte index
// entry: id in the low byte, plus 0x80 when direct, and in the upper 24 bits the value or the
// field's data offset. Example: Num(0x11, 5) gives entry 0x00000591; a string with id 0x05 at data
// offset 12 gives 0x00000C05.
uint32_t WriteInfo(std::string &b, std::vector<Field> fields) {
  Align4(b);
  const uint32_t at = uint32_t(b.size());
  std::string data;
  std::string index;
  for (auto &f : fields) {
    uint32_t v = f.value;
    if (!f.direct) {
      v = uint32_t(data.size());
      data += f.data;
    }
    Append32(index, uint32_t(f.id) | (f.direct ? 0x80u : 0u) | (v << 8));
  }
  while ((index.size() + data.size()) % 4) data.push_back('\0');
  // 12-byte head: the record's own offset, the body length (index plus padded data, a multiple of
  // 4), two zero bytes, the field count as one byte, and a 1.
  Append32(b, at);
  Append32(b, uint32_t(index.size() + data.size()));
  b.push_back(char(0));
  b.push_back(char(0));
  b.push_back(char(fields.size()));
  b.push_back(char(1));
  // Data follows the index directly, so data offsets count from the end of the index.
  b += index;
  b += data;
  return at;
}

// Returns the first block's offset, or 0 for empty text, which callers read as no chain. Each
// block is its own offset, the room, the used count and the next block's offset (0 on the last),
// then the room. Example: 0x450 bytes at perBlock 0x200 make three blocks using 0x200, 0x200 and
// 0x50.
uint32_t WriteChain(std::string &b, const std::string &text, uint32_t perBlock) {
  // Zero would never advance the loop, and more than kBlockRoom would not fit a block's room.
  if (perBlock == 0 || perBlock > kBlockRoom) throw std::invalid_argument("bytes per block");
  if (text.empty()) return 0;
  Align4(b);
  const uint32_t first = uint32_t(b.size());
  for (size_t pos = 0; pos < text.size(); pos += perBlock) {
    const uint32_t at = uint32_t(b.size());
    const uint32_t used = uint32_t(std::min<size_t>(perBlock, text.size() - pos));
    const bool last = pos + perBlock >= text.size();
    Append32(b, at);
    Append32(b, kBlockRoom);
    Append32(b, used);
    // Blocks are contiguous: the next starts after this block's 16-byte head and its room, and
    // 0x210-byte blocks keep 4-byte alignment.
    Append32(b, last ? 0 : at + 0x10 + kBlockRoom);
    b.append(text, pos, used);
    b.append(kBlockRoom - used, '\0');
  }
  return first;
}

// Index pages over values, read back in order: the page's own child first,
// then each entry's value followed by that entry's child.
uint32_t WriteTree(std::string &b, const std::vector<uint32_t> &values, size_t from, size_t count, uint32_t parent,
                   uint32_t perPage, std::vector<uint32_t> &pages) {
  // An empty subtree writes no page and is stored as child offset 0.
  if (count == 0) return 0;
  const uint32_t at = uint32_t(b.size());
  pages.push_back(at);
  // The page is reserved before its children are written, so pages come out in preorder, root
  // first, and its fields are patched in afterwards.
  b.append(kPageSize, '\0');
  // Page fields: own offset at 0, first child at 8, parent at 0x0C, entry count byte at 0x11,
  // first child's value count at 0x14, entries from 0x18.
  Put32(b, at, at);
  Put32(b, at + 0x0C, parent);
  const uint32_t entries = uint32_t(std::min<size_t>(perPage, count));
  b[at + 0x11] = char(entries);
  const size_t rest = count - entries;
  // rest is spread over entries + 1 subtrees.
  std::vector<size_t> sizes(entries + 1, rest / (entries + 1));
  // The first rest % (entries + 1) subtrees get one extra value. Example: count 10, perPage 3
  // gives 3 entries, rest 7, and subtrees of 2, 2, 2 and 1.
  for (size_t i = 0; i < rest % (entries + 1); ++i) ++sizes[i];
  size_t pos = from;
  const uint32_t child0 = WriteTree(b, values, pos, sizes[0], at, perPage, pages);
  Put32(b, at + 0x08, child0);
  Put32(b, at + 0x14, uint32_t(sizes[0]));
  pos += sizes[0];
  for (uint32_t i = 0; i < entries; ++i) {
    // Each entry is 12 bytes: a value, its right child page, and that child's value count.
    const uint32_t e = at + 0x18 + 12 * i;
    Put32(b, e, values[pos++]);
    const uint32_t child = WriteTree(b, values, pos, sizes[i + 1], at, perPage, pages);
    Put32(b, e + 4, child);
    Put32(b, e + 8, uint32_t(sizes[i + 1]));
    pos += sizes[i + 1];
  }
  return at;
}

// Returns the header, zero except the words set below, followed by fileInfoLength zero bytes of
// file info; kindWord goes at offset 4 and differs between MessageFile and FolderFile.
std::string Header(uint32_t kindWord, uint32_t fileInfoLength) {
  std::string b(kHeaderSize, '\0');
  static const unsigned char tail[20] = {0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0, 0x4F, 0xA3,
                                         0x09, 0xD4, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  Put32(b, 0, 0xFE12ADCF);
  Put32(b, 4, kindWord);
  for (int i = 0; i < 20; ++i) b[8 + i] = char(tail[i]);
  Put32(b, 0x1C, fileInfoLength);
  Put32(b, 0x64, 1);
  b.append(fileInfoLength, '\0');
  Put32(b, kHeaderSize, 1);
  return b;
}

// Must run last, since 0x7C receives the final file size; 0xC4 gets the listed count and 0xE4 the
// root page, which is 0 when nothing is listed.
void Finish(std::string &b, const std::vector<uint32_t> &listed, Layout *layout, uint32_t perPage) {
  if (perPage == 0 || perPage > 0x33) throw std::invalid_argument("values per page");
  Align4(b);
  std::vector<uint32_t> pages;
  const uint32_t root = WriteTree(b, listed, 0, listed.size(), 0, perPage, pages);
  Put32(b, 0xC4, uint32_t(listed.size()));
  Put32(b, 0xE4, root);
  Put32(b, 0x7C, uint32_t(b.size()));
  // Pages are in creation order, which is preorder with the root first.
  if (layout) layout->pages = pages;
}

}  // namespace

// Overwrites four existing bytes little-endian; unlike Append32 it needs the bytes to exist
// already.
void Put32(std::string &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Each message's chain is written before its record so the record can hold the chain offset.
// Deleted messages are written but kept out of the index and the layout, yet still count in the
// field 0 numbering.
std::string MessageFile(const std::vector<Message> &messages, Layout *layout, uint32_t pageEntries) {
  std::string b = Header(0x6F74FDC5, 0x618);
  b[kHeaderSize + 4] = 3;  // a local folder
  std::vector<uint32_t> listed;
  // Reset so the layout vectors hold only listed entries, in index order.
  if (layout) *layout = {};
  uint32_t index = 0;
  for (const auto &m : messages) {
    const uint32_t chain = m.noText ? 0 : WriteChain(b, m.text, m.bytesPerBlock);
    std::vector<Field> f;
    f.push_back(Num(0x00, ++index));
    f.push_back(Raw(0x01, 0x81));
    f.push_back(Time(0x02, m.created));
    // A chain offset is never 0, since the header precedes it, so 0 here means no text, and field
    // 4 is left out; field 0x11 still gives the text length.
    if (chain) f.push_back(Num(0x04, chain));
    f.push_back(Str(0x05, m.subject));
    f.push_back(Time(0x06, m.received));
    f.push_back(Str(0x08, m.subject));
    f.push_back(Str(0x0D, m.senderName));
    f.push_back(Str(0x0E, m.senderAddress));
    f.push_back(Num(0x11, uint32_t(m.text.size())));
    f.push_back(Time(0x12, m.received));
    f.push_back(Str(0x13, m.receiverName));
    f.push_back(Str(0x14, m.receiverAddress));
    const uint32_t info = WriteInfo(b, f);
    if (m.deleted) continue;
    listed.push_back(info);
    if (layout) {
      layout->infos.push_back(info);
      layout->blocks.push_back(chain);
    }
  }
  Finish(b, listed, layout, pageEntries);
  return b;
}

std::string FolderFile(const std::vector<Folder> &folders, Layout *layout, uint32_t pageEntries) {
  std::string b = Header(0x6F74FDC6, 0x108);
  std::vector<uint32_t> listed;
  if (layout) *layout = {};
  for (const auto &fo : folders) {
    std::vector<Field> f;
    // Id 0 is left out; a negative id goes through Raw as four data bytes of its 32-bit
    // two's-complement form.
    if (fo.id != 0) f.push_back(fo.id > 0 ? Num(0x00, uint32_t(fo.id)) : Raw(0x00, uint32_t(fo.id)));
    // Written only when hasParent; the default parent -1 becomes four data bytes.
    if (fo.hasParent) f.push_back(fo.parentId >= 0 ? Num(0x01, uint32_t(fo.parentId)) : Raw(0x01, uint32_t(fo.parentId)));
    f.push_back(Str(0x02, fo.name));
    if (!fo.fileName.empty()) f.push_back(Str(0x03, fo.fileName));
    f.push_back(Num(0x06, 1));
    const uint32_t info = WriteInfo(b, f);
    listed.push_back(info);
    if (layout) layout->infos.push_back(info);
  }
  Finish(b, listed, layout, pageEntries);
  return b;
}

// A plain-text message with CRLF header lines that always ends in CRLF: a body "Hi" gets "\r\n"
// appended, and one already ending in "\r\n" is left as it is.
std::string MailText(const std::string &from, const std::string &to, const std::string &subject,
                     const std::string &body, const std::string &date) {
  std::string t = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date +
                  "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
  if (t.size() < 2 || t.compare(t.size() - 2, 2, "\r\n") != 0) t += "\r\n";
  return t;
}

void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  // Checked after the write, so a failed open or a failed write both throw.
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A missing file gives an empty string rather than an error.
std::string ReadBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace dbxtest
