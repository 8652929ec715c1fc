// Disk discovery of mailbox files: the candidate rule and the recursive walk,
// one implementation shared by quarrow's "Search mailboxes" and boxseek.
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

// A name (the last component alone) that may be a mailbox: "*.pst", "*.mbx"
// or "Folders.dbx", letter case ignored. Other ".dbx" files are not candidates.
bool IsMailboxCandidateName(std::string_view name);
// The whole candidate rule: not a directory, a candidate name, size above zero.
bool IsMailboxCandidate(std::string_view name, bool isDirectory, int64_t size);

// The folder as the status text shows it: at most 100 characters, followed by
// "..." when longer.
std::string SearchFolderText(std::string_view folder);

// True when no search runs. Starts true; the walk reads it before every
// directory entry and unwinds when it is set.
std::atomic<bool> &SearchStopped();

// A confirmed mailbox file.
struct FoundMailbox {
  std::string path;      // folder + "/" + name
  std::string name;      // last component
  int64_t size = 0;      // the file's own size in bytes
  int64_t modified = 0;  // last modification, local FILETIME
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
  void Confirm(std::string_view name, int64_t size, int64_t modified);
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
