// Reader of the database files of an Outlook Express 5/6 mail store: one
// "Folders.dbx" that holds the folder tree, and one ".dbx" per folder that
// holds its messages.
//
// Every such file starts with a 0x24BC-byte header (a signature, the kind of
// the file, and the roots of its index trees), followed by objects that each
// begin with their own file offset (the object marker):
//   - index pages of 0x27C bytes, forming trees whose values are the offsets
//     of info records;
//   - info records (an indexed list of fields: numbers, times, strings);
//   - text blocks of 0x10 header bytes plus up to 0x200 bytes of text, chained
//     by offset, holding a message's RFC 822 source.
// The reader reads the file in bounded pieces (never maps it: a file that
// another program shortens, or that sits on a volume that goes away, then
// gives failed reads, not a fatal signal) and trusts none of it: every
// offset, length and count is checked against the file's size before it is
// used, and trees and chains are followed with a cycle guard and a depth
// bound. A file whose header or root is unreadable is refused; a damaged
// record or index page inside a readable file, or one that can no longer be
// read, is left out and counted, and the rest of the file stays readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velka::dbx {

// Random access to the bytes of one file: held in memory, or read from an
// open file through a small cache of pieces.
class Bytes {
 public:
  // A file held whole in memory, which must outlive this object.
  explicit Bytes(std::string_view memory);
  ~Bytes();
  Bytes(const Bytes &) = delete;
  Bytes &operator=(const Bytes &) = delete;
  // The file at path, read as it is asked for. OMS_OK, OMS_FILENOTEXISTS or
  // OMS_MAPINOTOPENSTORAGE in code.
  static std::unique_ptr<Bytes> OpenFile(const std::string &path, int32_t &code);

  // The size the file had when it was opened.
  uint64_t size() const { return size_; }
  // Bytes [at, at + n) as a view valid until the next Get; false when they
  // lie outside the size, or cannot be read (now): the file was shortened,
  // the volume went away.
  bool Get(uint64_t at, size_t n, std::string_view &out);

 private:
  Bytes() = default;
  struct Piece;
  std::string_view memory_;
  bool inMemory_ = false;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<Piece> pieces_;
  uint64_t clock_ = 0;
  std::string scratch_;  // a range across pieces, or larger than one
};

inline constexpr uint32_t kHeaderSize = 0x24BC;
inline constexpr uint32_t kPageSize = 0x27C;
inline constexpr uint32_t kPageEntries = 0x33;
inline constexpr uint32_t kBlockHeader = 0x10;
inline constexpr uint32_t kBlockText = 0x200;
inline constexpr int kMaxTreeDepth = 64;

// Byte offsets inside the file header.
inline constexpr uint32_t kHdrKind = 0x04;
inline constexpr uint32_t kHdrFileInfoLength = 0x1C;
inline constexpr uint32_t kHdrTreeCounts = 0xC4;
inline constexpr uint32_t kHdrTreeRoots = 0xE4;

// The word at offset 4 of the header.
inline constexpr uint32_t kMessageFileId = 0x6F74FDC5;
inline constexpr uint32_t kFolderFileId = 0x6F74FDC6;
inline constexpr uint32_t kSignature = 0xFE12ADCF;

// Fields of a message info record.
enum MessageField : uint8_t {
  kMsgIndex = 0x00,
  kMsgFlags = 0x01,
  kMsgCreated = 0x02,     // FILETIME, UTC
  kMsgText = 0x04,        // offset of the first text block
  kMsgSubject = 0x08,
  kMsgMessageId = 0x07,
  kMsgSenderName = 0x0D,
  kMsgSenderAddress = 0x0E,
  kMsgSize = 0x11,
  kMsgReceived = 0x12,    // FILETIME, UTC
  kMsgReceiverName = 0x13,
  kMsgReceiverAddress = 0x14,
};

// Fields of a folder info record (Folders.dbx).
enum FolderField : uint8_t {
  kFolderId = 0x00,
  kFolderParent = 0x01,
  kFolderName = 0x02,
  kFolderFile = 0x03,
};

enum class Kind { Messages, Folders, Other };

// One info record, decoded just far enough to read its fields.
class InfoRecord {
 public:
  // The cheap test that Open applies to every record it lists.
  static bool Fits(Bytes &file, uint32_t offset);
  // False when the record at offset does not fit the file, its marker is
  // wrong or it cannot be read.
  bool Load(Bytes &file, uint32_t offset);
  bool Load(std::string_view file, uint32_t offset) {
    Bytes b(file);
    return Load(b, offset);
  }
  bool Has(uint8_t field) const;
  // A number field: stored in the entry itself (24 bits) or as 4 data bytes.
  bool Number(uint8_t field, uint32_t &out) const;
  // An 8-byte field (a FILETIME); 0 when absent or cut short.
  uint64_t Time(uint8_t field) const;
  // A zero-terminated string field, ended at the data's end at the latest.
  std::string Text(uint8_t field) const;

 private:
  struct Entry {
    uint8_t field;
    bool direct;
    uint32_t value;
  };
  std::string_view Data(const Entry &e) const;
  const Entry *Find(uint8_t field) const;
  std::string data_;  // the data area behind the entries
  std::vector<Entry> entries_;
};

struct FolderRecord {
  int32_t id = 0;
  int32_t parentId = 0;
  bool hasParent = false;
  std::string name;      // as stored: ANSI code page bytes
  std::string fileName;  // the folder's own message file; empty when it has none
};

class File {
 public:
  // Reads the header and the index of a file. OMS_OK,
  // OMS_INVALIDSTORAGEVERSION for a file that is not of this format or whose
  // header or index root is damaged or unreadable.
  int32_t Open(std::unique_ptr<Bytes> bytes);
  // The same for a file held whole in memory, which must outlive this object.
  int32_t Open(std::string_view bytes) { return Open(std::make_unique<Bytes>(bytes)); }

  Kind kind() const { return kind_; }

  // Message files: the messages in index order, each the offset of its info record.
  size_t MessageCount() const { return messages_.size(); }
  uint32_t MessageInfo(size_t index) const { return messages_[index]; }
  // The stored RFC 822 text of a message; OMS_BADMESSAGE when its record or
  // its chain of text blocks is damaged, OMS_OK with an empty text when the
  // message has no text stored (only its header was downloaded).
  int32_t MessageText(size_t index, std::string &out) const;
  // The same into buffer, out viewing it.
  int32_t MessageBytes(size_t index, std::string &buffer, std::string_view &out) const;
  // The time the message was sent (else received) as a UTC FILETIME; 0 when unknown.
  uint64_t MessageTime(size_t index) const;

  // Folders.dbx: the folder records in index order.
  const std::vector<FolderRecord> &Folders() const { return folders_; }

  // Index pages and records left out because they were damaged.
  size_t Skipped() const { return skipped_; }

 private:
  void Walk(uint32_t page, int depth, std::vector<uint32_t> &values);
  int32_t ReadChain(uint32_t first, std::string &buffer) const;
  std::unique_ptr<Bytes> bytes_;
  Kind kind_ = Kind::Other;
  std::vector<uint32_t> messages_;
  std::vector<FolderRecord> folders_;
  std::unordered_set<uint32_t> seenPages_;
  size_t skipped_ = 0;
};

// Little-endian reads; the caller has checked the range.
inline uint32_t Le32(std::string_view b, size_t at) {
  auto p = reinterpret_cast<const unsigned char *>(b.data()) + at;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace velka::dbx
