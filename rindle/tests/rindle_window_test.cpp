// Window tests of rindle: a real browser page served by a small HTTP server
// of the test on 127.0.0.1.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <functional>
#include <memory>

#include "TRindleMain.h"
#include "pagescripts.h"

namespace {

// This is the default ceiling for Until, so a hung load fails a check after half a minute instead
// of stopping the run.
constexpr int kWait = 30000;  // ms; a bound, not a target

// Serves fixed pages; "/old" redirects, "/slow" never answers.
class TestServer : public QObject {
 public:
  // One Request is recorded per parsed header block; tests check the Host and User-Agent values.
  struct Request {
    QByteArray path, host, userAgent;
  };

  bool Listen(quint16 port) {
    // Each accepted socket sends its data to Read, and it deletes itself once the peer
    // disconnects.
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *s = server_.nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, this, [this, s] { Read(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
    // The server listens on loopback only, on the port that main chose before the engine started.
    return server_.listen(QHostAddress::LocalHost, port);
  }
  quint16 Port() const { return server_.serverPort(); }
  QString Url(const char *path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(QLatin1String(path)); }
  void Route(const QByteArray &path, const QByteArray &body) { routes_[path] = body; }
  // Public so tests can clear it before an action and check what arrived afterwards.
  QList<Request> requests;

 private:
  // Bytes are gathered per socket until the blank line that ends the headers, and any request body
  // is ignored. Header lines are split on LF and trimmed, which removes their CR. The path is the
  // second word of the request line.
  void Read(QTcpSocket *s) {
    QByteArray &buf = buffers_[s];
    buf += s->readAll();
    const int end = buf.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> lines = buf.left(end).split('\n');
    // The buffer is dropped once the headers are complete, because each socket gets at most one
    // reply.
    buffers_.remove(s);
    Request r;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.path = first.value(1);
    for (const QByteArray &l : lines) {
      const int colon = l.indexOf(':');
      const QByteArray name = l.left(colon).trimmed().toLower();
      if (name == "host") r.host = l.mid(colon + 1).trimmed();
      if (name == "user-agent") r.userAgent = l.mid(colon + 1).trimmed();
    }
    requests << r;
    // No reply is sent and the socket stays open, so loadStarted fires but loadFinished comes only
    // after a stop.
    if (r.path == "/slow") return;  // keeps the browser waiting
    QByteArray head;
    QByteArray body;
    if (r.path == "/old") {
      // The Location is relative, and the empty body gets "Content-Length: 0" below.
      head = "HTTP/1.1 302 Found\r\nLocation: /views.html\r\n";
    } else if (routes_.contains(r.path)) {
      body = routes_.value(r.path);
      head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: max-age=600\r\n";
    } else {
      body = "<html><body>not here</body></html>";
      head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n";
    }
    // Content-Length marks where the body ends, and the server closes the connection after each
    // reply.
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    // head and body are written in one call, and disconnectFromHost closes only after pending data
    // has been written.
    s->write(head + body);
    s->disconnectFromHost();
  }

  QTcpServer server_;
  QHash<QByteArray, QByteArray> routes_;
  QHash<QTcpSocket *, QByteArray> buffers_;
};

// Two script blocks (one in upper case), one spanning lines, a script that
// changes the document, and a "<script" that is never closed.
const QByteArray kViewsPage = R"(<html><head><title>Views</title>
<script>var first = 1;</script>
</head><body>
<p class='lead' id="p1" style="color: green">Text before <a id="a1" href="/elsewhere.html">a link</a> and after.</p>
<SCRIPT type="text/javascript">document.body.appendChild(document.createElement('div')).textContent = 'added by script';</SCRIPT>
<p>between</p>
<script>
var multi = 2;
var line = 3;
</script>
<p>after</p>
<!-- left open: <script src=x -->
</body></html>
)";

// The text "second page" is checked in the text view after trimming.
const QByteArray kSecondPage = "<html><head><title>Second</title></head><body><p>second page</p></body></html>";

const QByteArray kHomePage = "<html><head><title>Home</title></head><body><p>rindletest home</p></body></html>";

// window.external is there, with nothing but CurrentHTML, before the page's
// own first script runs; the call it makes at once is delivered.
const QByteArray kEarlyPage = R"(<html><head><script>
document.title = typeof window.external.CurrentHTML + ':' + Object.keys(window.external).join(',');
window.external.CurrentHTML('early\r\nsecond line');
</script></head><body><p>early</p></body></html>)";

QByteArray LongTextPage() {
  QByteArray body = "<html><head><title>Long</title></head><body><pre>";
  for (int i = 1; i <= 150; ++i) {
    body += "Line " + QByteArray::number(i) + ":";
    for (int w = 0; w < 30; ++w) body += " word" + QByteArray::number(w);
    body += "\n";
  }
  return body + "</pre></body></html>";
}

// A free port, known before the browser engine starts.
quint16 FreePort() {
  // Binding to port 0 on loopback lets the kernel choose a free port, and getsockname reads that
  // port back before the socket is closed.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Set in main before QApplication exists, and read later by initTestCase when the server starts
// listening.
quint16 g_port = 0;

// Runs the event loop until pred holds or ms have passed. QTest's own waits
// sleep between rounds of events, which holds up the browser engine's many
// small tasks: a page that loads in 0.3 s then takes seconds.
bool Until(const std::function<bool()> &pred, int ms = kWait) {
  // The condition is checked first, then every 5 ms inside a local event loop. The single-shot
  // timer ends the loop after ms. The final pred() call means a success that lands at the deadline
  // still counts.
  if (pred()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (pred()) loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  poll.start();
  loop.exec();
  return pred();
}

// Unlike a sleep, this keeps processing events while it waits.
void Pause(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// ApplicationWorld shares the page's DOM but not its script variables, so tests pass MainWorld to
// see page globals such as doRNXReport. The result arrives in a callback; if none comes before
// kWait runs out, an invalid QVariant is returned and a warning is logged.
QVariant Js(TRindleMain &w, const QString &script, quint32 world = QWebEngineScript::ApplicationWorld) {
  QVariant result;
  bool done = false;
  w.WebBrowser1->page()->runJavaScript(script, world, [&](const QVariant &v) {
    result = v;
    done = true;
  });
  if (!Until([&] { return done; })) qWarning("script did not answer: %s", qPrintable(script));
  return result;
}

QByteArray ReadFile(const QString &path) {
  QFile f(path);
  // A file that cannot be opened gives empty bytes, so comparisons fail instead of throwing.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Qt Test runs the private slots in order, starting with initTestCase. server_ and cache_ last for
// the whole run, while each test makes its own window.
class RindleWindowTest : public QObject {
  Q_OBJECT

 private:
  TestServer server_;
  QTemporaryDir cache_;

  // A shown window that has loaded its start page.
  std::unique_ptr<TRindleMain> NewWindow() {
    // The spy is attached before show, so the first ViewShown is not missed.
    auto w = std::make_unique<TRindleMain>();
    QSignalSpy shown(w.get(), &TRindleMain::ViewShown);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) qWarning("window not exposed");
    if (!Until([&] { return shown.count() > 0; })) qWarning("start page not shown");
    return w;
  }

  // Types an address, releases Enter, and waits until the view is refilled.
  static bool Go(TRindleMain &w, const QString &typed, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // The spy comes before the key release, so a quick refill still counts. The key release, not
    // the press, is what starts navigation.
    QSignalSpy shown(&w, &TRindleMain::ViewShown);
    w.txtAddress->setText(typed);
    QTest::keyRelease(w.txtAddress, Qt::Key_Return, mods);
    return Until([&] { return shown.count() > 0; });
  }

  static bool SelectTab(TRindleMain &w, int tab) {
    QSignalSpy shown(&w, &TRindleMain::ViewShown);
    w.TabControl1->setCurrentIndex(tab);
    // Only a ViewShown whose first argument is the requested tab counts, since a refresh for
    // another tab may arrive first.
    return Until([&] { return shown.count() > 0 && shown.last().at(0).toInt() == tab; });
  }

 private slots:
  void initTestCase() {
    QVERIFY(cache_.isValid());
    // The cache folder, and with it RindleFiles, is placed inside the temporary directory; the
    // start-page test checks this path.
    qputenv("XDG_CACHE_HOME", cache_.path().toLocal8Bit());
    // The help follows the desktop's language here (no quarrow settings beside the test).
    for (const char *name : {"LC_ALL", "LC_MESSAGES"}) qunsetenv(name);
    qputenv("LANG", "C.UTF-8");
    QVERIFY(server_.Listen(g_port));
    server_.Route("/views.html", kViewsPage);
    server_.Route("/second.html", kSecondPage);
    server_.Route("/", kHomePage);
    server_.Route("/early.html", kEarlyPage);
    server_.Route("/long.html", LongTextPage());
  }

  void startsOnTheLocalStartPageWithItsTempFolder() {
    auto w = NewWindow();
    // With no address given, the window opens the local start page.
    QCOMPARE(w->WebBrowser1->url(), QUrl::fromLocalFile(TRindleMain::StartPagePath()));
    QCOMPARE(w->StartupError(), QString());
    QCOMPARE(w->TempFolder(), cache_.path() + "/RindleFiles");
    QVERIFY(QFileInfo(w->TempFolder()).isDir());
    QCOMPARE(w->StatusPanel->text(), QStringLiteral("Done"));
    QCOMPARE(w->TabControl1->currentIndex(), 0);
    QCOMPARE(w->WebBrowser1->title(), QStringLiteral("Rindle"));
    QVERIFY(w->memSource->toPlainText().contains("<title>Rindle</title>"));

    // Back on the first page changes nothing.
    const QString box = w->txtAddress->text();
    // With no history behind the start page, no load starts; Pause waits for nothing in particular
    // and then checks that nothing changed.
    w->ToolButtonBack->trigger();
    Pause(300);
    QCOMPARE(w->WebBrowser1->url(), QUrl::fromLocalFile(TRindleMain::StartPagePath()));
    QCOMPARE(w->txtAddress->text(), box);
    QCOMPARE(w->StatusPanel->text(), QStringLiteral("Done"));

    // F1, on its release, shows the help page.
    QSignalSpy loaded(w->WebBrowser1->page(), &QWebEnginePage::loadFinished);
    // Only a release is sent, and that is enough to open the help.
    QTest::keyRelease(w->memSource, Qt::Key_F1);
    QVERIFY(Until([&] { return loaded.count() > 0; }));
    QCOMPARE(w->WebBrowser1->url(), QUrl::fromLocalFile(TRindleMain::HelpPagePath()));
    QVERIFY(TRindleMain::HelpPagePath().endsWith("/help/English/rindle.html"));
    QCOMPARE(w->WebBrowser1->title(), QStringLiteral("Rindle Help"));
    // In Russian when the desktop speaks it.
    qputenv("LANG", "ru_RU.UTF-8");
    QVERIFY(TRindleMain::HelpPagePath().endsWith("/help/Russian/rindle.html"));
    QVERIFY(QFileInfo::exists(TRindleMain::HelpPagePath()));
    // LANG is reset so the tests after this one see English again.
    qputenv("LANG", "C.UTF-8");
  }

  void addressBoxShowsTheAddressReached() {
    auto w = NewWindow();
    QVERIFY(Go(*w, QStringLiteral("127.0.0.1:%1/old").arg(server_.Port())));
    // The box shows the address reached after the 302, not the one typed.
    QCOMPARE(w->txtAddress->text(), server_.Url("/views.html"));  // after the redirect
    QCOMPARE(w->StatusPanel->text(), QStringLiteral("Done"));

    // Ctrl+Enter on a bare word: the whole address in one step.
    server_.requests.clear();
    QSignalSpy shown(w.get(), &TRindleMain::ViewShown);
    w->txtAddress->setText(QStringLiteral("rindletest"));
    QTest::keyRelease(w->txtAddress, Qt::Key_Return, Qt::ControlModifier);
    // Checked straight after the release, with no wait, so the box is rewritten before loading
    // begins.
    QCOMPARE(w->txtAddress->text(), QStringLiteral("http://www.rindletest.com"));
    QVERIFY(Until([&] { return shown.count() > 0; }));
    // The engine adds the trailing "/" to the address it actually loads.
    QCOMPARE(w->txtAddress->text(), QStringLiteral("http://www.rindletest.com/"));
    QVERIFY(!server_.requests.isEmpty());
    // The Host header proves the request came through the name mapping and not a real lookup.
    QCOMPARE(server_.requests.first().host, QByteArray("www.rindletest.com"));
    QVERIFY2(server_.requests.first().userAgent.contains("Rindle/"), server_.requests.first().userAgent);
    QVERIFY(w->memSource->toPlainText().contains("rindletest home"));

    // Back returns to the page before.
    QSignalSpy back(w.get(), &TRindleMain::ViewShown);
    w->ToolButtonBack->trigger();
    QVERIFY(Until([&] { return back.count() > 0; }));
    QCOMPARE(w->txtAddress->text(), server_.Url("/views.html"));
  }

  void stopKeepsItsStatusAfterTheLoadEnds() {
    auto w = NewWindow();
    QSignalSpy started(w->WebBrowser1->page(), &QWebEnginePage::loadStarted);
    QSignalSpy finished(w->WebBrowser1->page(), &QWebEnginePage::loadFinished);
    w->txtAddress->setText(server_.Url("/slow"));
    w->ToolButtonGo->trigger();
    QVERIFY(Until([&] { return started.count() > 0; }));
    QCOMPARE(w->StatusPanel->text(), QStringLiteral("Loading..."));
    w->ToolButtonStop->trigger();
    // The status is set during the trigger itself, before any signal from the engine.
    QCOMPARE(w->StatusPanel->text(), QStringLiteral("Transfer Stopped"));
    QVERIFY(Until([&] { return finished.count() > 0; }));
    // The failed load's end must not overwrite "Transfer Stopped", even 200 ms later.
    Pause(200);
    QCOMPARE(w->StatusPanel->text(), QStringLiteral("Transfer Stopped"));

    w->ToolButtonRefresh->trigger();
    // Like Stop, Refresh sets its text at once.
    QCOMPARE(w->StatusPanel->text(), QStringLiteral("Refreshing..."));
  }

  void fourViewsOfOnePage() {
    auto w = NewWindow();
    QVERIFY(Go(*w, server_.Url("/views.html")));

    // 0: the page as it came from the server, saved by the browser.
    QCOMPARE(w->TabControl1->currentIndex(), 0);
    QString text = w->memSource->toPlainText();
    // Single quotes and the uppercase tag show that tab 0 holds the bytes as served, saved to
    // RindleTempFile.htm, and not the document the scripts changed.
    QVERIFY2(text.contains("<p class='lead' id=\"p1\""), qPrintable(text));
    QVERIFY(text.contains("<SCRIPT type=\"text/javascript\">"));
    QVERIFY(!text.contains("<div>added by script</div>"));
    QVERIFY(QFileInfo::exists(w->TempFolder() + "/RindleTempFile.htm"));
    // Each refill puts the cursor at the start.
    QCOMPARE(w->memSource->textCursor().position(), 0);

    // 1: the document as the browser holds it, scripts and their work included.
    QVERIFY(SelectTab(*w, 1));
    text = w->memSource->toPlainText();
    QVERIFY(text.startsWith("<html>"));
    // The serialised DOM quotes attributes with double quotes and contains the element added by
    // script.
    QVERIFY(text.contains("<p class=\"lead\" id=\"p1\""));
    QVERIFY(text.contains("<div>added by script</div>"));
    QVERIFY(text.contains("<script>var first = 1;</script>"));
    QVERIFY(text.contains("<SCRIPT type=\"text/javascript\">") || text.contains("<script type=\"text/javascript\">"));
    QVERIFY(text.contains("var multi = 2;\nvar line = 3;"));  // line breaks became lines of the box
    QCOMPARE(w->memSource->textCursor().position(), 0);

    // 2: the same without any script block; the rest stays.
    QVERIFY(SelectTab(*w, 2));
    text = w->memSource->toPlainText();
    QVERIFY2(!text.contains("var first") && !text.contains("var multi") && !text.contains("appendChild"), qPrintable(text));
    QVERIFY(!text.contains("<script>", Qt::CaseInsensitive) && !text.contains("<script type", Qt::CaseInsensitive));
    QVERIFY(text.contains("<p>between</p>"));
    QVERIFY(text.contains("<p>after</p>"));
    QVERIFY(text.contains("<div>added by script</div>"));
    // The "<script" inside the comment is not followed by any "/script>", so stripping leaves it
    // in place.
    QVERIFY(text.contains("<!-- left open: <script src=x -->"));

    // 3: the text.
    QVERIFY(SelectTab(*w, 3));
    text = w->memSource->toPlainText();
    QVERIFY2(text.contains("Text before a link and after."), qPrintable(text));
    QVERIFY(text.contains("added by script"));
    QVERIFY(!text.contains("<p"));
    QVERIFY(!text.contains("var multi"));

    // A new page rebuilds the view shown, and a tab selected again is read anew.
    QVERIFY(Go(*w, server_.Url("/second.html")));
    // A new page keeps the selected tab and rebuilds it.
    QCOMPARE(w->TabControl1->currentIndex(), 3);
    QCOMPARE(w->memSource->toPlainText().trimmed(), QStringLiteral("second page"));
    // The DOM is changed after the load, so only views read afresh can show "grown".
    Js(*w, "document.body.appendChild(document.createElement('p')).textContent = 'grown';");
    QVERIFY(SelectTab(*w, 1));
    QVERIFY(SelectTab(*w, 3));
    QVERIFY(w->memSource->toPlainText().contains("grown"));
    QVERIFY(SelectTab(*w, 0));
    QVERIFY(w->memSource->toPlainText().contains("<p>second page</p>"));
    // Tab 0 still comes from the saved server bytes, so the change made by script is absent there.
    QVERIFY(!w->memSource->toPlainText().contains("grown"));
  }

  void saveDialogIsPresetForTheTab() {
    auto w = NewWindow();
    struct Case {
      int tab;
      const char *file, *filter;
    } cases[] = {{3, "ExtractedText.txt", "Text Files (*.txt)"},
                 {0, "ExtractedSource.html", "HTML Files (*.html)"},
                 {2, "ExtractedHTMLNoScripts.html", "HTML Files (*.html)"}};
    for (const Case &c : cases) {
      QVERIFY(SelectTab(*w, c.tab));
      // The window hands over a new dialog, and unique_ptr deletes it at the end of each case.
      std::unique_ptr<QFileDialog> d(w->CreateSaveDialog());
      QCOMPARE(d->windowTitle(), QStringLiteral("Save Extracted Text to File"));
      QCOMPARE(d->nameFilters(),
               QStringList({"HTML Files (*.html)", "Text Files (*.txt)", "All Files (*)"}));
      QCOMPARE(d->selectedNameFilter(), QLatin1String(c.filter));
      QVERIFY(!d->selectedFiles().isEmpty());
      QCOMPARE(QFileInfo(d->selectedFiles().first()).fileName(), QLatin1String(c.file));
      QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
      // Confirmation before overwriting an existing file stays switched on.
      QVERIFY(!d->testOption(QFileDialog::DontConfirmOverwrite));
    }
  }

  void wordWrapDecidesTheLinesWritten() {
    auto w = NewWindow();
    w->resize(700, 760);
    QVERIFY(Go(*w, server_.Url("/long.html")));
    QVERIFY(SelectTab(*w, 3));
    // The text view may refill after the ViewShown already counted, so the test waits for the last
    // line to arrive.
    QVERIFY(Until([&] { return w->memSource->toPlainText().contains("Line 150:"); }));
    QVERIFY(w->WordWrap());

    QTemporaryDir out;
    const QString wrapped = out.filePath("wrapped.txt"), plain = out.filePath("plain.txt");
    // With wrap on, every visual line is written as its own line.
    QVERIFY(w->SaveLinesTo(wrapped).ok());
    QTest::mouseClick(w->cmdWordWrap, Qt::LeftButton);
    QVERIFY(!w->WordWrap());
    QVERIFY(w->SaveLinesTo(plain).ok());

    const QByteArray wrappedBytes = ReadFile(wrapped), plainBytes = ReadFile(plain);
    QVERIFY(plainBytes.endsWith("\r\n"));
    QCOMPARE(plainBytes.count("\r\n"), plainBytes.count('\n'));  // every line ends with CR LF
    const qsizetype plainLines = plainBytes.count("\r\n");
    // With wrap off, one line is written per text block.
    QCOMPARE(plainLines, qsizetype(w->memSource->document()->blockCount()));
    // Each of the 150 lines of 207 characters wraps at least once, so well over 100 extra lines
    // are expected.
    QVERIFY2(wrappedBytes.count("\r\n") > plainLines + 100,
             qPrintable(QStringLiteral("%1 wrapped, %2 plain").arg(wrappedBytes.count("\r\n")).arg(plainLines)));
    // Wrapping cuts lines, it loses nothing.
    QCOMPARE(QByteArray(wrappedBytes).replace("\r\n", "").replace(" ", ""),
             QByteArray(plainBytes).replace("\r\n", "").replace(" ", ""));

    // Preview writes the same lines to the temporary folder and opens them.
    QString opened;
    // Replacing OpenFile with a capture means no outside program is started.
    w->OpenFile = [&](const QString &path) { opened = path; };
    QTest::mouseClick(w->cmdPreview, Qt::LeftButton);
    QCOMPARE(opened, w->TempFolder() + "/ExtractedText.txt");
    // Wrap is now off, so the preview file matches the unwrapped save byte for byte.
    QCOMPARE(ReadFile(opened), plainBytes);

    // Print: one printed line per line, on as many pages as needed.
    auto pages = [&](const QString &pdf) {
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(pdf);
      w->PrintLines(&printer);
      // Each form requires a delimiter after "/Type /Page", so the "/Type /Pages" tree object is
      // not counted.
      return ReadFile(pdf).count("/Type /Page\n") + ReadFile(pdf).count("/Type /Page\r") +
             ReadFile(pdf).count("/Type /Page ") + ReadFile(pdf).count("/Type /Page/");
    };
    const qsizetype many = pages(out.filePath("many.pdf"));
    QVERIFY2(many >= 2, qPrintable(QString::number(many)));
    QVERIFY(Go(*w, server_.Url("/second.html")));
    // The short second page fits on one printed page.
    QCOMPARE(pages(out.filePath("one.pdf")), qsizetype(1));
  }

  void copyWithoutSelectionCopiesAll() {
    auto w = NewWindow();
    QVERIFY(Go(*w, server_.Url("/second.html")));
    QVERIFY(SelectTab(*w, 1));
    QApplication::clipboard()->clear();
    // With nothing selected, the click selects the whole text and copies it.
    QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), w->memSource->toPlainText());
    QCOMPARE(w->memSource->textCursor().selectedText().size(), w->memSource->toPlainText().size());

    // With a selection, only that.
    QTextCursor c = w->memSource->textCursor();
    c.setPosition(0);
    // The first six characters, "<html>", are selected.
    c.setPosition(6, QTextCursor::KeepAnchor);
    w->memSource->setTextCursor(c);
    QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("<html>"));
  }

  void externalIsThereBeforeThePageScriptsRun() {
    auto w = NewWindow();
    QSignalSpy picked(w.get(), &TRindleMain::PickedHTMLShown);
    QVERIFY(Go(*w, server_.Url("/early.html")));
    QVERIFY(Until([&] { return picked.count() > 0; }));
    // The call made during the page's first script arrives with its CR LF intact.
    QCOMPARE(picked.first().at(0).toString(), QStringLiteral("early\r\nsecond line"));
    // The title shows that CurrentHTML was a function and the only key of window.external when the
    // head script ran.
    QCOMPARE(w->WebBrowser1->title(), QStringLiteral("function:CurrentHTML"));

    // Called later, its text replaces the box, one line per line.
    Js(*w, "window.external.CurrentHTML('a\\r\\nb\\rc')", QWebEngineScript::MainWorld);
    Until([&] { return w->memSource->document()->blockCount() == 3; });
    QCOMPARE(w->memSource->document()->blockCount(), 3);
    QCOMPARE(w->memSource->toPlainText(), QStringLiteral("a\nb\nc"));
  }

  void pickerFollowsTheMouseUntilAClick() {
    auto w = NewWindow();
    QVERIFY(Go(*w, server_.Url("/views.html")));
    const QString paragraphHtml = Js(*w, "document.getElementById('p1').outerHTML").toString();
    const QString linkHtml = Js(*w, "document.getElementById('a1').outerHTML").toString();
    QVERIFY(paragraphHtml.startsWith("<p ") && linkHtml.startsWith("<a "));
    const QJsonArray rects = QJsonDocument::fromJson(
        Js(*w, "JSON.stringify(['p1','a1'].map(function (id) {"
               "  var r = document.getElementById(id).getBoundingClientRect();"
               "  return [r.left, r.top, r.width, r.height]; }))").toString().toUtf8()).array();
    QCOMPARE(rects.size(), 2);
    const QJsonArray p = rects[0].toArray(), a = rects[1].toArray();
    // A point on the paragraph's own text, left of the link, and the link's middle.
    const QPoint onParagraph(int(p[0].toDouble() + 4), int(p[1].toDouble() + p[3].toDouble() / 2));
    const QPoint onLink(int(a[0].toDouble() + a[2].toDouble() / 2), int(a[1].toDouble() + a[3].toDouble() / 2));
    QVERIFY(onParagraph.x() < a[0].toDouble());

    QWindow *window = w->windowHandle();
    // Converts view-local page points into window coordinates for QTest's window-level mouse
    // events.
    auto toWindow = [&](QPoint pagePoint) { return w->WebBrowser1->mapTo(w.get(), pagePoint); };
    auto borderOf = [&](const char *id) {
      // The computed top border's style, colour and width are compared as one string with the
      // expected outline.
      return Js(*w, QStringLiteral("(function (e) { var s = getComputedStyle(e);"
                                   "  return s.borderTopStyle + ' ' + s.borderTopColor + ' ' + s.borderTopWidth; })"
                                   "(document.getElementById('%1'))").arg(QLatin1String(id))).toString();
    };
    const QString outline = QStringLiteral("dotted rgb(204, 0, 0) 1px");

    QSignalSpy picked(w.get(), &TRindleMain::PickedHTMLShown);
    QSignalSpy ended(w.get(), &TRindleMain::PickEnded);
    QTest::mouseClick(w->cmdXXXX, Qt::LeftButton);
    // Starting a pick switches to tab 1 and shows the prompt before anything is hovered.
    QCOMPARE(w->TabControl1->currentIndex(), 1);
    QCOMPARE(w->memSource->toPlainText(), QString::fromLatin1(rindle::kPickPrompt));
    // Picking shows: the button stays pressed, the status line says what to do.
    QVERIFY(Until([&] { return w->Picking(); }));
    QVERIFY(w->cmdXXXX->isChecked());
    QVERIFY2(w->StatusHint->text().contains(QStringLiteral("click")), qPrintable(w->StatusHint->text()));
    // Waits up to 200 × 50 ms for doRNXReport to appear in the page's own world.
    for (int i = 0; i < 200 && Js(*w, "typeof doRNXReport", QWebEngineScript::MainWorld).toString() != "function"; ++i)
      Pause(50);
    QCOMPARE(Js(*w, "typeof doRNXReport", QWebEngineScript::MainWorld).toString(), QStringLiteral("function"));
    Pause(150);
    // After the short pause the prompt must still be there, so starting the pick sent no view
    // refresh.
    QCOMPARE(w->memSource->toPlainText(), QString::fromLatin1(rindle::kPickPrompt));  // no view refresh came in

    QTest::mouseMove(window, toWindow(onParagraph));
    Until([&] { return w->memSource->toPlainText() == paragraphHtml; });
    QCOMPARE(w->memSource->toPlainText(), paragraphHtml);
    QCOMPARE(borderOf("p1"), outline);

    QTest::mouseMove(window, toWindow(onLink));
    Until([&] { return w->memSource->toPlainText() == linkHtml; });
    QCOMPARE(w->memSource->toPlainText(), linkHtml);
    QCOMPARE(borderOf("a1"), outline);
    QVERIFY(borderOf("p1") != outline);
    // The page's own style is back on the paragraph.
    QCOMPARE(Js(*w, "document.getElementById('p1').getAttribute('style')").toString(), QStringLiteral("color: green"));
    // The link may have no style attribute at all, or one that carries the dotted outline.
    QVERIFY(!Js(*w, "document.getElementById('a1').hasAttribute('style')").toBool() ||
            Js(*w, "document.getElementById('a1').getAttribute('style')").toString().contains("dotted"));

    // Moving back reports the paragraph again; keeping still reports nothing.
    QTest::mouseMove(window, toWindow(onParagraph));
    Until([&] { return w->memSource->toPlainText() == paragraphHtml; });
    QCOMPARE(w->memSource->toPlainText(), paragraphHtml);
    const int reports = picked.count();
    Pause(500);
    QCOMPARE(picked.count(), reports);
    // Three reports were made, paragraph then link then paragraph, and keeping still added none.
    QCOMPARE(reports, 3);

    // A click on the link ends picking, and does not follow the link.
    QTest::mouseMove(window, toWindow(onLink));
    Until([&] { return w->memSource->toPlainText() == linkHtml; });
    QCOMPARE(w->memSource->toPlainText(), linkHtml);
    QSignalSpy navigated(w->WebBrowser1->page(), &QWebEnginePage::loadStarted);
    QTest::mouseClick(window, Qt::LeftButton, {}, toWindow(onLink));
    // Polls RNXActive in the page's world for up to 100 × 20 ms until the click has ended picking
    // there.
    for (int i = 0; i < 100 && Js(*w, "RNXActive", QWebEngineScript::MainWorld).toBool(); ++i) Pause(20);
    QCOMPARE(Js(*w, "RNXActive", QWebEngineScript::MainWorld).toBool(), false);

    const int afterClick = picked.count();
    QTest::mouseMove(window, toWindow(onParagraph));
    Pause(600);
    // After the click, moving the mouse makes no report, and the box keeps the link's HTML.
    QCOMPARE(picked.count(), afterClick);
    QCOMPARE(w->memSource->toPlainText(), linkHtml);
    QVERIFY(borderOf("a1") != outline);  // the outline goes with the pick
    QVERIFY(borderOf("p1") != outline);
    // The style attribute that the pick added to the link is removed, not just emptied.
    QVERIFY(!Js(*w, "document.getElementById('a1').hasAttribute('style')").toBool());
    // The window knows: the button is up, the status line says what happened.
    QVERIFY(Until([&] { return ended.count() > 0; }));
    // PickEnded carries true when the pick ended with a chosen element.
    QCOMPARE(ended.first().at(0).toBool(), true);
    QVERIFY(!w->Picking());
    QVERIFY(!w->cmdXXXX->isChecked());
    QVERIFY(w->StatusHint->text().contains(QStringLiteral("picked")));
    // The click on the link started no navigation.
    QCOMPARE(navigated.count(), 0);
    QCOMPARE(w->WebBrowser1->url().path(), QStringLiteral("/views.html"));

    // Selecting a tab rebuilds the view from the whole page.
    QVERIFY(SelectTab(*w, 3));
    QVERIFY(w->memSource->toPlainText().contains("Text before a link and after."));
  }

  // Escape, a second press of the button, or another page leave picking
  // without a pick; the outline goes too.
  void pickingIsLeftByEscapeOrASecondPress() {
    auto w = NewWindow();
    QVERIFY(Go(*w, server_.Url("/views.html")));
    const QJsonArray r = QJsonDocument::fromJson(
        Js(*w, "JSON.stringify((function (r) { return [r.left, r.top, r.width, r.height]; })"
               "(document.getElementById('p1').getBoundingClientRect()))").toString().toUtf8()).array();
    QCOMPARE(r.size(), 4);
    const QPoint onParagraph(int(r[0].toDouble() + 4), int(r[1].toDouble() + r[3].toDouble() / 2));
    const QString paragraphHtml = Js(*w, "document.getElementById('p1').outerHTML").toString();
    // Reads the computed style, so it sees the outline however it was applied.
    auto outlined = [&] {
      return Js(*w, "getComputedStyle(document.getElementById('p1')).borderTopStyle").toString() == "dotted";
    };
    // Round 0 leaves with Escape, round 1 with a second press of the button, and round 2 by
    // loading the page again.
    for (int way = 0; way < 3; ++way) {
      QSignalSpy ended(w.get(), &TRindleMain::PickEnded);
      // The pointer first goes to the view's corner, and each round ends on a point shifted by way
      // pixels, so every round makes a real move onto the paragraph.
      QTest::mouseMove(w->windowHandle(), w->WebBrowser1->mapTo(w.get(), QPoint(1, 1)));
      QTest::mouseClick(w->cmdXXXX, Qt::LeftButton);
      QVERIFY(Until([&] { return w->Picking(); }));
      Pause(150);
      QTest::mouseMove(w->windowHandle(), w->WebBrowser1->mapTo(w.get(), onParagraph + QPoint(way, 0)));
      QVERIFY(Until([&] { return w->memSource->toPlainText() == paragraphHtml; }));
      QVERIFY(outlined());
      if (way == 0) {
        // Key events go to the view's focus proxy when there is one, otherwise to the view itself.
        QWidget *page = w->WebBrowser1->focusProxy() ? w->WebBrowser1->focusProxy() : w->WebBrowser1;
        QTest::keyPress(page, Qt::Key_Escape);
        QTest::keyRelease(page, Qt::Key_Escape);
      } else if (way == 1) {
        QTest::mouseClick(w->cmdXXXX, Qt::LeftButton);
      } else {
        QVERIFY(Go(*w, server_.Url("/views.html")));
      }
      QVERIFY(Until([&] { return ended.count() > 0; }));
      // false means picking ended without a pick.
      QCOMPARE(ended.first().at(0).toBool(), false);
      QVERIFY(!w->Picking());
      QVERIFY(!w->cmdXXXX->isChecked());
      QVERIFY(w->StatusHint->text().isEmpty());
      QVERIFY(Until([&] { return !outlined(); }));
      // The check also covers a freshly loaded page, where RNXPicking may not be defined at all.
      QCOMPARE(Js(*w, "typeof RNXPicking !== 'undefined' && RNXPicking", QWebEngineScript::MainWorld).toBool(), false);
    }
  }

  // The window's title follows the page; a page that does not load says so.
  void titleAndFailedLoads() {
    auto w = NewWindow();
    // The start page's title is "Rindle", and WindowTitleFor turns that into the program's name
    // alone.
    QCOMPARE(w->windowTitle(), QStringLiteral("Rindle"));  // the start page's title is the program's
    QVERIFY(Go(*w, server_.Url("/second.html")));
    QVERIFY(Until([&] { return w->windowTitle() == QStringLiteral("Second - Rindle"); }));

    // Nothing listens on the port: the load fails.
    const quint16 closed = FreePort();
    QSignalSpy finished(w->WebBrowser1->page(), &QWebEnginePage::loadFinished);
    w->txtAddress->setText(QStringLiteral("http://127.0.0.1:%1/").arg(closed));
    w->ToolButtonGo->trigger();
    QVERIFY(Until([&] { return finished.count() > 0; }));
    // loadFinished(false) is what sets "Load failed".
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(w->StatusPanel->text(), QStringLiteral("Load failed"));
    // The next page that loads is "Done" again.
    QVERIFY(Go(*w, server_.Url("/views.html")));
    // The next successful load sets "Done" again, replacing the failure text.
    QCOMPARE(w->StatusPanel->text(), QStringLiteral("Done"));
  }

  // An address given on the command line is opened instead of the start page;
  // a file named there opens as that file.
  void commandLineAddressIsOpened() {
    for (const QString &address : {server_.Url("/second.html"), QFINDTESTDATA("rindle_window_test.cpp")}) {
      // The second constructor argument replaces the start page; each window lives on the stack
      // for one round.
      TRindleMain w(nullptr, address);
      QSignalSpy loaded(w.WebBrowser1->page(), &QWebEnginePage::loadFinished);
      w.show();
      QVERIFY(Until([&] { return loaded.count() > 0; }));
      // Addresses starting with "http" are used as URLs, and anything else opens as a local file.
      if (address.startsWith(QLatin1String("http")))
        QCOMPARE(w.WebBrowser1->url(), QUrl(address));
      else
        QCOMPARE(w.WebBrowser1->url(), QUrl::fromLocalFile(address));
    }
  }

  void pickOnAPageWithoutDocumentKeepsThePrompt() {
    auto w = NewWindow();
    QSignalSpy loaded(w->WebBrowser1->page(), &QWebEnginePage::loadFinished);
    // The C++ source file opens as plain text, so the page has no HTML document.
    w->WebBrowser1->setUrl(QUrl::fromLocalFile(QFINDTESTDATA("rindle_window_test.cpp")));
    QVERIFY(Until([&] { return loaded.count() > 0; }));
    QVERIFY(!Js(*w, "document.contentType").toString().contains("html"));
    w->StartPick();
    Pause(500);
    // Starting a pick on such a page leaves the prompt unchanged.
    QCOMPARE(w->memSource->toPlainText(), QString::fromLatin1(rindle::kPickPrompt));
  }

  void dialogTakingTheActivationIsRetitled() {
    auto w = NewWindow();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // Without a parent the dialog cannot take its icon from the window, so a matching icon must
    // have been set on it.
    QDialog dialog;  // not a child of the window: nothing to inherit from it
    dialog.setWindowTitle(QStringLiteral("Script Error - Microsoft Internet Explorer"));
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The rewrite happens after activation, so the test waits for it.
    Until([&] { return dialog.windowTitle() == QStringLiteral("Script Error - Rindle"); });
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Script Error - Rindle"));
    QCOMPARE(dialog.windowIcon().pixmap(32).toImage(), TRindleMain::AppIcon().pixmap(32).toImage());
  }
};

int main(int argc, char **argv) {
  // The engine reads its switches from the environment when it starts:
  // www.rindletest.com is this test's server.
  g_port = FreePort();
  // Flags already in the environment are kept, and the mapping is appended after them.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  flags += " --host-resolver-rules=\"MAP www.rindletest.com 127.0.0.1:" + QByteArray::number(g_port) + "\"";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  // Qt WebEngine needs shared OpenGL contexts, and the attribute must be set before QApplication
  // is constructed.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QTEST_DISABLE_KEYPAD_NAVIGATION
  RindleWindowTest test;
  // Records this source's location so QFINDTESTDATA can find rindle_window_test.cpp.
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "rindle_window_test.moc"
