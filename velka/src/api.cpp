// The C interface: the handle table and the C calls, each turned into a call
// on the store of its handle. Nothing throws across this file's functions.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "header_fields.h"
#include "kept_store.h"
#include "log.h"
#include "registry.h"
#include "store.h"
#include "textutil.h"
#include "velka.h"

namespace velka {
namespace {

// What the last length call produced, so that the data call that follows it
// hands out the very same bytes without producing them again.
struct Cached {
  // kMessageFile: the message source as an Outlook message file.
  enum Kind { kNone, kSource, kMessageFile, kBody, kAttach, kAddresses, kKey, kHeader } kind = kNone;
  int32_t folder = 0, message = 0;
  uint16_t attach = 0;
  std::string field;  // kHeader: the field's name in lower case, after "r:" (raw) or "d:" (decoded)
  std::string data;
};

// What tells one state of a file from another: a write, a truncation, a
// rename over it or a change of rights all change one of these.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const FileIdentity &o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

std::optional<FileIdentity> IdentityOf(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  return id;
}

// The lengths the length calls reported, newest last, with the thread that
// asked: a data call writes exactly the length last reported to its thread
// (else to any thread) for its message, body or attachment, and nothing when
// that is not what it would write (the caller's buffer has that length).
class Reported {
 public:
  void Note(Cached::Kind kind, int32_t folder, int32_t message, uint16_t attach, const std::string &field,
            uint32_t length) {
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = list_.begin(); it != list_.end(); ++it)
      if (it->thread == self && it->Is(kind, folder, message, attach, field)) {
        list_.erase(it);
        break;
      }
    if (list_.size() >= kKeep) list_.erase(list_.begin());
    list_.push_back({self, kind, folder, message, attach, field, length});
  }
  std::optional<uint32_t> Find(Cached::Kind kind, int32_t folder, int32_t message, uint16_t attach,
                               const std::string &field) const {
    const std::thread::id self = std::this_thread::get_id();
    const Entry *any = nullptr;
    for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
      if (!it->Is(kind, folder, message, attach, field)) continue;
      if (it->thread == self) return it->length;
      if (!any) any = &*it;
    }
    if (any) return any->length;
    return std::nullopt;
  }

 private:
  // Calls of other threads on the handle may come between a length call and
  // its data call; a few per thread is plenty.
  static constexpr size_t kKeep = 32;
  struct Entry {
    std::thread::id thread;
    Cached::Kind kind;
    int32_t folder, message;
    uint16_t attach;
    std::string field;
    uint32_t length;
    bool Is(Cached::Kind k, int32_t f, int32_t m, uint16_t a, const std::string &fd) const {
      return kind == k && folder == f && message == m && attach == a && field == fd;
    }
  };
  std::vector<Entry> list_;
};

struct Box {
  std::mutex mu;  // one call at a time on one handle
  StorePtr store;
  Cached cache;
  Reported reported;
  // Set for a store of one file: the path and the file as it was opened.
  std::string path;
  std::optional<FileIdentity> identity;
};

// The store of the mailbox closed last, kept for a short while: programs
// often close a mailbox and open it again at once (a backup counts the
// messages of every mailbox, then opens each again to copy them), and a
// large mailbox then needs not be read twice. Only a store that reads one
// file is kept, and it is taken again only while that file is unchanged. A
// thread of its own ends a kept store once its time is up, so that no file
// stays open (a volume busy) long after the program closed it.
class Parking {
 public:
  StorePtr Take(const std::string &path, const FileIdentity &id) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!store_ || path_ != path || !(id_ == id) || Clock::now() >= until_) return nullptr;
    return std::move(store_);
  }
  void Park(std::string path, const FileIdentity &id, StorePtr store) {
    StorePtr previous;
    std::lock_guard<std::mutex> lock(mu_);
    previous = std::move(store_);
    path_ = std::move(path);
    id_ = id;
    store_ = std::move(store);
    until_ = Clock::now() + keep_;
    if (!reaper_.joinable()) reaper_ = std::thread([this] { Reap(); });
    wake_.notify_one();
    // previous ends after the lock is released (declared before the guard).
  }
  void SetKeep(std::chrono::milliseconds keep) {
    std::lock_guard<std::mutex> lock(mu_);
    keep_ = keep;
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Reap() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (!store_) {
        wake_.wait(lock);
        continue;
      }
      if (Clock::now() < until_) {
        wake_.wait_until(lock, until_);
        continue;
      }
      StorePtr stale = std::move(store_);
      lock.unlock();
      stale.reset();  // outside the lock: ending a store may take a while
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::string path_;
  FileIdentity id_;
  StorePtr store_;
  Clock::time_point until_;
  std::chrono::milliseconds keep_{10000};
  std::thread reaper_;  // never joined: the parking lives to the end of the process
};

Parking &Parked() {
  static Parking *parking = new Parking;  // lives to the end of the process
  return *parking;
}

}  // namespace

void SetClosedStoreKeep(std::chrono::milliseconds keep) { Parked().SetKeep(keep); }

namespace {

class HandleTable {
 public:
  MailboxHandle Add(StorePtr store, std::string path = {}, std::optional<FileIdentity> identity = std::nullopt) {
    auto box = std::make_shared<Box>();
    box->store = std::move(store);
    box->path = std::move(path);
    box->identity = identity;
    std::lock_guard<std::mutex> lock(mu_);
    // Handles count up from 0x1000; after a wrap, skip the ones still open.
    do {
      if (next_ <= kFirst) next_ = kFirst;
      ++next_;
    } while (boxes_.count(next_));
    boxes_[next_] = std::move(box);
    return next_;
  }
  std::shared_ptr<Box> Find(MailboxHandle h) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = boxes_.find(h);
    return it == boxes_.end() ? nullptr : it->second;
  }
  std::shared_ptr<Box> Remove(MailboxHandle h) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = boxes_.find(h);
    if (it == boxes_.end()) return nullptr;
    auto box = std::move(it->second);
    boxes_.erase(it);
    return box;
  }

 private:
  static constexpr MailboxHandle kFirst = 0x1000;
  std::mutex mu_;
  std::map<MailboxHandle, std::shared_ptr<Box>> boxes_;
  MailboxHandle next_ = kFirst;
};

HandleTable &Table() {
  static HandleTable *table = new HandleTable;  // lives to the end of the process
  return *table;
}

int32_t Logged(const char *call, MailboxHandle h, int32_t a, int32_t b, int32_t result) {
  if (LogEnabled()) {
    if (result == OMS_OK)
      Log("%s(%u, %d, %d) = 0", call, h, a, b);
    else
      Log("%s(%u, %d, %d) failed: %d %s", call, h, a, b, result, ResultText(result));
  }
  return result;
}

// Runs fn(box) with the handle's lock held; every failure becomes a code.
template <typename Fn>
int32_t WithBox(const char *call, MailboxHandle h, int32_t a, int32_t b, int32_t onException, Fn fn) {
  int32_t result;
  try {
    auto box = Table().Find(h);
    if (!box) {
      result = OMS_BADSTORAGEHANDLE;
    } else {
      std::lock_guard<std::mutex> lock(box->mu);
      result = box->store ? fn(*box) : OMS_BADSTORAGEHANDLE;
    }
  } catch (const std::bad_alloc &) {
    result = OMS_MEMORYALLOCATIONERROR;
  } catch (...) {
    result = onException;
  }
  return Logged(call, h, a, b, result);
}

int32_t CheckFolder(Store &s, int32_t folder) {
  int32_t n = s.FolderCount();
  return (folder < 0 || folder >= n) ? OMS_FOLDERNOTFOUND : OMS_OK;
}

// GetMailInEMLFormat acts for the thread that calls it: a backup thread
// that asks for Outlook message files does not change what the viewer on the
// main thread reads. A thread that never calls it gets RFC 822 text.
thread_local bool rfcText = true;

// Produces (or reuses) the bytes of one source, body or attachment.
// dataCall: a data call, which hands out the source its length call measured.
// field: which header field, for kHeader (Cached::field).
int32_t Produce(Box &box, Cached::Kind kind, int32_t folder, int32_t message, uint16_t attach,
                const std::string &field, bool dataCall, const std::string *&bytes) {
  Cached &c = box.cache;
  if (kind == Cached::kSource) {
    const bool measured = (c.kind == Cached::kSource || c.kind == Cached::kMessageFile) && c.folder == folder &&
                          c.message == message;
    if (dataCall && measured) kind = c.kind;
    else if (!rfcText && box.store->HasMessageFiles()) kind = Cached::kMessageFile;
  }
  if (c.kind == kind && c.folder == folder && c.message == message && c.attach == attach && c.field == field) {
    bytes = &c.data;
    return OMS_OK;
  }
  c.kind = Cached::kNone;
  c.data.clear();
  int32_t r = CheckFolder(*box.store, folder);
  if (r != OMS_OK) return r;
  switch (kind) {
    case Cached::kSource: r = box.store->Source(folder, message, c.data); break;
    case Cached::kMessageFile: r = box.store->MessageFile(folder, message, c.data); break;
    case Cached::kBody: r = box.store->Body(folder, message, c.data); break;
    case Cached::kAttach: r = box.store->AttachmentData(folder, message, attach, c.data); break;
    case Cached::kAddresses: {
      std::vector<MessageAddress> list;
      r = box.store->Addresses(folder, message, list);
      if (r == OMS_OK) c.data = rfc822::AddressListText(list);
      break;
    }
    case Cached::kKey: r = box.store->MessageKey(folder, message, c.data); break;
    case Cached::kHeader: {
      const std::string_view name = field.size() >= 2 ? std::string_view(field).substr(2) : std::string_view();
      if (field.empty()) r = OMS_BADMESSAGE;  // no name given
      else if (!rfc822::IsFieldName(name)) r = OMS_NOHEADERFIELD;
      else r = box.store->HeaderField(folder, message, name, field[0] == 'd', c.data);
      break;
    }
    default: r = OMS_BADMESSAGE;
  }
  if (r != OMS_OK) {
    c.data.clear();
    return r;
  }
  if (c.data.size() > std::numeric_limits<uint32_t>::max()) {
    c.data.clear();
    return OMS_MEMORYALLOCATIONERROR;
  }
  c.kind = kind;
  c.folder = folder;
  c.message = message;
  c.attach = attach;
  c.field = field;
  bytes = &c.data;
  return OMS_OK;
}

int32_t LengthOf(const char *call, MailboxHandle h, int32_t folder, int32_t message, uint16_t attach,
                 Cached::Kind kind, uint32_t *length, const std::string &field = {}) {
  return WithBox(call, h, folder, message, OMS_BADMESSAGE, [&](Box &box) {
    if (!length) return static_cast<int32_t>(OMS_BADMESSAGE);
    const std::string *bytes = nullptr;
    int32_t r = Produce(box, kind, folder, message, attach, field, false, bytes);
    if (r == OMS_OK) {
      *length = static_cast<uint32_t>(bytes->size());
      box.reported.Note(kind, folder, message, attach, field, *length);
    }
    return r;
  });
}

int32_t DataOf(const char *call, MailboxHandle h, int32_t folder, int32_t message, uint16_t attach,
               Cached::Kind kind, void *buffer, const std::string &field = {}) {
  return WithBox(call, h, folder, message, OMS_BADMESSAGE, [&](Box &box) {
    if (!buffer) return static_cast<int32_t>(OMS_BADMESSAGE);
    // The caller's buffer has the length the length call reported; without
    // one, its size is unknown.
    std::optional<uint32_t> reported = box.reported.Find(kind, folder, message, attach, field);
    if (!reported) return static_cast<int32_t>(OMS_BADMESSAGE);
    const std::string *bytes = nullptr;
    int32_t r = Produce(box, kind, folder, message, attach, field, true, bytes);
    if (r != OMS_OK) return r;
    // Produced again since (another call came between) and changed meanwhile
    // (a message file rewritten): not what the caller made room for.
    if (bytes->size() != *reported) {
      Log("%s: %zu bytes now, %u reported before", call, bytes->size(), *reported);
      return static_cast<int32_t>(OMS_BADMESSAGE);
    }
    if (!bytes->empty()) std::memcpy(buffer, bytes->data(), bytes->size());
    return r;
  });
}

// Cached::field of a header field asked for by name; empty for a null name.
std::string HeaderKey(const char *name, int32_t decoded) {
  if (!name) return {};
  return (decoded ? "d:" : "r:") + AsciiLower(name);
}

int32_t SetMode(std::atomic<bool> &mode, const char *call, int32_t on) {
  mode.store(on != 0);
  Log("%s(%d)", call, on);
  return OMS_OK;
}

}  // namespace
}  // namespace velka

using namespace velka;

extern "C" {

VELKA_API MailboxHandle OpenMailbox(const char *path) {
  try {
    if (!path) return OMS_FILENOTEXISTS;
    // The file as it is before it is read: a change while it is read makes
    // the store differ from what a later look at the file sees.
    std::optional<FileIdentity> identity = IdentityOf(path);
    StorePtr store;
    if (identity) store = Parked().Take(path, *identity);
    bool reused = store != nullptr;
    int32_t code = OMS_UNDEFINEDSTORAGEFILE;
    if (!store) store = OpenStore(path, code);
    if (!store) {
      if (code == OMS_OK || code == OMS_NOERROR) code = OMS_UNDEFINEDSTORAGEFILE;
      Log("OpenMailbox('%s') failed: %d %s", path, code, ResultText(code));
      return static_cast<MailboxHandle>(code);
    }
    if (!store->SingleFile()) identity.reset();
    MailboxHandle h = Table().Add(std::move(store), identity ? path : "", identity);
    Log("OpenMailbox('%s') = %u%s", path, h, reused ? " (kept since it was closed)" : "");
    return h;
  } catch (const std::bad_alloc &) {
    Log("OpenMailbox: out of memory");
    return OMS_MEMORYALLOCATIONERROR;
  } catch (...) {
    Log("OpenMailbox: unexpected failure");
    return OMS_UNDEFINEDSTORAGEFILE;
  }
}

VELKA_API int32_t CloseMailbox(MailboxHandle h) {
  try {
    auto box = Table().Remove(h);
    if (!box) return Logged("CloseMailbox", h, 0, 0, OMS_BADSTORAGEHANDLE);
    std::unique_lock<std::mutex> lock(box->mu);  // waits for a call still running on it
    StorePtr store = std::move(box->store);
    box->cache = Cached{};
    lock.unlock();
    if (store && box->identity) Parked().Park(std::move(box->path), *box->identity, std::move(store));
    return Logged("CloseMailbox", h, 0, 0, OMS_OK);
  } catch (...) {
    return OMS_NOT;
  }
}

// The two counts answer the count, or a negated code (never above 0) on failure.
VELKA_API int32_t GetFolderCount(MailboxHandle h) {
  int32_t count = 0;
  int32_t r = WithBox("GetFolderCount", h, 0, 0, OMS_NOFOLDERS, [&](Box &box) {
    count = box.store->FolderCount();
    return static_cast<int32_t>(OMS_OK);
  });
  return r == OMS_OK ? count : -r;
}

VELKA_API int32_t GetFolderProp(MailboxHandle h, int32_t folder, FolderInfo *info) {
  return WithBox("GetFolderProp", h, folder, 0, OMS_FOLDERNOTFOUND, [&](Box &box) {
    if (!info) return static_cast<int32_t>(OMS_FOLDERNOTFOUND);
    int32_t r = CheckFolder(*box.store, folder);
    if (r != OMS_OK) return r;
    FolderRec rec;
    r = box.store->Folder(folder, rec);
    if (r != OMS_OK) return r;
    std::memset(info, 0, sizeof *info);
    CopyField(info->FolderName, rec.name);
    CopyField(info->FolderPath, rec.path);
    info->FolderId = rec.id;
    info->ParentId = rec.parentId;
    info->FolderNumber = folder;
    info->MessageCount = rec.messageCount;
    return static_cast<int32_t>(OMS_OK);
  });
}

VELKA_API int32_t GetMailProp(MailboxHandle h, int32_t folder, int32_t message, MessageInfo *info) {
  return WithBox("GetMailProp", h, folder, message, OMS_BADMESSAGE, [&](Box &box) {
    if (!info) return static_cast<int32_t>(OMS_BADMESSAGE);
    int32_t r = CheckFolder(*box.store, folder);
    if (r != OMS_OK) return r;
    MessageProps p;
    r = box.store->Props(folder, message, p);
    if (r != OMS_OK) return r;
    std::memset(info, 0, sizeof *info);
    CopyField(info->FromName, p.fromName);
    CopyField(info->FromAddress, p.fromAddress);
    CopyField(info->ToName, p.toName);
    CopyField(info->ToAddress, p.toAddress);
    CopyField(info->CcText, p.ccText);
    CopyField(info->CcAddresses, p.ccAddresses);
    CopyField(info->BccText, p.bccText);
    CopyField(info->BccAddresses, p.bccAddresses);
    CopyField(info->Subject, p.subject);
    info->HasAttachments = p.hasAttachments ? 1 : 0;
    info->MessageSize = p.size;
    info->MessageDate = p.date;
    return static_cast<int32_t>(OMS_OK);
  });
}

VELKA_API int32_t GetMailLength(MailboxHandle h, int32_t folder, int32_t message, uint32_t *length) {
  return LengthOf("GetMailLength", h, folder, message, 0, Cached::kSource, length);
}
VELKA_API int32_t GetMail(MailboxHandle h, int32_t folder, int32_t message, void *buffer) {
  return DataOf("GetMail", h, folder, message, 0, Cached::kSource, buffer);
}
VELKA_API int32_t GetMailBodyLength(MailboxHandle h, int32_t folder, int32_t message, uint32_t *length) {
  return LengthOf("GetMailBodyLength", h, folder, message, 0, Cached::kBody, length);
}
VELKA_API int32_t GetMailBody(MailboxHandle h, int32_t folder, int32_t message, void *buffer) {
  return DataOf("GetMailBody", h, folder, message, 0, Cached::kBody, buffer);
}

VELKA_API int32_t GetAttachCount(MailboxHandle h, int32_t folder, int32_t message) {
  int32_t count = 0;
  int32_t r = WithBox("GetAttachCount", h, folder, message, OMS_BADMESSAGE, [&](Box &box) {
    int32_t r = CheckFolder(*box.store, folder);
    if (r != OMS_OK) return r;
    std::vector<AttachmentRec> list;
    r = box.store->Attachments(folder, message, list);
    if (r == OMS_OK) count = static_cast<int32_t>(list.size());
    return r;
  });
  return r == OMS_OK ? count : -r;
}

VELKA_API int32_t GetAttachProp(MailboxHandle h, int32_t folder, int32_t message, int32_t attach,
                                AttachInfo *info) {
  return WithBox("GetAttachProp", h, folder, message, OMS_BADMESSAGE, [&](Box &box) {
    if (!info) return static_cast<int32_t>(OMS_NOATTACH);
    int32_t r = CheckFolder(*box.store, folder);
    if (r != OMS_OK) return r;
    std::vector<AttachmentRec> list;
    r = box.store->Attachments(folder, message, list);
    if (r != OMS_OK) return r;
    if (attach < 0 || static_cast<size_t>(attach) >= list.size()) return static_cast<int32_t>(OMS_NOATTACH);
    std::memset(info, 0, sizeof *info);
    CopyField(info->AttachName, list[attach].name);
    info->AttachNumber = list[attach].number;
    return static_cast<int32_t>(OMS_OK);
  });
}

VELKA_API int32_t GetAttachLength(MailboxHandle h, int32_t folder, int32_t message, uint16_t attachNumber,
                                  uint32_t *length) {
  return LengthOf("GetAttachLength", h, folder, message, attachNumber, Cached::kAttach, length);
}
VELKA_API int32_t GetAttach(MailboxHandle h, int32_t folder, int32_t message, uint16_t attachNumber,
                            void *buffer) {
  return DataOf("GetAttach", h, folder, message, attachNumber, Cached::kAttach, buffer);
}

VELKA_API int32_t GetMailAddressListLength(MailboxHandle h, int32_t folder, int32_t message, uint32_t *length) {
  return LengthOf("GetMailAddressListLength", h, folder, message, 0, Cached::kAddresses, length);
}
VELKA_API int32_t GetMailAddressList(MailboxHandle h, int32_t folder, int32_t message, void *buffer) {
  return DataOf("GetMailAddressList", h, folder, message, 0, Cached::kAddresses, buffer);
}
VELKA_API int32_t GetMailKeyLength(MailboxHandle h, int32_t folder, int32_t message, uint32_t *length) {
  return LengthOf("GetMailKeyLength", h, folder, message, 0, Cached::kKey, length);
}
VELKA_API int32_t GetMailKey(MailboxHandle h, int32_t folder, int32_t message, void *buffer) {
  return DataOf("GetMailKey", h, folder, message, 0, Cached::kKey, buffer);
}
VELKA_API int32_t GetMailHeaderLength(MailboxHandle h, int32_t folder, int32_t message, const char *name,
                                      int32_t decoded, uint32_t *length) {
  return LengthOf("GetMailHeaderLength", h, folder, message, 0, Cached::kHeader, length, HeaderKey(name, decoded));
}
VELKA_API int32_t GetMailHeader(MailboxHandle h, int32_t folder, int32_t message, const char *name, int32_t decoded,
                                void *buffer) {
  return DataOf("GetMailHeader", h, folder, message, 0, Cached::kHeader, buffer, HeaderKey(name, decoded));
}

VELKA_API int32_t SetDebugMode(int32_t on) { return SetMode(GlobalModes().debug, "SetDebugMode", on); }
VELKA_API int32_t ShowDebugConsole(int32_t on) { return SetMode(GlobalModes().console, "ShowDebugConsole", on); }
VELKA_API int32_t GetMailInEMLFormat(int32_t on) {
  rfcText = on != 0;
  Log("GetMailInEMLFormat(%d)", on);
  return OMS_OK;
}

}  // extern "C"
