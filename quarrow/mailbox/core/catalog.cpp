#include "catalog.h"

#include "discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "datetime.h"
#include "filelock.h"
#include "keyvalue.h"
#include "maskmatch.h"
#include "platform.h"
#include "text.h"

namespace quarrow {

template <size_t N>
void CountedString<N>::Assign(std::string_view s) {
  std::string_view cut = Utf8Prefix(s, N);
  std::memset(Chars, 0, N);
  std::memcpy(Chars, cut.data(), cut.size());
  Length = static_cast<uint8_t>(cut.size());
}
template struct CountedString<80>;
template struct CountedString<255>;

namespace {

constexpr double kFileTimeTicksPerDay = 864000000000.0;

std::atomic<bool> &CatalogCreated() {
  static std::atomic<bool> created{false};
  return created;
}

// The last-modification time of a stat result as a local FILETIME.
int64_t ModLocalFileTime(const struct stat &st) {
  return platform::LocalFileTimeFromUnix(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 100;
}

// Ends with the name "folders.dbx" (any letter case) after a separator.
bool IsFoldersDbxPath(std::string_view path) { return MaskMatch(path, "*/folders.dbx"); }

// True when the folder holds a regular file whose name equals name ignoring
// ASCII letter case (file names are case-insensitive where mail stores come from).
bool FolderHoldsFileNoCase(const std::string &folder, std::string_view name) {
  DIR *d = opendir(folder.empty() ? "/" : folder.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent *de = readdir(d)) {
    if (!EqualsNoCaseAscii(de->d_name, name)) continue;
    struct stat st {};
    if (fstatat(dirfd(d), de->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

long MailboxCatalog::IndexOf(const MailboxEntry *e) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].get() == e) return static_cast<long>(i);
  return -1;
}

std::vector<MailboxEntry> MailboxCatalog::CheckedEntriesSnapshot() const {
  auto lock = Lock();
  std::vector<MailboxEntry> out;
  for (const auto &e : entries_)
    if (e->Checked) out.push_back(*e);
  return out;
}

void MailboxCatalog::Clear() {
  {
    auto lock = Lock();
    entries_.clear();
  }
  loadError_.clear();
  unreadFile_.clear();
  saveError_.clear();
  known_.clear();
  knownFile_.clear();
  unsaved_.clear();
  auto lock = Lock();
  retired_.clear();
}

MailboxEntry *MailboxCatalog::Append(const MailboxEntry &e) {
  auto copy = std::make_unique<MailboxEntry>(e);
  MailboxEntry *added = copy.get();
  auto lock = Lock();
  entries_.push_back(std::move(copy));
  return added;
}

namespace {

// The records of a catalog file. A missing file holds none; a file that is
// there but cannot be read throws FileError.
std::vector<MailboxEntry> ReadRecords(const std::string &file) {
  std::vector<MailboxEntry> records;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return records;  // no list yet
  if (::stat(file.c_str(), &st) != 0) throw FileError("Cannot open file \"" + file + "\". " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw FileError("Cannot open file \"" + file + "\". It is not a file.");
  const std::string bytes = ReadFileBytes(file);
  for (size_t pos = 0; pos < bytes.size(); pos += sizeof(MailboxEntry)) {
    // A final fragment lands at the front of a zero-filled record.
    MailboxEntry e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(&e, bytes.data() + pos, std::min(sizeof e, bytes.size() - pos));
    if (e.Path.Length == 0) break;
    // A name longer than its field can only come from damage (the Path
    // length byte cannot exceed its 255 bytes).
    if (e.Name.Length > sizeof e.Name.Chars) continue;
    records.push_back(e);
  }
  return records;
}

std::string PathKey(const MailboxEntry &e) { return Utf8Upper(e.Path.Text()); }

}  // namespace

bool MailboxCatalog::LoadFrom(const std::string &file) {
  Clear();
  std::vector<MailboxEntry> records;
  try {
    records = ReadRecords(file);
  } catch (const FileError &e) {
    loadError_ = e.what();
    unreadFile_ = file;
    return false;
  }
  for (const MailboxEntry &e : records) {
    Append(e);
    known_.push_back(PathKey(e));
  }
  knownFile_ = file;
  return Count() > 0;
}

std::string MailboxCatalog::SaveTo(const std::string &file) {
  // The user's list could not be read: an empty or partial list must not replace it.
  if (!loadError_.empty() && file == unreadFile_) {
    saveError_ = "The list was not read, so it is not written over. " + loadError_;
    return saveError_;
  }
  const FileLock lock(file);
  // Merged only with the file this catalog last read or wrote: what another
  // file holds says nothing about this catalog's changes.
  std::vector<MailboxEntry> onDisk;
  struct stat st {};
  const bool merge = file == knownFile_;
  const bool present = merge && ::lstat(file.c_str(), &st) == 0;
  if (merge) {
    try {
      onDisk = ReadRecords(file);
    } catch (const FileError &e) {
      saveError_ = e.what();
      return saveError_;
    }
  }
  std::unordered_set<std::string> known(known_.begin(), known_.end()), there;
  for (const MailboxEntry &e : onDisk) there.insert(PathKey(e));
  // What another process removed since this catalog last read or wrote the
  // file. A file that is gone tells nothing: the entries stay.
  if (present) {
    auto guard = Lock();
    for (auto it = entries_.begin(); it != entries_.end();) {
      const std::string key = PathKey(**it);
      if (known.count(key) && !there.count(key)) {
        unsaved_.erase(std::remove(unsaved_.begin(), unsaved_.end(), it->get()), unsaved_.end());
        retired_.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // What another process added.
  std::unordered_set<std::string> mine;
  for (const auto &p : entries_) mine.insert(PathKey(*p));
  for (const MailboxEntry &e : onDisk) {
    std::string key = PathKey(e);
    if (!known.count(key) && mine.insert(key).second) Append(e);
  }
  std::string bytes;
  std::vector<std::string> written;
  {
    auto guard = Lock();
    bytes.reserve(entries_.size() * sizeof(MailboxEntry));
    for (const auto &p : entries_) {
      MailboxEntry e = *p;
      e.Checked = e.Checked ? 1 : 0;
      e.Favorite = e.Favorite ? 1 : 0;
      bytes.append(reinterpret_cast<const char *>(&e), sizeof e);
      written.push_back(PathKey(e));
    }
  }
  try {
    WriteFileAtomic(file, bytes);
  } catch (const FileError &e) {
    // The old file stays as it was.
    saveError_ = e.what();
    return saveError_;
  }
  known_ = std::move(written);
  knownFile_ = file;
  unsaved_.clear();
  saveError_.clear();
  return {};
}

bool MailboxCatalog::Unsaved(const MailboxEntry *e) const {
  return std::find(unsaved_.begin(), unsaved_.end(), e) != unsaved_.end();
}

AddResult MailboxCatalog::Add(std::string_view path, const std::string &file, std::optional<int64_t> folderSize) {
  AddResult result;
  const std::string upper = Utf8Upper(path);
  for (const auto &e : entries_)
    if (Utf8Upper(e->Path.Text()) == upper) return result;

  MailboxEntry e;
  if (path == kDefaultMapiMailbox) {
    e = MakeMailboxEntry(kMapiEntryName, path, -1, 0);
  } else {
    // A path that does not fit the record would name something else once cut.
    if (path.empty() || path.size() > sizeof e.Path.Chars) return result;
    const std::string p(path);
    struct stat st {};
    if (p.back() != platform::kSep && ::stat(p.c_str(), &st) == 0) {
      // Found by name: a file entry (also for a directory written without a
      // trailing separator), named after the last component.
      std::string_view name = path.substr(path.rfind(platform::kSep) + 1);
      int64_t size = 0;
      if (IsFoldersDbxPath(path)) size = DbxStoreSize(path);
      else if (!S_ISDIR(st.st_mode)) size = static_cast<int64_t>(st.st_size);
      else size = folderSize ? *folderSize : FolderStoreSize(p);  // a mail folder: the bytes it holds
      e = MakeMailboxEntry(name, path, size, CatalogDateFromFileTime(ModLocalFileTime(st)));
    } else if (DirectoryExists(p)) {
      // The root or a directory written with a trailing separator.
      e = MakeMailboxEntry(kFolderEntryName, path, -1, 0);
    } else {
      return result;
    }
  }
  unsaved_.push_back(Append(e));
  result.added = true;
  result.saveError = SaveTo(file);
  return result;
}

std::string MailboxCatalog::Remove(std::string_view path, const std::string &file) {
  {
    auto lock = Lock();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if ((*it)->Path.Text() == path) {
        unsaved_.erase(std::remove(unsaved_.begin(), unsaved_.end(), it->get()), unsaved_.end());
        entries_.erase(it);
        break;
      }
    }
  }
  return SaveTo(file);
}

MailboxCatalog &TheMailboxCatalog() {
  static MailboxCatalog catalog;
  return catalog;
}

bool MailboxCatalogExists() { return CatalogCreated().load(); }

void ResetMailboxCatalog() {
  TheMailboxCatalog().Clear();
  CatalogCreated() = false;
}

std::string CatalogFilePath() { return DataFolder() + "/" + std::string(kCatalogFileName); }

bool LoadMailboxCatalog() {
  CatalogCreated() = true;
  return TheMailboxCatalog().LoadFrom(CatalogFilePath());
}

std::string CatalogLoadError() { return TheMailboxCatalog().LoadError(); }

bool SaveMailboxCatalog() {
  if (!MailboxCatalogExists()) return false;
  return TheMailboxCatalog().SaveTo(CatalogFilePath()).empty();
}

std::string CatalogSaveError() { return TheMailboxCatalog().SaveError(); }

AddResult AddMailbox(std::string_view path, std::optional<int64_t> folderSize) {
  CatalogCreated() = true;
  return TheMailboxCatalog().Add(path, CatalogFilePath(), folderSize);
}

bool RemoveMailbox(std::string_view path) { return TheMailboxCatalog().Remove(path, CatalogFilePath()).empty(); }

std::vector<MailboxEntry> CheckedEntriesSnapshot() { return TheMailboxCatalog().CheckedEntriesSnapshot(); }

bool CatalogCountsAsEmpty() {
  const MailboxCatalog &c = TheMailboxCatalog();
  return c.Count() == 0 || (c.Count() == 1 && c.At(0).Path.Text() == kDefaultMapiMailbox);
}

int64_t DbxStoreSize(std::string_view folderDbxPath) {
  std::string folder;
  size_t sep = folderDbxPath.rfind(platform::kSep);
  if (sep == std::string_view::npos) folder = ".";
  else if (sep == 0) folder = "/";
  else folder = std::string(folderDbxPath.substr(0, sep));
  DIR *d = opendir(folder.c_str());
  if (!d) return 0;
  int64_t total = 0;
  while (const dirent *de = readdir(d)) {
    std::string_view name = de->d_name;
    if (name.size() < 4 || !EqualsNoCaseAscii(name.substr(name.size() - 4), ".dbx")) continue;
    struct stat st {};
    if (fstatat(dirfd(d), de->d_name, &st, 0) == 0 && !S_ISDIR(st.st_mode))
      total += static_cast<int64_t>(st.st_size);
  }
  closedir(d);
  return total;
}

int MailboxImageIndex(std::string_view path) {
  int image = 2;
  if (MaskMatch(path, "*.pst")) image = 0;
  if (MaskMatch(path, "*.dbx")) image = 1;
  const std::string p(path);
  if (!p.empty() && DirectoryExists(p)) {
    // The path followed directly by "folders.dbx", no separator inserted.
    const std::string store = p + "folders.dbx";
    size_t sep = store.rfind(platform::kSep);
    if (sep != std::string::npos &&
        FolderHoldsFileNoCase(store.substr(0, sep), std::string_view(store).substr(sep + 1)))
      image = 1;
  }
  return image;
}

double CatalogDateFromFileTime(int64_t localFileTime) {
  return static_cast<double>(localFileTime - ZeroDateFileTime()) / kFileTimeTicksPerDay;
}

int64_t FileTimeFromCatalogDate(double date) {
  // The date comes from the list file: a damaged one may hold any double.
  // Dates before 1601-01-01 or after 9999-12-31 are brought to those ends,
  // a value that is no number reads as 0.
  constexpr double kFirst = -109205.0, kLast = 2958466.0;  // in days from 1899-12-30
  if (std::isnan(date)) date = 0;
  date = std::clamp(date, kFirst, kLast);
  return ZeroDateFileTime() + static_cast<int64_t>(date * kFileTimeTicksPerDay + (date >= 0 ? 0.5 : -0.5));
}

MailboxEntry MakeMailboxEntry(std::string_view name, std::string_view path, int64_t size, double date) {
  MailboxEntry e;
  std::memset(&e, 0, sizeof e);
  e.Checked = 1;
  e.Favorite = 0;
  e.Name.Assign(name);
  e.Path.Assign(path);
  e.Size = size;
  e.Date = date;
  return e;
}

}  // namespace quarrow
