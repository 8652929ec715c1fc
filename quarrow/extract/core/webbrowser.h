// The hidden browser of the web extraction, as the run sees it.
//
// The run (WebExtraction, webextract.h) is plain C++; the browser and the two
// timers it needs live in the web module, libquarrow-web.so, which holds
// everything of Qt WebEngine. Programs load the module only when a web
// extraction starts (LoadWebModule), so their start never pays for the engine.
//
// The module implements WebBrowserHost and reports to a WebBrowserEvents
// object; both are called on the thread of the program's event loop only.
// This header is all the two sides share: interfaces and a C entry point.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quarrow {

// The top document's body: its HTML and its rendered text.
struct PageBody {
  std::string Html;
  std::string Text;
};

// What the browser and its timers report.
class WebBrowserEvents {
 public:
  virtual ~WebBrowserEvents() = default;
  virtual void LoadStarted() = 0;
  virtual void UrlChanged() = 0;
  virtual void LoadProgress(int percent) = 0;
  // The top document of the last Navigate has loaded (ok) or failed to load
  // (an error, a refused address, an HTTP error status). Reported once per
  // Navigate; loads the page starts by itself afterwards, and navigations it
  // is refused (mailto: and other schemes), are not reported.
  virtual void LoadFinished(bool ok) = 0;
  // The top document's request went out, or its answer began to come back:
  // the server has seen the request by now at the latest. The spacing of
  // requests counts from the last of these.
  virtual void RequestSeen() = 0;
  // The answer to ReadBody(ticket): nothing when the document has no body or
  // could not be read.
  virtual void BodyRead(uint64_t ticket, std::optional<PageBody> body) = 0;
  // The one-shot timer of StartOpenTimer.
  virtual void OpenTimerFired() = 0;
  // The periodic watchdog of SetWatchdog.
  virtual void WatchdogFired() = 0;
};

// The hidden browser and the timers of one program.
class WebBrowserHost {
 public:
  virtual ~WebBrowserHost() = default;
  // Milliseconds of a steady clock, 32 bits, wrapping.
  virtual uint32_t TickCount() = 0;
  // Opens the URL on a page of its own: whatever the page before it left
  // behind (scripts, timers, a renderer that does not answer) cannot hold it
  // up. Throws std::exception when the URL cannot be opened.
  virtual void Navigate(const std::string &url) = 0;
  // Gives the current page up: its load ends, nothing more is reported of
  // it (a body read of it is never answered), and its renderer ends, killed
  // when it does not end by itself. Nothing happens without a page.
  virtual void AbandonPage() = 0;
  // The address of the top document (after redirects).
  virtual std::string Location() = 0;
  // Reads the body asynchronously; answered by WebBrowserEvents::BodyRead
  // unless the page is abandoned first.
  virtual void ReadBody(uint64_t ticket) = 0;
  // One pending one-shot timer at a time; starting it again restarts it.
  virtual void StartOpenTimer(uint32_t ms) = 0;
  virtual void CancelOpenTimer() = 0;
  // Starts (every intervalMs) or stops the watchdog.
  virtual void SetWatchdog(bool on, uint32_t intervalMs) = 0;
};

// The module's entry points (the C symbol "quarrow_web_module").
struct WebModuleApi {
  static constexpr uint32_t kVersion = 2;
  uint32_t version;
  // The browser for one run; events outlive the host. Needs a Qt GUI
  // application on the calling thread (RunEventLoop makes one).
  WebBrowserHost *(*CreateHost)(WebBrowserEvents *events);
  // For programs without a Qt application (quarrow-cli): makes one (off-screen
  // when there is no display), calls begin(context) from its event loop, runs
  // the loop until QuitEventLoop, then calls end(context) while the
  // application still exists (the place to delete hosts); returns the code
  // given to QuitEventLoop.
  int (*RunEventLoop)(void (*begin)(void *context), void (*end)(void *context), void *context);
  void (*QuitEventLoop)(int code);
};

inline constexpr const char *kWebModuleFile = "libquarrow-web.so";
inline constexpr const char *kWebModuleSymbol = "quarrow_web_module";

// Loads the module from the program's folder (once; later calls return the
// same). Null, with the reason in error, when it cannot be loaded.
const WebModuleApi *LoadWebModule(std::string &error);
// Tells whether the module is loaded, without loading it.
bool WebModuleLoaded();

// The browser engine ends the whole process when it is started as root with
// its sandbox on, and the programs never turn the sandbox off themselves.
// Empty when the engine may start; otherwise what to tell the user.
std::string WebEngineStartRefusal();

}  // namespace quarrow

extern "C" const quarrow::WebModuleApi *quarrow_web_module();
