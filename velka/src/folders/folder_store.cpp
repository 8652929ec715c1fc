#include "folder_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include "log.h"
#include "mbox_index.h"
#include "platform.h"
#include "registry.h"
#include "textutil.h"

namespace velka {

namespace {

constexpr int kMaxDepth = 32;              // directory levels we walk
constexpr size_t kMaxFolders = 100000;     // folders in one store
constexpr size_t kMaxEntries = 500000;     // directory entries one open looks at
constexpr size_t kMaxMessageFile = 1u << 30;  // one message file read whole

int32_t CodeOfErrno(int err) {
  return (err == ENOENT || err == ENOTDIR) ? OMS_FILENOTEXISTS : OMS_MAPINOTOPENSTORAGE;
}

std::string Join(const std::string &dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return AsciiLower(name.substr(dot));
}

bool IsDir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads at most max bytes from the start of a file.
std::string Head(const std::string &path, size_t max) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return out;
  out.resize(max);
  ssize_t n = read(fd, out.data(), max);
  close(fd);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

int32_t ReadWhole(const std::string &path, std::string &out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? OMS_BADMESSAGE : OMS_MAPINOTOPENSTORAGE;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxMessageFile) {
    close(fd);
    return OMS_BADMESSAGE;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(got);  // a file that shrank meanwhile gives what was there
  return OMS_OK;
}

// The display name of a folder from a file or directory name.
std::string FolderName(std::string_view name) { return ToUtf8(name); }

// ------------------------------------------------------------ mbox source

// The file is read, never mapped: the index is built through a small buffer
// in one pass, and each message is read when asked for. Reading costs less
// than touching the pages of a mapping, keeps the memory small whatever the
// file's size, and a file that another program shortens meanwhile only gives
// shorter messages.
class MboxSource final : public MessageSource {
 public:
  ~MboxSource() override {
    if (fd_ >= 0) close(fd_);
  }
  static std::unique_ptr<MboxSource> Open(const std::string &path, int32_t &code) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      code = CodeOfErrno(errno);
      return nullptr;
    }
    auto src = std::unique_ptr<MboxSource>(new MboxSource);
    src->fd_ = fd;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      code = OMS_UNDEFINEDSTORAGEFILE;
      return nullptr;
    }
    src->path_ = path;
    src->size_ = static_cast<uint64_t>(st.st_size);
    if (src->size_ > 0) {
      posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      int32_t r = src->BuildIndex();
      if (r != OMS_OK) {
        code = r;
        return nullptr;
      }
      posix_fadvise(fd, 0, 0, POSIX_FADV_NORMAL);
    }
    code = OMS_OK;
    return src;
  }

  int32_t Count() const override { return static_cast<int32_t>(std::min<size_t>(index_.starts.size(), INT32_MAX)); }
  int32_t Get(int32_t index, Rfc822Store::Raw &out) override {
    if (index < 0 || index >= Count()) return OMS_BADMESSAGE;
    size_t i = static_cast<size_t>(index);
    uint64_t begin = index_.starts[i];
    uint64_t end = i + 1 < index_.starts.size() ? index_.starts[i + 1] : size_;
    if (end - begin > kMaxMessageFile) return OMS_BADMESSAGE;
    std::string_view piece;
    int32_t r = View(begin, static_cast<size_t>(end - begin), piece);
    if (r != OMS_OK) return r;
    out.bytes = mbox::MessageIn(piece);
    out.fromQuoted = true;
    out.quotedLines = mbox::QuotedLines(index_, i);
    return OMS_OK;
  }
  int64_t FallbackDate(int32_t index) override {
    if (index < 0 || index >= Count()) return 0;
    uint64_t at = index_.starts[static_cast<size_t>(index)];
    std::string_view piece;
    int64_t d = 0;
    if (View(at, static_cast<size_t>(std::min<uint64_t>(1024, size_ - at)), piece) == OMS_OK)
      d = mbox::SeparatorDate(mbox::SeparatorLine(piece, 0));
    return d ? d : platform::FileModLocalFileTime(path_);
  }
  size_t IndexBytes() const override {
    return index_.starts.capacity() * sizeof(uint64_t) + index_.quoted.capacity() * sizeof(index_.quoted[0]) +
           sizeof *this;
  }

 private:
  static constexpr size_t kChunk = 1u << 20;

  MboxSource() = default;

  int32_t BuildIndex() {
    mbox::Indexer indexer;
    std::string buf;
    uint64_t base = 0;
    size_t used = 0;
    bool eof = false;
    while (!indexer.Done()) {
      // What Feed still needs stays at the front; a new piece follows it.
      // The index covers the bytes the file had when it was opened.
      size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, size_ - base - used));
      if (buf.size() < used + want) buf.resize(used + want);
      ssize_t n = want ? read(fd_, buf.data() + used, want) : 0;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return OMS_MAPINOTOPENSTORAGE;
      used += static_cast<size_t>(n);
      eof = n == 0 || base + used >= size_;
      size_t drop = indexer.Feed(std::string_view(buf.data(), used), base, eof);
      if (eof) break;
      std::memmove(buf.data(), buf.data() + drop, used - drop);
      used -= drop;
      base += drop;
    }
    index_ = indexer.Finish();
    return index_.starts.empty() ? OMS_UNDEFINEDSTORAGEFILE : OMS_OK;
  }

  // The file's bytes [offset, offset + size) as a view into the read window,
  // valid until the next call. Messages are mostly asked for in file order, so
  // the window reads ahead: one read serves many messages. A file that ends
  // sooner gives what there is.
  int32_t View(uint64_t offset, size_t size, std::string_view &out) {
    if (offset >= winBase_ && offset - winBase_ <= winLen_ && size <= winLen_ - (offset - winBase_)) {
      out = std::string_view(win_.get() + (offset - winBase_), size);
      return OMS_OK;
    }
    // The bytes asked for, and read-ahead up to a chunk within the file.
    const uint64_t left = size_ > offset ? size_ - offset : 0;
    const size_t want = std::max(size, static_cast<size_t>(std::min<uint64_t>(kChunk, left)));
    // A window grown for one large message shrinks again afterwards.
    if (winCap_ < want || (winCap_ > 4 * kChunk && want <= kChunk)) {
      winLen_ = 0;
      win_.reset();
      win_.reset(new char[want]);
      winCap_ = want;
    }
    winBase_ = offset;
    winLen_ = 0;
    while (winLen_ < want) {
      ssize_t n = pread(fd_, win_.get() + winLen_, want - winLen_, static_cast<off_t>(offset + winLen_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        winLen_ = 0;
        return OMS_MAPINOTOPENSTORAGE;
      }
      if (n == 0) break;
      winLen_ += static_cast<size_t>(n);
    }
    out = std::string_view(win_.get(), std::min(size, winLen_));
    return OMS_OK;
  }

  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
  mbox::Index index_;
  std::unique_ptr<char[]> win_;  // the read window: file bytes from winBase_ on
  size_t winCap_ = 0, winLen_ = 0;
  uint64_t winBase_ = 0;
};

// ------------------------------------------------------------ file list source

// Message files of one folder (Maildir cur/ and new/, loose files, .eml).
class FileListSource final : public MessageSource {
 public:
  FileListSource(std::string dir, std::vector<std::string> names) : dir_(std::move(dir)) {
    for (const std::string &n : names) {
      offsets_.push_back(static_cast<uint32_t>(names_.size()));
      names_.append(n);
      names_.push_back('\0');
    }
    names_.shrink_to_fit();
    offsets_.shrink_to_fit();
  }
  int32_t Count() const override { return static_cast<int32_t>(offsets_.size()); }
  int32_t Get(int32_t index, Rfc822Store::Raw &out) override {
    if (index < 0 || index >= Count()) return OMS_BADMESSAGE;
    int32_t r = ReadWhole(PathOf(index), buffer_);
    if (r != OMS_OK) return r;
    out.bytes = buffer_;
    out.fromQuoted = false;
    return OMS_OK;
  }
  int64_t FallbackDate(int32_t index) override {
    if (index < 0 || index >= Count()) return 0;
    return platform::FileModLocalFileTime(PathOf(index));
  }
  size_t IndexBytes() const override {
    return names_.capacity() + offsets_.capacity() * sizeof(uint32_t) + sizeof *this;
  }

 private:
  std::string PathOf(int32_t index) const { return Join(dir_, names_.c_str() + offsets_[static_cast<size_t>(index)]); }
  std::string dir_;
  std::string names_;  // zero-separated names relative to dir_
  std::vector<uint32_t> offsets_;
  std::string buffer_;
};

// ------------------------------------------------------------ directory walk

struct DirEntry {
  std::string name;
  bool dir = false;
};

std::vector<DirEntry> ListDir(const std::string &path, int32_t *code = nullptr) {
  std::vector<DirEntry> out;
  DIR *d = opendir(path.c_str());
  if (!d) {
    if (code) *code = CodeOfErrno(errno);
    return out;
  }
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (stat(Join(path, name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      out.push_back({name, true});
    else if (S_ISREG(st.st_mode))
      out.push_back({name, false});
    if (out.size() >= 1000000) break;
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry &a, const DirEntry &b) { return a.name < b.name; });
  return out;
}

bool IsMaildir(const std::string &dir) { return IsDir(Join(dir, "cur")) || IsDir(Join(dir, "new")); }

// A message file without an extension telling so: its first line is a header field.
bool LooksLikeMessageFile(const std::string &path) {
  std::string head = Head(path, 1024);
  std::string_view v = head;
  if (v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
  size_t nl = v.find('\n');
  return mbox::IsHeaderLine(v.substr(0, nl));
}

bool LooksLikeMboxFile(const std::string &path) { return mbox::LooksLikeMbox(Head(path, 8192)); }

class TreeBuilder {
 public:
  size_t folders = 0;

  // Fills node (named already) from directory dir: its messages and sub-folders.
  // Answers whether anything of mail was found.
  bool ScanDir(const std::string &dir, FolderTreeStore::Node &node, int depth) {
    if (depth > kMaxDepth || entries_ > kMaxEntries || !Visit(dir) || IsKernelFileSystem(dir)) return false;
    bool maildir = IsMaildir(dir);
    std::vector<DirEntry> entries = ListDir(dir);
    entries_ += entries.size();
    std::set<std::string> names;
    for (const DirEntry &e : entries) names.insert(e.name);

    std::vector<std::string> messages;
    if (maildir) {
      for (const char *sub : {"cur", "new"})
        for (const DirEntry &e : ListDir(Join(dir, sub)))
          if (!e.dir && e.name[0] != '.') messages.push_back(std::string(sub) + "/" + e.name);
    }
    std::map<std::string, FolderTreeStore::Node> maildirPlus;  // ".A.B" folders, by name
    for (const DirEntry &e : entries) {
      if (folders >= kMaxFolders) break;
      std::string path = Join(dir, e.name);
      std::string ext = Extension(e.name);
      if (!e.dir) {
        if (e.name[0] == '.' || ext == ".msf" || ext == ".toc") continue;
        if (ext == ".eml") {
          messages.push_back(e.name);
        } else if (ext == ".mbx" || ext == ".mbox" || names.count(e.name + ".msf") || LooksLikeMboxFile(path)) {
          AddMbox(dir, e.name, node, depth);
        } else if (maildir && LooksLikeMessageFile(path)) {
          messages.push_back(e.name);  // loose message files beside cur/ and new/
        }
        continue;
      }
      if (maildir && (e.name == "cur" || e.name == "new" || e.name == "tmp")) continue;
      if (e.name.size() > 4 && ext == ".sbd") {
        std::string stem = e.name.substr(0, e.name.size() - 4);
        if (names.count(stem) && IsFile(Join(dir, stem))) continue;  // taken with its mbox file
        FolderTreeStore::Node child;
        child.name = FolderName(stem);
        if (ScanDir(path, child, depth + 1)) Push(node, std::move(child));
        continue;
      }
      if (e.name[0] == '.') {
        if (maildir && e.name.size() > 1 && IsMaildir(path)) AddMaildirPlus(path, e.name, node, depth);
        continue;
      }
      FolderTreeStore::Node child;
      child.name = FolderName(e.name);
      bool any = ScanDir(path, child, depth + 1) || IsMaildir(path);
      if (names.count("." + e.name + ".directory")) any = AddKMailSubFolders(Join(dir, "." + e.name + ".directory"), child, depth) || any;
      if (any) Push(node, std::move(child));
    }
    std::sort(messages.begin(), messages.end(), [](const std::string &a, const std::string &b) {
      return std::strcmp(BaseOf(a), BaseOf(b)) < 0 || (std::strcmp(BaseOf(a), BaseOf(b)) == 0 && a < b);
    });
    bool any = maildir || !messages.empty() || !node.children.empty();
    if (!messages.empty()) node.source = std::make_unique<FileListSource>(dir, std::move(messages));
    return any;
  }

  // An mbox file "name" in dir, with its Thunderbird "name.sbd" sub-folders.
  void AddMbox(const std::string &dir, const std::string &name, FolderTreeStore::Node &parent, int depth) {
    FolderTreeStore::Node child;
    if (!FillMbox(dir, name, child, depth)) return;
    Push(parent, std::move(child));
  }

  bool FillMbox(const std::string &dir, const std::string &name, FolderTreeStore::Node &node, int depth) {
    std::string path = Join(dir, name);
    int32_t code = OMS_OK;
    node.source = OpenMboxSource(path, code);
    if (!node.source) {
      Log("mbox '%s' skipped: %d", path.c_str(), code);
      return false;
    }
    ++folders;
    std::string ext = Extension(name);
    node.name = FolderName((ext == ".mbx" || ext == ".mbox") ? name.substr(0, name.size() - ext.size()) : name);
    std::string sbd = path + ".sbd";
    if (IsDir(sbd)) ScanDir(sbd, node, depth + 1);
    std::string kmail = Join(dir, "." + name + ".directory");
    if (IsDir(kmail)) AddKMailSubFolders(kmail, node, depth);
    return true;
  }

  // KMail keeps the sub-folders of folder "X" in the hidden folder
  // ".X.directory" beside it; they become X's children (only folders: a
  // stray file there never replaces X's own messages).
  bool AddKMailSubFolders(const std::string &kmailDir, FolderTreeStore::Node &node, int depth) {
    FolderTreeStore::Node holder;
    if (!ScanDir(kmailDir, holder, depth + 1)) return false;
    for (FolderTreeStore::Node &c : holder.children) node.children.push_back(std::move(c));
    return !holder.children.empty();
  }

 private:
  static const char *BaseOf(const std::string &rel) {
    size_t slash = rel.rfind('/');
    return rel.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  }

  void Push(FolderTreeStore::Node &parent, FolderTreeStore::Node child) {
    ++folders;
    parent.children.push_back(std::move(child));
  }

  // Maildir++: ".A.B" is folder B inside folder A of the maildir root.
  void AddMaildirPlus(const std::string &path, const std::string &dotName, FolderTreeStore::Node &root, int depth) {
    std::vector<std::string> levels;
    size_t pos = 1;
    while (pos <= dotName.size()) {
      size_t dot = dotName.find('.', pos);
      if (dot == std::string::npos) dot = dotName.size();
      if (dot > pos) levels.push_back(DecodeImapUtf7(dotName.substr(pos, dot - pos)));
      pos = dot + 1;
    }
    if (levels.empty()) return;
    FolderTreeStore::Node *at = &root;
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
      auto it = std::find_if(at->children.begin(), at->children.end(),
                             [&](const FolderTreeStore::Node &n) { return n.name == levels[i]; });
      if (it == at->children.end()) {
        FolderTreeStore::Node made;
        made.name = levels[i];
        Push(*at, std::move(made));
        it = at->children.end() - 1;
      }
      at = &*it;
    }
    auto it = std::find_if(at->children.begin(), at->children.end(),
                           [&](const FolderTreeStore::Node &n) { return n.name == levels.back(); });
    FolderTreeStore::Node *leaf;
    if (it == at->children.end()) {
      FolderTreeStore::Node made;
      made.name = levels.back();
      Push(*at, std::move(made));
      leaf = &at->children.back();
    } else {
      leaf = &*it;  // made earlier as the parent of a deeper folder
    }
    ScanDir(path, *leaf, depth + 1);
  }

  // /proc, /sys and the like hold no mail, and some of their files block.
  static bool IsKernelFileSystem(const std::string &dir) {
    struct statfs fs;
    if (statfs(dir.c_str(), &fs) != 0) return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0x9fa0:       // proc
      case 0x62656572:   // sysfs
      case 0x1cd1:       // devpts
      case 0x64626720:   // debugfs
      case 0x74726163:   // tracefs
      case 0x27e0eb:     // cgroup
      case 0x63677270:   // cgroup2
        return true;
      default:
        return false;
    }
  }

  bool Visit(const std::string &dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return false;
    return visited_.insert({st.st_dev, st.st_ino}).second;
  }
  std::set<std::pair<dev_t, ino_t>> visited_;
  size_t entries_ = 0;
};

}  // namespace

std::unique_ptr<MessageSource> OpenMboxSource(const std::string &path, int32_t &code) {
  return MboxSource::Open(path, code);
}

// ------------------------------------------------------------ the store

FolderTreeStore::FolderTreeStore(Node root) { Add(root, -1); }

void FolderTreeStore::Add(Node &node, int32_t parent) {
  Entry e;
  int32_t index = static_cast<int32_t>(folders_.size());
  e.rec.name = node.name;
  std::string level = node.name;
  std::replace(level.begin(), level.end(), '\\', '_');
  e.rec.path = parent < 0 ? level : folders_[static_cast<size_t>(parent)].rec.path + "\\" + level;
  e.rec.id = index + 1;
  e.rec.parentId = parent < 0 ? 0 : parent + 1;
  e.rec.messageCount = node.source ? node.source->Count() : 0;
  e.source = std::move(node.source);
  folders_.push_back(std::move(e));
  for (Node &child : node.children) Add(child, index);
}

int32_t FolderTreeStore::FolderCount() { return static_cast<int32_t>(folders_.size()); }

int32_t FolderTreeStore::Folder(int32_t index, FolderRec &out) {
  if (index < 0 || index >= FolderCount()) return OMS_FOLDERNOTFOUND;
  out = folders_[static_cast<size_t>(index)].rec;
  return OMS_OK;
}

size_t FolderTreeStore::IndexBytes() const {
  size_t n = folders_.capacity() * sizeof(Entry);
  for (const Entry &e : folders_)
    if (e.source) n += e.source->IndexBytes();
  return n;
}

int32_t FolderTreeStore::RawMessage(int32_t folder, int32_t message, Raw &out) {
  if (folder < 0 || folder >= FolderCount()) return OMS_FOLDERNOTFOUND;
  Entry &e = folders_[static_cast<size_t>(folder)];
  if (!e.source) return OMS_BADMESSAGE;
  return e.source->Get(message, out);
}

int64_t FolderTreeStore::FallbackDate(int32_t folder, int32_t message) {
  if (folder < 0 || folder >= FolderCount()) return 0;
  Entry &e = folders_[static_cast<size_t>(folder)];
  return e.source ? e.source->FallbackDate(message) : 0;
}

std::string DecodeImapUtf7(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    char c = name[i];
    if (c != '&') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t end = name.find('-', i + 1);
    if (end == std::string_view::npos) {
      out.append(name.substr(i));
      break;
    }
    if (end == i + 1) {
      out.push_back('&');  // "&-" is a literal "&"
    } else {
      std::string utf7 = "+" + std::string(name.substr(i + 1, end - i - 1)) + "-";
      std::replace(utf7.begin(), utf7.end(), ',', '/');
      gsize written = 0;
      gchar *conv = g_convert(utf7.data(), static_cast<gssize>(utf7.size()), "UTF-8", "UTF-7", nullptr, &written,
                              nullptr);
      if (conv) {
        out.append(conv, written);
        g_free(conv);
      } else {
        out.append(name.substr(i, end - i + 1));
      }
    }
    i = end + 1;
  }
  return ToUtf8(out);
}

// ------------------------------------------------------------ openers

namespace {

StorePtr OpenFile(const std::string &path, int32_t &code) {
  std::string dir = path.substr(0, path.size() - BaseName(path).size());
  if (dir.empty()) dir = ".";
  std::string name = BaseName(path);
  std::string ext = Extension(name);
  FolderTreeStore::Node root;
  if (ext == ".eml") {
    if (access(path.c_str(), R_OK) != 0) return code = OMS_MAPINOTOPENSTORAGE, nullptr;
    root.name = FolderName(name.substr(0, name.size() - ext.size()));
    root.source = std::make_unique<FileListSource>(dir, std::vector<std::string>{name});
    code = OMS_OK;
    return std::make_unique<FolderTreeStore>(std::move(root));
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return code = CodeOfErrno(errno), nullptr;
  if (access(path.c_str(), R_OK) != 0) return code = OMS_MAPINOTOPENSTORAGE, nullptr;
  bool known = ext == ".mbx" || ext == ".mbox" || IsFile(path + ".msf") || IsDir(path + ".sbd");
  if (st.st_size == 0 && !known) return code = OMS_UNDEFINEDSTORAGEFILE, nullptr;
  if (st.st_size > 0 && !LooksLikeMboxFile(path)) return code = OMS_UNDEFINEDSTORAGEFILE, nullptr;
  TreeBuilder builder;
  if (!builder.FillMbox(dir, name, root, 0)) {
    code = OMS_UNDEFINEDSTORAGEFILE;
    int32_t c = OMS_OK;
    OpenMboxSource(path, c);  // for the code: unreadable, vanished, not an mbox
    if (c != OMS_OK) code = c;
    return nullptr;
  }
  code = OMS_OK;
  // An mbox file without a folder of sub-mailboxes beside it.
  bool single = root.children.empty();
  auto store = std::make_unique<FolderTreeStore>(std::move(root));
  store->SetSingleFile(single);
  return store;
}

StorePtr OpenDirectory(const std::string &path, int32_t &code) {
  int32_t listCode = OMS_OK;
  ListDir(path, &listCode);
  if (listCode != OMS_OK) return code = listCode, nullptr;
  FolderTreeStore::Node root;
  root.name = FolderName(BaseName(path));
  if (root.name.empty()) root.name = FolderName(path);  // "/"
  TreeBuilder builder;
  if (!builder.ScanDir(path, root, 0)) return code = OMS_UNDEFINEDSTORAGEFILE, nullptr;
  code = OMS_OK;
  return std::make_unique<FolderTreeStore>(std::move(root));
}

// The sections of an ini file, keys as written ("Path", "Path[$e]").
struct IniSection {
  std::string name;
  std::map<std::string, std::string> keys;
  const std::string *Get(const std::string &key) const {
    auto it = keys.find(key);
    return it == keys.end() ? nullptr : &it->second;
  }
};

std::vector<IniSection> ReadIni(const std::string &path) {
  std::vector<IniSection> sections;
  std::ifstream in(path);
  std::string line;
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#' || line[start] == ';') continue;
    line.erase(0, start);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections.push_back({line.substr(1, line.size() - 2), {}});
    } else if (!sections.empty()) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq);
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
      sections.back().keys.emplace(key, line.substr(eq + 1));
    }
  }
  return sections;
}

bool IsAbsolute(const std::string &p) { return !p.empty() && p.front() == '/'; }

// profiles.ini in iniDir: the profile of the [Install...] section's Default=
// (a path relative to iniDir, or absolute), else the [Profile*] section with
// Default=1, else the first profile.
std::string DefaultThunderbirdProfile(const std::string &iniDir) {
  std::vector<IniSection> sections = ReadIni(Join(iniDir, "profiles.ini"));
  auto resolve = [&](const std::string &p, bool relative) { return relative ? Join(iniDir, p) : p; };
  for (const IniSection &s : sections)
    if (IStartsWith(s.name, "Install"))
      if (const std::string *d = s.Get("Default"); d && !d->empty()) return resolve(*d, !IsAbsolute(*d));
  const IniSection *chosen = nullptr;
  for (const IniSection &s : sections) {
    const std::string *path = s.Get("Path");
    if (!IStartsWith(s.name, "Profile") || !path || path->empty()) continue;
    if (!chosen) chosen = &s;
    if (const std::string *d = s.Get("Default"); d && *d == "1") {
      chosen = &s;
      break;
    }
  }
  if (!chosen) return {};
  const std::string &path = *chosen->Get("Path");
  const std::string *rel = chosen->Get("IsRelative");
  return resolve(path, !(rel && *rel == "0") && !IsAbsolute(path));
}

// The time of a file's last change in nanoseconds; 0 when it is missing.
int64_t ChangeTime(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The local folders of the default profile of the Thunderbird the user runs:
// installed from the distribution, as a snap or as a flatpak (each keeps its
// own profiles). Where several have one, the profile used last (its prefs.js
// is written at every exit) is the one in use; a snap or flatpak installed
// later starts from a copy of the older profiles.
std::string ThunderbirdLocalFolders(const std::string &home) {
  std::string best;
  int64_t bestTime = -1;
  for (const char *dir : {".thunderbird", "snap/thunderbird/common/.thunderbird",
                          ".var/app/org.mozilla.Thunderbird/.thunderbird", ".mozilla-thunderbird"}) {
    std::string profile = DefaultThunderbirdProfile(Join(home, dir));
    if (profile.empty()) continue;
    for (const char *local : {"Mail/Local Folders", "Mail"}) {
      std::string where = Join(profile, local);
      if (!IsDir(where)) continue;
      int64_t t = ChangeTime(Join(profile, "prefs.js"));
      if (t > bestTime) best = where, bestTime = t;
      break;
    }
  }
  return best;
}

// KMail's local folders: the path of its first Maildir resource, else where
// KMail puts them.
std::string KMailLocalFolders(const std::string &home, const std::string &dataHome, const std::string &configHome) {
  for (int n = 0; n < 4; ++n) {
    std::string rc = Join(configHome, "akonadi/agent_config_akonadi_maildir_resource_" + std::to_string(n) + "rc");
    for (const IniSection &s : ReadIni(rc)) {
      if (s.name != "General") continue;
      const std::string *p = s.Get("Path");
      bool expand = false;
      if (!p) p = s.Get("Path[$e]"), expand = true;
      if (!p) continue;
      std::string path = *p;
      if (expand) {  // KConfig's expanded values: $HOME, ${HOME}, ~
        for (const char *h : {"$HOME", "${HOME}", "~"})
          if (path.rfind(h, 0) == 0) {
            path = home + path.substr(std::strlen(h));
            break;
          }
      }
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      if (IsAbsolute(path) && IsDir(path)) return path;
    }
  }
  std::string local = Join(dataHome, "local-mail");
  return IsDir(local) ? local : std::string();
}

}  // namespace

std::string DefaultMailStorePath(const MailHome &env) {
  const std::string &home = env.home;
  if (!home.empty()) {
    // The base folders of the XDG layout; a relative value is to be ignored.
    const std::string dataHome = IsAbsolute(env.dataHome) ? env.dataHome : Join(home, ".local/share");
    const std::string configHome = IsAbsolute(env.configHome) ? env.configHome : Join(home, ".config");
    std::string where = ThunderbirdLocalFolders(home);
    if (!where.empty()) return where;
    // Evolution's "On This Computer" folders: a Maildir++ tree; before
    // version 2.30, mbox files in ~/.evolution.
    where = Join(dataHome, "evolution/mail/local");
    if (IsDir(where) && IsMaildir(where)) return where;
    where = Join(home, ".evolution/mail/local");
    if (IsDir(where)) return where;
    where = KMailLocalFolders(home, dataHome, configHome);
    if (!where.empty()) return where;
    where = Join(home, "Maildir");
    if (IsDir(where) && IsMaildir(where)) return where;
  }
  if (!env.mail.empty() && IsFile(env.mail)) return env.mail;
  return {};
}

StorePtr OpenMailFolderStore(const std::string &path, int32_t &code) {
  if (IsDir(path)) return OpenDirectory(path, code);
  return OpenFile(path, code);
}

StorePtr OpenDefaultStore(const std::string &, int32_t &code) {
  auto env = [](const char *name) {
    const char *v = std::getenv(name);
    return std::string(v ? v : "");
  };
  std::string where = DefaultMailStorePath({platform::HomeFolder(), env("MAIL"), env("XDG_DATA_HOME"),
                                            env("XDG_CONFIG_HOME")});
  if (where.empty()) return code = OMS_NOPROFILEOPEN, nullptr;
  Log("default mail store: %s", where.c_str());
  if (IsFile(where)) {
    // The spool file may be empty: that is an empty mailbox, not an unknown file.
    struct stat st;
    if (stat(where.c_str(), &st) == 0 && st.st_size == 0) {
      FolderTreeStore::Node root;
      root.name = FolderName(BaseName(where));
      code = OMS_OK;
      return std::make_unique<FolderTreeStore>(std::move(root));
    }
  }
  StorePtr store = OpenMailFolderStore(where, code);
  if (!store && code == OMS_UNDEFINEDSTORAGEFILE) code = OMS_NOPROFILEOPEN;
  return store;
}

}  // namespace velka
