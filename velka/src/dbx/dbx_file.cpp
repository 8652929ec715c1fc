#include "dbx/dbx_file.h"

#include <cstring>

#include "velka.h"

namespace velka::dbx {

namespace {

// The bytes 8..19 of the header of message and folder files.
constexpr unsigned char kHeaderTail[12] = {0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0, 0x4F, 0xA3, 0x09, 0xD4};

constexpr uint32_t kInfoHeader = 0x0C;

}  // namespace

// ---- info records ----

bool InfoRecord::Fits(std::string_view file, uint32_t offset) {
  const size_t size = file.size();
  if (offset < kHeaderSize || size < kInfoHeader || offset > size - kInfoHeader) return false;
  if (Le32(file, offset) != offset) return false;
  const uint32_t body = Le32(file, offset + 4);
  if (body > size - offset - kInfoHeader) return false;
  const uint32_t count = static_cast<unsigned char>(file[offset + 10]);
  return count * 4u <= body;
}

bool InfoRecord::Load(std::string_view file, uint32_t offset) {
  entries_.clear();
  data_ = {};
  if (!Fits(file, offset)) return false;
  const uint32_t body = Le32(file, offset + 4);
  const uint32_t count = static_cast<unsigned char>(file[offset + 10]);
  const uint32_t first = offset + kInfoHeader;
  entries_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t word = Le32(file, first + 4 * i);
    entries_.push_back({uint8_t(word & 0x7F), (word & 0x80) != 0, word >> 8});
  }
  data_ = file.substr(first + 4 * count, body - 4 * count);
  return true;
}

const InfoRecord::Entry *InfoRecord::Find(uint8_t field) const {
  for (const auto &e : entries_)
    if (e.field == field) return &e;
  return nullptr;
}

bool InfoRecord::Has(uint8_t field) const { return Find(field) != nullptr; }

std::string_view InfoRecord::Data(const Entry &e) const {
  if (e.direct || e.value >= data_.size()) return {};
  return data_.substr(e.value);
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
  return uint64_t(Le32(d, 0)) | uint64_t(Le32(d, 4)) << 32;
}

std::string InfoRecord::Text(uint8_t field) const {
  const Entry *e = Find(field);
  if (!e) return {};
  std::string_view d = Data(*e);
  size_t end = d.find('\0');
  return std::string(d.substr(0, end));
}

// ---- the file ----

int32_t File::Open(std::string_view bytes) {
  bytes_ = bytes;
  messages_.clear();
  folders_.clear();
  seenPages_.clear();
  skipped_ = 0;
  kind_ = Kind::Other;
  if (bytes.size() < kHeaderSize || Le32(bytes, 0) != kSignature) return OMS_INVALIDSTORAGEVERSION;
  const uint32_t id = Le32(bytes, kHdrKind);
  if (id != kMessageFileId && id != kFolderFileId) return OMS_OK;  // another kind: offline, POP3 ids, ...
  if (std::memcmp(bytes.data() + 8, kHeaderTail, sizeof kHeaderTail) != 0) return OMS_INVALIDSTORAGEVERSION;
  kind_ = id == kMessageFileId ? Kind::Messages : Kind::Folders;

  // The first tree lists every message (or every folder); the others list subsets of it.
  const uint32_t root = Le32(bytes, kHdrTreeRoots);
  if (root == 0) return OMS_OK;  // an empty folder
  if (root < kHeaderSize || root > bytes.size() - kPageSize || Le32(bytes, root) != root)
    return OMS_INVALIDSTORAGEVERSION;

  std::vector<uint32_t> values;
  values.reserve(Le32(bytes, kHdrTreeCounts) < bytes.size() / 16 ? Le32(bytes, kHdrTreeCounts) : 0);
  Walk(root, 0, values);

  std::unordered_set<uint32_t> listed;
  listed.reserve(values.size());
  for (uint32_t v : values) {
    if (!listed.insert(v).second) continue;  // listed twice: keep the first
    if (!InfoRecord::Fits(bytes, v)) {
      ++skipped_;
      continue;
    }
    if (kind_ == Kind::Messages) {
      messages_.push_back(v);
      continue;
    }
    InfoRecord rec;
    rec.Load(bytes, v);
    FolderRecord f;
    uint32_t n = 0;
    if (rec.Number(kFolderId, n)) f.id = int32_t(n);
    if (rec.Number(kFolderParent, n)) {
      f.parentId = int32_t(n);
      f.hasParent = true;
    }
    f.name = rec.Text(kFolderName);
    f.fileName = rec.Text(kFolderFile);
    folders_.push_back(std::move(f));
  }
  seenPages_.clear();
  return OMS_OK;
}

void File::Walk(uint32_t page, int depth, std::vector<uint32_t> &values) {
  const size_t size = bytes_.size();
  // A page that does not fit, does not name itself, was seen before (a cycle
  // or a shared subtree) or lies too deep is left out with all below it.
  if (depth > kMaxTreeDepth || page < kHeaderSize || page > size - kPageSize || Le32(bytes_, page) != page ||
      !seenPages_.insert(page).second) {
    ++skipped_;
    return;
  }
  const uint32_t count = static_cast<unsigned char>(bytes_[page + 0x11]);
  if (count > kPageEntries) {
    ++skipped_;
    return;
  }
  if (uint32_t child = Le32(bytes_, page + 0x08)) Walk(child, depth + 1, values);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = page + 0x18 + 12 * i;
    values.push_back(Le32(bytes_, entry));
    if (uint32_t child = Le32(bytes_, entry + 4)) Walk(child, depth + 1, values);
  }
}

int32_t File::MessageText(size_t index, std::string &out) const {
  std::string_view view;
  int32_t rc = MessageBytes(index, out, view);
  if (rc == OMS_OK && view.data() != out.data()) out.assign(view);
  if (rc != OMS_OK) out.clear();
  return rc;
}

int32_t File::MessageBytes(size_t index, std::string &buffer, std::string_view &out) const {
  out = {};
  if (index >= messages_.size()) return OMS_BADMESSAGE;
  InfoRecord rec;
  if (!rec.Load(bytes_, messages_[index])) return OMS_BADMESSAGE;
  uint32_t first = 0;
  if (!rec.Number(kMsgText, first) || first == 0) return OMS_OK;
  return ReadChain(first, buffer, out);
}

uint64_t File::MessageTime(size_t index) const {
  InfoRecord rec;
  if (index >= messages_.size() || !rec.Load(bytes_, messages_[index])) return 0;
  if (uint64_t t = rec.Time(kMsgCreated)) return t;
  return rec.Time(kMsgReceived);
}

int32_t File::ReadChain(uint32_t first, std::string &buffer, std::string_view &out) const {
  const size_t size = bytes_.size();
  // Sound blocks never overlap, so a chain never spends more bytes than the
  // file has; one that does loops or overlaps and is damaged.
  size_t budget = size;
  bool firstBlock = true;
  for (uint32_t block = first; block != 0;) {
    if (block < kHeaderSize || block > size - kBlockHeader || Le32(bytes_, block) != block) return OMS_BADMESSAGE;
    const uint32_t room = Le32(bytes_, block + 4);
    const uint32_t used = Le32(bytes_, block + 8);
    if (room > size - block - kBlockHeader || used > room) return OMS_BADMESSAGE;
    const size_t cost = size_t(kBlockHeader) + room;
    if (cost > budget) return OMS_BADMESSAGE;
    budget -= cost;
    const std::string_view text = bytes_.substr(block + kBlockHeader, used);
    const uint32_t next = Le32(bytes_, block + 12);
    if (firstBlock && next == 0) {  // the whole text in one block: no copy
      out = text;
      return OMS_OK;
    }
    if (firstBlock) buffer.clear();
    firstBlock = false;
    buffer.append(text);
    block = next;
  }
  out = buffer;
  return OMS_OK;
}

}  // namespace velka::dbx
