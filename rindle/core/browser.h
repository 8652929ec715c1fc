// Rules of rindle's browser window that need no window: address completion,
// status texts, dialog titles, the user-agent text and the temporary folder.
#pragma once

#include <string>
#include <string_view>

namespace rindle {

inline constexpr char kAppTitle[] = "Rindle";

// The address the browser goes to for the text of the address box. Text
// holding a ":" (a scheme, a port) or naming a local file ("/...") is used as
// typed; otherwise a bare word w becomes "http://www." + w + ".com", and a text
// that starts with "www." or ends with ".com" only gains "http://". Surrounding
// white space is dropped; an empty text gives an empty address (no navigation).
std::string CompleteAddress(std::string_view typed);

// Ctrl+Enter in the address box: "http://www." + text + ".com" in one step
// (empty for an empty text).
std::string CtrlEnterAddress(std::string_view typed);

// The browser's ready states, as the status bar names them.
enum class ReadyState { Uninitialized = 0, Loading = 1, Loaded = 2, Interactive = 3, Complete = 4 };
// "Uninitialized", "Loading...", "Loaded", "Communicating...", "Done"; any
// other value gives "".
std::string ReadyStateText(int state);

// Ready state of a page from the loading steps the engine reports: nothing
// started yet, a load under way with its progress in percent, or a load ended.
enum class LoadPhase { NotStarted, Loading, Ended };
ReadyState ReadyStateOf(LoadPhase phase, int progress);

// The status text of a load that ended without the page (no such host, no
// answer, refused): said instead of "Done".
inline constexpr char kLoadFailedText[] = "Load failed";

// The window's title: the page's title followed by " - Rindle", or "Rindle"
// alone for a page without a title.
std::string WindowTitleFor(std::string_view pageTitle, std::string_view appTitle = kAppTitle);

// Title of a dialog the browser opens: the first "Microsoft " is removed, then
// the first "Internet Explorer" becomes the application title.
std::string RewriteDialogTitle(std::string_view title, std::string_view appTitle = kAppTitle);

// The user-agent text of rindle: the engine's own text with its
// "QtWebEngine/x.y.z" token replaced by "Rindle/<version>" (appended when
// there is no such token). Idempotent.
std::string RindleUserAgent(std::string_view engineAgent, std::string_view version);

// The folder rindle keeps its temporary files in: cache + "/RindleFiles",
// created (with any missing parents) when absent. error is
// "Cannot create temporary folder " + folder when it cannot be created;
// folder is set either way.
struct TempFolderResult {
  std::string folder;
  std::string error;
};
TempFolderResult PrepareTempFolder(const std::string &cacheFolder);

}  // namespace rindle
