/*
 * Reads the database files of the mail store. Bytes gives bounds-checked random access to a file,
 * either held in memory or read with pread through a small least-recently-used cache of pieces.
 * File::Open checks the header and walks the first index tree to collect info record offsets.
 * Message files keep only those offsets; folder files decode each one into a FolderRecord. Message
 * text is read later through MessageBytes and ReadChain, and a view from Bytes::Get lasts only
 * until the next Get, so callers copy what they need across reads.
 */
#include "dbx/dbx_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "velka.h"

namespace velka::dbx {

namespace {

// The bytes 8..19 of the header of message and folder files.
constexpr unsigned char kHeaderTail[12] = {0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0, 0x4F, 0xA3, 0x09, 0xD4};

// Length of an info record's header, as Fits and Load read it: the marker word at 0, the body
// length at 4 and the entry count byte at 10.
constexpr uint32_t kInfoHeader = 0x0C;

// Pieces of a file read at once and kept: index pages, records and text
// blocks of neighbouring messages mostly share a piece.
constexpr size_t kPieceSize = 64 * 1024;
// The cache holds at most 8 × 64 KiB = 512 KiB, and a new piece replaces the least recently used
// one.
constexpr size_t kPiecesKept = 8;

}  // namespace

// ---- the bytes of a file ----

struct Bytes::Piece {
  uint64_t at = 0;
  std::string data;
  // Compared in Get to pick the least recently used piece to replace.
  uint64_t used = 0;  // clock_ when last used
};

Bytes::Bytes(std::string_view memory) : memory_(memory), inMemory_(true), size_(memory.size()) {}

Bytes::~Bytes() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<Bytes> Bytes::OpenFile(const std::string &path, int32_t &code) {
  // O_NONBLOCK keeps the open of a FIFO or device from blocking, and the S_ISREG test below then
  // refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    code = errno == ENOENT || errno == ENOTDIR ? OMS_FILENOTEXISTS : OMS_MAPINOTOPENSTORAGE;
    return nullptr;
  }
  std::unique_ptr<Bytes> b(new Bytes);
  // Set before fstat so that the destructor closes the descriptor on the failure return below.
  b->fd_ = fd;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    code = OMS_MAPINOTOPENSTORAGE;
    return nullptr;
  }
  // Fixed here: if the file shrinks later, reads come back short and ReadAt fails.
  b->size_ = static_cast<uint64_t>(st.st_size);
  code = OMS_OK;
  return b;
}

namespace {
// Reads n bytes at `at` whole; false on a short read (a file shortened
// since) or a failure.
bool ReadAt(int fd, uint64_t at, char *out, size_t n) {
  // pread may return fewer bytes than asked, so it loops; EINTR is retried, and 0 means end of
  // file came before n bytes.
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, out + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}
}  // namespace

bool Bytes::Get(uint64_t at, size_t n, std::string_view &out) {
  out = {};
  // Testing at > size_ first keeps size_ - at from wrapping. With size 100, at 90 and n 20, 20 >
  // 10 returns false.
  if (at > size_ || n > size_ - at) return false;
  if (inMemory_) {
    out = memory_.substr(static_cast<size_t>(at), n);
    return true;
  }
  // The start of the aligned piece. For at 70000, start is 65536, and n 100 ends at 70100, inside
  // that piece. For at 131000 and n 200, the range ends at 131200, past 131072, so it is read on
  // its own; so is any n larger than a piece.
  const uint64_t start = at / kPieceSize * kPieceSize;
  if (at + n > start + kPieceSize) {  // across pieces: read it on its own
    scratch_.resize(n);
    if (!ReadAt(fd_, at, scratch_.data(), n)) return false;
    out = scratch_;
    return true;
  }
  // Counts every cached Get, giving each piece a recency stamp.
  ++clock_;
  Piece *piece = nullptr;
  for (Piece &p : pieces_)
    if (p.at == start && !p.data.empty()) piece = &p;
  if (!piece) {
    if (pieces_.size() < kPiecesKept) {
      piece = &pieces_.emplace_back();
    } else {
      // Reusing this piece overwrites its data, which is why older views end with the next Get.
      piece = &*std::min_element(pieces_.begin(), pieces_.end(),
                                 [](const Piece &a, const Piece &b) { return a.used < b.used; });
    }
    piece->at = start;
    // The last piece can be short: with size 100000 and start 65536, it holds 34464 bytes.
    piece->data.resize(static_cast<size_t>(std::min<uint64_t>(kPieceSize, size_ - start)));
    if (!ReadAt(fd_, start, piece->data.data(), piece->data.size())) {
      // Cleared so that the search above does not take this slot for a hit.
      piece->data.clear();
      return false;
    }
  }
  piece->used = clock_;
  out = std::string_view(piece->data).substr(static_cast<size_t>(at - start), n);
  return true;
}

// ---- info records ----

bool InfoRecord::Fits(Bytes &file, uint32_t offset) {
  const uint64_t size = file.size();
  std::string_view head;
  // The size test comes first so size - kInfoHeader cannot wrap; the record header must lie past
  // the file header and inside the file.
  if (offset < kHeaderSize || size < kInfoHeader || offset > size - kInfoHeader) return false;
  if (!file.Get(offset, kInfoHeader, head) || Le32(head, 0) != offset) return false;
  const uint32_t body = Le32(head, 4);
  // Cannot wrap, since offset ≤ size - 12 was checked above.
  if (body > size - offset - kInfoHeader) return false;
  const uint32_t count = static_cast<unsigned char>(head[10]);
  // Each entry is a 4-byte word at the start of the body, so 3 entries need a body of at least 12
  // bytes.
  return count * 4u <= body;
}

bool InfoRecord::Load(Bytes &file, uint32_t offset) {
  entries_.clear();
  data_.clear();
  std::string_view head, rest;
  if (!Fits(file, offset) || !file.Get(offset, kInfoHeader, head)) return false;
  const uint32_t body = Le32(head, 4);
  const uint32_t count = static_cast<unsigned char>(head[10]);
  // rest is valid only until the next Get, so the entries are decoded and the data copied before
  // any other read.
  if (!file.Get(offset + kInfoHeader, body, rest)) return false;
  entries_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t word = Le32(rest, 4 * i);
    // Low 7 bits give the field, bit 7 marks a value stored in the entry itself, and the upper 24
    // bits hold that value or an offset into the data area. For example, 0x00001284 is field 4,
    // direct, value 0x12.
    entries_.push_back({uint8_t(word & 0x7F), (word & 0x80) != 0, word >> 8});
  }
  // The data area follows the entry words, and non-direct values are offsets into it.
  data_.assign(rest.substr(4 * count));
  return true;
}

const InfoRecord::Entry *InfoRecord::Find(uint8_t field) const {
  // When a field appears twice, the first entry wins.
  for (const auto &e : entries_)
    if (e.field == field) return &e;
  return nullptr;
}

bool InfoRecord::Has(uint8_t field) const { return Find(field) != nullptr; }

std::string_view InfoRecord::Data(const Entry &e) const {
  // Returns empty for a direct entry or an offset past the data, so callers see data that is too
  // short and fail.
  if (e.direct || e.value >= data_.size()) return {};
  return std::string_view(data_).substr(e.value);
}

bool InfoRecord::Number(uint8_t field, uint32_t &out) const {
  const Entry *e = Find(field);
  if (!e) return false;
  if (e->direct) {
    out = e->value;
    return true;
  }
  std::string_view d = Data(*e);
  if (d.size() < 4) return false;
  out = Le32(d, 0);
  return true;
}

uint64_t InfoRecord::Time(uint8_t field) const {
  const Entry *e = Find(field);
  if (!e) return 0;
  std::string_view d = Data(*e);
  if (d.size() < 8) return 0;
  // Low word first, giving a little-endian 64-bit value.
  return uint64_t(Le32(d, 0)) | uint64_t(Le32(d, 4)) << 32;
}

std::string InfoRecord::Text(uint8_t field) const {
  const Entry *e = Find(field);
  if (!e) return {};
  std::string_view d = Data(*e);
  // With no NUL, find returns npos and the whole remaining data is taken.
  size_t end = d.find('\0');
  return std::string(d.substr(0, end));
}

// ---- the file ----

int32_t File::Open(std::unique_ptr<Bytes> bytes) {
  // Resets all state so a File can be opened again; the previous Bytes is released here.
  bytes_ = std::move(bytes);
  messages_.clear();
  folders_.clear();
  seenPages_.clear();
  skipped_ = 0;
  kind_ = Kind::Other;
  Bytes &b = *bytes_;
  std::string_view view;
  if (!b.Get(0, kHeaderSize, view) || Le32(view, 0) != kSignature) return OMS_INVALIDSTORAGEVERSION;
  // Copied because view ends with the next Get.
  const std::string header(view);
  const uint32_t id = Le32(header, kHdrKind);
  // Other kinds open with OMS_OK, kind Other and no messages or folders.
  if (id != kMessageFileId && id != kFolderFileId) return OMS_OK;  // another kind: offline, POP3 ids, ...
  if (std::memcmp(header.data() + 8, kHeaderTail, sizeof kHeaderTail) != 0) return OMS_INVALIDSTORAGEVERSION;
  kind_ = id == kMessageFileId ? Kind::Messages : Kind::Folders;

  // The first tree lists every message (or every folder); the others list subsets of it.
  const uint64_t size = b.size();
  const uint32_t root = Le32(header, kHdrTreeRoots);
  if (root == 0) return OMS_OK;  // an empty folder
  // size ≥ kHeaderSize holds here because the header was read, so size - kPageSize does not wrap.
  if (root < kHeaderSize || root > size - kPageSize || !b.Get(root, 4, view) || Le32(view, 0) != root)
    return OMS_INVALIDSTORAGEVERSION;

  std::vector<uint32_t> values;
  // Reserves only a plausible count (under one value per 16 bytes of file), so a damaged count
  // cannot force a huge allocation.
  values.reserve(Le32(header, kHdrTreeCounts) < size / 16 ? Le32(header, kHdrTreeCounts) : 0);
  Walk(root, 0, values);

  std::unordered_set<uint32_t> listed;
  listed.reserve(values.size());
  for (uint32_t v : values) {
    if (!listed.insert(v).second) continue;  // listed twice: keep the first
    if (!InfoRecord::Fits(b, v)) {
      ++skipped_;
      continue;
    }
    // Message records only get the cheap Fits test here; they are loaded in full when read.
    if (kind_ == Kind::Messages) {
      messages_.push_back(v);
      continue;
    }
    InfoRecord rec;
    if (!rec.Load(b, v)) {
      ++skipped_;
      continue;
    }
    FolderRecord f;
    uint32_t n = 0;
    // An absent id stays 0, and hasParent tells an absent parent apart from parent 0.
    if (rec.Number(kFolderId, n)) f.id = int32_t(n);
    if (rec.Number(kFolderParent, n)) {
      f.parentId = int32_t(n);
      f.hasParent = true;
    }
    f.name = rec.Text(kFolderName);
    f.fileName = rec.Text(kFolderFile);
    folders_.push_back(std::move(f));
  }
  // Needed only during the walk, so it is emptied to free its memory.
  seenPages_.clear();
  return OMS_OK;
}

void File::Walk(uint32_t at, int depth, std::vector<uint32_t> &values) {
  const uint64_t size = bytes_->size();
  // A page that does not fit, cannot be read, does not name itself, was seen
  // before (a cycle or a shared subtree) or lies too deep is left out with
  // all below it.
  std::string_view view;
  // The depth bound keeps the recursion limited, and seenPages_ stops cycles and shared subtrees.
  if (depth > kMaxTreeDepth || at < kHeaderSize || at > size - kPageSize || !bytes_->Get(at, kPageSize, view) ||
      Le32(view, 0) != at || !seenPages_.insert(at).second) {
    ++skipped_;
    return;
  }
  // Copied because the recursive calls below reuse the Bytes cache.
  std::array<char, kPageSize> copy;  // the view ends with the next read
  std::memcpy(copy.data(), view.data(), kPageSize);
  const std::string_view page(copy.data(), copy.size());
  const uint32_t count = static_cast<unsigned char>(page[0x11]);
  // 0x18 + 12 × 0x33 = 0x27C, the page size, so a larger count would read past the page.
  if (count > kPageEntries) {
    ++skipped_;
    return;
  }
  // Visits the child at 0x08 first, then each entry's value followed by that entry's subtree, so
  // values come out in tree order.
  if (uint32_t child = Le32(page, 0x08)) Walk(child, depth + 1, values);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = 0x18 + 12 * i;
    values.push_back(Le32(page, entry));
    if (uint32_t child = Le32(page, entry + 4)) Walk(child, depth + 1, values);
  }
}

int32_t File::MessageText(size_t index, std::string &out) const {
  std::string_view view;
  int32_t rc = MessageBytes(index, out, view);
  // Cleared on failure so a caller never keeps part of a text.
  if (rc != OMS_OK) out.clear();
  return rc;
}

int32_t File::MessageBytes(size_t index, std::string &buffer, std::string_view &out) const {
  out = {};
  buffer.clear();
  if (index >= messages_.size()) return OMS_BADMESSAGE;
  InfoRecord rec;
  if (!rec.Load(*bytes_, messages_[index])) return OMS_BADMESSAGE;
  uint32_t first = 0;
  // No text field, or a zero offset, means no stored text, which is not an error.
  if (!rec.Number(kMsgText, first) || first == 0) return OMS_OK;
  int32_t rc = ReadChain(first, buffer);
  if (rc == OMS_OK) out = buffer;
  return rc;
}

uint64_t File::MessageTime(size_t index) const {
  InfoRecord rec;
  if (index >= messages_.size() || !rec.Load(*bytes_, messages_[index])) return 0;
  // 0 from the created time falls through to the received time; both absent gives 0.
  if (uint64_t t = rec.Time(kMsgCreated)) return t;
  return rec.Time(kMsgReceived);
}

int32_t File::ReadChain(uint32_t first, std::string &buffer) const {
  const uint64_t size = bytes_->size();
  // Sound blocks never overlap, so a chain never spends more bytes than the
  // file has; one that does loops or overlaps and is damaged.
  uint64_t budget = size;
  // A next offset of 0 ends the chain.
  for (uint32_t block = first; block != 0;) {
    std::string_view head, text;
    if (block < kHeaderSize || block > size - kBlockHeader || !bytes_->Get(block, kBlockHeader, head) ||
        Le32(head, 0) != block)
      return OMS_BADMESSAGE;
    const uint32_t room = Le32(head, 4);
    const uint32_t used = Le32(head, 8);
    const uint32_t next = Le32(head, 12);
    // room must fit after the block header, and used must fit within room.
    if (room > size - block - kBlockHeader || used > room) return OMS_BADMESSAGE;
    const uint64_t cost = uint64_t(kBlockHeader) + room;
    // For a 10000-byte file, a block with room 0x200 costs 528, so a block chained to itself fails
    // on its 19th pass.
    if (cost > budget) return OMS_BADMESSAGE;
    budget -= cost;
    if (!bytes_->Get(block + kBlockHeader, used, text)) return OMS_BADMESSAGE;
    // Appended before the next Get ends the view.
    buffer.append(text);
    block = next;
  }
  return OMS_OK;
}

}  // namespace velka::dbx
