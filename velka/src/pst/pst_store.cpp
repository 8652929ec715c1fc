/*
 * Serves the Store interface from a PST file through libpff. OpenPstStore reads the file's header
 * bytes and size and checks them with CheckHeader, then PstStore::Open walks the folder tree once,
 * recording each folder's item, name, backslash path and ids. Message counts are read only when a
 * folder is first asked for. Every per-message call goes through Message, which keeps one message
 * item open together with its cached envelope and attachment list, both cleared when another
 * message is selected, so consecutive calls on one message read it once. Read failures are logged
 * and reported as OMS_BADMESSAGE.
 */
#include "pst/pst_store.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <unordered_set>
#include <vector>

#include "log.h"
#include "pst/msg_item.h"
#include "pst/pff.h"
#include "pst/pst_item.h"
#include "textutil.h"

namespace velka::pst {

namespace {

// Little-endian reads without bounds checks: the caller must supply at least at+2 bytes.
uint32_t Le16(std::string_view s, size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}
uint64_t Le32(std::string_view s, size_t at) { return Le16(s, at) | static_cast<uint64_t>(Le16(s, at + 2)) << 16; }
// Le32 returns 64 bits, so shifting the high half left by 32 keeps all of its bits.
uint64_t Le64(std::string_view s, size_t at) { return Le32(s, at) | Le32(s, at + 4) << 32; }

// Folders at this depth are still recorded, but their sub-folders are not walked.
constexpr int kMaxFolderDepth = 64;

class PstStore final : public Store {
 public:
  int32_t Open(const std::string &path, uint64_t fileSize) {
    fileSize_ = fileSize;
    libpff_file_t *f = nullptr;
    if (libpff_file_initialize(&f, nullptr) != 1) return OMS_MEMORYALLOCATIONERROR;
    if (libpff_file_open(f, path.c_str(), LIBPFF_OPEN_READ, nullptr) != 1) {
      libpff_file_free(&f, nullptr);
      return OMS_INVALIDSTORAGEVERSION;
    }
    // From here on file_ holds the handle, so later failures return without freeing it here.
    file_.reset(f);
    libpff_item_t *root = nullptr;
    if (libpff_file_get_root_folder(file_.get(), &root, nullptr) != 1 || !root) return OMS_INVALIDSTORAGEVERSION;
    Item rootItem(root);

    std::string name;
    libpff_item_t *ms = nullptr;
    if (libpff_file_get_message_store(file_.get(), &ms, nullptr) == 1 && ms) {
      Item holder(ms);
      name = OneLine(ItemProps(ms).Text(tag::kDisplayName));
    }
    // With no display name, the file's stem is used: "/data/archive.pst" gives "archive".
    if (name.empty()) name = std::filesystem::path(path).stem().string();
    std::unordered_set<uint32_t> seen;
    Walk(std::move(rootItem), name, -1, "", 0, seen);
    return folders_.empty() ? OMS_NOFOLDERS : OMS_OK;
  }

  int32_t FolderCount() override { return static_cast<int32_t>(folders_.size()); }
  bool SingleFile() const override { return true; }

  int32_t Folder(int32_t index, FolderRec &out) override {
    if (index < 0 || index >= FolderCount()) return OMS_FOLDERNOTFOUND;
    // Counting first fills rec.messageCount before the record is copied out.
    Count(index);
    out = folders_[index].rec;
    return OMS_OK;
  }

  int32_t Props(int32_t folder, int32_t message, MessageProps &out) override {
    libpff_item_t *item = nullptr;
    if (int32_t r = Message(folder, message, item); r != OMS_OK) return r;
    const Envelope *e = nullptr;
    if (int32_t r = CurrentEnvelope(folder, message, e); r != OMS_OK) return r;
    out = ToMessageProps(*e);
    return OMS_OK;
  }

  int32_t Addresses(int32_t folder, int32_t message, std::vector<MessageAddress> &out) override {
    const Envelope *e = nullptr;
    if (int32_t r = CurrentEnvelope(folder, message, e); r != OMS_OK) return r;
    // CurrentEnvelope has just made current_ the requested message, so the addresses come from the
    // same item.
    out = ItemAddresses(current_.get(), *e);
    return OMS_OK;
  }

  int32_t Source(int32_t folder, int32_t message, std::string &out) override {
    libpff_item_t *item = nullptr;
    if (int32_t r = Message(folder, message, item); r != OMS_OK) return r;
    // The envelope GetMailProp read is reused; without it, the MIME text reads what it needs.
    if (!BuildItemMime(item, 0, out, envelope_ ? &*envelope_ : nullptr, fileSize_)) return Bad(folder, message, "MIME text");
    return OMS_OK;
  }

  bool HasMessageFiles() const override { return true; }

  int32_t MessageFile(int32_t folder, int32_t message, std::string &out) override {
    libpff_item_t *item = nullptr;
    if (int32_t r = Message(folder, message, item); r != OMS_OK) return r;
    if (!BuildItemMsg(item, fileSize_, out)) return Bad(folder, message, "message file");
    return OMS_OK;
  }

  int32_t Body(int32_t folder, int32_t message, std::string &out) override {
    libpff_item_t *item = nullptr;
    if (int32_t r = Message(folder, message, item); r != OMS_OK) return r;
    out = BodyText(ReadBodies(item, fileSize_));
    return OMS_OK;
  }

  int32_t Attachments(int32_t folder, int32_t message, std::vector<AttachmentRec> &out) override {
    const std::vector<AttachmentEntry> *list = nullptr;
    if (int32_t r = List(folder, message, list); r != OMS_OK) return r;
    out.clear();
    // Attachment numbers are the table index plus one, so 0 never names an attachment.
    for (const AttachmentEntry &e : *list) out.push_back({e.name, static_cast<uint16_t>(e.index + 1)});
    return OMS_OK;
  }

  int32_t AttachmentData(int32_t folder, int32_t message, uint16_t number, std::string &out) override {
    const std::vector<AttachmentEntry> *list = nullptr;
    if (int32_t r = List(folder, message, list); r != OMS_OK) return r;
    // The number is checked against the list before it is used as number - 1.
    if (number == 0 || number > list->size()) return OMS_NOATTACH;
    if (!ReadAttachmentData(current_.get(), (*list)[number - 1], 0, out, fileSize_))
      return Bad(folder, message, "attachment");
    return OMS_OK;
  }

 private:
  struct FolderEntry {
    Item item;
    FolderRec rec;  // rec.messageCount is valid once counted
    bool counted = false;
  };

  // A folder's messages are counted when first asked for: reading a folder's
  // contents table costs more than all the rest of opening the file.
  int32_t Count(int32_t index) {
    // A failed read or a count of zero leaves messageCount at its default value; counted is set
    // anyway, so the read is not retried.
    FolderEntry &f = folders_[index];
    if (!f.counted) {
      int count = 0;
      if (libpff_folder_get_number_of_sub_messages(f.item.get(), &count, nullptr) == 1 && count > 0)
        f.rec.messageCount = count;
      f.counted = true;
    }
    return f.rec.messageCount;
  }

  void Walk(Item folder, const std::string &name, int32_t parent, const std::string &parentPath, int depth,
            std::unordered_set<uint32_t> &seen) {
    uint32_t id = 0;
    // A folder whose identifier was already seen is skipped, so one reachable twice is recorded
    // once; a folder whose identifier cannot be read is not checked.
    if (libpff_item_get_identifier(folder.get(), &id, nullptr) == 1 && !seen.insert(id).second) return;
    int32_t index = static_cast<int32_t>(folders_.size());
    // A "\" inside a name would read as one more level of the path.
    std::string level = name;
    // "A\B" becomes "A_B" in the path, while rec.name keeps "A\B".
    for (char &c : level)
      if (c == '\\') c = '_';
    FolderEntry entry;
    entry.rec.name = name;
    // The root gives just its name; a child "Inbox" of root "Mailbox" gives "Mailbox\Inbox".
    entry.rec.path = parent < 0 ? level : parentPath + "\\" + level;
    // Ids as the other stores give them: index + 1, so the top folder's parent 0 is no folder.
    entry.rec.id = index + 1;
    // Root at index 0 gets id 1 and parent 0; its first sub-folder, at index 1, gets id 2 and
    // parent 1.
    entry.rec.parentId = parent + 1;
    int subs = 0;
    if (libpff_folder_get_number_of_sub_folders(folder.get(), &subs, nullptr) != 1) subs = 0;
    // The path is copied before the entry is moved into folders_.
    std::string path = entry.rec.path;
    entry.item = std::move(folder);
    folders_.push_back(std::move(entry));
    if (depth >= kMaxFolderDepth) return;
    for (int i = 0; i < subs; ++i) {
      libpff_item_t *sub = nullptr;
      // Reached by index, not by a reference, because recursive pushes may reallocate folders_.
      if (libpff_folder_get_sub_folder(folders_[index].item.get(), i, &sub, nullptr) != 1 || !sub) {
        // An unreadable sub-folder is skipped and its siblings are still walked.
        Log("pst: sub-folder %d of '%s' unreadable", i, path.c_str());
        continue;
      }
      Item subItem(sub);
      std::string subName = OneLine(ItemProps(sub).Text(tag::kDisplayName));
      Walk(std::move(subItem), subName, index, path, depth + 1, seen);
    }
  }

  // The item of one message, kept until another is asked for.
  int32_t Message(int32_t folder, int32_t message, libpff_item_t *&item) {
    if (folder < 0 || folder >= FolderCount()) return OMS_FOLDERNOTFOUND;
    if (message < 0 || message >= Count(folder)) return OMS_BADMESSAGE;
    // The caches are cleared and current_ reset before the fetch, so a failed fetch leaves no
    // item; the next call sees !current_ and tries again.
    if (!current_ || curFolder_ != folder || curMessage_ != message) {
      current_.reset();
      listRead_ = false;
      list_.clear();
      envelope_.reset();
      libpff_item_t *m = nullptr;
      if (libpff_folder_get_sub_message(folders_[folder].item.get(), message, &m, nullptr) != 1 || !m)
        return Bad(folder, message, "item");
      current_.reset(m);
      curFolder_ = folder;
      curMessage_ = message;
    }
    item = current_.get();
    return OMS_OK;
  }

  int32_t CurrentEnvelope(int32_t folder, int32_t message, const Envelope *&e) {
    libpff_item_t *item = nullptr;
    if (int32_t r = Message(folder, message, item); r != OMS_OK) return r;
    if (!envelope_) {
      Envelope read;
      // A failed read is not cached and is retried on the next call.
      if (!ReadEnvelope(item, read)) return Bad(folder, message, "properties");
      envelope_ = std::move(read);
    }
    e = &*envelope_;
    return OMS_OK;
  }

  int32_t List(int32_t folder, int32_t message, const std::vector<AttachmentEntry> *&list) {
    libpff_item_t *item = nullptr;
    if (int32_t r = Message(folder, message, item); r != OMS_OK) return r;
    if (!listRead_) {
      // listRead_ stays false on failure, so the table is read again next time.
      if (!ReadAttachmentList(item, list_)) return Bad(folder, message, "attachment table");
      listRead_ = true;
    }
    list = &list_;
    return OMS_OK;
  }

  int32_t Bad(int32_t folder, int32_t message, const char *what) {
    Log("pst: folder %d message %d: %s unreadable", folder, message, what);
    return OMS_BADMESSAGE;
  }

  File file_;
  uint64_t fileSize_ = 0;  // no value read from the file is larger
  std::vector<FolderEntry> folders_;
  Item current_;
  int32_t curFolder_ = -1, curMessage_ = -1;
  std::optional<Envelope> envelope_;
  bool listRead_ = false;
  std::vector<AttachmentEntry> list_;
};

}  // namespace

// A wrong 4-byte signature means the file is no store at all (OMS_UNDEFINEDSTORAGEFILE); any later
// mismatch means a store that cannot be used. The client code at offset 8 must be one of three
// values. The 16-bit version at offset 10 selects where the end-of-file value lies and how wide it
// is, 32 or 64 bits, and where the crypt byte is; any other version is rejected.
int32_t CheckHeader(std::string_view head, uint64_t fileSize) {
  if (head.size() < 4 || head.substr(0, 4) != "!BDN") return OMS_UNDEFINEDSTORAGEFILE;
  if (head.size() < kHeaderBytes) return OMS_INVALIDSTORAGEVERSION;
  std::string_view client = head.substr(8, 2);
  if (client != "SM" && client != "SO" && client != "AB") return OMS_INVALIDSTORAGEVERSION;
  uint32_t version = Le16(head, 10);
  uint64_t eof;
  unsigned char crypt;
  if (version == 14 || version == 15) {
    eof = Le32(head, 0xA8);
    crypt = static_cast<unsigned char>(head[0x1CD]);
  } else if (version == 21 || version == 23 || version == 36 || version == 37) {
    eof = Le64(head, 0xB8);
    crypt = static_cast<unsigned char>(head[0x201]);
  } else {
    return OMS_INVALIDSTORAGEVERSION;
  }
  if (crypt > 2) return OMS_INVALIDSTORAGEVERSION;  // e.g. protected by the system's data protection
  if (eof > fileSize) return OMS_INVALIDSTORAGEVERSION;  // truncated
  return OMS_OK;
}

}  // namespace velka::pst

namespace velka {

// errno is reset so that the ENOENT/ENOTDIR test reflects only this fopen. head is cut to the
// bytes actually read, so a short file fails CheckHeader's length checks. If seeking or ftell
// fails, size stays 0 and any non-zero end-of-file value in the header is then rejected. bad_alloc
// maps to a memory error, and any other exception to OMS_INVALIDSTORAGEVERSION.
StorePtr OpenPstStore(const std::string &path, int32_t &code) {
  try {
    std::string head(pst::kHeaderBytes, '\0');
    uint64_t size = 0;
    {
      errno = 0;
      FILE *f = std::fopen(path.c_str(), "rb");
      if (!f) {
        code = (errno == ENOENT || errno == ENOTDIR) ? OMS_FILENOTEXISTS : OMS_MAPINOTOPENSTORAGE;
        return nullptr;
      }
      head.resize(std::fread(head.data(), 1, head.size(), f));
      if (std::fseek(f, 0, SEEK_END) == 0) {
        long end = std::ftell(f);
        if (end > 0) size = static_cast<uint64_t>(end);
      }
      std::fclose(f);
    }
    code = pst::CheckHeader(head, size);
    if (code != OMS_OK) return nullptr;
    auto store = std::make_unique<pst::PstStore>();
    code = store->Open(path, size);
    if (code != OMS_OK) return nullptr;
    return store;
  } catch (const std::bad_alloc &) {
    code = OMS_MEMORYALLOCATIONERROR;
  } catch (...) {
    code = OMS_INVALIDSTORAGEVERSION;
  }
  return nullptr;
}

}  // namespace velka
