/*
 * Reads the suite's main.ini and language.ini text files to choose a language folder, load
 * translated window texts and find a help page. SuiteLanguageFolder takes the SelectedLanguage
 * index from main.ini and returns the Language line at that position, or falls back to the desktop
 * locale. SuiteTexts::ForSuite loads that language's file from the settings folder, then from the
 * seed folder, and Text answers with a loaded value or the caller's built-in string. HelpPagePath
 * uses a language name only when it is a plain folder name whose page exists.
 */
#include "help_pages.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace platform {

namespace {

bool IsFile(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsSep(char c) { return c == ' ' || c == '\t' || c == '='; }

// main.ini's rules: a line holds the key (any letter case) and a separator;
// the value starts after the first tab, space, "=" or ":"; its first field
// ends at the next one of them.
bool Matches(std::string_view line, std::string_view key) {
  // The key must be followed directly by a space, tab or "=", so "SelectedLanguage\t1" matches
  // "SelectedLanguage" while "SelectedLanguages=1" does not.
  if (line.size() < key.size() + 1 || !IsSep(line[key.size()])) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (Upper(line[i]) != Upper(key[i])) return false;
  return true;
}

std::string FirstField(std::string_view line) {
  // Skips the key, then the whole run of separators after it, and stops at the next one:
  // "SelectedLanguage = 1" gives "1", and a line with no separator gives "".
  size_t i = line.find_first_of(" \t=:");
  if (i == std::string_view::npos) return {};
  while (i < line.size() && (IsSep(line[i]) || line[i] == ':')) ++i;
  const size_t end = line.find_first_of(" \t=:", i);
  return std::string(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
}

std::vector<std::string> Lines(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  if (!in) return lines;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  // Splits on CR, LF or NUL, treating CR LF as one break and stopping at the first NUL; "a\n\nb"
  // gives "a", "" and "b", while an empty file gives no lines.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n' || text[i] == '\0') {
      // A final piece is kept only when it is non-empty, so a trailing line break adds no empty
      // last line.
      if (i < text.size() || start < i) lines.push_back(text.substr(start, i - start));
      if (i < text.size() && text[i] == '\0') break;
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  return lines;
}

std::string UpperKey(std::string_view key) {
  std::string s(key);
  for (char &c : s) c = Upper(c);
  return s;
}

// quarrow's reading of a value: from the first separator on, leading ones
// skipped, a run of them kept as its first, a trailing one dropped, "/ln" a
// line break.
std::string ValueOf(std::string_view rest) {
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == '='; };
  size_t start = 0;
  while (start < rest.size() && sep(rest[start])) ++start;
  std::string out;
  for (size_t i = start; i < rest.size(); ++i) {
    // A run of separators inside the value keeps only its first character: "\tHello  world "
    // becomes "Hello world " here, then "Hello world" once the trailing separator is dropped.
    if (sep(rest[i]) && i > start && sep(rest[i - 1])) continue;
    out.push_back(rest[i]);
  }
  if (!out.empty() && sep(out.back())) out.pop_back();
  // Each search starts from the beginning again; the replacement CR LF holds no "/ln", so the loop
  // ends.
  for (size_t pos; (pos = out.find("/ln")) != std::string::npos;) out.replace(pos, 3, "\r\n");
  return out;
}

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

SuiteTexts SuiteTexts::ForSuite(const std::string &settingsFolder, const std::string &seedFolder) {
  SuiteTexts texts;
  const std::string language = SuiteLanguageFolder(settingsFolder);
  // Names with a slash, "." or ".." are refused, so only a folder directly under the settings
  // folder is read; an empty SuiteTexts makes every Text call return its built-in string.
  if (language.empty() || language.find_first_of("/\\") != std::string::npos || language == "." || language == "..")
    return texts;
  // The settings folder's file loads first and emplace never overwrites, so the user's texts win
  // and the seed file only fills keys still missing.
  texts.Load(WithSlash(settingsFolder) + language + "/language.ini");
  if (!seedFolder.empty()) texts.Load(WithSlash(seedFolder) + language + "/language.ini");
  return texts;
}

void SuiteTexts::Load(const std::string &languageFile) {
  for (const std::string &line : Lines(languageFile)) {
    const size_t sep = line.find_first_of(" \t=");
    // A line starting with a separator has no key; a line without any separator has no value; both
    // are skipped.
    if (sep == 0 || sep == std::string::npos) continue;
    const std::string key = UpperKey(std::string_view(line).substr(0, sep));
    // Within a file the first line of a key counts, as in quarrow.
    std::string value = ValueOf(std::string_view(line).substr(sep));
    // An empty first value still holds its key, so a later line of the same key in this file
    // cannot fill it; the sweep below then removes it.
    if (!value.empty()) values_.emplace(key, std::move(value));
    else values_.emplace(key, std::string());
  }
  // Empty values say nothing: a later file (the shipped copy) may fill them.
  for (auto it = values_.begin(); it != values_.end();) it = it->second.empty() ? values_.erase(it) : std::next(it);
}

std::string SuiteTexts::Text(std::string_view key, std::string_view builtIn) const {
  // Keys are stored and looked up in upper case, so lookups ignore letter case.
  const auto it = values_.find(UpperKey(key));
  return it == values_.end() ? std::string(builtIn) : it->second;
}

std::string HelpPagePath(const std::string &shippedFolder, const std::string &language, const std::string &page) {
  // The fallback path is returned without checking that its file exists.
  auto path = [&](const std::string &lang) { return shippedFolder + "/help/" + lang + "/" + page + ".html"; };
  const bool plainName = !language.empty() && language.find_first_of("/\\") == std::string::npos &&
                         language != "." && language != "..";
  if (plainName && IsFile(path(language))) return path(language);
  return path(kHelpFallbackLanguage);
}

std::string SelectedLanguageFolder(const std::string &settingsFolder) {
  std::string folder = settingsFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::vector<std::string> lines = Lines(folder + "main.ini");
  long selected = -1;
  for (const std::string &line : lines) {
    // Only the first SelectedLanguage line counts; a value that is not wholly a decimal number,
    // such as "1x" or "", gives "" and so the desktop language.
    if (!Matches(line, "SelectedLanguage")) continue;
    const std::string value = FirstField(line);
    char *end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0') return {};
    selected = n;
    break;
  }
  if (selected < 0) return {};
  for (const std::string &line : lines)
    if (Matches(line, "Language") && selected-- == 0) return FirstField(line);
  return {};
}

std::string DesktopLanguageFolder() {
  // Only the first non-empty variable decides: "ru", "ru_RU.UTF-8" or "ru@..." give Russian, while
  // anything else, such as "C" or "rus", gives English.
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *value = std::getenv(name);
    if (!value || !*value) continue;
    const std::string_view v(value);
    return v.substr(0, 2) == "ru" && (v.size() == 2 || v[2] == '_' || v[2] == '.' || v[2] == '@') ? "Russian"
                                                                                                     : "English";
  }
  return "English";
}

std::string SuiteLanguageFolder(const std::string &settingsFolder) {
  std::string selected = SelectedLanguageFolder(settingsFolder);
  return selected.empty() ? DesktopLanguageFolder() : selected;
}

}  // namespace platform
