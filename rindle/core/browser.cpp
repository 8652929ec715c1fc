/*
 * Holds the string and path rules behind the browser window. They complete typed addresses,
 * compose window and dialog titles, map load progress to ready states and status texts, rewrite
 * the engine's user-agent and make sure the temporary folder exists. Each function returns a fresh
 * result and shares no state beyond constants.
 */
#include "browser.h"

#include <filesystem>
#include <system_error>

namespace rindle {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Host names have no letter case: "WWW." and ".COM" count as well.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

std::string CompleteAddress(std::string_view typed) {
  std::string_view t = Trim(typed);
  if (t.empty()) return {};
  // A colon (scheme or port) or a leading slash means the text is already an address, so
  // "localhost:8080" stays as typed.
  if (t.find(':') != std::string_view::npos || t.front() == '/') return std::string(t);
  const bool www = t.size() >= 4 && EqualsNoCase(t.substr(0, 4), "www.");
  const bool com = t.size() >= 4 && EqualsNoCase(t.substr(t.size() - 4), ".com");
  std::string host = (!www && !com) ? "www." + std::string(t) + ".com" : std::string(t);
  return "http://" + host;
}

std::string WindowTitleFor(std::string_view pageTitle, std::string_view appTitle) {
  std::string_view t = Trim(pageTitle);
  // A page titled exactly like the application gives "Rindle", not "Rindle - Rindle".
  if (t.empty() || t == appTitle) return std::string(appTitle);
  return std::string(t) + " - " + std::string(appTitle);
}

std::string CtrlEnterAddress(std::string_view typed) {
  std::string_view t = Trim(typed);
  if (t.empty()) return {};
  return "http://www." + std::string(t) + ".com";
}

std::string ReadyStateText(int state) {
  switch (state) {
    case 0: return "Uninitialized";
    case 1: return "Loading...";
    case 2: return "Loaded";
    case 3: return "Communicating...";
    case 4: return "Done";
    default: return {};
  }
}

ReadyState ReadyStateOf(LoadPhase phase, int progress) {
  switch (phase) {
    case LoadPhase::NotStarted: return ReadyState::Uninitialized;
    case LoadPhase::Ended: return ReadyState::Complete;
    case LoadPhase::Loading: break;
  }
  // These comparisons clamp out-of-range progress: 0 or less gives Loading, 40 gives Interactive,
  // and 100 or more gives Loaded.
  if (progress <= 0) return ReadyState::Loading;
  if (progress >= 100) return ReadyState::Loaded;  // all received, not yet complete
  return ReadyState::Interactive;
}

std::string RewriteDialogTitle(std::string_view title, std::string_view appTitle) {
  std::string out(title);
  static constexpr std::string_view kMaker = "Microsoft ";
  static constexpr std::string_view kBrowser = "Internet Explorer";
  // Only the first occurrence of each is touched. Erasing "Microsoft " first turns "Microsoft
  // Internet Explorer" into plain "Rindle".
  if (size_t p = out.find(kMaker); p != std::string::npos) out.erase(p, kMaker.size());
  if (size_t p = out.find(kBrowser); p != std::string::npos) out.replace(p, kBrowser.size(), appTitle);
  return out;
}

std::string RindleUserAgent(std::string_view engineAgent, std::string_view version) {
  const std::string own = "Rindle/" + std::string(version);
  std::string agent(engineAgent);
  // Text that already holds the own token is returned unchanged, which is what makes repeated
  // calls idempotent.
  if (agent.find("Rindle/") != std::string::npos) return agent;
  static constexpr std::string_view kEngine = "QtWebEngine/";
  if (size_t p = agent.find(kEngine); p != std::string::npos) {
    // The token runs to the next space, so its version goes with it: "QtWebEngine/x.y.z
    // Chrome/..." becomes "Rindle/<version> Chrome/...".
    size_t end = agent.find(' ', p);
    if (end == std::string::npos) end = agent.size();
    agent.replace(p, end - p, own);
    return agent;
  }
  if (!agent.empty()) agent += ' ';
  return agent + own;
}

TempFolderResult PrepareTempFolder(const std::string &cacheFolder) {
  TempFolderResult r;
  r.folder = cacheFolder + "/RindleFiles";
  std::error_code ec;
  // The error_code overloads keep failures from throwing. The second is_directory check catches a
  // failed creation as well as a name already taken by a non-directory.
  if (!std::filesystem::is_directory(r.folder, ec)) {
    std::filesystem::create_directories(r.folder, ec);
    if (!std::filesystem::is_directory(r.folder, ec)) r.error = "Cannot create temporary folder " + r.folder;
  }
  return r;
}

}  // namespace rindle
