/*
 * Holds the shell's start-up state: the command line with the mailbox path derived from its first
 * argument, the selected language and the update code, each in a function-local static.
 * EnterProgramFolder publishes the folder layout and changes the process's working directory.
 * SetCommandLine computes the mailbox path once, so MailboxArgument reflects the arguments of the
 * last call.
 */
#include "startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "folders.h"
#include "keyvalue.h"
#include "platform.h"
#include "settings.h"
#include "text.h"

namespace quarrow {

namespace {
std::vector<std::string> &CommandLine() {
  static std::vector<std::string> args;
  return args;
}
std::string &MailboxArgumentRef() {
  static std::string path;
  return path;
}

std::string MailboxPathOf(const std::string &arg, std::string startFolder) {
  if (arg.empty() || arg.front() == '-' || arg == kSearchMailboxSwitch || arg == kWebExtractSwitch ||
      arg == kAddrExtractSwitch)
    return {};
  // An empty startFolder means the current directory at the time of this call.
  if (startFolder.empty()) {
    std::error_code ec;
    startFolder = std::filesystem::current_path(ec).string();
  }
  std::string path = arg.front() == platform::kSep ? arg : startFolder + platform::kSep + arg;
  // Example with '/' as separator: startFolder "/home/u" and arg "../mail/box/" give
  // "/home/mail/box/" here, as lexically_normal resolves ".." but keeps the trailing separator
  // that the loop below drops.
  path = std::filesystem::path(path).lexically_normal().string();
  // A folder keeps no trailing separator, as the manager's Add mailbox folder gives it.
  while (path.size() > 1 && path.back() == platform::kSep) path.pop_back();
  return path;
}

inline constexpr size_t kLanguageNameChars = 20;
}  // namespace

std::string StartupFailureText(std::string_view problem) {
  return "We are sorry, the Quarrow II application can't be started, the problem is: \r\n" + std::string(problem) +
         "\r\n\r\nPlease, try reinstall Quarrow II.";
}

void EnterProgramFolder(const std::string &folder) {
  platform::FolderLayout layout = platform::ChooseFolderLayout(folder);
  PrepareFolders(layout);
  SetFolders(std::move(layout));
  // chdir reads Folders(), so it must follow SetFolders; afterwards relative paths the process
  // opens resolve against the working folder.
  if (::chdir(Folders().working.c_str()) != 0)
    throw StartupError("Cannot enter the folder " + Folders().working + ": " + std::strerror(errno));
}

void ChooseLanguage() {
  std::string selected = ReadSetting("SelectedLanguage");
  auto index = ParseSettingIntStrict(selected);
  if (!index) throw StartupError("'" + selected + "' is not a valid integer value");
  SelectedLanguage() = *index;
  // Utf8FirstChars counts code points, so a name is never cut inside a character: 20 two-byte
  // letters keep all 40 bytes.
  LanguageTable()[0] = std::string(Utf8FirstChars(ValueField(ReadSetting("Language"), 1), kLanguageNameChars));
  LanguageTable()[1] = std::string(Utf8FirstChars(ValueField(ReadNextSetting("Language"), 1), kLanguageNameChars));
}

int32_t &UpdateCode() {
  static int32_t code = 1;
  return code;
}

// Stores the code as well as returning it, so UpdateCode() gives the same value later; until this
// runs it holds 1.
int32_t ReadUpdateCode() { return UpdateCode() = ParseSettingInt(ReadSetting("UpdateCode"), 1); }

void SetCommandLine(std::vector<std::string> args, const std::string &startFolder) {
  CommandLine() = std::move(args);
  MailboxArgumentRef() = MailboxPathOf(FirstArgument(), startFolder);
}

const std::string &MailboxArgument() { return MailboxArgumentRef(); }

const std::string &FirstArgument() {
  static const std::string none;
  // A static empty string keeps the returned reference valid when there are no arguments.
  return CommandLine().empty() ? none : CommandLine().front();
}

}  // namespace quarrow
