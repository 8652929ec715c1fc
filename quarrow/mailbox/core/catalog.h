// The mailbox catalog: the ordered list of the mailboxes the user works with,
// kept in memory as one process-wide MailboxCatalog and on disk as the binary
// file "mailboxlist.txt" in DataFolder() (fixed 360-byte records back to
// back, no header, a record whose Path length byte is 0 ends the list).
//
// Threads: the main thread alone adds, removes, edits and rewrites the
// catalog. A worker run (extraction, backup) never reads the live entries; it
// takes its own copy with CheckedEntriesSnapshot() when it starts. The main
// thread holds MailboxCatalog::Lock() while it changes entries, so such a copy
// never sees half an edit; the catalog functions below lock by themselves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow {

// The path that names the default mail profile's store (resolved by libvelka).
inline constexpr std::string_view kDefaultMapiMailbox = "Default MAPI Mailbox";
inline constexpr std::string_view kMapiEntryName = "MAPIDefault";
inline constexpr std::string_view kFolderEntryName = "Folder";
inline constexpr std::string_view kCatalogFileName = "mailboxlist.txt";

#pragma pack(push, 1)

// A counted string: one length byte, then up to N bytes of UTF-8 text.
// Bytes past the length are kept as read.
template <size_t N>
struct CountedString {
  uint8_t Length;
  char Chars[N];

  std::string Text() const { return std::string(Chars, std::min<size_t>(Length, N)); }
  // Stores s cut to N bytes without splitting a UTF-8 character; the bytes
  // past the new length are zeroed.
  void Assign(std::string_view s);
};

// One mailbox: 360 bytes, the same layout in memory and in the file.
struct MailboxEntry {
  uint8_t Checked;          // nonzero: takes part in backup and extraction runs
  uint8_t Favorite;         // nonzero: favourite mark (name drawn red)
  uint8_t Reserved[5];      // zero in new entries; kept as read
  CountedString<80> Name;   // shown name
  int64_t Size;             // bytes; -1 unknown
  CountedString<255> Path;  // file, folder or kDefaultMapiMailbox
  double Date;              // days since 1899-12-30, fraction = time of day, local time; 0 = none
};

#pragma pack(pop)

static_assert(sizeof(CountedString<80>) == 81);
static_assert(sizeof(CountedString<255>) == 256);
static_assert(sizeof(MailboxEntry) == 360, "MailboxEntry size");
static_assert(offsetof(MailboxEntry, Checked) == 0);
static_assert(offsetof(MailboxEntry, Favorite) == 1);
static_assert(offsetof(MailboxEntry, Reserved) == 2);
static_assert(offsetof(MailboxEntry, Name) == 7);
static_assert(offsetof(MailboxEntry, Size) == 88);
static_assert(offsetof(MailboxEntry, Path) == 96);
static_assert(offsetof(MailboxEntry, Date) == 352);
static_assert(sizeof(double) == 8);

// What an add did: whether the entry joined the catalog, and why the file
// could not be written with it ("" when it was). True only when both went well.
struct AddResult {
  bool added = false;
  std::string saveError;
  explicit operator bool() const { return added && saveError.empty(); }
};

// The ordered list of entries. Entries live at fixed addresses until they are
// removed or the catalog is reloaded, so a window row may keep an entry's
// address and edit the entry through it (under Lock()).
//
// Several processes may write the file (another quarrow that started at the
// same moment, an older one): every save takes the file's lock (FileLock),
// reads the file again and keeps what another process added to it since
// this catalog last read or wrote it, and drops what another process removed
// from it, then replaces the file, so no process loses another's changes of
// the list. For an entry both hold, this catalog's fields win. An entry
// dropped that way stays at its address until the catalog is cleared or
// reloaded, so a window row that still points at it points at an entry
// (no longer in the catalog) until the rows are rebuilt.
class MailboxCatalog {
 public:
  size_t Count() const { return entries_.size(); }
  MailboxEntry &At(size_t i) { return *entries_.at(i); }
  const MailboxEntry &At(size_t i) const { return *entries_.at(i); }
  // Position of the entry at that address, or -1.
  long IndexOf(const MailboxEntry *e) const;

  // Taken by the main thread around every change of entries; taken by
  // CheckedEntriesSnapshot() while it copies.
  std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mutex_); }

  // Copies of the entries whose Checked flag is set, in catalog order.
  std::vector<MailboxEntry> CheckedEntriesSnapshot() const;

  // File operations on a given catalog file (the free functions below use
  // the process-wide catalog and CatalogFilePath()).
  // A file that is there but cannot be read (a link to nowhere, no
  // permission, not a file, a read error) loads nothing and is never written
  // over afterwards: LoadError() tells why, and SaveTo leaves that file alone
  // until a load succeeds. A missing file is no error.
  bool LoadFrom(const std::string &file);
  // Merges what other processes changed in the file (see above; only when it
  // is the file this catalog last read or wrote) and replaces it atomically. Returns "" when the file was written, else why not (the
  // system's reason), which SaveError() keeps until a save succeeds. Entries
  // merged from the file are appended at the end.
  std::string SaveTo(const std::string &file);
  const std::string &LoadError() const { return loadError_; }
  // Why the last save did not write the file; "" once one did (or before any).
  const std::string &SaveError() const { return saveError_; }
  // An entry added since the file was last written: it is not in the file.
  bool Unsaved(const MailboxEntry *e) const;
  // Applies the add rules; appends the entry and rewrites the file.
  // folderSize: the size of a mail folder when the caller knows it already.
  AddResult Add(std::string_view path, const std::string &file, std::optional<int64_t> folderSize = std::nullopt);
  // Removes the first entry whose Path equals path exactly, then rewrites the
  // file; returns SaveTo's result.
  std::string Remove(std::string_view path, const std::string &file);
  // Empties the catalog and forgets a failed load and save.
  void Clear();

 private:
  MailboxEntry *Append(const MailboxEntry &e);
  std::vector<std::unique_ptr<MailboxEntry>> entries_;
  std::string loadError_, unreadFile_;  // why unreadFile_ did not load
  std::string saveError_;
  // The paths (upper case) the file held when this catalog last read or
  // wrote it: a path in the file but not here is another process's addition
  // when it is not among them, this catalog's removal when it is.
  std::vector<std::string> known_;
  std::string knownFile_;  // the file known_ describes; a save to another file merges nothing
  std::vector<const MailboxEntry *> unsaved_;
  std::vector<std::unique_ptr<MailboxEntry>> retired_;  // dropped by a save (see above)
  mutable std::mutex mutex_;
};

// The process-wide catalog (created empty on first use by a load or an add).
MailboxCatalog &TheMailboxCatalog();
// True once a load or an add has created the catalog.
bool MailboxCatalogExists();
// Back to "not created" and empty (tests, and nothing else).
void ResetMailboxCatalog();

// DataFolder() + "/mailboxlist.txt" (beside the program when portable).
std::string CatalogFilePath();

// Replaces the catalog's contents by the file's records; true when at least
// one entry was loaded. A missing file gives an empty catalog. Records whose
// length bytes exceed 80 (Name) or 255 (Path) are damaged and skipped. A
// file that cannot be read gives an empty catalog that is never saved over
// it (CatalogLoadError()).
bool LoadMailboxCatalog();
// Why the last load could not read the catalog file ("" when it could, or
// when there was none). While it is set, nothing rewrites the file.
std::string CatalogLoadError();
// Rewrites the file from the catalog, merged with what other processes added
// (atomically: a temporary file, then a rename, so a crash or a full disk
// leaves the old file). True when the file was written; false when the
// catalog does not exist or the file could not be written
// (CatalogSaveError() tells why).
bool SaveMailboxCatalog();
// Why the last save of the catalog did not write its file ("" once one did).
std::string CatalogSaveError();
// The add rules: refused (nothing added) when a path equal ignoring case is
// already in the catalog or the path names nothing; otherwise a MAPI, folder
// or file entry is appended and the file rewritten. A folder named without a
// trailing separator (a mail folder) gets the bytes it holds as its size
// (FolderStoreSize, or folderSize when the caller measured it already). An
// entry whose save failed stays in the catalog, marked unsaved, until a save
// succeeds; the result is false then and carries the reason.
AddResult AddMailbox(std::string_view path, std::optional<int64_t> folderSize = std::nullopt);
// Removes the first entry whose Path equals path (case-sensitive) and
// rewrites the file, also when nothing was removed. False when the file could
// not be written (CatalogSaveError()).
bool RemoveMailbox(std::string_view path);

// Copies of the checked entries of the process-wide catalog, for a worker run
// to take when it starts.
std::vector<MailboxEntry> CheckedEntriesSnapshot();

// The start-up test: the catalog holds no entry, or only the MAPI entry.
bool CatalogCountsAsEmpty();

// Total size of the ".dbx" files (any letter case) in the folder of the given
// "Folders.dbx" path; 0 when the folder cannot be listed.
int64_t DbxStoreSize(std::string_view folderDbxPath);

// Image of an entry in the lists: 0 personal folders file (*.pst),
// 1 Outlook Express store (*.dbx, or a directory holding folders.dbx),
// 2 anything else.
int MailboxImageIndex(std::string_view path);

// Catalog dates <-> local FILETIMEs (100 ns since 1601-01-01, wall clock).
double CatalogDateFromFileTime(int64_t localFileTime);
int64_t FileTimeFromCatalogDate(double date);

// A new zero-filled entry with the given fields.
MailboxEntry MakeMailboxEntry(std::string_view name, std::string_view path, int64_t size, double date);

}  // namespace quarrow
