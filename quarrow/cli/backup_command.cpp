// quarrow-cli backup: the backup run over the named mailboxes (and/or the
// checked entries of the catalog), without a window. The log goes to standard
// output, the exception reports to standard error, as the progress window
// shows them.
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "backup_log.h"
#include "backup_run.h"
#include "catalog.h"
#include "cli.h"
#include "datetime.h"

namespace quarrow::cli {

namespace {

// Sends the run's reports to the terminal instead of a window. Row, list and field updates are
// ignored, the status text is kept only as the prefix of the progress line, log lines go to
// standard output and exception reports to standard error.
class CliBackupReport final : public BackupReport {
 public:
  explicit CliBackupReport(Io &io) : io_(io) {}

  void AddMailboxRow(const std::string &, const std::string &, const std::string &, int) override {}
  void SetRowStatus(int, const std::string &) override {}
  void SetRowImage(int, int) override {}
  void SelectRow(int) override {}
  void SetStatus(const std::string &text) override { status_ = text; }
  void ShowCheckTotals(int64_t, int32_t, int64_t) override {}
  void SetMailboxFileField(const std::string &) override {}
  void SetBackupFolderField(const std::string &) override {}
  void ShowProgress(const BackupProgress &p) override {
    // Io.progress is set only when standard error is a terminal; otherwise no progress line is
    // ever drawn.
    if (!io_.progress) return;
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    // At most one redraw every 200 ms, but the first is always drawn; for example, shown at 1000
    // ms, skipped at 1150, redrawn at 1200.
    if (shown_ && now - lastMs_ < 200) return;
    // \r returns to the start of the line and \033[K clears what is left, so a shorter line leaves
    // no tail of the previous one.
    std::fprintf(io_.err, "\r%s %s of %s messages, %s bytes\033[K", status_.c_str(),
                 GroupDigits(p.Counters.MessagesVisited).c_str(), GroupDigits(p.Counters.MessagesTotal).c_str(),
                 GroupDigits(p.Counters.BytesTotal).c_str());
    std::fflush(io_.err);
    shown_ = true;
    lastMs_ = now;
  }
  void LogMessage(const std::string &name, const std::string &path, const std::string &folderPath,
                  const MessageInfo &message, int64_t emailsTotal) override {
    // One BackupLog serves the whole run because it remembers the last logged path and folder
    // between calls.
    Print(io_.out, log_.LogMessage(NowLocalFileTime(), name, path, folderPath, message, emailsTotal));
  }
  void ReportException(const std::string &name, const std::string &path, const std::string &error,
                       const std::string &folderPath) override {
    Print(io_.err, ExceptionLines(NowLocalFileTime(), name, path, error, folderPath));
  }
  // Clears the line at the end, so whatever prints next starts on a clean line.
  void RunEnded() override { ClearProgress(); }

 private:
  void ClearProgress() {
    if (shown_) std::fputs("\r\033[K", io_.err);
    shown_ = false;
  }
  void Print(FILE *to, const std::vector<StyledLine> &lines) {
    // The progress line is wiped first, so log text never lands after a half-drawn progress line
    // on the terminal.
    ClearProgress();
    for (const StyledLine &l : lines) std::fprintf(to, "%s\n", l.text.c_str());
  }

  Io &io_;
  BackupLog log_;
  std::string status_;
  bool shown_ = false;
  long long lastMs_ = 0;
};

// Maps the --type word to its backup type; any other word is a usage error naming the four
// choices.
int ParseType(const std::string &text) {
  if (text == "source") return kBackupMessageSource;
  if (text == "attach") return kBackupAttachments;
  if (text == "text") return kBackupText;
  if (text == "html") return kBackupHtml;
  throw UsageError("unknown backup type '" + text + "' (source, attach, text or html)");
}

// A mailbox named on the command line is named after its last path level, as
// the catalog names a file it adds.
BackupMailbox MailboxOf(const std::string &path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so "inbox" keeps its whole name;
  // "/" leaves an empty name, which takes kFolderEntryName.
  std::string name = trimmed.substr(trimmed.rfind('/') + 1);
  if (name.empty()) name = std::string(kFolderEntryName);
  struct stat st {};
  // Only a regular file gets its size; a directory or a path that stat cannot read gets -1.
  int64_t size = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  return {name, path, size};
}

}  // namespace

int BackupCommand(const std::vector<std::string> &args, Io &io) {
  // The command-line defaults: no ZIP, a date in the folder name and RFC format on, so --rfc only
  // restates the default.
  BackupOptions options;
  options.ZIPExtractedObjects = false;
  options.AddDateTimeToFolderName = true;
  options.EnableRFCEmailFormat = true;
  bool typeGiven = false, catalog = false, optionsEnded = false;
  std::vector<std::string> paths;
  // Consumes the option's value by advancing i, so the loop skips it; an option given as the last
  // argument is a usage error.
  auto value = [&args](size_t &i) -> const std::string & {
    if (i + 1 >= args.size()) throw UsageError("option '" + args[i] + "' needs a value");
    return args[++i];
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Empty arguments and those not starting with '-' are mailboxes; after "--" every argument is,
    // so paths beginning with '-' can be named.
    if (optionsEnded || a.empty() || a[0] != '-') {
      paths.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--type") {
      options.BackupEmailType = ParseType(value(i));
      typeGiven = true;
    } else if (a == "--to") {
      options.BackupFolder = value(i);
    } else if (a == "--zip") {
      options.ZIPExtractedObjects = true;
    } else if (a == "--no-date") {
      options.AddDateTimeToFolderName = false;
    } else if (a == "--rfc") {
      options.EnableRFCEmailFormat = true;
    } else if (a == "--no-rfc") {
      options.EnableRFCEmailFormat = false;
    } else if (a == "--catalog") {
      catalog = true;
    } else {
      throw UsageError("unknown option '" + a + "'");
    }
  }
  // Checked only after parsing, so options may come in any order and the last of a repeated option
  // wins.
  if (!typeGiven) throw UsageError("no backup type given (--type)");
  if (options.BackupFolder.empty()) throw UsageError("no backup folder given (--to)");
  if (!catalog && paths.empty()) throw UsageError("no mailbox given");

  // A folder that cannot be written would fail every file: nothing is started.
  if (const std::string problem = BackupFolderProblem(options.BackupFolder); !problem.empty()) {
    Complain(io, problem);
    return kExitUsage;
  }

  std::vector<BackupMailbox> mailboxes;
  // Catalog problems are reported but are not fatal: the mailboxes named on the command line are
  // still backed up.
  if (catalog) {
    LoadMailboxCatalog();
    for (const MailboxEntry &e : CheckedEntriesSnapshot()) mailboxes.push_back({e.Name.Text(), e.Path.Text(), e.Size});
    if (!CatalogLoadError().empty())
      Complain(io, "the catalog cannot be read: " + CatalogLoadError());
    else if (mailboxes.empty())
      Complain(io, "the catalog (" + CatalogFilePath() + ") has no checked mailbox");
  }
  // Named mailboxes follow the catalog's entries in the run's order.
  for (const std::string &p : paths) mailboxes.push_back(MailboxOf(p));

  CliBackupReport report(io);
  MailLibrary library;
  // The run borrows report and library, which live on this stack frame until it returns.
  BackupRun run(std::move(mailboxes), options, report, library);
  run.Execute();
  // Flushed before returning, so every log line is written out before the exit code is acted on.
  std::fflush(io.out);
  // Exit 1 when any mailbox failed; the others were still backed up.
  return run.FailedMailboxes() > 0 ? kExitInputFailed : kExitOk;
}

}  // namespace quarrow::cli
