/*
 * Reads and writes key-value lines in main.ini and in the selected language's language.ini,
 * loading the whole file on each call and rewriting it whole on each write. Reading a missing file
 * or key writes an empty entry for that key and returns "%"+key, so the file gathers every key
 * that is asked for. Lookups share one process-wide cursor: FindKeyLine records the matched line,
 * and FindNextKeyLine moves on from it. PeekValue saves and restores that cursor.
 */
#include "keyvalue.h"

#include "platform.h"
#include "text.h"

namespace quarrow {

namespace {
// The three separators that end a key; ":" is not among them, unlike in SeparatorPos.
bool IsSep(char c) { return c == ' ' || c == '\t' || c == '='; }

// Same as matching the masks K+" *", K+TAB+"*" and K+"=*" (keys hold no wildcards).
bool LineMatchesKey(std::string_view line, std::string_view key) {
  // The key must be followed by a separator, so key "Font" does not match "FontSize 10"; letters
  // compare without regard to ASCII case.
  if (line.size() < key.size() + 1) return false;
  if (!IsSep(line[key.size()])) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (AsciiUpper(line[i]) != AsciiUpper(key[i])) return false;
  return true;
}

std::vector<std::string> LoadLinesForWrite(const std::string &file) {
  // A missing file is created empty first, so the write below always replaces an existing file.
  if (!FileExists(file)) WriteFileAtomic(file, "");
  return ReadLinesFile(file);
}
}  // namespace

std::array<std::string, kLanguageTableSize> &LanguageTable() {
  static std::array<std::string, kLanguageTableSize> table;
  return table;
}
int &SelectedLanguage() {
  static int selected = 0;
  return selected;
}
std::string LanguageFilePath() {
  int sel = SelectedLanguage();
  // With an index outside the table the name is empty and the path becomes SettingsFolder +
  // "//language.ini".
  std::string name = (sel >= 0 && sel < kLanguageTableSize) ? LanguageTable()[static_cast<size_t>(sel)] : std::string();
  return SettingsFolder() + "/" + name + "/language.ini";
}

std::string MissingMarker(std::string_view key) { return "%" + std::string(key); }

int &NextLineCursor() {
  static int cursor = 0;
  return cursor;
}

int FindKeyLine(const std::vector<std::string> &lines, std::string_view key) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (LineMatchesKey(lines[i], key)) return NextLineCursor() = static_cast<int>(i);
  return NextLineCursor() = -1;
}

int FindNextKeyLine(const std::vector<std::string> &lines, std::string_view key) {
  int &cursor = NextLineCursor();
  if (cursor == -1) return -1;
  // The search starts one line past the cursor, and the cursor itself moves by one only.
  ++cursor;
  for (size_t i = static_cast<size_t>(cursor); i < lines.size(); ++i)
    if (LineMatchesKey(lines[i], key)) return static_cast<int>(i);
  return -1;
}

size_t SeparatorPos(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] == '\t' || line[i] == ' ' || line[i] == '=' || line[i] == ':') return i + 1;
  return line.size();
}

std::string NormalizeValue(std::string_view raw, bool lineBreaks) {
  size_t start = 0;
  while (start < raw.size() && IsSep(raw[start])) ++start;
  if (start == raw.size()) return {};
  std::string out;
  out.reserve(raw.size() - start);
  for (size_t i = start; i < raw.size(); ++i) {
    if (IsSep(raw[i]) && i > start && IsSep(raw[i - 1])) continue;
    out.push_back(raw[i]);
  }
  if (!out.empty() && IsSep(out.back())) out.pop_back();
  if (lineBreaks)
    for (size_t pos; (pos = out.find("/ln")) != std::string::npos;) out.replace(pos, 3, "\r\n");
  return out;
}

// Returns the n-th field, 1-based, split at tab, space, "=" or ":"; e.g. "10 20" gives "20" for n
// 2. An empty value or empty field gives "%n", and n of 0 or less acts like 1.
std::string ValueField(std::string_view value, int n) {
  std::string result = "%" + std::to_string(n);
  if (value.empty()) return result;
  auto isFieldSep = [](char c) { return c == '\t' || c == ' ' || c == '=' || c == ':'; };
  std::string s(value);
  for (int k = 1; k < n; ++k) {
    size_t i = 0;
    while (i < s.size() && !isFieldSep(s[i])) ++i;
    s = i < s.size() ? s.substr(i + 1) : std::string();
  }
  // The appended space ends the last field, so the scan below always stops inside s.
  s.push_back(' ');
  size_t i = 0;
  while (i < s.size() && !isFieldSep(s[i])) ++i;
  std::string field = s.substr(0, i);
  return field.empty() ? result : field;
}

namespace {
std::string ValueOfLine(const std::string &line, std::string_view key, bool lineBreaks = true) {
  // A line shorter than three characters (key, separator, value) holds no value.
  if (line.size() < 3) return MissingMarker(key);
  std::string v = NormalizeValue(std::string_view(line).substr(SeparatorPos(line)), lineBreaks);
  return v.empty() ? MissingMarker(key) : v;
}
}  // namespace

namespace {
std::string ReadValueOf(const std::string &file, std::string_view key, bool lineBreaks) {
  if (!FileExists(file)) {
    // The empty entry puts the key into the file for the user to fill, while this read still
    // reports it missing.
    WriteValue(file, key, "");
    return MissingMarker(key);
  }
  auto lines = ReadLinesFile(file);
  int idx = FindKeyLine(lines, key);
  if (idx < 0) {
    WriteValue(file, key, "");
    return MissingMarker(key);
  }
  return ValueOfLine(lines[static_cast<size_t>(idx)], key, lineBreaks);
}
}  // namespace

std::string ReadValue(const std::string &file, std::string_view key) { return ReadValueOf(file, key, true); }

std::string ReadNextValue(const std::string &file, std::string_view key) {
  if (!FileExists(file)) {
    WriteValue(file, key, "");
    return MissingMarker(key);
  }
  auto lines = ReadLinesFile(file);
  int idx = FindNextKeyLine(lines, key);
  // Past the last matching line the result is missing, and nothing is written.
  if (idx < 0) return MissingMarker(key);
  return ValueOfLine(lines[static_cast<size_t>(idx)], key);
}

bool WriteValue(const std::string &file, std::string_view key, std::string_view value) {
  auto lines = LoadLinesForWrite(file);
  int idx = FindKeyLine(lines, key);
  // Always written with a tab separator; only the first line of the key is replaced, and later
  // duplicates stay.
  std::string line = std::string(key) + "\t" + std::string(value);
  if (idx < 0) lines.push_back(std::move(line));
  else lines[static_cast<size_t>(idx)] = std::move(line);
  WriteLinesFile(file, lines);
  return true;
}

std::string PeekValue(const std::string &file, std::string_view key) {
  if (!FileExists(file)) return MissingMarker(key);
  const int cursor = NextLineCursor();
  const auto lines = ReadLinesFile(file);
  const int idx = FindKeyLine(lines, key);
  NextLineCursor() = cursor;
  return idx < 0 ? MissingMarker(key) : ValueOfLine(lines[static_cast<size_t>(idx)], key);
}

std::string LanguageOwnName(const std::string &folder) {
  std::string name;
  try {
    // A file that cannot be read leaves name empty, so the folder name is used.
    name = PeekValue(SettingsFolder() + "/" + folder + "/language.ini", kLanguageNameKey);
  } catch (const FileError &) {
  }
  return name.empty() || IsMissing(name) ? folder : name;
}

std::string ReadSetting(std::string_view key) { return ReadValue(SettingsFolder() + "main.ini", key); }
// lineBreaks false keeps "/ln" inside paths as written.
std::string ReadPathSetting(std::string_view key) { return ReadValueOf(SettingsFolder() + "main.ini", key, false); }
std::string ReadNextSetting(std::string_view key) { return ReadNextValue(SettingsFolder() + "main.ini", key); }
bool WriteSetting(std::string_view key, std::string_view value) {
  return WriteValue(SettingsFolder() + "main.ini", key, value);
}
std::string ReadLangText(std::string_view key) { return ReadValue(LanguageFilePath(), key); }
std::string ReadLangTextDef(std::string_view key, std::string_view def) {
  std::string file = LanguageFilePath();
  std::string v = ReadValue(file, key);
  if (v == MissingMarker(key)) WriteValue(file, key, def);
  return v;
}

}  // namespace quarrow
