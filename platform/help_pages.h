// The help pages of the suite: one folder of pages per language under the
// shipped files, "help/<language folder>/<page>.html" (help/English/index.html,
// help/Russian/rindle.html). A language without a page of its own gets the
// English page.
//
// The texts of the programs beside quarrow come from quarrow's language files
// too (SuiteTexts below), read without writing anything.
#pragma once

#include <map>
#include <string>
#include <string_view>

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

// The texts of one language for a program beside quarrow: the values of
// "<settings>/<language>/language.ini", read once and never written, with the
// shipped copy of that file (in an installation's seed folder) filling in keys
// the user's copy lacks. A key found in neither, or with an empty value, gives
// the program's built-in text. Keys ignore letter case; a value is read as
// quarrow reads it (separators after the key skipped, runs of them made one,
// "/ln" a line break).
class SuiteTexts {
 public:
  SuiteTexts() = default;
  // The language that SuiteLanguageFolder picks.
  static SuiteTexts ForSuite(const std::string &settingsFolder, const std::string &seedFolder);
  // Adds the keys of that file that are not known yet; a missing file adds none.
  void Load(const std::string &languageFile);
  std::string Text(std::string_view key, std::string_view builtIn) const;
  bool Empty() const { return values_.empty(); }

 private:
  std::map<std::string, std::string> values_;  // upper-case key -> value
};

}  // namespace platform
