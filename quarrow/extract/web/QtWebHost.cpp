// libquarrow-web.so: the hidden browser of the web extraction over Qt
// WebEngine, loaded by quarrow and quarrow-cli only when a web extraction
// starts (webbrowser.h).
//
// The page is never shown: a QWebEnginePage without a view, in a profile of
// its own that keeps nothing on disk. Pages are untrusted: scripts run (result
// pages need them), but no plug-ins, pop-up windows, downloads, permissions,
// clipboard, local files, or schemes other than the web's; a certificate
// error refuses the page. The engine's sandbox is left as the engine sets it.
//
// Every URL gets a page of its own, and a page that is read or given up is
// destroyed. A page that never finishes, or whose script never returns (its
// renderer busy for good), therefore holds up nothing after it, and its
// renderer ends with it: the engine ends a renderer that no page uses any
// more, whether it answers or not.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "webbrowser.h"

// Qt's own hooks for the context that Qt WebEngine shares its OpenGL
// resources through (exported by Qt GUI; Qt WebEngine itself used them to
// start after the application existed).
QOpenGLContext *qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace {

// The engine needs a shared OpenGL context wherever OpenGL works. The
// application could make one at its start (Qt::AA_ShareOpenGLContexts), but
// that costs every start of the program; it is made here instead, when the
// first page is made. Without OpenGL (off-screen) there is none, and the
// engine draws without.
void EnsureShareContext() {
  if (qt_gl_global_share_context() || !QGuiApplication::instance()) return;
  auto *context = new QOpenGLContext;  // lives as long as the engine: to the end
  if (context->create()) qt_gl_set_global_share_context(context);
  else delete context;
}

using quarrow::PageBody;
using quarrow::WebBrowserEvents;

// The body's HTML and text, or null for a document without a body. Run in
// a world of its own, so the page's scripts cannot change what it sees.
constexpr const char *kReadBodyScript =
    "(function(){var b=document.body;if(!b)return null;return [b.outerHTML,b.innerText];})()";

bool IsWebScheme(const QUrl &url) {
  const QString s = url.scheme().toLower();
  return s == QLatin1String("http") || s == QLatin1String("https");
}

class HiddenPage final : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override {
    // No other program is ever started for a link (mailto:, custom schemes),
    // and no local file is opened.
    if (IsWebScheme(url)) return true;
    const QString s = url.scheme().toLower();
    if (s == QLatin1String("about")) return true;
    return !isMainFrame && (s == QLatin1String("data") || s == QLatin1String("blob"));
  }
  // The pages' console and dialogs are nobody's business here.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}
  void javaScriptAlert(const QUrl &, const QString &) override {}
  bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
  bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }
};

// Tells the host about the top document's requests of its page.
class RequestWatch final : public QWebEngineUrlRequestInterceptor {
 public:
  RequestWatch(std::function<void()> seen, QObject *parent)
      : QWebEngineUrlRequestInterceptor(parent), seen_(std::move(seen)) {}
  void interceptRequest(QWebEngineUrlRequestInfo &info) override {
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) seen_();
  }

 private:
  std::function<void()> seen_;
};

class QtWebHost final : public QObject, public quarrow::WebBrowserHost {
 public:
  explicit QtWebHost(WebBrowserEvents *events) : events_(events) {
    clock_.start();
    profile_ = new QWebEngineProfile(this);  // no storage name: nothing is kept on disk
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->setSpellCheckEnabled(false);
    connect(profile_, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *request) { request->cancel(); });

    openTimer_.setSingleShot(true);
    connect(&openTimer_, &QTimer::timeout, this, [this] { events_->OpenTimerFired(); });
    connect(&watchdog_, &QTimer::timeout, this, [this] { events_->WatchdogFired(); });
  }

  ~QtWebHost() override {
    openTimer_.stop();
    watchdog_.stop();
    DropPage();
    // Pages before their profile.
    for (const QPointer<QWebEnginePage> &p : dropped_) delete p.data();
    delete profile_;
  }

  uint32_t TickCount() override { return static_cast<uint32_t>(clock_.elapsed()); }

  void Navigate(const std::string &url) override {
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid() || !IsWebScheme(u)) throw std::invalid_argument("not a web address: " + url);
    DropPage();
    page_ = MakePage();
    page_->load(u);
  }

  void AbandonPage() override { DropPage(); }

  std::string Location() override { return page_ ? page_->url().toString().toStdString() : std::string(); }

  void ReadBody(uint64_t ticket) override {
    if (!page_) return;
    page_->runJavaScript(QString::fromLatin1(kReadBodyScript), QWebEngineScript::ApplicationWorld,
                         [this, page = QPointer<QWebEnginePage>(page_), ticket](const QVariant &v) {
                           // A page given up, or one being destroyed, has nothing more to say.
                           if (!page || page != page_) return;
                           std::optional<PageBody> body;
                           const QVariantList parts = v.toList();
                           if (parts.size() == 2)
                             body = PageBody{parts[0].toString().toStdString(), parts[1].toString().toStdString()};
                           events_->BodyRead(ticket, std::move(body));
                         });
  }

  void StartOpenTimer(uint32_t ms) override { openTimer_.start(static_cast<int>(ms)); }
  void CancelOpenTimer() override { openTimer_.stop(); }

  void SetWatchdog(bool on, uint32_t intervalMs) override {
    if (on) watchdog_.start(static_cast<int>(intervalMs));
    else watchdog_.stop();
  }

 private:
  // A page for one URL: everything it reports is about that URL.
  QWebEnginePage *MakePage() {
    auto *page = new HiddenPage(profile_, this);
    QWebEngineSettings *s = page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadImages, false);  // nobody looks at them
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    page->setAudioMuted(true);
    page->setUrlRequestInterceptor(new RequestWatch([this, page] { if (page == page_) events_->RequestSeen(); }, page));

    connect(page, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest &) {
      // Not accepted: no window is opened.
    });
    connect(page, &QWebEnginePage::featurePermissionRequested, this,
            [page](const QUrl &origin, QWebEnginePage::Feature feature) {
              page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(page, &QWebEnginePage::selectClientCertificate, this,
            [](QWebEngineClientCertificateSelection selection) { selection.selectNone(); });

    finished_ = committed_ = false;
    connect(page, &QWebEnginePage::loadStarted, this, [this] { events_->LoadStarted(); });
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl &url) {
      // A document is committed: the answer to its request has begun to arrive.
      if (IsWebScheme(url)) committed_ = true;
      events_->RequestSeen();
      events_->UrlChanged();
    });
    connect(page, &QWebEnginePage::loadProgress, this, [this](int p) { events_->LoadProgress(p); });
    connect(page, &QWebEnginePage::loadingChanged, this, [this, page](const QWebEngineLoadingInfo &info) {
      if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus || finished_) return;
      if (!IsWebScheme(info.url())) {
        // A navigation the page was refused (its script went to mailto: or
        // another scheme) ends the load as the engine reports it; but the
        // document the page was on is still there, and may still be parsed.
        if (committed_) AwaitDocument(page);
        else Finish(false);
        return;
      }
      Finish(info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && !info.isErrorPage());
    });
    return page;
  }

  void Finish(bool ok) {
    finished_ = true;
    events_->RequestSeen();
    events_->LoadFinished(ok);
  }

  // Reports the page loaded once its document is complete (asked every
  // 100 ms; the run's watchdog ends a wait that lasts).
  void AwaitDocument(QWebEnginePage *page) {
    page->runJavaScript(QStringLiteral("document.readyState"), QWebEngineScript::ApplicationWorld,
                        [this, guard = QPointer<QWebEnginePage>(page)](const QVariant &v) {
                          if (!guard || guard != page_ || finished_) return;
                          if (v.toString() == QLatin1String("complete")) Finish(true);
                          else QTimer::singleShot(100, guard, [this, guard] {
                            if (guard == page_ && !finished_) AwaitDocument(guard);
                          });
                        });
  }

  void DropPage() {
    if (!page_) return;
    QWebEnginePage *page = page_;
    page_ = nullptr;
    disconnect(page, nullptr, this, nullptr);
    // Not deleted here: the call may come from one of its own signals.
    page->deleteLater();
    dropped_.removeAll(nullptr);
    dropped_.append(page);
  }

  WebBrowserEvents *events_;
  QWebEngineProfile *profile_ = nullptr;
  QWebEnginePage *page_ = nullptr;
  QList<QPointer<QWebEnginePage>> dropped_;  // given up, deleted from the event loop
  bool committed_ = false;                   // the page has a document of the web
  bool finished_ = false;                    // the page's load end is reported
  QTimer openTimer_, watchdog_;
  QElapsedTimer clock_;
};

quarrow::WebBrowserHost *CreateHost(WebBrowserEvents *events) {
  EnsureShareContext();
  return new QtWebHost(events);
}

int RunEventLoop(void (*begin)(void *), void (*end)(void *), void *context) {
  if (QCoreApplication::instance()) {
    QTimer::singleShot(0, QCoreApplication::instance(), [=] { begin(context); });
    const int code = QCoreApplication::exec();
    end(context);
    return code;
  }
  // Without a display the page is drawn off-screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // A command-line run shows its own progress; the engine's notes about
  // graphics and sandbox settings are left out unless asked for.
  if (qEnvironmentVariableIsEmpty("QUARROW_WEB_DEBUG"))
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
      if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
    });
  static int argc = 1;
  static char name[] = "quarrow-cli";
  static char *argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QTimer::singleShot(0, &app, [=] { begin(context); });
  const int code = QGuiApplication::exec();
  end(context);
  return code;
}

void QuitEventLoop(int code) { QCoreApplication::exit(code); }

const quarrow::WebModuleApi kApi = {quarrow::WebModuleApi::kVersion, &CreateHost, &RunEventLoop, &QuitEventLoop};

}  // namespace

extern "C" __attribute__((visibility("default"))) const quarrow::WebModuleApi *quarrow_web_module() { return &kApi; }
