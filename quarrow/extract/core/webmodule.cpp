#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <mutex>

#include "keyvalue.h"
#include "text.h"
#include "webbrowser.h"

namespace quarrow {

namespace {
struct Loaded {
  std::mutex mu;
  const WebModuleApi *api = nullptr;
};
Loaded &Module() {
  static Loaded loaded;
  return loaded;
}
}  // namespace

const WebModuleApi *LoadWebModule(std::string &error) {
  Loaded &m = Module();
  std::lock_guard lock(m.mu);
  if (m.api) return m.api;
  // Only the module beside the program (a portable copy, the build tree) or
  // in the installed tree's lib/quarrow/, each by its full path: never one
  // found through the library search path.
  std::string path = ProgramFolder() + "/" + kWebModuleFile;
  if (!FileExists(path)) path = ProgramFolder() + "/" + QUARROW_WEB_MODULE_FROM_BIN + "/" + kWebModuleFile;
  // Never closed: the browser engine cannot be unloaded.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char *why = dlerror();
    error = why ? why : ("cannot load " + path);
    return nullptr;
  }
  using Entry = const WebModuleApi *(*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kWebModuleSymbol));
  const WebModuleApi *api = entry ? entry() : nullptr;
  if (!api || api->version != WebModuleApi::kVersion) {
    error = path + " is not the web module of this program";
    return nullptr;
  }
  m.api = api;
  return api;
}

std::string WebEngineStartRefusal() {
  if (geteuid() != 0 || std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) return {};
  const char *flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags && std::strstr(flags, "--no-sandbox")) return {};
  return "The web browser engine does not run as root with its sandbox, and this program does not turn the "
         "sandbox off. Run it as an ordinary user, or start it with QTWEBENGINE_DISABLE_SANDBOX=1 set to "
         "let pages run unsandboxed.";
}

bool WebModuleLoaded() {
  Loaded &m = Module();
  std::lock_guard lock(m.mu);
  return m.api != nullptr;
}

}  // namespace quarrow
