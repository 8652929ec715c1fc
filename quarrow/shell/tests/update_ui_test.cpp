// The update check of the main window against a server of the test's own on
// 127.0.0.1 (main.ini's UpdateHost points at it), offscreen.
#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "Forms.h"
#include "LinkLabel.h"
#include "Localization.h"
#include "QuarrowApplication.h"
#include "Startup.h"
#include "TMainForm.h"
#include "TSettingsForm.h"
#include "UpdateChecker.h"
#include "catalog.h"
#include "keyvalue.h"
#include "startup.h"
#include "text.h"

using namespace quarrow;
using namespace quarrow::ui;
using Ending = UpdateChecker::Ending;
// A check that did not end within ten seconds.
constexpr Ending kNoEnd = static_cast<Ending>(-1);

namespace {
// A small HTTP/1.1 server: each request target gets its canned answer (404
// when it has none), and the connection is closed after it. An answer may
// wait until Release(), or never come at all.
class LocalServer : public QObject {
 public:
  // With Now the answer is sent at once, Held waits for Release, and Never leaves the request
  // unanswered so the client can only time out.
  struct Answer {
    QByteArray status = "200 OK";
    QByteArray headers;  // extra header lines, each ending with CR LF
    QByteArray body;
    enum When { Now, Held, Never } when = Now;
  };
  // Keyed by the exact request target, query string included; a target with no entry gets a 404
  // with the body "not here".
  QMap<QByteArray, Answer> answers;
  QList<QByteArray> targets;  // request targets, in order
  QList<QByteArray> heads;    // whole request heads, in order

  // Listens on a port the system picks. Each accepted socket's incoming data goes to Read, and the
  // socket is deleted once it disconnects.
  LocalServer() {
    QVERIFY(server_.listen(QHostAddress::LocalHost));
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *s = server_.nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, this, [this, s] { Read(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  QString Host() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
  quint16 Port() const { return server_.serverPort(); }
  // Held sockets whose client already went away read as null through QPointer and are skipped.
  void Release() {
    for (auto &[socket, answer] : held_)
      if (socket) Send(socket, answer);
    held_.clear();
  }

 private:
  // Bytes collect per socket until the blank line that ends the request head, and only the head is
  // parsed. The target is the second word of the request line, so "GET /Quarrow/update.txt
  // HTTP/1.1" gives "/Quarrow/update.txt".
  void Read(QTcpSocket *s) {
    QByteArray &buffer = buffers_[s];
    buffer += s->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QByteArray head = buffer.left(end);
    // Clearing the buffer makes any later request on this socket start from empty.
    buffer.clear();
    const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray target = words.value(1);
    targets << target;
    heads << head;
    Answer answer = answers.value(target, Answer{"404 Not Found", {}, "not here", Answer::Now});
    if (answer.when == Answer::Never) return;
    if (answer.when == Answer::Held) {
      held_.append({QPointer<QTcpSocket>(s), answer});
      return;
    }
    Send(s, answer);
  }
  // Content-Length comes from the body size, and "Connection: close" plus the disconnect mean each
  // connection carries one exchange.
  static void Send(QTcpSocket *s, const Answer &a) {
    s->write("HTTP/1.1 " + a.status + "\r\nContent-Length: " + QByteArray::number(a.body.size()) +
             "\r\nContent-Type: text/plain\r\nConnection: close\r\n" + a.headers + "\r\n" + a.body);
    s->disconnectFromHost();
  }
  QTcpServer server_;
  QHash<QTcpSocket *, QByteArray> buffers_;
  QList<std::pair<QPointer<QTcpSocket>, Answer>> held_;
};

// Records each prompt as "ask caption: text" or "message caption: text". AskToUpdate always
// answers yes, so a newer version goes on to open the download address.
struct RecordingPrompts : UpdatePrompts {
  QStringList seen;
  bool AskToUpdate(const std::string &text, const std::string &caption) override {
    seen << "ask " + Q(caption) + ": " + Q(text);
    return true;
  }
  void ShowMessage(const std::string &text, const std::string &caption) override {
    seen << "message " + Q(caption) + ": " + Q(text);
  }
  bool OpenDownload(const std::string &) override { return false; }  // never asked: the window opens
};

// The address the checker requests under UpdateHost; tests forward it to kFileTarget or answer it
// directly.
const QByteArray kCheckTarget = "/connect/link.aspx?app=Quarrow&ver=1&minorver=0&action=checkUpdate";
const QByteArray kFileTarget = "/Quarrow/update.txt";
const QString kAsk = QStringLiteral("ask Morvale ready for Update: A new version of Quarrow is ready. Download it now?");
const QString kNoUpdate = QStringLiteral("message Quarrow 2.7 [based on Tessary]: This is the newest version of Quarrow.");

// Only the update check keeps its hooks: no window of another area opens.
struct UpdateStartupUi : StartupUi {
  std::function<void()> created;
  // Failures and warnings go to the log instead of a dialog, so no modal box stops the test.
  void ShowFailure(const QString &text, const QString &) override { qWarning("start-up failed: %s", qPrintable(text)); }
  void ShowWarning(const QString &text) override { qWarning("start-up warning: %s", qPrintable(text)); }
  // All hooks are replaced by a fresh set carrying only GetUpdate and UpdateNow. The main window's
  // links and the settings actions are refreshed after that change, and then the test's created
  // callback runs.
  void FormsCreated() override {
    FormHooks keep;
    keep.GetUpdate = Hooks().GetUpdate;
    keep.UpdateNow = Hooks().UpdateNow;
    Hooks() = keep;
    AppForms().MainForm->UpdateLinks();
    AppForms().SettingsForm->UpdateActions();
    if (created) created();
  }
};
}  // namespace

// init gives each test function a fresh temporary folder, server and prompts, and cleanup tears
// the forms down before the server and folder go.
class UpdateUiTest : public QObject {
  Q_OBJECT
  QTemporaryDir *tmp = nullptr;
  QString dir;
  LocalServer *server = nullptr;
  RecordingPrompts prompts;
  QList<QUrl> opened;
  UpdateStartupUi ui;

  std::string Ini() const { return S(dir) + "/Settings/main.ini"; }
  // The parent folder is made first, because WriteFileAtomic throws for a missing folder.
  void Write(const std::string &path, const std::string &bytes) {
    ForceDirectories(path.substr(0, path.rfind('/')));
    WriteFileAtomic(path, bytes);
  }
  // Two language lines with SelectedLanguage 0, then UpdateCode, CheckForUpdate as True or False,
  // and UpdateHost.
  void WriteIni(int updateCode, bool checkAtStart, const QString &host) {
    Write(Ini(), "SelectedLanguage\t0\r\nLanguage\tEnglish\r\nLanguage\tRussian\r\nUpdateCode\t" +
                     std::to_string(updateCode) + "\r\nCheckForUpdate\t" + (checkAtStart ? "True" : "False") +
                     "\r\nUpdateHost\t" + S(host) + "\r\n");
  }
  // The answer keeps the default Now timing.
  void Serve(const QByteArray &target, const QByteArray &body) { server->answers[target] = {"200 OK", {}, body}; }
  void Forward(const QByteArray &from, const QByteArray &location) {
    server->answers[from] = {"302 Found", "Location: " + location + "\r\n", "moved"};
  }
  // Absolute address of setup.exe on the test server, used as the second line of an update body.
  QByteArray Setup() const { return server->Host().toUtf8() + "/setup.exe"; }
  QUrl SetupUrl() const { return QUrl(QString::fromUtf8(Setup())); }
  UpdateChecker *Checker() { return AppForms().MainForm->Browser; }
  // Requests leave once the main window has shown.
  void ShowMain() {
    AppForms().MainForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(AppForms().MainForm));
  }
  // Runs one check (or "Update now") and waits for its end.
  Ending RunCheck(bool updateNow = false) {
    ShowMain();
    // The spy exists before the trigger, so an end signalled during trigger() is still caught and
    // no wait is needed. Without an end within 10 s the result is kNoEnd.
    QSignalSpy ended(Checker(), &UpdateChecker::CheckEnded);
    if (updateNow) AppForms().SettingsForm->UpdateNowAction->trigger();
    else AppForms().MainForm->GetUpdateAction->trigger();
    if (ended.isEmpty() && !ended.wait(10000)) return kNoEnd;
    // The Ending is the first argument of the first CheckEnded signal.
    return ended.first().first().value<Ending>();
  }
  bool Start() { return Startup(dir, {}, ui); }

 private slots:
  void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

  void init() {
    tmp = new QTemporaryDir;
    dir = tmp->path();
    // The server must exist before WriteIni, since UpdateHost needs its port.
    server = new LocalServer;
    prompts = {};
    opened.clear();
    // Opened addresses are recorded instead of reaching a browser.
    SetExternalOpener([this](const QUrl &u) { opened << u; });
    ui.created = [this] {
      Checker()->SetPrompts(&prompts);
      Checker()->SetTimeout(5000);
    };
    WriteIni(4, false, server->Host());
    // The shipped English language.ini supplies the captions and texts that kAsk and kNoUpdate
    // expect.
    Write(S(dir) + "/Settings/English/language.ini",
          ReadFileBytes(QUARROW_SOURCE_DIR "/quarrow/shell/shipped/Settings/English/language.ini"));
  }
  void cleanup() {
    DestroyForms();
    ResetMailboxCatalog();
    // The language table is cleared so the next test's start-up reads it afresh.
    LanguageTable().fill("");
    delete server;
    delete tmp;
  }

  // The server publishes code 5: UpdateCode 4 is older and gets asked, while 5 is the same and
  // gets nothing.
  void publishedCodeAgainstUpdateCode_data() {
    QTest::addColumn<int>("updateCode");
    QTest::addColumn<bool>("asked");
    QTest::newRow("4: newer") << 4 << true;
    QTest::newRow("5: the same") << 5 << false;
  }
  void publishedCodeAgainstUpdateCode() {
    QFETCH(int, updateCode);
    QFETCH(bool, asked);
    WriteIni(updateCode, false, server->Host());
    // An update body is the published code on its first line and the download address on its
    // second.
    Serve(kCheckTarget, "5\r\n" + Setup());
    QVERIFY(Start());
    QVERIFY(AppForms().MainForm->GetUpdateAction->isEnabled());
    QCOMPARE(RunCheck(), Ending::Handled);
    QCOMPARE(prompts.seen, asked ? QStringList{kAsk} : QStringList{});
    QCOMPARE(opened, asked ? QList<QUrl>{SetupUrl()} : QList<QUrl>{});
    // One request, past any cache.
    QCOMPARE(server->targets, QList<QByteArray>{kCheckTarget});
    // Lower-casing the head and matching from CR LF finds a whole Cache-Control header line
    // whatever its case.
    QVERIFY2(server->heads.first().toLower().contains("\r\ncache-control: no-cache"), server->heads.first());
  }

  void forwardToTheFileIsFollowedOnce_data() {
    QTest::addColumn<bool>("absolute");
    QTest::newRow("relative Location") << false;
    QTest::newRow("absolute Location") << true;
  }
  // Whether Location is relative or absolute, the forward to the file is followed once, giving two
  // requests, and the download address is the file's second line.
  void forwardToTheFileIsFollowedOnce() {
    QFETCH(bool, absolute);
    Forward(kCheckTarget, absolute ? server->Host().toUtf8() + kFileTarget : kFileTarget);
    Serve(kFileTarget, "5\r\n" + Setup());
    QVERIFY(Start());
    QCOMPARE(RunCheck(), Ending::Handled);
    QCOMPARE(prompts.seen, QStringList{kAsk});
    QCOMPARE(opened.size(), 1);
    QCOMPARE(server->targets, (QList<QByteArray>{kCheckTarget, kFileTarget}));
    QCOMPARE(Q(Checker()->Check().DownloadAddress()), QString::fromUtf8(Setup()));
  }

  // A check that is started again while it loads drops the first load.
  void aNewCheckDropsTheLoadInFlight() {
    // Held keeps the first load open while the second trigger starts another.
    server->answers[kCheckTarget] = {"200 OK", {}, "5\r\n" + Setup(), LocalServer::Answer::Held};
    QVERIFY(Start());
    ShowMain();
    QSignalSpy ended(Checker(), &UpdateChecker::CheckEnded);
    AppForms().MainForm->GetUpdateAction->trigger();
    // QTRY_COMPARE waits until the server has seen the first request before the check is started
    // again.
    QTRY_COMPARE(server->targets.size(), 1);
    AppForms().MainForm->GetUpdateAction->trigger();
    QTRY_COMPARE(server->targets.size(), 2);
    // Release answers both requests, and a dropped load would show as a second CheckEnded within
    // the 100 ms wait.
    server->Release();
    QVERIFY(ended.wait(5000));
    QTest::qWait(100);  // the dropped one never ends
    QCOMPARE(ended.size(), 1);
    QCOMPARE(prompts.seen, QStringList{kAsk});
  }

  // Forwards to another path, to https, or to a local file are refused. "file onwards" lets the
  // check reach the file and then refuses the file's own forward; loaded lists the requests the
  // server actually saw.
  void forwardsElsewhereAreRefused_data() {
    QTest::addColumn<QByteArray>("fromCheck");  // where the check address forwards
    QTest::addColumn<QByteArray>("fromFile");   // where the file address forwards ("" serves the file)
    QTest::addColumn<QList<QByteArray>>("loaded");
    const QByteArray elsewhere = "/elsewhere.txt";
    QTest::newRow("check to a third address") << elsewhere << QByteArray() << QList<QByteArray>{kCheckTarget};
    QTest::newRow("check to the file over https") << QByteArray("https://127.0.0.1:1/Quarrow/update.txt")
                                                  << QByteArray() << QList<QByteArray>{kCheckTarget};
    QTest::newRow("check to a local file") << QByteArray("file:///etc/hostname") << QByteArray()
                                           << QList<QByteArray>{kCheckTarget};
    QTest::newRow("file onwards") << kFileTarget << elsewhere << QList<QByteArray>{kCheckTarget, kFileTarget};
  }
  void forwardsElsewhereAreRefused() {
    QFETCH(QByteArray, fromCheck);
    QFETCH(QByteArray, fromFile);
    QFETCH(QList<QByteArray>, loaded);
    Forward(kCheckTarget, fromCheck);
    if (fromFile.isEmpty()) Serve(kFileTarget, "5\r\n" + Setup());
    else Forward(kFileTarget, fromFile);
    // A good update file at the wrong place means a followed forward would show up as a prompt.
    Serve("/elsewhere.txt", "5\r\n" + Setup());  // a good update file, at the wrong place
    QVERIFY(Start());
    QCOMPARE(RunCheck(true), Ending::ForwardRefused);
    QCOMPARE(server->targets, loaded);
    QCOMPARE(prompts.seen, QStringList{});
    QVERIFY(opened.isEmpty());
  }

  // Code 9 is newer than 4, so the user is asked; then a message quotes the address, and nothing
  // is opened.
  void onlyWebDownloadAddressesAreOpened_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("file") << QByteArray("file:///etc/passwd");
    QTest::newRow("javascript") << QByteArray("javascript:alert(1)");
    QTest::newRow("relative") << QByteArray("/Quarrow/setup.exe");
    QTest::newRow("not parsable") << QByteArray("http://[zz]/setup.exe");
  }
  void onlyWebDownloadAddressesAreOpened() {
    QFETCH(QByteArray, address);
    Serve(kCheckTarget, "9\r\n" + address);
    QVERIFY(Start());
    QCOMPARE(RunCheck(), Ending::Handled);
    QCOMPARE(prompts.seen,
             (QStringList{kAsk, "message Quarrow 2.7 [based on Tessary]: The download address of the update is not a "
                                "web (http or https) address and was not opened:\r\n" + Q(address.toStdString())}));
    QVERIFY(opened.isEmpty());
  }

  // With code 4 equal to UpdateCode, "Update now" reports the newest version once. The later
  // automatic check sends a request but shows nothing.
  void updateNowReportsOnceThenChecksStaySilent() {
    Serve(kCheckTarget, "4\r\n" + Setup());
    QVERIFY(Start());
    QVERIFY(AppForms().SettingsForm->UpdateNowAction->isEnabled());
    QCOMPARE(RunCheck(true), Ending::Handled);
    QCOMPARE(prompts.seen, QStringList{kNoUpdate});
    QCOMPARE(RunCheck(), Ending::Handled);  // a later automatic check
    QCOMPARE(prompts.seen, QStringList{kNoUpdate});
    QCOMPARE(server->targets.size(), 2);
  }

  void failuresShowNothing_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("when");
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<QString>("host");  // "" the test's server
    QTest::addColumn<Ending>("ending");
    QTest::newRow("missing file") << QByteArray("404 Not Found") << int(LocalServer::Answer::Now) << 0 << ""
                                  << Ending::Failed;
    QTest::newRow("error page") << QByteArray("500 Internal Server Error") << int(LocalServer::Answer::Now) << 0 << ""
                                << Ending::Failed;
    QTest::newRow("forward without address") << QByteArray("302 Found") << int(LocalServer::Answer::Now) << 0 << ""
                                             << Ending::Failed;
    QTest::newRow("never answers") << QByteArray("200 OK") << int(LocalServer::Answer::Never) << 0 << ""
                                   << Ending::TimedOut;
    QTest::newRow("not an update file's size") << QByteArray("200 OK") << int(LocalServer::Answer::Now) << 200000
                                               << "" << Ending::TooLarge;
    QTest::newRow("nobody listens") << QByteArray() << 0 << 0 << "http://127.0.0.1:%1" << Ending::Failed;
    QTest::newRow("not a web host") << QByteArray() << 0 << 0 << "file:///tmp" << Ending::NoHost;
  }
  void failuresShowNothing() {
    QFETCH(QByteArray, status);
    QFETCH(int, when);
    QFETCH(int, bodyBytes);
    QFETCH(QString, host);
    QFETCH(Ending, ending);
    server->answers[kCheckTarget] = {status, {}, "1\r\nhttp://h/" + QByteArray(bodyBytes, 'a'),
                                     LocalServer::Answer::When(when)};
    if (host.contains("%1")) {
      // Listening and then closing yields a port on which nothing listens.
      QTcpServer closed;  // a port that was just free
      QVERIFY(closed.listen(QHostAddress::LocalHost));
      host = host.arg(closed.serverPort());
      closed.close();
    }
    if (!host.isEmpty()) WriteIni(4, false, host);
    QVERIFY(Start());
    // Set after Start, so it overrides the 5000 ms from init. The 250 ms check shows TimedOut did
    // not come early while allowing slack for the timer.
    Checker()->SetTimeout(300);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(RunCheck(true), ending);
    if (ending == Ending::TimedOut) QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(prompts.seen, QStringList{});  // not even after "Update now"
    // After any failure the report request is still set and no load remains active.
    QVERIFY(Checker()->Check().ReportRequested());
    QVERIFY(!Checker()->Loading());
  }

  void startupCheckRunsWithoutWaiting_data() {
    QTest::addColumn<bool>("checkAtStart");
    QTest::newRow("CheckForUpdate on") << true;
    QTest::newRow("CheckForUpdate off") << false;
  }
  void startupCheckRunsWithoutWaiting() {
    QFETCH(bool, checkAtStart);
    WriteIni(4, checkAtStart, server->Host());
    server->answers[kCheckTarget] = {"200 OK", {}, "5\r\n" + Setup(), LocalServer::Answer::Held};
    std::unique_ptr<QSignalSpy> ended;
    // Only the prompts are set here, and the spy is made in the callback because the checker
    // exists only once the forms do.
    ui.created = [&] {
      Checker()->SetPrompts(&prompts);
      ended = std::make_unique<QSignalSpy>(Checker(), &UpdateChecker::CheckEnded);
    };
    // Start-up returns at once, and nothing leaves before the main window has painted.
    QVERIFY(Start());
    QVERIFY(prompts.seen.isEmpty());
    // With CheckForUpdate on, a check is already loading when Start returns, yet no request
    // reaches the server before the window shows.
    QCOMPARE(Checker()->Loading(), checkAtStart);
    QTest::qWait(100);
    QVERIFY(server->targets.isEmpty());
    ShowMain();
    if (checkAtStart) {
      QTRY_COMPARE(server->targets.size(), 1);
      server->Release();
      QVERIFY(ended->wait(5000));
      QCOMPARE(prompts.seen, QStringList{kAsk});
    } else {
      QTest::qWait(200);
      QVERIFY(server->targets.isEmpty());
      QVERIFY(ended->isEmpty());
    }
  }

  // The message boxes themselves: caption, text, Yes opens the browser.
  void questionAndMessageBoxes() {
    Serve(kCheckTarget, "5\r\n" + Setup() + "\r\n");
    // The real prompts stay in place, so actual message boxes appear.
    ui.created = [] {};
    QVERIFY(Start());
    // Answers each message box as it comes up with the next button of the list.
    QStringList boxes;
    QList<QMessageBox::StandardButton> buttons{QMessageBox::Yes, QMessageBox::Ok};
    QTimer driver;
    // Every 20 ms a visible modal box is answered with the next button: first Yes, then Ok. Ticks
    // with no box do nothing.
    connect(&driver, &QTimer::timeout, [&] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (!box || !box->isVisible() || buttons.isEmpty()) return;
      boxes << box->windowTitle() + ": " + box->text();
      box->button(buttons.takeFirst())->click();
    });
    driver.start(20);
    QCOMPARE(RunCheck(), Ending::Handled);
    // The update body ends with CR LF after the address, and the opened URL leaves that line end
    // out.
    QCOMPARE(opened, QList<QUrl>{SetupUrl()});  // the line break after the address is no part of it
    // Writing 5 and re-reading it makes "Update now" find no newer version, which brings up the
    // second box.
    WriteIni(5, false, server->Host());
    ReadUpdateCode();
    QCOMPARE(RunCheck(true), Ending::Handled);
    QCOMPARE(boxes, (QStringList{"Morvale ready for Update: A new version of Quarrow is ready. Download it now?",
                                 "Quarrow 2.7 [based on Tessary]: This is the newest version of Quarrow."}));
  }
};

int main(int argc, char **argv) {
  QuarrowApplication app(argc, argv);
  UpdateUiTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "update_ui_test.moc"
