// The web extraction with the real browser (libquarrow-web.so, Qt WebEngine)
// against a server of the test's own on 127.0.0.1: the run with short
// timings over a page with addresses in its HTML, its text and a script's
// output, a page that never finishes, a document without a body, and a page
// after them; then the window with the program's own spacing, its statistics
// panel and the engine loaded only now. WEB_SCREENSHOT=file.png keeps
// pictures of the window while it runs and of the search engines dialog.
#include <QAction>
#include <QEventLoop>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>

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
  if (asks("slow.test")) {
    r.hold = true;
  } else if (asks("nobody.test")) {
    r.contentType = "application/xml";
    r.body = "<?xml version=\"1.0\"?><r>xml@nobody.test</r>";
  } else {
    const std::string host = asks("plain.test") ? "plain.test" : asks("after.test") ? "after.test" : "other.test";
    r.body = "<html><head><title>results</title></head><body><h1>Results</h1><a href=\"mailto:attr@" + host +
             "\">mail</a><p>write to text@" + host +
             " today</p><script>var p=document.createElement('p');p.textContent='script'+'@'+'" + host +
             " ';document.body.appendChild(p);</script></body></html>";
  }
  return r;
}

class Recorder final : public WebReporter {
 public:
  bool usedUp = false;
  int scanned = 0;
  void RunState(bool) override {}
  void Status(WebStatus) override {}
  void Progress(int, int) override {}
  void Counts(uint32_t, uint32_t) override {}
  void PageScanned(const std::string &, bool) override { ++scanned; }
  void QueueUsedUp() override { usedUp = true; }
};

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
  // script's output) in page order; the page that never finishes is given up
  // by the watchdog; the document without a body gives nothing; the requests
  // come spaced, in queue order.
  void runOverTheLocalServer() {
    LocalHttpServer server(Page);
    QVERIFY(server.Port() > 0);
    std::string error;
    const WebModuleApi *api = LoadWebModule(error);
    QVERIFY2(api, error.c_str());

    AddressLists lists;
    Recorder rec;
    WebExtraction run(lists, rec, "example.org", WebTiming{150, 2500});
    std::unique_ptr<WebBrowserHost> host(api->CreateHost(&run));
    run.SetBrowser(host.get());
    const SearchConfig config{{{"Google", true}},
                              {{"plain.test", true}, {"slow.test", true}, {"nobody.test", true}, {"after.test", true}}};
    run.Start(UrlQueue(config, {server.Base(), "", ""}, 0));
    QVERIFY(WaitFor([&] { return rec.usedUp; }, 30000));
    QVERIFY(run.Running());  // a used-up queue leaves the run running
    run.Stop();
    run.SetBrowser(nullptr);
    host.reset();

    QCOMPARE(lists.SourceRows(), (std::vector<std::string>{"attr@plain.test", "text@plain.test", "script@plain.test",
                                                            "attr@after.test", "text@after.test", "script@after.test"}));
    QCOMPARE(run.PagesOpened(), 3u);
    std::vector<std::string> targets;
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto &r : server.Requests())
      if (r.target.rfind("/search?", 0) == 0) {
        targets.push_back(r.target);
        times.push_back(r.at);
      }
    QCOMPARE(targets, (std::vector<std::string>{
                          "/search?q=%40plain.test&start=0", "/search?q=%40slow.test&start=0",
                          "/search?q=%40nobody.test&start=0", "/search?q=%40after.test&start=0"}));
    // The server sees a request some time after the run asked for it, the
    // first one (the engine's start) later than the rest: the margins allow
    // for that.
    QVERIFY(times[3] - times[2] > std::chrono::milliseconds(100));
    // The watchdog, not the page, ended the wait for slow.test.
    QVERIFY(times[2] - times[1] > std::chrono::milliseconds(2000));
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
    QVERIFY(WaitFor([&] { return form.Label11->text() == "1" && form.Label13->text() == "3"; }, 15000));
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
    QVERIFY(times[1] - times[0] > std::chrono::milliseconds(1500));  // 3 s apart when asked for
    QVERIFY(WaitFor([&] { return form.Label9->text() == "find email addresses complete, open next page"; }, 5000));
    form.SyncViews();
    QCOMPARE(form.Lists().SourceRowCount(), size_t(3));  // the second page had the same addresses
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
