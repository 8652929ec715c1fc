// main.ini and language.ini: lines of a key, one separator (space, tab or "=")
// and a value. Every call loads the file anew and so sees lines appended by
// earlier calls; a missing value reads as "%" + key.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "folders.h"

namespace quarrow {

// The language folders named in main.ini and the selected entry.
inline constexpr int kLanguageTableSize = 41;
std::array<std::string, kLanguageTableSize> &LanguageTable();
int &SelectedLanguage();
// SettingsFolder + "/" + LanguageTable[SelectedLanguage] + "/language.ini"
// (an index outside the table names an empty folder name).
std::string LanguageFilePath();

std::string MissingMarker(std::string_view key);
// A result that begins with "%" is missing.
inline bool IsMissing(std::string_view value) { return !value.empty() && value.front() == '%'; }

int FindKeyLine(const std::vector<std::string> &lines, std::string_view key);
int FindNextKeyLine(const std::vector<std::string> &lines, std::string_view key);
// The process-wide next-line cursor (FindKeyLine sets it, FindNextKeyLine advances it).
int &NextLineCursor();

size_t SeparatorPos(std::string_view line);  // 1-based; the line's length when none
// lineBreaks: "/ln" turns into CR LF (every value but a path).
std::string NormalizeValue(std::string_view raw, bool lineBreaks = true);
std::string ValueField(std::string_view value, int n);

// These raise FileError when the file cannot be read, created or written.
std::string ReadValue(const std::string &file, std::string_view key);
std::string ReadNextValue(const std::string &file, std::string_view key);
bool WriteValue(const std::string &file, std::string_view key, std::string_view value);

std::string ReadSetting(std::string_view key);
// A main.ini value that names a file or folder: read like ReadSetting, except
// that "/ln" stays as written. On this system "/ln" starts folder names
// ("/home/lnguyen/", "/srv/lnk/"), and a path holds no line break.
std::string ReadPathSetting(std::string_view key);
std::string ReadNextSetting(std::string_view key);
bool WriteSetting(std::string_view key, std::string_view value);
std::string ReadLangText(std::string_view key);
std::string ReadLangTextDef(std::string_view key, std::string_view def);

// A value read without side effects: nothing is written to the file, a
// missing file reads as the missing marker, and the next-line cursor stays.
std::string PeekValue(const std::string &file, std::string_view key);

// The language folder's own name for its language ("LanguageName" in its
// language.ini, e.g. "Русский" for the folder Russian); the folder name when
// the file does not say.
inline constexpr const char *kLanguageNameKey = "LanguageName";
std::string LanguageOwnName(const std::string &folder);

}  // namespace quarrow
