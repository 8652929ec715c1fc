#include "startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "keyvalue.h"
#include "settings.h"
#include "text.h"

namespace quarrow {

namespace {
std::vector<std::string> &CommandLine() {
  static std::vector<std::string> args;
  return args;
}

inline constexpr size_t kLanguageNameChars = 20;
}  // namespace

std::string StartupFailureText(std::string_view problem) {
  return "We are sorry, the Quarrow II application can't be started, the problem is: \r\n" + std::string(problem) +
         "\r\n\r\nPlease, try reinstall Quarrow II.";
}

void EnterProgramFolder(const std::string &folder) {
  SetProgramFolder(folder);
  if (::chdir(ProgramFolder().c_str()) != 0)
    throw StartupError("Cannot enter the program folder " + ProgramFolder() + ": " + std::strerror(errno));
}

void ChooseLanguage() {
  std::string selected = ReadSetting("SelectedLanguage");
  auto index = ParseSettingIntStrict(selected);
  if (!index) throw StartupError("'" + selected + "' is not a valid integer value");
  SelectedLanguage() = *index;
  LanguageTable()[0] = std::string(Utf8FirstChars(ValueField(ReadSetting("Language"), 1), kLanguageNameChars));
  LanguageTable()[1] = std::string(Utf8FirstChars(ValueField(ReadNextSetting("Language"), 1), kLanguageNameChars));
}

int32_t &UpdateCode() {
  static int32_t code = 1;
  return code;
}

int32_t ReadUpdateCode() { return UpdateCode() = ParseSettingInt(ReadSetting("UpdateCode"), 1); }

void SetCommandLine(std::vector<std::string> args) { CommandLine() = std::move(args); }

const std::string &FirstArgument() {
  static const std::string none;
  return CommandLine().empty() ? none : CommandLine().front();
}

}  // namespace quarrow
