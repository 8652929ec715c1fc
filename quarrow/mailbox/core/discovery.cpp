#include "discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>

#include "platform.h"
#include "text.h"
#include "velka.h"

namespace quarrow {

bool IsMailboxCandidateName(std::string_view name) {
  // Same as matching the masks "*.pst", "*.mbx" and "Folders.dbx" without
  // regard to ASCII letter case, without a mask parse per directory entry.
  if (name.size() >= 4) {
    std::string_view ext = name.substr(name.size() - 4);
    if (EqualsNoCaseAscii(ext, ".pst") || EqualsNoCaseAscii(ext, ".mbx")) return true;
  }
  return EqualsNoCaseAscii(name, "folders.dbx");
}

bool IsMailboxCandidate(std::string_view name, bool isDirectory, int64_t size) {
  return !isDirectory && size > 0 && IsMailboxCandidateName(name);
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

struct DirCloser {
  void operator()(DIR *d) const { closedir(d); }
};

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

void MailboxWalker::Confirm(std::string_view name, int64_t size, int64_t modified) {
  FoundMailbox found;
  found.path = path_;
  found.path.append(name);
  const uint32_t h = probe_.Open(found.path);
  if (!IsMailboxHandle(h)) return;  // a result code: dropped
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
}

// Walks the open directory fd (owned from here on); path_ names it.
void MailboxWalker::Scan(int fd) {
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return;
  }
  const size_t base = path_.size();
  try {
    if (path_.empty() || path_.back() != platform::kSep) path_.push_back(platform::kSep);
    const size_t folderLen = path_.size();
    const int dfd = ::dirfd(dir.get());
    while (const dirent *de = ::readdir(dir.get())) {
      if (stopped_.load(std::memory_order_relaxed)) break;
      const char *name = de->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      bool isDir = de->d_type == DT_DIR;
      bool known = de->d_type == DT_DIR || de->d_type == DT_REG;
      std::string_view nm(name);
      const bool candidateName = !isDir && IsMailboxCandidateName(nm);
      if (!known || candidateName) {
        // Links are followed: what they lead to decides.
        struct stat st {};
        if (::fstatat(dfd, name, &st, 0) != 0) continue;
        isDir = S_ISDIR(st.st_mode);
        if (!isDir && S_ISREG(st.st_mode) && IsMailboxCandidate(nm, false, st.st_size)) {
          Confirm(nm, st.st_size, ModLocalFileTime(st));
          continue;
        }
      }
      if (!isDir) continue;
      const int cfd = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (cfd < 0) continue;  // cannot be listed: passed over silently
      if (!EnterDirectory(cfd)) {
        ::close(cfd);
        continue;
      }
      path_.append(nm);
      ShowFolder();
      Scan(cfd);
      path_.resize(folderLen);
    }
  } catch (...) {
    // Whatever fails inside a folder ends that folder's walk without a message.
  }
  path_.resize(base);
}

}  // namespace quarrow
