#include "backup_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "datetime.h"
#include "mail_read.h"
#include "mailbox_archive.h"
#include "maskmatch.h"
#include "paths.h"
#include "platform.h"
#include "text.h"

namespace quarrow {

std::atomic<bool> BackupStopRequested{false};

namespace {

struct TypeInfo {
  const char *caption;
  const char *status;
};
constexpr TypeInfo kTypes[] = {
    {"email source (email messages files)", "Backup email..."},
    {"attached files (binary files)", "Backup attach..."},
    {"email text (Text files)", "Backup email as text..."},
    {"email text in HTML format (HTML files)", "Backup email as HTML..."},
};

// The two 32-bit counters wrap like the originals instead of overflowing.
int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The library's booleans: 0 or all bits set.
int32_t Bool32(bool on) { return on ? -1 : 0; }

}  // namespace

const char *BackupEmailTypeCaption(int type) { return type >= 0 && type <= 3 ? kTypes[type].caption : ""; }
const char *BackupEmailTypeStatus(int type) { return type >= 0 && type <= 3 ? kTypes[type].status : ""; }

BackupOptions BackupOptionsFrom(const Settings &s) {
  BackupOptions o;
  o.BackupFolder = s.BackupFolder;
  o.BackupEmailType = s.BackupEmailType;
  o.AddDateTimeToFolderName = s.AddDateTimeToFolderName;
  o.ZIPExtractedObjects = s.ZIPExtractedObjects;
  o.EnableRFCEmailFormat = s.EnableRFCEmailFormat;
  o.DebugMode = s.DebugMode;
  o.DebugConsole = s.DebugConsole;
  return o;
}

// ---- Layout ---------------------------------------------------------------

std::string BackupRoot(const std::string &backupFolder) {
  if (!backupFolder.empty() && backupFolder.back() == platform::kSep) return backupFolder;
  return backupFolder + platform::kSep;
}

std::string FolderDirectory(const std::string &backupFolder, const std::string &dated,
                            const std::string &mailboxName, const std::string &folderPath, bool oneFolder) {
  std::string dir = BackupRoot(backupFolder);
  if (!dated.empty()) dir += dated + platform::kSep;
  dir += SafeFileComponent(mailboxName) + platform::kSep;
  // FolderPath separates its levels with "\"; every level becomes one
  // directory of its own, so none can climb out or add levels.
  auto addLevel = [&dir](std::string_view level) {
    if (level.empty()) return;  // a leading or doubled "\" adds no level
    dir += SafeFileComponent(level);
    dir += platform::kSep;
  };
  if (oneFolder) {
    size_t cut = folderPath.find_last_of("\\:");
    addLevel(cut == std::string::npos ? std::string_view(folderPath) : std::string_view(folderPath).substr(cut + 1));
  } else {
    std::string_view rest(folderPath);
    for (;;) {
      size_t cut = rest.find('\\');
      addLevel(rest.substr(0, cut));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  return CollapseBackslashes(dir, platform::kSep);
}

std::string ArchiveFileName(const std::string &backupFolder, const std::string &mailboxName,
                            const std::string &date) {
  return BackupRoot(backupFolder) + SafeFileComponent(mailboxName) + " " + date + ".zip";
}

std::string ArchiveComment(const std::string &mailboxPath) {
  return "Quarrow zip file.\r\nMailbox file: " + mailboxPath;
}

std::string BackupSummary(int64_t saved, int64_t failed, int unreadableMailboxes, bool attachments, bool stopped) {
  std::string text = stopped ? "Backup stopped: " : "Backup complete: ";
  text += GroupDigits(saved) + " emails saved, " + GroupDigits(failed) + (attachments ? " attachments" : "") +
          " failed.";
  if (unreadableMailboxes > 0) text += " Mailboxes not read: " + GroupDigits(unreadableMailboxes) + ".";
  return text;
}

std::string BackupFolderProblem(const std::string &backupFolder) {
  const std::string where = "Cannot write into the backup folder \"" + backupFolder + "\". ";
  if (backupFolder.empty()) return "No backup folder is set.";
  std::error_code ec;
  std::filesystem::create_directories(backupFolder, ec);
  if (ec) return where + ec.message();
  std::string probe = BackupRoot(backupFolder) + ".quarrow-write-test-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return where + std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

std::string SourceExtension(const std::string &mailboxPath, bool rfcFormat) {
  if (!rfcFormat && (MaskMatch(mailboxPath, "*.PST") || MaskMatch(mailboxPath, "*.OST"))) return ".msg";
  return ".eml";
}

std::string MailFileName(const std::string &dir, const std::string &component) {
  std::string name = component;
  // "\" is refused by the usability test already; "/" is made the same so
  // that the whole component is judged as one name.
  for (char &c : name)
    if (c == '/') c = '\\';
  return MakeUsableFileName(BackupRoot(dir) + name);
}

std::optional<int64_t> DosFileDate(int64_t fileTime) {
  platform::DateTimeParts p = platform::SplitFileTime(fileTime);
  if (p.year < 1980 || p.year > 2107) return std::nullopt;
  p.second &= ~1;
  return platform::UnixFromLocalFileTime(platform::JoinFileTime(p));
}

void SetFileDate(const std::string &file, int64_t fileTime) {
  if (auto t = DosFileDate(fileTime)) platform::SetFileModTime(file, *t);
}

void WriteBackupFile(const std::string &file, const char *data, size_t size, bool replace,
                     std::optional<int64_t> date) {
  // Written beside the name and renamed to it once complete: a full disk or
  // any other failure leaves the copy of an earlier run as it was. The rename
  // replaces a link that stands in the way; it never writes through one.
  WriteOptions options;
  options.replace = replace;
  options.modTime = date;
  WriteFileVia(file, data, size, options);
}

// ---- The run --------------------------------------------------------------

struct BackupRun::Mailbox {
  Mailbox(const quarrow::BackupMailbox &e, int r) : entry(e), row(r) {}
  const quarrow::BackupMailbox &entry;
  int row;
  MailboxHandle handle = 0;
  int32_t folderCount = 0;
  std::string dir;  // the folder directory of the folder being read
  std::string extension;
  bool exception = false;
  int64_t failedFiles = 0;  // files of the mailbox that could not be written
  std::optional<MailboxArchive> archive;
  FolderInfo folder{};
  MessageInfo message{};
  AttachInfo attach{};
};

// One message file handed to the writer thread, with what its reports need.
struct BackupRun::WriteJob {
  std::string name;
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::optional<int64_t> date;
  MessageInfo message{};
  FolderInfo folder{};
  int32_t folderIndex = 0;
  int32_t visited = 0;  // MessagesVisited when the message was read
  // Set by the writer when the file could not be written (a FileError, or
  // anything else WriteBackupFile let through).
  std::exception_ptr failure;
  bool done = false;  // written (or failed)
};

// The writer thread and its queue. The run thread adds jobs at the back and
// takes written ones from the front; the writer claims the oldest job nobody
// has claimed and writes it. While the queue is full the run thread claims
// and writes jobs too, so both cores write when writing is the slower side;
// the names of the files in the queue all differ, so their order on disk does
// not matter. A deque keeps references to its elements across push_back and
// pop_front, so a job is written without holding the lock.
// Either side is woken once per batch rather than once per file: an idle
// writer when half the queue waits (or when the run thread has to wait), the
// run thread when as many jobs as it waits for are written.
class BackupRun::Writer {
 public:
  Writer(size_t maxJobs, size_t maxBytes)
      : maxJobs_(maxJobs), maxBytes_(maxBytes), batch_((maxJobs + 1) / 2), thread_([this] { Loop(); }) {}
  // Writes what is still queued, then ends the thread.
  ~Writer() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
      work_.notify_one();
    }
    thread_.join();
  }

  // Whether a job of size bytes fits now; a job above the byte bound goes
  // into an empty queue.
  bool Room(size_t size) {
    std::lock_guard lock(mu_);
    return jobs_.empty() || (jobs_.size() < maxJobs_ && bytes_ + size <= maxBytes_);
  }

  void Push(WriteJob job) {
    std::lock_guard lock(mu_);
    bytes_ += job.size;
    jobs_.push_back(std::move(job));
    if (idle_ && jobs_.size() - claimed_ >= batch_) work_.notify_one();
  }

  // Writes the oldest job nobody has claimed, on the calling thread; false
  // when there is none.
  bool WriteOne() {
    std::unique_lock lock(mu_);
    if (claimed_ == jobs_.size()) return false;
    Write(lock, jobs_[claimed_++]);
    return true;
  }

  // Waits until every queued job is written (all), or the older half of them.
  void Wait(bool all) {
    std::unique_lock lock(mu_);
    wanted_ = all ? jobs_.size() : (jobs_.size() + 1) / 2;
    if (written_ < wanted_) {
      if (idle_) work_.notify_one();
      written_cv_.wait(lock, [this] { return written_ >= wanted_; });
    }
    wanted_ = 0;
  }

  // The oldest job if it is written.
  std::optional<WriteJob> TakeWritten() {
    std::lock_guard lock(mu_);
    if (written_ == 0) return std::nullopt;
    std::optional<WriteJob> job(std::move(jobs_.front()));
    jobs_.pop_front();
    --written_;
    --claimed_;
    bytes_ -= job->size;
    return job;
  }

  // Drops every job once written, unreported.
  void Discard() {
    Wait(true);
    std::lock_guard lock(mu_);
    jobs_.clear();
    written_ = claimed_ = 0;
    bytes_ = 0;
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (claimed_ == jobs_.size()) {
        if (closing_) return;
        idle_ = true;
        work_.wait(lock, [this] { return closing_ || claimed_ < jobs_.size(); });
        idle_ = false;
        continue;
      }
      Write(lock, jobs_[claimed_++]);
    }
  }

  // Writes a claimed job without the lock, then counts the written ones.
  void Write(std::unique_lock<std::mutex> &lock, WriteJob &job) {
    lock.unlock();
    // An existing file of that name is replaced; the file takes the message's date.
    try {
      WriteBackupFile(job.name, job.data.get(), job.size, true, job.date);
    } catch (...) {
      job.failure = std::current_exception();
    }
    job.data.reset();
    lock.lock();
    job.done = true;
    while (written_ < jobs_.size() && jobs_[written_].done) ++written_;
    if (wanted_ && written_ >= wanted_) written_cv_.notify_one();
  }

  const size_t maxJobs_, maxBytes_, batch_;
  std::mutex mu_;
  std::condition_variable work_, written_cv_;
  std::deque<WriteJob> jobs_;
  size_t written_ = 0;  // jobs at the front that are written
  size_t claimed_ = 0;  // jobs at the front that are written or being written
  size_t bytes_ = 0;    // the data of the queued jobs
  size_t wanted_ = 0;   // the run thread waits until this many are written
  bool idle_ = false;   // the writer waits for work
  bool closing_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

BackupRun::BackupRun(std::vector<quarrow::BackupMailbox> mailboxes, BackupOptions options, BackupReport &report,
                     MailLibrary &library, std::atomic<bool> &stop)
    : mailboxes_(std::move(mailboxes)),
      options_(std::move(options)),
      report_(report),
      lib_(library),
      stop_(stop),
      now_(NowLocalFileTime) {}

BackupRun::~BackupRun() = default;

void BackupRun::ModeCalls() {
  lib_.SetDebugMode(Bool32(options_.DebugMode));
  lib_.ShowDebugConsole(Bool32(options_.DebugConsole));
  lib_.GetMailInEMLFormat(Bool32(options_.EnableRFCEmailFormat));
}

void BackupRun::Execute() {
  // The writer thread ends with the run, however the run ends.
  struct EndWriter {
    std::unique_ptr<Writer> &writer;
    ~EndWriter() { writer.reset(); }
  } endWriter{writer_};
  for (const auto &mb : mailboxes_) report_.AddMailboxRow(mb.Name, mb.Path, "wait...", kRowWaiting);
  CheckingPass();
  BackupPass();
  BackupProgress end;
  end.Mailboxes = counters_.MailboxesStarted;
  end.Counters = counters_;
  report_.ShowProgress(end);
  report_.ShowSummary(counters_.EmailsTotal, failedFiles_, unreadable_, options_.BackupEmailType == kBackupAttachments,
                      Stopped());
  report_.RunEnded();
}

void BackupRun::CheckingPass() {
  report_.SetStatus("Checking Mailboxes...");
  counters_.MessagesTotal = 0;
  counters_.MessagesVisited = 0;
  int64_t folderSum = 0, sizeSum = 0;
  checkFailures_.assign(mailboxes_.size(), std::string());
  for (size_t i = 0; i < mailboxes_.size() && !Stopped(); ++i) {
    const auto &mb = mailboxes_[i];
    int row = static_cast<int>(i);
    ModeCalls();
    report_.SetRowStatus(row, "checking...");
    report_.SetRowImage(row, kRowWorking);
    report_.SetStatus("Checking Mailboxe: " + mb.Name);
    MailboxHandle h = lib_.OpenMailbox(mb.Path.c_str());
    if (IsMailboxHandle(h)) {
      if (mb.Size != -1) sizeSum += mb.Size;
      report_.SetRowStatus(row, "OK");
      int32_t count = lib_.GetFolderCount(h);
      for (int32_t f = 0; f < count; ++f) {
        FolderInfo fi{};
        if (lib_.GetFolderProp(h, f, &fi) == 0) counters_.MessagesTotal = Add32(counters_.MessagesTotal, fi.MessageCount);
      }
      if (count > 0) folderSum += count;
      lib_.CloseMailbox(h);
    } else {
      report_.SetRowStatus(row, "Fail");
      checkFailures_[i] = ResultText(static_cast<int32_t>(h));
      report_.ReportException(mb.Name, mb.Path, checkFailures_[i], "");
    }
    report_.ShowCheckTotals(folderSum, counters_.MessagesTotal, sizeSum);
    report_.SetRowImage(row, kRowWaiting);
  }
}

void BackupRun::BackupPass() {
  report_.SetStatus("Backup Mailboxes...");
  std::vector<std::string> paths;
  paths.reserve(mailboxes_.size());
  for (const auto &mb : mailboxes_) paths.push_back(mb.Path);
  ForEachMessage(lib_, paths, *this, stop_);
}

bool BackupRun::MailboxStarting(size_t index, const std::string &) {
  const int row = static_cast<int>(index);
  mb_ = std::make_unique<Mailbox>(mailboxes_[index], row);
  Mailbox &mb = *mb_;
  counters_.MailboxesStarted += 1;
  report_.SelectRow(row);
  report_.SetRowImage(row, kRowWorking);
  counters_.MailboxEmails = 0;
  counters_.MailboxBytes = 0;
  report_.SetMailboxFileField(mb.entry.Path);
  mb.extension = SourceExtension(mb.entry.Path, options_.EnableRFCEmailFormat);
  ModeCalls();
  report_.SetRowStatus(row, "opening...");
  return true;
}

void BackupRun::MailboxNotOpened(size_t index, const std::string &, MailboxHandle code) {
  const Mailbox &mb = *mb_;
  ++failed_;
  ++unreadable_;
  report_.SetRowStatus(mb.row, "Fail");
  report_.SetRowImage(mb.row, kRowWaiting);
  // The checking pass has listed this failure already; only a new one is listed.
  const std::string error = ResultText(static_cast<int32_t>(code));
  if (index >= checkFailures_.size() || checkFailures_[index] != error)
    report_.ReportException(mb.entry.Name, mb.entry.Path, error, "");
  mb_.reset();
}

void BackupRun::MailboxOpened(size_t, MailboxHandle h, int32_t folders) {
  Mailbox &mb = *mb_;
  mb.handle = h;
  report_.SetRowStatus(mb.row, "processing...");
  if (options_.ZIPExtractedObjects)
    mb.archive.emplace(ArchiveFileName(options_.BackupFolder, mb.entry.Name, ShortDateText(now_())),
                       ArchiveComment(mb.entry.Path));
  mb.folderCount = folders;
  mb.folder = FolderInfo{};
}

bool BackupRun::FolderStarting(MailboxHandle, int32_t, const FolderInfo &info, int32_t messages) {
  Mailbox &mb = *mb_;
  counters_.FoldersDone += 1;
  mb.folder = info;
  if (messages <= 0) return false;
  std::string dated = options_.AddDateTimeToFolderName ? ShortDateText(now_()) : std::string();
  mb.dir = FolderDirectory(options_.BackupFolder, dated, mb.entry.Name, FieldText(mb.folder.FolderPath),
                           mb.folderCount == 1);
  if (!DirectoryExists(mb.dir)) ForceDirectories(mb.dir);
  report_.SetBackupFolderField(mb.dir);
  return true;
}

void BackupRun::Message(MailboxHandle, int32_t f, int32_t m) {
  Mailbox &mb = *mb_;
  counters_.MessagesVisited = Add32(counters_.MessagesVisited, 1);
  if (options_.BackupEmailType == kBackupAttachments)
    AttachmentStep(mb, f, m, mb.dir);
  else if (options_.BackupEmailType == kBackupMessageSource || options_.BackupEmailType == kBackupText ||
           options_.BackupEmailType == kBackupHtml)
    MessageStep(mb, f, m, mb.dir);
  mb.message = MessageInfo{};
}

void BackupRun::FolderEnded(MailboxHandle, int32_t) {
  FlushWrites(*mb_);
  mb_->folder = FolderInfo{};
}

void BackupRun::MailboxFailed(size_t, const std::string &, std::exception_ptr failure) {
  Mailbox &mb = *mb_;
  // The files handed over before the failure are reported before it; a
  // failure among them came first and is the one reported.
  try {
    FlushWrites(mb);
  } catch (...) {
    failure = std::current_exception();
  }
  mb.exception = true;
  std::string error;
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc &) {
    error = "Out of memory.";
  } catch (const std::exception &e) {
    error = e.what();
  } catch (...) {
    error = "Unknown failure.";
  }
  report_.SetRowImage(mb.row, kRowException);
  report_.SetRowStatus(mb.row, "exception");
  report_.ReportException(mb.entry.Name, mb.entry.Path, error, FieldText(mb.folder.FolderPath));
}

void BackupRun::MailboxEnding(size_t, MailboxHandle) {
  Mailbox &mb = *mb_;
  if (mb.exception) {
    ++failed_;
    ++unreadable_;
  } else if (mb.failedFiles > 0) {
    // Files that could not be written make the mailbox a failed one.
    ++failed_;
    report_.SetRowImage(mb.row, kRowFailed);
    report_.SetRowStatus(mb.row, "failed");
  } else {
    report_.SetRowImage(mb.row, kRowComplete);
    report_.SetRowStatus(mb.row, "complete");
  }
}

void BackupRun::MailboxClosed(size_t) {
  if (mb_->archive) ArchiveStep(*mb_);
  mb_.reset();
}

void BackupRun::Progress(const Mailbox &mb, int32_t f, const MessageInfo &message, const FolderInfo &folder,
                         int32_t visited) {
  BackupProgress p;
  p.Mailboxes = counters_.MailboxesStarted;
  p.Message = message;
  p.Folder = folder;
  p.MailboxPath = mb.entry.Path;
  p.FolderNumber = f + 1;
  p.FolderCount = mb.folderCount;
  p.Counters = counters_;
  p.Counters.MessagesVisited = visited;
  report_.ShowProgress(p);
}

void BackupRun::HandOver(Mailbox &mb, WriteJob job) {
  if (!writer_) writer_ = std::make_unique<Writer>(writeFiles_, writeBytes_);
  while (!writer_->Room(job.size)) {
    if (!writer_->WriteOne()) writer_->Wait(false);
    EmitWritten(mb);
  }
  writer_->Push(std::move(job));
  EmitWritten(mb);
}

void BackupRun::EmitWritten(Mailbox &mb) {
  while (auto job = writer_->TakeWritten()) Emit(mb, *job);
}

void BackupRun::FlushWrites(Mailbox &mb) {
  if (!writer_) return;
  writer_->Wait(true);
  EmitWritten(mb);
}

// The reports of one message file, the same as if it had been written before
// the next message was read.
void BackupRun::Emit(Mailbox &mb, WriteJob &job) {
  report_.SetStatus(BackupEmailTypeStatus(options_.BackupEmailType));
  if (job.failure) {
    try {
      std::rethrow_exception(job.failure);
    } catch (const FileError &e) {
      FileFailed(mb, e.what(), job.folder);
      return;
    } catch (...) {
      // Anything else ends the mailbox; the messages after this one would
      // not have been read, so their files go unreported.
      writer_->Discard();
      throw;
    }
  }
  counters_.MailboxEmails += 1;
  counters_.EmailsTotal += 1;
  counters_.MailboxBytes += job.size;
  counters_.BytesTotal += job.size;
  Progress(mb, job.folderIndex, job.message, job.folder, job.visited);
  report_.LogMessage(mb.entry.Name, mb.entry.Path, FieldText(job.folder.FolderPath), job.message,
                     counters_.EmailsTotal);
  if (mb.archive) mb.archive->AddFile(job.name);
}

void BackupRun::MessageStep(Mailbox &mb, int32_t f, int32_t m, const std::string &dir) {
  const int type = options_.BackupEmailType;
  const bool source = type == kBackupMessageSource;
  if (lib_.GetMailProp(mb.handle, f, m, &mb.message) != 0) return;
  // Once its length is known the message has its status line. The writer
  // thread writes the file, and Emit makes the status and the other reports
  // once it is written; a message that ends earlier reports its status at
  // once, after the reports of the files before it.
  auto statusAlone = [&] {
    FlushWrites(mb);
    report_.SetStatus(BackupEmailTypeStatus(type));
  };
  std::optional<MailResult<MailBytes>> read;
  try {
    read.emplace(source ? ReadMessage(lib_, mb.handle, f, m) : ReadBody(lib_, mb.handle, f, m));
  } catch (...) {
    statusAlone();  // the buffer of the length given could not be made
    throw;
  }
  if (!read->LengthKnown()) return;
  if (!*read) {
    statusAlone();
    return;
  }
  WriteJob job;
  try {
    std::string sender = FieldText(mb.message.FromName);
    if (sender.empty()) sender = FieldText(mb.message.FromAddress);
    const char *ext = source ? mb.extension.c_str() : type == kBackupText ? ".txt" : ".htm";
    // The names of one sender differ only in their leading number, and
    // digits decide nothing about a name's use: once such a name (of that
    // length) has passed MakeUsableFileName, the others are taken as they
    // are, which spares a probe in the temp folder per message.
    const std::string component = std::to_string(m + 1) + " " + sender + ext;
    std::string memo = sender + ext + "/" + std::to_string(component.size());
    if (usableNames_.count(memo)) {
      job.name = BackupRoot(dir) + component;
    } else {
      try {
        job.name = MailFileName(dir, component);
        if (job.name == BackupRoot(dir) + component) {
          usableNames_.insert(std::move(memo));
        } else if (writer_) {
          // A NoName number is the first one free on disk: the files handed
          // over must be there first.
          writer_->Wait(true);
          job.name = MailFileName(dir, component);
        }
      } catch (const FileError &e) {
        // No free name: the message fails like a file that cannot be written.
        statusAlone();
        FileFailed(mb, e.what(), mb.folder);
        return;
      }
    }
    job.size = (*read)->size();
    job.data = (*read)->Release();
    job.date = DosFileDate(mb.message.MessageDate);
    job.message = mb.message;
    job.folder = mb.folder;
    job.folderIndex = f;
    job.visited = counters_.MessagesVisited;
  } catch (...) {
    statusAlone();
    throw;
  }
  HandOver(mb, std::move(job));
}

void BackupRun::AttachmentStep(Mailbox &mb, int32_t f, int32_t m, const std::string &dir) {
  // "(k) name" is chosen by what is on disk: every earlier file must be there.
  FlushWrites(mb);
  if (lib_.GetMailProp(mb.handle, f, m, &mb.message) != 0) return;
  report_.SetStatus(BackupEmailTypeStatus(kBackupAttachments));
  counters_.MailboxEmails += 1;
  counters_.EmailsTotal += 1;
  Progress(mb, f, mb.message, mb.folder, counters_.MessagesVisited);
  report_.LogMessage(mb.entry.Name, mb.entry.Path, FieldText(mb.folder.FolderPath), mb.message,
                     counters_.EmailsTotal);
  int32_t n = lib_.GetAttachCount(mb.handle, f, m);
  for (int32_t a = 0; a < n; ++a) {
    mb.attach = AttachInfo{};
    if (lib_.GetAttachProp(mb.handle, f, m, a, &mb.attach) != 0) continue;
    const MailResult<MailBytes> bytes = ReadAttachment(lib_, mb.handle, f, m, mb.attach.AttachNumber);
    if (!bytes) continue;
    const size_t length = bytes->size();
    std::string attachName = FieldText(mb.attach.AttachName);
    std::string name;
    try {
      // Names are tested as MakeUsableFileName tests them (PathTaken), so a
      // name it gives is never one this search passes over, and the search
      // is bounded.
      name = MailFileName(dir, attachName);
      for (long k = 1; PathTaken(name); ++k) {
        if (k > kMaxFreeNameNumber)
          throw FileError("No free file name for \"" + attachName + "\" in \"" + dir + "\": \"(1) " + attachName +
                          "\" to \"(" + std::to_string(kMaxFreeNameNumber) + ") " + attachName + "\" are taken.");
        name = MailFileName(dir, "(" + std::to_string(k) + ") " + attachName);
      }
      WriteBackupFile(name, bytes->data(), length, false);
    } catch (const FileError &e) {
      FileFailed(mb, e.what(), mb.folder);
      continue;
    }
    counters_.MailboxBytes += length;
    counters_.BytesTotal += length;
    Progress(mb, f, mb.message, mb.folder, counters_.MessagesVisited);
    if (mb.archive) mb.archive->AddFile(name);
  }
}

void BackupRun::FileFailed(Mailbox &mb, const std::string &error, const FolderInfo &folder) {
  ++mb.failedFiles;
  ++failedFiles_;
  report_.ReportException(mb.entry.Name, mb.entry.Path, error, FieldText(folder.FolderPath));
}

void BackupRun::ArchiveStep(Mailbox &mb) {
  report_.SetStatus("ZIP backuped objects...");
  try {
    mb.archive->WriteAndDeleteFiles();
  } catch (...) {
    // A failed archive is not reported; the loose files stay.
  }
  mb.archive.reset();
}

}  // namespace quarrow
