// The backup run: copies the messages (or their attachments, or their bodies)
// of the checked mailboxes out of libvelka into a tree of ordinary files under
// the backup folder, optionally packing each mailbox's files into one ZIP
// archive. BackupRun::Execute is the whole run; it runs on a worker thread
// (TBackupThread on the window side, a plain call in quarrow-cli) and tells
// what it does through BackupReport, one call per report, in order. Message
// files are written on a second thread; every report is still made on the
// thread that called Execute.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "mail_library.h"
#include "message_walk.h"
#include "settings.h"
#include "velka.h"

namespace quarrow {

// BackupEmailType (settings.h): 0 message sources, 1 attachments, 2 bodies as
// ".txt", 3 the same bodies as ".htm"; any other value writes nothing.
// The caption of a value in the settings list, and the status line shown
// while a message is backed up that way. Values outside 0..3 give "".
const char *BackupEmailTypeCaption(int type);
const char *BackupEmailTypeStatus(int type);

// What the run reads of the settings, copied when it starts.
struct BackupOptions {
  std::string BackupFolder;  // with or without a final "/"
  int BackupEmailType = kBackupMessageSource;
  bool AddDateTimeToFolderName = true;
  bool ZIPExtractedObjects = false;
  bool EnableRFCEmailFormat = true;
  bool DebugMode = false;
  bool DebugConsole = false;
};

// The options of a run, copied from the settings record when it starts.
BackupOptions BackupOptionsFrom(const Settings &settings);

// One checked mailbox, copied when the run starts.
struct BackupMailbox {
  std::string Name;
  std::string Path;
  int64_t Size = -1;  // -1 (all bits set): not known
};

// The run's counters; the window shows copies of them.
struct BackupCounters {
  int64_t MailboxesStarted = 0;
  int64_t FoldersDone = 0;
  int64_t MailboxEmails = 0;
  int64_t MailboxBytes = 0;
  int64_t EmailsTotal = 0;
  int64_t BytesTotal = 0;
  int32_t MessagesTotal = 0;
  int32_t MessagesVisited = 0;
};

// The row images of the mailbox list.
// kRowFailed: the mailbox was read, but files of it could not be written.
enum BackupRowImage : int { kRowWaiting = 0, kRowWorking = 1, kRowComplete = 2, kRowException = 3, kRowFailed = 4 };

// What ShowProgress carries: copies of everything it shows.
struct BackupProgress {
  int64_t Mailboxes = 0;
  MessageInfo Message{};
  FolderInfo Folder{};
  std::string MailboxPath;
  int32_t FolderNumber = 0;
  int32_t FolderCount = 0;
  BackupCounters Counters;
};

// The last status line of a run: the messages saved and the files that
// failed ("attachments" with type 1), and the mailboxes that could not be
// read; "stopped" when the user cancelled the run.
std::string BackupSummary(int64_t saved, int64_t failed, int unreadableMailboxes, bool attachments, bool stopped);

// The window operations the run calls. Rows are numbered in the order they
// were added (0 = the first checked mailbox).
class BackupReport {
 public:
  virtual ~BackupReport() = default;
  virtual void AddMailboxRow(const std::string &name, const std::string &path, const std::string &status,
                             int image) = 0;
  virtual void SetRowStatus(int row, const std::string &status) = 0;
  virtual void SetRowImage(int row, int image) = 0;
  virtual void SelectRow(int row) = 0;
  virtual void SetStatus(const std::string &text) = 0;
  // The run's last status line; a window that words it in its own language
  // takes the counts, any other report gets BackupSummary's text.
  virtual void ShowSummary(int64_t saved, int64_t failed, int unreadableMailboxes, bool attachments, bool stopped) {
    SetStatus(BackupSummary(saved, failed, unreadableMailboxes, attachments, stopped));
  }
  virtual void ShowCheckTotals(int64_t folders, int32_t messages, int64_t size) = 0;
  virtual void SetMailboxFileField(const std::string &path) = 0;
  virtual void SetBackupFolderField(const std::string &folder) = 0;
  virtual void ShowProgress(const BackupProgress &progress) = 0;
  virtual void LogMessage(const std::string &name, const std::string &path, const std::string &folderPath,
                          const MessageInfo &message, int64_t emailsTotal) = 0;
  virtual void ReportException(const std::string &name, const std::string &path, const std::string &error,
                               const std::string &folderPath) = 0;
  // The run is over: the window closes itself when "close this dialog when
  // complete" is ticked.
  virtual void RunEnded() = 0;
};

// Set by Cancel, cleared by StartBackup, read by the run before each mailbox
// of either pass, before each folder and before each message.
extern std::atomic<bool> BackupStopRequested;

// The folder that every backup path starts with: the backup folder with a
// final "/" ensured.
std::string BackupRoot(const std::string &backupFolder);

// The folder directory of one folder of a mailbox, ending in "/": the backup
// folder, the date level (when dated is not empty), the mailbox name, and the
// folder's levels (all of them, or only the last for a one-folder mailbox).
// Names from the catalog and from mail data are made safe per level, so the
// result always lies inside the backup folder.
std::string FolderDirectory(const std::string &backupFolder, const std::string &dated,
                            const std::string &mailboxName, const std::string &folderPath, bool oneFolder);

// The ZIP archive of a mailbox: backup folder + name + " " + date + ".zip".
std::string ArchiveFileName(const std::string &backupFolder, const std::string &mailboxName,
                            const std::string &date);
std::string ArchiveComment(const std::string &mailboxPath);

// Why a run cannot write into the backup folder: it is created when missing
// and a file is created in it and removed again. "" when it can be written.
std::string BackupFolderProblem(const std::string &backupFolder);

// ".msg" for a PST or OST path when RFC format is off (the library then
// gives Outlook message files for them), else ".eml".
std::string SourceExtension(const std::string &mailboxPath, bool rfcFormat);

// The usable file name of component (text that holds names from mail data)
// in folder directory dir. A component holding a "/" or "\" is, like every
// name a file system refuses, turned into a NoName name; it never adds a
// path level.
std::string MailFileName(const std::string &dir, const std::string &component);

// Sets the file's modification time to a local FILETIME, read as a DOS
// date-time (two-second steps, 1980..2107); a date outside that range, or a
// file that cannot be changed, keeps its time. Never reports a failure.
void SetFileDate(const std::string &file, int64_t fileTime);
// The Unix time SetFileDate gives a file, or nothing outside the DOS range.
std::optional<int64_t> DosFileDate(int64_t fileTime);

// Writes bytes to a file: to a temporary name beside it first, renamed to the
// name once the whole file is written. With replace, a file (or link) of that
// name is replaced; without, an existing name fails. With a date (a Unix time,
// DosFileDate), the file gets it as its modification time. Throws FileError
// with the system's reason when it cannot be created or written; the
// temporary file is removed then, and a file that was there stays as it was.
void WriteBackupFile(const std::string &file, const char *data, size_t size, bool replace,
                     std::optional<int64_t> date = std::nullopt);

class BackupRun : private MessageVisitor {
 public:
  BackupRun(std::vector<BackupMailbox> mailboxes, BackupOptions options, BackupReport &report,
            MailLibrary &library, std::atomic<bool> &stop = BackupStopRequested);
  ~BackupRun() override;

  // The clock of the date levels and archive names (a local FILETIME).
  void SetClock(std::function<int64_t()> now) { now_ = std::move(now); }
  // How far the file writing may lag behind the reading: at most this many
  // files and bytes read but not yet written and reported. A file above the
  // byte bound waits until the queue is empty.
  void SetWriteQueueBounds(size_t files, size_t bytes) {
    writeFiles_ = files ? files : 1;
    writeBytes_ = bytes;
  }

  // The whole run: list step, checking pass, backup pass, ending.
  void Execute();

  const BackupCounters &Counters() const { return counters_; }
  // Mailboxes that failed to open in the backup pass, ended with an
  // exception, or have files that could not be written.
  int FailedMailboxes() const { return failed_; }
  // Files (messages, or attachments with type 1) that could not be written.
  int64_t FailedFiles() const { return failedFiles_; }

 private:
  struct Mailbox;
  struct WriteJob;
  class Writer;
  void CheckingPass();
  void BackupPass();
  // The backup pass's steps through each mailbox (message_walk.h).
  bool MailboxStarting(size_t index, const std::string &path) override;
  void MailboxNotOpened(size_t index, const std::string &path, MailboxHandle code) override;
  void MailboxOpened(size_t index, MailboxHandle h, int32_t folders) override;
  bool FolderStarting(MailboxHandle h, int32_t folder, const FolderInfo &info, int32_t messages) override;
  void Message(MailboxHandle h, int32_t folder, int32_t message) override;
  void FolderEnded(MailboxHandle h, int32_t folder) override;
  void MailboxFailed(size_t index, const std::string &path, std::exception_ptr failure) override;
  void MailboxEnding(size_t index, MailboxHandle h) override;
  void MailboxClosed(size_t index) override;
  void MessageStep(Mailbox &mb, int32_t f, int32_t m, const std::string &dir);
  void AttachmentStep(Mailbox &mb, int32_t f, int32_t m, const std::string &dir);
  void ArchiveStep(Mailbox &mb);
  // A file of the mailbox could not be written (or named): reported and counted.
  void FileFailed(Mailbox &mb, const std::string &error, const FolderInfo &folder);
  void ModeCalls();
  void Progress(const Mailbox &mb, int32_t f, const MessageInfo &message, const FolderInfo &folder,
                int32_t visited);
  void HandOver(Mailbox &mb, WriteJob job);
  void EmitWritten(Mailbox &mb);
  void FlushWrites(Mailbox &mb);
  void Emit(Mailbox &mb, WriteJob &job);
  bool Stopped() const { return stop_.load(std::memory_order_relaxed); }

  std::vector<quarrow::BackupMailbox> mailboxes_;
  BackupOptions options_;
  BackupReport &report_;
  MailLibrary &lib_;
  std::atomic<bool> &stop_;
  std::function<int64_t()> now_;
  // The mailbox the backup pass is in.
  std::unique_ptr<Mailbox> mb_;
  // Message file names found usable, by their text after the number and
  // their length (see MessageStep).
  std::unordered_set<std::string> usableNames_;
  BackupCounters counters_;
  int failed_ = 0;
  int unreadable_ = 0;  // mailboxes not opened in the backup pass, or ended by an exception
  int64_t failedFiles_ = 0;
  // The failure text of each mailbox that did not open in the checking pass.
  std::vector<std::string> checkFailures_;
  // The message files of types 0, 2 and 3 are written by a thread of its own
  // (and by this one while the queue is full) while this one reads the next
  // messages; started at the first file, ended when Execute ends. The reports
  // of a file are made here, in message order, once it is written.
  std::unique_ptr<Writer> writer_;
  size_t writeFiles_ = 16;
  size_t writeBytes_ = size_t{64} << 20;
};

}  // namespace quarrow
