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

// The ordered list of entries. Entries live at fixed addresses until they are
// removed or the catalog is reloaded, so a window row may keep an entry's
// address and edit the entry through it (under Lock()).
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
  void SaveTo(const std::string &file) const;  // atomic replace; errors are silent
  const std::string &LoadError() const { return loadError_; }
  // Applies the add rules; rewrites the file and returns true when an entry was added.
  // folderSize: the size of a mail folder when the caller knows it already.
  bool Add(std::string_view path, const std::string &file, std::optional<int64_t> folderSize = std::nullopt);
  // Removes the first entry whose Path equals path exactly, then rewrites the file.
  void Remove(std::string_view path, const std::string &file);
  // Empties the catalog and forgets a failed load.
  void Clear();

 private:
  void Append(const MailboxEntry &e);
  std::vector<std::unique_ptr<MailboxEntry>> entries_;
  std::string loadError_, unreadFile_;  // why unreadFile_ did not load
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
// Rewrites the file from the catalog (atomically: a temporary file, then a
// rename, so a crash or a full disk leaves the old file). True when the
// catalog exists; write errors are not reported.
bool SaveMailboxCatalog();
// The add rules: refused (false) when a path equal ignoring case is already
// in the catalog or the path names nothing; otherwise a MAPI, folder or file
// entry is appended, the file rewritten and true returned. A folder named
// without a trailing separator (a mail folder) gets the bytes it holds as its
// size (FolderStoreSize, or folderSize when the caller measured it already).
bool AddMailbox(std::string_view path, std::optional<int64_t> folderSize = std::nullopt);
// Removes the first entry whose Path equals path (case-sensitive) and
// rewrites the file, also when nothing was removed.
void RemoveMailbox(std::string_view path);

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
