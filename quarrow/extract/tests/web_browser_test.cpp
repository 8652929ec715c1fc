// The web extraction with the real browser (libquarrow-web.so, Qt WebEngine)
// against a server of the test's own on 127.0.0.1: the run with short
// timings over a page with addresses in its HTML, its text and a script's
// output, and bad pages among good ones (one never answered, one cut off
// after part of its body, one whose script never returns, one that sends
// itself to mailto: while loading, a document without a body), each costing
// only itself; a spinning page's renderer after Stop; then the window with
// the program's own spacing, its statistics panel and the engine loaded only
// now. WEB_SCREENSHOT=file.png keeps pictures of the window while it runs and
// of the search engines dialog.
#include <QAction>
#include <QEventLoop>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "TExtractAddressesForm.h"
#include "TSearchEnginesForm.h"
#include "addresslists.h"
#include "keyvalue.h"
#include "local_http.h"
#include "settings.h"
#include "startup.h"
#include "text.h"
#include "webextract.h"

namespace fs = std::filesystem;
using namespace quarrow;
using quarrow::testing::LocalHttpServer;

namespace {

// Waits in a nested event loop (the engine's many small tasks keep running).
bool WaitFor(const std::function<bool()> &done, int ms) {
  QEventLoop loop;
  QTimer poll, timeout;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start(20);
  timeout.start(ms);
  if (!done()) loop.exec();
  return done();
}

// Result pages by the host asked for.
LocalHttpServer::Response Page(const std::string &target) {
  LocalHttpServer::Response r;
  auto asks = [&](const char *host) { return target.find(std::string("%40") + host) != std::string::npos; };
  const std::string head = "<html><head><title>results</title></head><body><h1>Results</h1>";
  if (asks("slow.test")) {
    r.hold = true;
  } else if (asks("nobody.test")) {
    // An SVG document has no body (an XML one would get the browser's
    // viewer page, which has one).
    r.contentType = "image/svg+xml";
    r.body = "<svg xmlns=\"http://www.w3.org/2000/svg\"><text y=\"20\">svg@nobody.test</text></svg>";
  } else if (asks("cut.test")) {
    r.body = head + "<p>write to cut@cut.test today</p>" + std::string(4000, ' ') + "</body></html>";
    r.cutAfter = r.body.size() / 2;
  } else if (asks("spin.test")) {
    r.body = head + "<p>write to spin@spin.test today</p><script>while (true) {}</script></body></html>";
  } else if (asks("mailto.test")) {
    // The engine ends the document where the script leaves it.
    r.body = head + "<p>write to before@mailto.test today</p><script>location.href = 'mai' + 'lto:someone';</script>"
                    "</body></html>";
  } else {
    const std::string host = asks("plain.test") ? "plain.test" : asks("after.test") ? "after.test" : "other.test";
    r.body = head + "<a href=\"mailto:attr@" + host + "\">mail</a><p>write to text@" + host +
             " today</p><table><tr><td>cell@" + host + "</td></tr></table><script>var "
             "p=document.createElement('p');p.textContent='script'+'@'+'" + host +
             " ';document.body.appendChild(p);</script></body></html>";
  }
  return r;
}

class Recorder final : public WebReporter {
 public:
  bool usedUp = false;
  std::vector<std::pair<std::string, bool>> scanned;  // location, had a body
  std::vector<std::string> failed;  // URLs, in order
  void RunState(bool) override {}
  void Status(WebStatus) override {}
  void Progress(int, int) override {}
  void Counts(uint32_t, uint32_t) override {}
  void PageScanned(const std::string &location, bool body) override { scanned.emplace_back(location, body); }
  void PageFailed(const std::string &url, WebPageFailure why) override {
    failed.push_back(url + (why == WebPageFailure::TimedOut ? " timed out" : " failed"));
  }
  void QueueUsedUp() override { usedUp = true; }
};

// CPU time (clock ticks) of this process's browser engine helpers (the
// renderers, forked from the engine's zygote), by process.
std::map<int, long long> EngineHelperTicks() {
  std::map<int, int> parent;
  std::map<int, long long> ticks, out;
  std::unique_ptr<DIR, int (*)(DIR *)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return out;
  while (const dirent *e = ::readdir(proc.get())) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> v;
    while (rest >> field) v.push_back(field);
    if (v.size() < 13) continue;  // state ppid ... utime(12) stime(13)
    parent[pid] = std::atoi(v[1].c_str());
    ticks[pid] = std::atoll(v[11].c_str()) + std::atoll(v[12].c_str());
  }
  for (const auto &[pid, t] : ticks) {
    bool ours = false;
    for (int p = parent[pid], hops = 0; p > 1 && hops < 16; p = parent[p], ++hops)
      if (p == ::getpid()) ours = true;
    if (!ours) continue;
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
    std::string exe;
    std::getline(cmd, exe, '\0');
    if (exe.find("QtWebEngineProcess") != std::string::npos) out[pid] = t;
  }
  return out;
}

// Ticks the helpers alive at both ends spent in the next ms milliseconds.
long long EngineHelperTicksOver(int ms) {
  const auto before = EngineHelperTicks();
  QTest::qWait(ms);
  long long spent = 0;
  for (const auto &[pid, t] : EngineHelperTicks())
    if (before.count(pid)) spent += t - before.at(pid);
  return spent;
}

}  // namespace

class WebBrowserTest : public QObject {
  Q_OBJECT
  QTemporaryDir tmp_;
  std::string dir_;

 private slots:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    dir_ = tmp_.path().toStdString();
    // The program folder of these tests holds the module as the programs' does.
    fs::create_directories(dir_ + "/Settings/English");
    fs::copy_file(QUARROW_SOURCE_DIR "/quarrow/shell/shipped/Settings/main.ini", dir_ + "/Settings/main.ini");
    fs::copy_file(QUARROW_SOURCE_DIR "/quarrow/shell/shipped/Settings/English/language.ini",
                  dir_ + "/Settings/English/language.ini");
    fs::create_symlink(QUARROW_BIN_DIR "/libquarrow-web.so", dir_ + "/libquarrow-web.so");
    SetProgramFolder(dir_);
    ChooseLanguage();
  }

  // The run with short timings: every page's addresses (HTML, text, a
  // script's output) in page order. Each bad page costs itself only: the
  // page never answered, the one cut off after part of its body and the one
  // whose script never returns are given up by the watchdog and counted as
  // failed, nothing else is; the page that sends itself to mailto: while
  // loading keeps the addresses it holds; the document without a body gives
  // nothing. The server sees the requests in queue order, each more than the
  // spacing after the one before.
  void runOverTheLocalServer() {
    LocalHttpServer server(Page);
    QVERIFY(server.Port() > 0);
    std::string error;
    const WebModuleApi *api = LoadWebModule(error);
    QVERIFY2(api, error.c_str());

    AddressLists lists;
    Recorder rec;
    WebExtraction run(lists, rec, "example.org", WebTiming{150, 1500});
    std::unique_ptr<WebBrowserHost> host(api->CreateHost(&run));
    run.SetBrowser(host.get());
    const std::vector<std::string> hosts = {"plain.test", "slow.test",   "nobody.test", "cut.test",
                                            "spin.test",  "mailto.test", "after.test"};
    SearchConfig config{{{"Google", true}}, {}};
    for (const std::string &h : hosts) config.Hosts.push_back({h, true});
    run.Start(UrlQueue(config, {server.Base(), "", ""}, 0));
    QVERIFY(WaitFor([&] { return rec.usedUp; }, 60000));
    QVERIFY(run.Running());  // a used-up queue leaves the run running
    run.Stop();
    run.SetBrowser(nullptr);
    host.reset();

    // A cell's address comes from the HTML, before the script's.
    QCOMPARE(lists.SourceRows(),
             (std::vector<std::string>{"attr@plain.test", "text@plain.test", "cell@plain.test", "script@plain.test",
                                       "before@mailto.test", "attr@after.test", "text@after.test", "cell@after.test",
                                       "script@after.test"}));
    const std::string search = server.Base() + "/search?q=%40";
    QCOMPARE(rec.failed, (std::vector<std::string>{search + "slow.test&start=0 timed out",
                                                   search + "cut.test&start=0 timed out",
                                                   search + "spin.test&start=0 timed out"}));
    QCOMPARE(run.PagesFailed(), 3u);
    // plain, nobody (no body), mailto, after
    std::vector<bool> bodies;
    for (const auto &[location, body] : rec.scanned) bodies.push_back(body);
    QCOMPARE(bodies, (std::vector<bool>{true, false, true, true}));
    QVERIFY(rec.scanned[1].first.find("nobody.test") != std::string::npos);
    QCOMPARE(run.PagesOpened(), 4u);
    std::vector<std::string> targets;
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto &r : server.Requests())
      if (r.target.rfind("/search?", 0) == 0) {
        targets.push_back(r.target);
        times.push_back(r.at);
      }
    std::vector<std::string> expected;
    for (const std::string &h : hosts) expected.push_back("/search?q=%40" + h + "&start=0");
    QCOMPARE(targets, expected);
    for (size_t i = 1; i < times.size(); ++i)
      QVERIFY2(times[i] - times[i - 1] > std::chrono::milliseconds(150), targets[i].c_str());
  }

  // A page whose script never returns keeps its renderer busy; Stop ends
  // that: no helper of the engine spends CPU time after it.
  void stopEndsASpinningRenderer() {
    LocalHttpServer server(Page);
    std::string error;
    const WebModuleApi *api = LoadWebModule(error);
    QVERIFY2(api, error.c_str());
    AddressLists lists;
    Recorder rec;
    WebExtraction run(lists, rec, "", WebTiming{150, 60000});
    std::unique_ptr<WebBrowserHost> host(api->CreateHost(&run));
    run.SetBrowser(host.get());
    run.Start(UrlQueue({{{"Google", true}}, {{"spin.test", true}}}, {server.Base(), "", ""}, 0));
    // Spinning: at least a fifth of a core over half a second.
    const long long perHalfSecond = sysconf(_SC_CLK_TCK) / 2;
    QVERIFY(WaitFor([&] { return EngineHelperTicksOver(500) > perHalfSecond / 5; }, 15000));
    run.Stop();
    QVERIFY(WaitFor([&] { return EngineHelperTicksOver(500) < perHalfSecond / 20; }, 5000));
    QVERIFY(rec.failed.empty());  // a stop is no failure
    run.SetBrowser(nullptr);
  }

  // The window as the program runs it: the engine loaded at the first start,
  // the program's spacing of more than 3 seconds, the panel while it runs.
  void windowWithTheEngine() {
    LocalHttpServer server(Page);
    WriteSetting("SearchEngine1BaseAddress", server.Base());
    WriteSetting("SearchEngine3BaseAddress", server.Base() + "/yahoo");
    WriteSetting("CheckForUpdate", "False");
    TExtractAddressesForm form;
    TSearchEnginesForm dialog;
    form.SetSearchEnginesForm(&dialog);
    QStringList messages;
    form.ShowMessage = [&](QWidget *, const QString &text) { messages << text; };
    form.SearchConfig() = {{{"Google", true}, {"Yandex", false}, {"Yahoo", true}},
                           {{"plain.test", true}, {"off.test", false}}};
    form.resize(900, 560);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    form.WebAction->trigger();
    QVERIFY2(form.WebRunning(), qPrintable(messages.join('\n')));
    QVERIFY(WebModuleLoaded());
    QCOMPARE(form.WebRun()->Timing().spacingMs, 3000u);
    QVERIFY(WaitFor([&] { return form.Label11->text() == "1" && form.Label13->text() == "4"; }, 15000));
    const char *shot = std::getenv("WEB_SCREENSHOT");
    if (shot) {
      QTest::qWait(200);  // the lists' batch
      form.grab().save(QString::fromLocal8Bit(shot));
    }
    QVERIFY(WaitFor([&] { return form.Label11->text() == "2"; }, 15000));
    const auto requests = server.Requests();
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto &r : requests)
      if (r.target.find("plain.test") != std::string::npos) times.push_back(r.at);
    QCOMPARE(times.size(), size_t(2));
    QVERIFY(times[1] - times[0] > std::chrono::milliseconds(3000));  // as the server sees them
    QVERIFY(WaitFor([&] { return form.Label9->text() == "find email addresses complete, open next page"; }, 5000));
    form.SyncViews();
    // The second page had the same addresses.
    QCOMPARE(form.Lists().SourceRows(),
             (std::vector<std::string>{"attr@plain.test", "text@plain.test", "cell@plain.test", "script@plain.test"}));
    QVERIFY(form.WebPanel->isVisible());
    form.WebAction->trigger();
    QVERIFY(!form.WebRunning());
    QVERIFY(!form.WebPanel->isVisible());
    if (shot) {
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      dialog.grab().save(QString::fromLocal8Bit(shot).chopped(4) + "-dialog.png");
      dialog.reject();
    }
    QVERIFY(messages.isEmpty());
  }
};

QTEST_MAIN(WebBrowserTest)
#include "web_browser_test.moc"
