// Disk discovery of mailbox files: the candidate rule and the recursive walk,
// one implementation shared by quarrow's "Search mailboxes" and boxseek.
//
// Candidates are the stores libvelka reads:
//  - files named "*.pst", "*.ost", "*.mbx", "*.mbox" or "Folders.dbx"
//    (letter case ignored);
//  - a file "X" beside "X.msf" (a Thunderbird mail folder) or "X.ev-summary"
//    (a mail folder of Evolution's older mbox store);
//  - a folder holding "cur", "new" and "tmp" (a Maildir: mutt, Evolution's
//    local store, Thunderbird's Maildir storage, Dovecot ...);
//  - a folder holding "inbox", "outbox" and "sent-mail" (KMail's local store).
// Files count only when their size is above zero. A folder confirmed as a
// mailbox is not walked further (its sub-folders belong to it), nor is the
// "X.sbd" folder of a confirmed Thunderbird file "X".
//
// The walk visits every mounted volume of a real file system once (no /proc,
// /sys, /dev or other pseudo file systems), includes hidden entries, follows
// links to directories but walks every directory (device, inode) at most once,
// so links and bind mounts never make it go round in circles. Folders that
// cannot be listed end silently. Each candidate file is confirmed by opening it
// with the mailbox library; what happens to a confirmed file (a catalog entry
// in quarrow, a result row in boxseek) is the caller's ScanReport.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow {

// A name (the last component alone) that may be a mailbox: "*.pst", "*.ost",
// "*.mbx", "*.mbox" or "Folders.dbx", letter case ignored. Other ".dbx" files
// are not candidates.
bool IsMailboxCandidateName(std::string_view name);
// The whole candidate rule: not a directory, a candidate name, size above zero.
bool IsMailboxCandidate(std::string_view name, bool isDirectory, int64_t size);
// "X" when the name is "X.msf" or "X.ev-summary" (the index a mail program
// keeps beside its mbox file "X"), otherwise empty.
std::string_view CompanionStem(std::string_view name);

// What the names a folder holds say about it; fed one name at a time while
// the folder is listed. mayBeFolder: the entry is (or may lead to) a folder.
class MailFolderSigns {
 public:
  void Note(std::string_view name, bool mayBeFolder);
  bool IsMaildir() const { return (maildir_ & 7) == 7; }
  bool IsKMailStore() const { return (kmail_ & 7) == 7; }
  bool IsMailStore() const { return IsMaildir() || IsKMailStore(); }

 private:
  unsigned maildir_ = 0, kmail_ = 0;
};

// Bytes of the regular files in a folder and below it (the size of a mail
// folder store), links not followed; bounded to 32 levels and 200,000
// entries, so an unexpectedly large tree costs little. 0 when unreadable.
int64_t FolderStoreSize(const std::string &folder);

// The folder as the status text shows it: at most 100 characters, followed by
// "..." when longer.
std::string SearchFolderText(std::string_view folder);

// True when no search runs. Starts true; the walk reads it before every
// directory entry and unwinds when it is set.
std::atomic<bool> &SearchStopped();

// A confirmed mailbox file or mail folder.
struct FoundMailbox {
  std::string path;      // folder + "/" + name
  std::string name;      // last component
  int64_t size = 0;      // a file's own size; a folder's FolderStoreSize
  int64_t modified = 0;  // last modification, local FILETIME
  bool isFolder = false; // a mail folder (Maildir, KMail store)
};

// The confirmation open: OpenMailbox and CloseMailbox of the mailbox library.
class MailboxProbe {
 public:
  virtual ~MailboxProbe() = default;
  // A handle (IsMailboxHandle) or a result code.
  virtual uint32_t Open(const std::string &path) = 0;
  virtual void Close(uint32_t handle) = 0;
};
// The probe that calls libvelka (defined apart, so code that never confirms
// through the library does not need it).
MailboxProbe &VelkaMailboxProbe();

// What the walk reports, on the thread that runs it.
class ScanReport {
 public:
  virtual ~ScanReport() = default;
  // The folder being walked, already cut by SearchFolderText; at most about
  // 50 times a second (folders walked in between are not shown), and always
  // the folder of a mailbox before MailboxConfirmed.
  virtual void FolderShown(const std::string &text) = 0;
  // A candidate that the probe opened; called while its handle is open.
  virtual void MailboxConfirmed(const FoundMailbox &found) = 0;
};

// The mount points to walk: every mounted volume of a real file system.
std::vector<std::string> SearchRoots();

// One walk over a set of roots. Not reusable across threads at once.
class MailboxWalker {
 public:
  MailboxWalker(MailboxProbe &probe, ScanReport &report, const std::atomic<bool> &stopped);
  ~MailboxWalker();

  // Walks each root in turn (each a volume, unless a test names folders),
  // passing over roots met inside an earlier walk. Stops when `stopped` is set.
  void WalkRoots(const std::vector<std::string> &roots);
  // The recursive walk of one folder.
  void ScanFolder(const std::string &folder);

  // Interval between two FolderShown reports (default 20 ms).
  void SetShowInterval(std::chrono::steady_clock::duration d) { showInterval_ = d; }

 private:
  struct Impl;
  void Scan(int fd);
  void ShowFolder(bool force = false);
  bool Confirm(std::string_view name, int64_t size, int64_t modified);
  bool ConfirmFolder(int fd);
  bool EnterDirectory(int fd);

  MailboxProbe &probe_;
  ScanReport &report_;
  const std::atomic<bool> &stopped_;
  std::unique_ptr<Impl> impl_;
  std::string path_;
  uint64_t rootDevice_ = 0;
  std::chrono::steady_clock::duration showInterval_ = std::chrono::milliseconds(20);
  std::chrono::steady_clock::time_point lastShown_{};
  std::string lastShownFolder_;
};

}  // namespace quarrow
