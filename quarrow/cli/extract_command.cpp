// quarrow-cli extract: the extraction run over the named mailboxes (and/or the
// checked entries of the catalog), then the result or source list.
#include <chrono>
#include <string>

#include "addresslists.h"
#include "catalog.h"
#include "cli.h"
#include "extractrun.h"
#include "velka.h"

namespace quarrow::cli {

namespace {

// Fixed for the whole run by --no-header and --no-body; both parts are read unless switched off.
struct FixedSwitches final : ExtractSwitches {
  bool header = true, body = true;
  bool ExtractFromHeader() override { return header; }
  bool ExtractFromBody() override { return body; }
};

// Mailbox failures on standard error; the progress line, a few times a second,
// when standard error is a terminal.
class CliReporter final : public ExtractReporter {
 public:
  explicit CliReporter(Io &io) : io_(io) {}
  bool failed = false;

  // An empty text wipes the line; any other text is redrawn at most once every 200 ms, the first
  // time always. Skipped redraws return before the flush.
  void Progress(const std::string &text) override {
    if (!io_.progress) return;
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    if (text.empty()) {
      if (shown_) std::fputs("\r\033[K", io_.err);
      shown_ = false;
    } else if (!shown_ || now - lastMs_ >= 200) {
      std::fprintf(io_.err, "\r%s\033[K", text.c_str());
      shown_ = true;
      lastMs_ = now;
    } else {
      return;
    }
    std::fflush(io_.err);
  }
  void MailboxNotOpened(const std::string &path, uint32_t code) override {
    // Wipes the progress line first, so the complaint starts at column 0 and is not overwritten by
    // the next redraw.
    Progress(std::string());
    Complain(io_, "cannot open mailbox '" + path + "': " + ResultText(static_cast<int32_t>(code)));
    // The run goes on with the other mailboxes; the flag only decides the exit code.
    failed = true;
  }
  void MailboxFailed(const std::string &path, const std::string &what) override {
    Progress(std::string());
    Complain(io_, "reading mailbox '" + path + "' stopped: " + what);
    failed = true;
  }

 private:
  Io &io_;
  bool shown_ = false;
  long long lastMs_ = 0;
};

}  // namespace

int ExtractCommand(const std::vector<std::string> &args, Io &io) {
  ListOptions options;
  FixedSwitches switches;
  bool catalog = false;
  std::vector<std::string> mailboxes;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Empty arguments and those not starting with '-' are mailboxes; after "--" every argument is.
    if (optionsEnded || a.empty() || a[0] != '-') {
      mailboxes.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--no-header") {
      switches.header = false;
    } else if (a == "--no-body") {
      switches.body = false;
    } else if (a == "--catalog") {
      catalog = true;
    } else if (!TakeListOption(args, i, options)) {
      throw UsageError("unknown option '" + a + "'");
    }
  }
  if (!catalog && mailboxes.empty()) throw UsageError("no mailbox given");

  AddressLists lists;
  // Prepared before any mailbox is read, so a bad filter file or mask fails as a usage error
  // before any work is done.
  PrepareLists(lists, options);

  std::vector<std::string> paths;
  if (catalog) {
    LoadMailboxCatalog();
    for (const MailboxEntry &e : CheckedEntriesSnapshot()) paths.push_back(e.Path.Text());
    if (!CatalogLoadError().empty())
      Complain(io, "the catalog cannot be read: " + CatalogLoadError());
    else if (paths.empty())
      Complain(io, "the catalog (" + CatalogFilePath() + ") has no checked mailbox");
  }
  // Catalog entries come first, then the named mailboxes; the same path given twice is read twice.
  paths.insert(paths.end(), mailboxes.begin(), mailboxes.end());

  CliReporter reporter(io);
  ExtractRun run(lists, switches, reporter);
  run.Run(paths);
  // The lists are printed even when some mailbox failed; exit code 1 reports that.
  PrintLists(lists, options, io);
  return reporter.failed ? kExitInputFailed : kExitOk;
}

}  // namespace quarrow::cli
