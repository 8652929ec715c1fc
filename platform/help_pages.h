// The help pages of the suite: one folder of pages per language under the
// shipped files, "help/<language folder>/<page>.html" (help/English/index.html,
// help/Russian/rindle.html). A language without a page of its own gets the
// English page.
#pragma once

#include <string>

namespace platform {

inline constexpr const char *kHelpFallbackLanguage = "English";

// The page of that language when it exists, else the English one (whether or
// not that exists).
std::string HelpPagePath(const std::string &shippedFolder, const std::string &language, const std::string &page);

// The language folder that quarrow's settings select: the first field of the
// n-th "Language" line of main.ini in that settings folder, n being
// "SelectedLanguage" + 1. Read without writing anything; empty when the file
// or the lines are missing or the choice is no number.
std::string SelectedLanguageFolder(const std::string &settingsFolder);

// The desktop's language as a language folder name, from LC_ALL, LC_MESSAGES
// or LANG ("ru_RU.UTF-8" gives "Russian"); English for any other.
std::string DesktopLanguageFolder();

// For the programs beside quarrow: the language quarrow's settings select,
// else the desktop's.
std::string SuiteLanguageFolder(const std::string &settingsFolder);

}  // namespace platform
