// libquarrow-web.so: the hidden browser of the web extraction over Qt
// WebEngine, loaded by quarrow and quarrow-cli only when a web extraction
// starts (webbrowser.h).
//
// The page is never shown: a QWebEnginePage without a view, in a profile of
// its own that keeps nothing on disk. Pages are untrusted: scripts run (result
// pages need them), but no plug-ins, pop-up windows, downloads, permissions,
// clipboard, local files, or schemes other than the web's; a certificate
// error refuses the page. The engine's sandbox is left as the engine sets it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QTimer>
#include <QUrl>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <cstdio>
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

    page_ = new HiddenPage(profile_, this);
    QWebEngineSettings *s = page_->settings();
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
    page_->setAudioMuted(true);

    connect(page_, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest &) {
      // Not accepted: no window is opened.
    });
    connect(page_, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &origin, QWebEnginePage::Feature feature) {
              page_->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(page_, &QWebEnginePage::selectClientCertificate, this,
            [](QWebEngineClientCertificateSelection selection) { selection.selectNone(); });

    connect(page_, &QWebEnginePage::loadStarted, this, [this] {
      awaitingStart_ = false;
      events_->LoadStarted();
    });
    connect(page_, &QWebEnginePage::urlChanged, this, [this] { events_->UrlChanged(); });
    connect(page_, &QWebEnginePage::loadProgress, this, [this](int p) { events_->LoadProgress(p); });
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
      // The end of the load before the last Navigate (stopped or replaced).
      if (awaitingStart_) return;
      events_->LoadFinished(ok);
    });

    openTimer_.setSingleShot(true);
    connect(&openTimer_, &QTimer::timeout, this, [this] { events_->OpenTimerFired(); });
    connect(&watchdog_, &QTimer::timeout, this, [this] { events_->WatchdogFired(); });
  }

  ~QtWebHost() override {
    *alive_ = false;
    openTimer_.stop();
    watchdog_.stop();
    disconnect(page_, nullptr, this, nullptr);
    // The page before its profile.
    delete page_;
    delete profile_;
  }

  uint32_t TickCount() override { return static_cast<uint32_t>(clock_.elapsed()); }

  void Navigate(const std::string &url) override {
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid() || !IsWebScheme(u)) throw std::invalid_argument("not a web address: " + url);
    awaitingStart_ = true;
    page_->load(u);
  }

  void StopLoading() override { page_->triggerAction(QWebEnginePage::Stop); }

  std::string Location() override { return page_->url().toString().toStdString(); }

  void ReadBody(uint64_t ticket) override {
    page_->runJavaScript(QString::fromLatin1(kReadBodyScript), QWebEngineScript::ApplicationWorld,
                         [events = events_, alive = alive_, ticket](const QVariant &v) {
                           if (!*alive) return;
                           std::optional<PageBody> body;
                           const QVariantList parts = v.toList();
                           if (parts.size() == 2)
                             body = PageBody{parts[0].toString().toStdString(), parts[1].toString().toStdString()};
                           events->BodyRead(ticket, std::move(body));
                         });
  }

  void StartOpenTimer(uint32_t ms) override { openTimer_.start(static_cast<int>(ms)); }
  void CancelOpenTimer() override { openTimer_.stop(); }

  void SetWatchdog(bool on, uint32_t intervalMs) override {
    if (on) watchdog_.start(static_cast<int>(intervalMs));
    else watchdog_.stop();
  }

 private:
  WebBrowserEvents *events_;
  QWebEngineProfile *profile_ = nullptr;
  QWebEnginePage *page_ = nullptr;
  QTimer openTimer_, watchdog_;
  QElapsedTimer clock_;
  bool awaitingStart_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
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
