// The window-free steps of quarrow's start-up: folders, the language choice,
// the update code and the command line.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow {

inline constexpr const char *kMainFormCaption = "Quarrow 2.7 [based on Tessary]";
inline constexpr const char *kStartupFailureCaption = "Quarrow II [based on Tessary]";

// A start-up step that cannot go on; its message ends up in the failure box.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of the start-up failure box for a problem's message.
std::string StartupFailureText(std::string_view problem);

// Decides the folders for a program in that folder (platform::ChooseFolderLayout),
// makes an installed layout's folders ready (PrepareFolders) and enters the
// layout's working folder: the program folder when portable, the home folder
// when installed. Throws StartupError or FileError when it cannot.
void EnterProgramFolder(const std::string &folder);

// The language choice: SelectedLanguage from main.ini (text that is not an
// integer, the missing marker included, throws StartupError), then
// LanguageTable[0] and [1] from the first two "Language" lines, each the
// first field cut to 20 characters. A main.ini that cannot be read or created
// throws FileError.
void ChooseLanguage();

// The update code of the running program: main.ini's "UpdateCode", 1 when it
// is not an integer. Read once at start-up.
int32_t &UpdateCode();
int32_t ReadUpdateCode();

// The program's command-line arguments (without the program name) and the
// folder it was started in ("": the current directory now). Only the first
// argument is looked at, compared with exact letter case.
void SetCommandLine(std::vector<std::string> args, const std::string &startFolder = {});
const std::string &FirstArgument();
inline constexpr std::string_view kSearchMailboxSwitch = "/SearchMailbox";
inline constexpr std::string_view kWebExtractSwitch = "/WebExtract";
inline constexpr std::string_view kAddrExtractSwitch = "/AddrExtract";

// A first argument that is none of the switches above and no option ("-..."):
// the path of a mailbox to add to the catalog and open in a viewer (the
// desktop's "Open with"), made absolute against the folder the program was
// started in, without a trailing separator; "" when there is none. Whether
// the path exists is for the catalog and the library to tell.
const std::string &MailboxArgument();

}  // namespace quarrow
