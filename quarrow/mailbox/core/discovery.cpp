#include "discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform.h"
#include "text.h"
#include "velka.h"

namespace quarrow {

bool IsMailboxCandidateName(std::string_view name) {
  // Same as matching the masks "*.pst", "*.ost", "*.mbx", "*.mbox" and
  // "Folders.dbx" without regard to ASCII letter case, without a mask parse
  // per directory entry.
  if (name.size() >= 4) {
    std::string_view ext = name.substr(name.size() - 4);
    if (EqualsNoCaseAscii(ext, ".pst") || EqualsNoCaseAscii(ext, ".ost") || EqualsNoCaseAscii(ext, ".mbx"))
      return true;
  }
  if (name.size() >= 5 && EqualsNoCaseAscii(name.substr(name.size() - 5), ".mbox")) return true;
  return EqualsNoCaseAscii(name, "folders.dbx");
}

bool IsMailboxCandidate(std::string_view name, bool isDirectory, int64_t size) {
  return !isDirectory && size > 0 && IsMailboxCandidateName(name);
}

std::string_view CompanionStem(std::string_view name) {
  for (std::string_view suffix : {std::string_view(".msf"), std::string_view(".ev-summary")}) {
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
      return name.substr(0, name.size() - suffix.size());
  }
  return {};
}

void MailFolderSigns::Note(std::string_view name, bool mayBeFolder) {
  if (name.size() < 3 || name.size() > 9) return;
  // KMail keeps its folders as Maildirs or, in older versions, as mbox files.
  if (name == "inbox") kmail_ |= 1;
  else if (name == "outbox") kmail_ |= 2;
  else if (name == "sent-mail") kmail_ |= 4;
  if (!mayBeFolder) return;
  if (name == "cur") maildir_ |= 1;
  else if (name == "new") maildir_ |= 2;
  else if (name == "tmp") maildir_ |= 4;
  else if (name == "outbox") kmail_ |= 2;
  else if (name == "sent-mail") kmail_ |= 4;
}

std::string SearchFolderText(std::string_view folder) {
  std::string_view head = Utf8FirstChars(folder, 100);
  if (head.size() == folder.size()) return std::string(folder);
  return std::string(head) + "...";
}

std::atomic<bool> &SearchStopped() {
  static std::atomic<bool> stopped{true};
  return stopped;
}

std::vector<std::string> SearchRoots() {
  std::vector<std::string> roots;
  for (const auto &v : platform::MountedVolumes()) roots.push_back(v.mountPoint);
  return roots;
}

namespace {

struct DirCloser {
  void operator()(DIR *d) const { closedir(d); }
};

void AddFolderBytes(int fd, int depth, long &entries, int64_t &total) {
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return;
  }
  const int dfd = ::dirfd(dir.get());
  while (const dirent *de = ::readdir(dir.get())) {
    const char *name = de->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (++entries > 200000) return;
    struct stat st {};
    if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      total += static_cast<int64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode) && depth < 32) {
      const int cfd = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (cfd >= 0) AddFolderBytes(cfd, depth + 1, entries, total);
    }
  }
}

}  // namespace

int64_t FolderStoreSize(const std::string &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  long entries = 0;
  int64_t total = 0;
  AddFolderBytes(fd, 0, entries, total);
  return total;
}

namespace {

// Directories already walked, by (device, inode): an open-addressing set, so
// that a walk over millions of folders keeps 16 bytes per slot.
class InodeSet {
 public:
  // False when the key was there already.
  bool Insert(uint64_t dev, uint64_t ino) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    if (Place(slots_, dev, ino)) {
      ++count_;
      return true;
    }
    return false;
  }
  bool Contains(uint64_t dev, uint64_t ino) const {
    if (slots_.empty()) return false;
    size_t mask = slots_.size() - 1;
    for (size_t i = Hash(dev, ino) & mask;; i = (i + 1) & mask) {
      if (slots_[i].dev == kEmpty && slots_[i].ino == kEmpty) return false;
      if (slots_[i].dev == dev && slots_[i].ino == ino) return true;
    }
  }

 private:
  static constexpr uint64_t kEmpty = ~0ULL;
  struct Slot {
    uint64_t dev = kEmpty, ino = kEmpty;
  };
  static size_t Hash(uint64_t dev, uint64_t ino) {
    uint64_t h = ino * 0x9E3779B97F4A7C15ULL ^ (dev + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  static bool Place(std::vector<Slot> &slots, uint64_t dev, uint64_t ino) {
    size_t mask = slots.size() - 1;
    for (size_t i = Hash(dev, ino) & mask;; i = (i + 1) & mask) {
      Slot &s = slots[i];
      if (s.dev == kEmpty && s.ino == kEmpty) {
        s.dev = dev;
        s.ino = ino;
        return true;
      }
      if (s.dev == dev && s.ino == ino) return false;
    }
  }
  void Grow() {
    std::vector<Slot> bigger(slots_.empty() ? 1024 : slots_.size() * 2);
    for (const Slot &s : slots_)
      if (!(s.dev == kEmpty && s.ino == kEmpty)) Place(bigger, s.dev, s.ino);
    slots_.swap(bigger);
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// File systems that hold no files of the user's: never walked, also when a
// link or a mount inside a volume leads into them.
bool IsPseudoFileSystemMagic(long type) {
  switch (static_cast<unsigned long>(type)) {
    case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEVPTS_SUPER_MAGIC: case TMPFS_MAGIC:
    case CGROUP_SUPER_MAGIC: case CGROUP2_SUPER_MAGIC: case DEBUGFS_MAGIC: case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC: case PSTOREFS_MAGIC: case BPF_FS_MAGIC: case BINFMTFS_MAGIC:
    case AUTOFS_SUPER_MAGIC: case NSFS_MAGIC: case EFIVARFS_MAGIC: case SELINUX_MAGIC:
    case RAMFS_MAGIC: case HUGETLBFS_MAGIC: case SQUASHFS_MAGIC: case DEVMEM_MAGIC:
    case 0x19800202 /* mqueue */: case 0x62656570 /* configfs */: case 0x65735543 /* fusectl */:
      return true;
    default:
      return false;
  }
}

int64_t ModLocalFileTime(const struct stat &st) {
  return platform::LocalFileTimeFromUnix(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 100;
}

}  // namespace

struct MailboxWalker::Impl {
  InodeSet visited;     // every directory walked in this search
  InodeSet volumeRoots; // the roots of the volumes being walked
};

MailboxWalker::MailboxWalker(MailboxProbe &probe, ScanReport &report, const std::atomic<bool> &stopped)
    : probe_(probe), report_(report), stopped_(stopped), impl_(std::make_unique<Impl>()) {}

MailboxWalker::~MailboxWalker() = default;

void MailboxWalker::WalkRoots(const std::vector<std::string> &roots) {
  for (const auto &r : roots) {
    struct stat st {};
    if (::stat(r.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) impl_->volumeRoots.Insert(st.st_dev, st.st_ino);
  }
  for (const auto &r : roots) {
    if (stopped_.load(std::memory_order_relaxed)) break;
    ScanFolder(r);
  }
}

void MailboxWalker::ScanFolder(const std::string &folder) {
  path_ = folder;
  ShowFolder();
  if (folder.empty()) return;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  rootDevice_ = st.st_dev;
  if (!impl_->visited.Insert(st.st_dev, st.st_ino)) {  // met inside an earlier walk
    ::close(fd);
    return;
  }
  Scan(fd);
}

// force: show the folder now unless it shows already (a mailbox was found in
// it); otherwise at most once per showInterval_.
void MailboxWalker::ShowFolder(bool force) {
  std::string_view folder = path_;
  if (folder.size() > 1 && folder.back() == platform::kSep) folder.remove_suffix(1);
  auto now = std::chrono::steady_clock::now();
  if (force) {
    if (folder == lastShownFolder_) return;
  } else if (lastShown_ != std::chrono::steady_clock::time_point{} && now - lastShown_ < showInterval_) {
    return;
  }
  lastShown_ = now;
  lastShownFolder_.assign(folder);
  report_.FolderShown(SearchFolderText(folder));
}

// Decides whether a directory just opened is walked: not twice, not the root of
// another volume (walked on its own), not a pseudo file system.
bool MailboxWalker::EnterDirectory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_dev != rootDevice_) {
    if (impl_->volumeRoots.Contains(st.st_dev, st.st_ino)) return false;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0 || IsPseudoFileSystemMagic(fs.f_type)) return false;
  }
  return impl_->visited.Insert(st.st_dev, st.st_ino);
}

bool MailboxWalker::Confirm(std::string_view name, int64_t size, int64_t modified) {
  FoundMailbox found;
  found.path = path_;
  found.path.append(name);
  const uint32_t h = probe_.Open(found.path);
  if (!IsMailboxHandle(h)) return false;  // a result code: dropped
  struct Closer {
    MailboxProbe &p;
    uint32_t h;
    ~Closer() { p.Close(h); }
  } closer{probe_, h};
  ShowFolder(true);
  found.name = std::string(name);
  found.size = size;
  found.modified = modified;
  report_.MailboxConfirmed(found);
  return true;
}

// The folder being walked (path_ without its trailing separator, fd open on
// it) as a mailbox of its own.
bool MailboxWalker::ConfirmFolder(int fd) {
  FoundMailbox found;
  found.path = path_;
  while (found.path.size() > 1 && found.path.back() == platform::kSep) found.path.pop_back();
  const uint32_t h = probe_.Open(found.path);
  if (!IsMailboxHandle(h)) return false;
  struct Closer {
    MailboxProbe &p;
    uint32_t h;
    ~Closer() { p.Close(h); }
  } closer{probe_, h};
  ShowFolder(true);
  const size_t slash = found.path.rfind(platform::kSep);
  found.name = slash == std::string::npos ? found.path : found.path.substr(slash + 1);
  found.isFolder = true;
  found.size = FolderStoreSize(found.path);
  struct stat st {};
  if (::fstat(fd, &st) == 0) found.modified = ModLocalFileTime(st);
  report_.MailboxConfirmed(found);
  return true;
}

namespace {

// One folder's listing, read whole before any entry is handled, so that the
// rules that look at several names of a folder (cur/new/tmp, "X" beside
// "X.msf") need no extra system calls.
struct Listing {
  struct Item {
    uint32_t offset;
    uint32_t length;
    unsigned char type;
  };
  std::string names;  // every name, each followed by a zero byte
  std::vector<Item> items;
  std::vector<std::string_view> stems;  // of the companion files, sorted

  std::string_view Name(const Item &i) const { return std::string_view(names.data() + i.offset, i.length); }
  bool HasStem(std::string_view name) const { return std::binary_search(stems.begin(), stems.end(), name); }
};

bool MayBeFolder(unsigned char type) { return type == DT_DIR || type == DT_UNKNOWN || type == DT_LNK; }

}  // namespace

// Walks the open directory fd (owned from here on); path_ names it.
void MailboxWalker::Scan(int fd) {
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return;
  }
  const size_t base = path_.size();
  try {
    const int dfd = ::dirfd(dir.get());
    Listing list;
    MailFolderSigns signs;
    bool companions = false;
    while (const dirent *de = ::readdir(dir.get())) {
      if (stopped_.load(std::memory_order_relaxed)) break;
      const char *name = de->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      const size_t len = std::strlen(name);
      list.items.push_back({static_cast<uint32_t>(list.names.size()), static_cast<uint32_t>(len), de->d_type});
      list.names.append(name, len + 1);
      signs.Note(std::string_view(name, len), MayBeFolder(de->d_type));
      if (!companions && !CompanionStem(std::string_view(name, len)).empty()) companions = true;
    }
    if (stopped_.load(std::memory_order_relaxed)) {
      path_.resize(base);
      return;
    }
    // A mail folder is one mailbox: when it opens, its sub-folders are its own.
    if (signs.IsMailStore() && ConfirmFolder(dfd)) {
      path_.resize(base);
      return;
    }
    if (companions) {
      for (const Listing::Item &i : list.items) {
        std::string_view stem = CompanionStem(list.Name(i));
        if (!stem.empty() && i.type != DT_DIR) list.stems.push_back(stem);
      }
      std::sort(list.stems.begin(), list.stems.end());
    }

    if (path_.empty() || path_.back() != platform::kSep) path_.push_back(platform::kSep);
    const size_t folderLen = path_.size();
    std::vector<std::string_view> confirmedStems;  // Thunderbird files that opened
    std::vector<const Listing::Item *> sbdFolders;  // walked last: "X.sbd" belongs to a confirmed "X"
    auto walkInto = [&](std::string_view nm) {
      const int cfd = ::openat(dfd, nm.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (cfd < 0) return;  // cannot be listed: passed over silently
      if (!EnterDirectory(cfd)) {
        ::close(cfd);
        return;
      }
      path_.append(nm);
      ShowFolder();
      Scan(cfd);
      path_.resize(folderLen);
    };
    for (const Listing::Item &item : list.items) {
      if (stopped_.load(std::memory_order_relaxed)) break;
      const std::string_view nm = list.Name(item);
      bool isDir = item.type == DT_DIR;
      const bool known = item.type == DT_DIR || item.type == DT_REG;
      const bool companion = companions && !isDir && list.HasStem(nm);
      const bool candidateName = !isDir && (companion || IsMailboxCandidateName(nm));
      if (!known || candidateName) {
        // Links are followed: what they lead to decides.
        struct stat st {};
        if (::fstatat(dfd, nm.data(), &st, 0) != 0) continue;
        isDir = S_ISDIR(st.st_mode);
        if (candidateName && S_ISREG(st.st_mode) && st.st_size > 0) {
          if (Confirm(nm, st.st_size, ModLocalFileTime(st)) && companion) confirmedStems.push_back(nm);
          continue;
        }
      }
      if (!isDir) continue;
      if (companions && nm.size() > 4 && nm.substr(nm.size() - 4) == ".sbd" && list.HasStem(nm.substr(0, nm.size() - 4))) {
        sbdFolders.push_back(&item);
        continue;
      }
      walkInto(nm);
    }
    for (const Listing::Item *item : sbdFolders) {
      if (stopped_.load(std::memory_order_relaxed)) break;
      const std::string_view nm = list.Name(*item);
      const std::string_view stem = nm.substr(0, nm.size() - 4);
      if (std::find(confirmedStems.begin(), confirmedStems.end(), stem) != confirmedStems.end()) continue;
      walkInto(nm);
    }
  } catch (...) {
    // Whatever fails inside a folder ends that folder's walk without a message.
  }
  path_.resize(base);
}

}  // namespace quarrow
