// quarrow-cli web: the web extraction without a window. The browser engine
// lives in libquarrow-web.so beside the program and is loaded only here.
#include <memory>
#include <string>

#include "addresslists.h"
#include "cli.h"
#include "keyvalue.h"
#include "site.h"
#include "text.h"
#include "webextract.h"

namespace quarrow::cli {

namespace {

// A value of main.ini without touching the file (the window's lookups append
// missing keys; a command-line run leaves the settings as they are).
std::string ReadSettingQuietly(std::string_view key) {
  const std::string file = SettingsFolder() + "main.ini";
  // A missing or unreadable file, an absent key and an empty value all give the same marker, so
  // the caller cannot tell them apart.
  if (!FileExists(file)) return MissingMarker(key);
  std::vector<std::string> lines;
  try {
    lines = ReadLinesFile(file);
  } catch (const FileError &) {
    return MissingMarker(key);
  }
  const int at = FindKeyLine(lines, key);
  if (at < 0) return MissingMarker(key);
  const std::string &line = lines[static_cast<size_t>(at)];
  const std::string value = NormalizeValue(std::string_view(line).substr(SeparatorPos(line)));
  return value.empty() ? MissingMarker(key) : value;
}

// Each comma-separated item must be one digit from 1 to kEngineCount, which sets used[digit - 1].
// For example, "1,3" gives {true, false, true} and "1,1" is accepted. The loop runs while start <=
// size, so an empty text, "1," and "1,,2" each meet an empty item and throw.
std::vector<bool> ParseEngines(const std::string &text) {
  std::vector<bool> used(kEngineCount, false);
  size_t start = 0;
  while (start <= text.size()) {
    // With no further comma, find gives npos, clamped to the end. The last item then runs to the
    // end, and start passes size to stop the loop.
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    if (item.size() != 1 || item[0] < '1' || item[0] > '0' + kEngineCount)
      throw UsageError("--engines takes engine numbers 1 to 3, separated by commas, not '" + text + "'");
    used[static_cast<size_t>(item[0] - '1')] = true;
    start = comma + 1;
  }
  return used;
}

// Only decimal digits are taken. Accumulation stops with -1 once n passes kLastResultPage + 1
// (501, as the message shows), so a long number cannot overflow. For "99999999999999999999", n is
// 999 at the fourth digit, so it becomes -1 and is rejected.
int ParsePages(const std::string &text) {
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || n > kLastResultPage + 1) {
      n = -1;
      break;
    }
    n = n * 10 + (c - '0');
  }
  if (text.empty() || n < 1 || n > kLastResultPage + 1)
    throw UsageError("--pages takes a number from 1 to " + std::to_string(kLastResultPage + 1) + ", not '" + text + "'");
  return n;
}

// A host list: one host per line; a line that starts with "+" or "-" is a
// line of SerachHosts.txt (only "+" lines count); empty lines and lines that
// start with "#" are skipped.
std::vector<std::string> ReadHostsFile(const std::string &path) {
  std::vector<std::string> lines;
  try {
    lines = ReadLinesFile(path);
  } catch (const FileError &e) {
    // An unreadable hosts file becomes an argument error, so the run exits with 2 and names the
    // path.
    throw UsageError(e.what());
  }
  std::vector<std::string> hosts;
  for (std::string &l : lines) {
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
    if (l.empty() || l[0] == '#' || l[0] == '-') continue;
    if (l[0] == '+') {
      // A lone "+" adds nothing. "+A.test" adds "A.test".
      if (l.size() > 1) hosts.push_back(l.substr(1));
    } else {
      hosts.push_back(l);
    }
  }
  return hosts;
}

// Drives one WebExtraction over the queue inside the engine module's event loop and reports each
// page on stderr. Its public counters are read by WebCommand after the loop returns.
class CliWebRun final : public WebReporter {
 public:
  CliWebRun(const WebModuleApi &api, AddressLists &lists, Io &io, UrlQueue queue)
      : api_(api), io_(io), queue_(std::move(queue)), run_(lists, *this, kMakerSiteHost) {}

  // Plain functions for the module's callback interface; self is the CliWebRun handed to
  // RunEventLoop.
  static void Begin(void *self) { static_cast<CliWebRun *>(self)->Begin(); }
  static void End(void *self) { static_cast<CliWebRun *>(self)->End(); }

  size_t total = 0, opened = 0, scanned = 0, timedOut = 0, failed = 0;

  // WebReporter
  void RunState(bool) override {}
  void Status(WebStatus) override {}
  void Progress(int, int) override {}
  // The running total is kept so that the next PageScanned line can print it.
  void Counts(uint32_t, uint32_t found) override { found_ = found; }
  void Opening(const std::string &url) override {
    ++opened;
    std::fprintf(io_.err, "[%zu/%zu] %s\n", opened, total, url.c_str());
    std::fflush(io_.err);
  }
  void PageScanned(const std::string &, bool body) override {
    ++scanned;
    std::fprintf(io_.err, "        %s, %u emails found\n", body ? "page scanned" : "page without a body", found_);
    std::fflush(io_.err);
  }
  void PageFailed(const std::string &, WebPageFailure why) override {
    // Only TimedOut counts as timed out. A load failure and a refused address both count as
    // failed.
    ++(why == WebPageFailure::TimedOut ? timedOut : failed);
    std::fprintf(io_.err, "        %s\n",
                 why == WebPageFailure::TimedOut     ? "page not loaded in time, given up"
                 : why == WebPageFailure::LoadFailed ? "page failed to load"
                                                     : "address refused by the browser");
    std::fflush(io_.err);
  }
  void QueueUsedUp() override {
    // The run itself would wait for a stop; here the job is done.
    if (!finishing_) {
      // The flag keeps QuitEventLoop to one call if the queue is reported used up again.
      finishing_ = true;
      api_.QuitEventLoop(0);
    }
  }

 private:
  void Begin() {
    // The host is created inside the running loop and attached before Start. total is read before
    // the queue is moved into the run.
    host_.reset(api_.CreateHost(&run_));
    run_.SetBrowser(host_.get());
    total = queue_.Size();
    run_.Start(std::move(queue_));
  }
  void End() {
    // Stopping and detaching come before the host is destroyed, so the run never uses a destroyed
    // browser.
    run_.Stop();
    run_.SetBrowser(nullptr);
    host_.reset();
  }

  const WebModuleApi &api_;
  Io &io_;
  UrlQueue queue_;
  WebExtraction run_;
  std::unique_ptr<WebBrowserHost> host_;
  uint32_t found_ = 0;
  bool finishing_ = false;
};

}  // namespace

// Parses arguments and builds the search queue and lists; argument and settings problems throw
// UsageError (exit 2). Engine refusal or load failure returns kExitInputFailed before any page is
// opened. The event loop then blocks until the queue is used up, and the lists are printed.
int WebCommand(const std::vector<std::string> &args, Io &io) {
  ListOptions options;
  std::optional<std::vector<bool>> engines;
  std::vector<std::string> hosts;
  bool hostsGiven = false;
  int pages = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Consumes the next argument and moves i past it, so the value is not read again as an option.
    auto value = [&]() -> const std::string & {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--engines") {
      engines = ParseEngines(value());
    } else if (a == "--host") {
      const std::string &h = value();
      if (h.empty()) throw UsageError("--host needs a host name");
      hosts.push_back(h);
      hostsGiven = true;
    } else if (a == "--hosts-file") {
      for (std::string &h : ReadHostsFile(value())) hosts.push_back(std::move(h));
      hostsGiven = true;
    } else if (a == "--pages") {
      pages = ParsePages(value());
    } else if (!TakeListOption(args, i, options)) {
      // An empty argument or one not starting with "-" is reported as unexpected, not as an
      // unknown option.
      throw UsageError(a.empty() || a[0] != '-' ? "unexpected argument '" + a + "'" : "unknown option '" + a + "'");
    }
  }

  // Without --engines or hosts, the checked entries of the program's lists.
  SearchConfig config = LoadSearchConfig(SettingsFolder());
  if (engines) {
    config.Engines.clear();
    // The entries carry no names; only the chosen engine numbers are checked.
    for (bool used : *engines) config.Engines.push_back({std::string(), used});
  }
  if (hostsGiven) {
    config.Hosts.clear();
    for (const std::string &h : hosts)
      if (AddSearchHost(config, h)) config.Hosts.back().Checked = true;
  }
  std::vector<std::string> errors;
  // Settings are read without rewriting main.ini; only the first error is reported.
  const EngineBases bases = ReadEngineBases(ReadSettingQuietly, &errors);
  if (!errors.empty()) throw UsageError(SettingsFolder() + "main.ini: " + errors.front());
  // The queue takes the last result-page index, so --pages 1 gives 0.
  UrlQueue queue(config, bases, pages - 1);
  if (queue.Size() == 0)
    throw UsageError("nothing to search: no host or no search engine chosen (--host, --engines, or the checked lines of " +
                     SettingsFolder() + kSearchHostsFile + " and " + kSearchEnginesFile + ")");

  AddressLists lists;
  PrepareLists(lists, options);

  // This check runs before the module is loaded, so a refused run never starts the engine.
  std::string error = WebEngineStartRefusal();
  if (!error.empty()) {
    Complain(io, error);
    return kExitInputFailed;
  }
  const WebModuleApi *api = LoadWebModule(error);
  if (!api) {
    Complain(io, "the web browser engine cannot be loaded: " + error);
    return kExitInputFailed;
  }

  CliWebRun run(*api, lists, io, std::move(queue));
  api->RunEventLoop(&CliWebRun::Begin, &CliWebRun::End, &run);
  // The lists are printed even when pages failed.
  PrintLists(lists, options, io);
  // Every page taken was scanned or given up.
  const std::string of = " of " + std::to_string(run.opened) + " pages ";
  if (run.timedOut) Complain(io, std::to_string(run.timedOut) + of + "could not be loaded in time");
  if (run.failed) Complain(io, std::to_string(run.failed) + of + "failed to load");
  return run.timedOut || run.failed ? kExitInputFailed : kExitOk;
}

}  // namespace quarrow::cli
