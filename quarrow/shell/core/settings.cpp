/*
 * Keeps the process-wide Settings record behind a mutex and converts main.ini text to and from its
 * fields. CurrentSettings and SetCurrentSettings copy the whole record under the same lock, so a
 * reader never sees half of a save. ReadSettingsFile builds a fresh record through the parse
 * helpers, and WriteSettingsFile writes each field back as text those helpers read again:
 * BoolText's "True"/"False" and decimal numbers.
 */
#include "settings.h"

#include <charconv>
#include <mutex>

#include "keyvalue.h"
#include "platform.h"
#include "text.h"

namespace quarrow {

namespace {
// Function-local statics are built on first use with thread-safe initialization, so the lock and
// the record exist before any thread reaches them.
std::mutex &SettingsMutex() {
  static std::mutex m;
  return m;
}
Settings &SettingsRecord() {
  // Fields not named here keep the Settings defaults; the two folders start at their platform
  // defaults until SetCurrentSettings stores another record.
  static Settings s{.BackupFolder = DefaultBackupFolder(), .ExtractFolder = DefaultExtractFolder()};
  return s;
}

// One optional sign, then digits with at most one dot and at least one digit: "-2", "1." and ".5"
// pass; "+", ".", "1.2.3" and "1e3" fail.
bool IsNumberText(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.empty()) return false;
  bool digits = false, dot = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') digits = true;
    else if (c == '.' && !dot) dot = true;
    else return false;
  }
  return digits;
}

// Only called on text IsNumberText accepted, so any digit 1-9 makes it non-zero: "-0.00" is zero,
// "0.01" is not.
bool NumberIsZero(std::string_view t) {
  for (char c : t)
    if (c >= '1' && c <= '9') return false;
  return true;
}

std::string FolderSetting(std::string_view key, const std::string &def) {
  std::string v = ReadPathSetting(key);
  return IsMissing(v) ? def : v;
}
}  // namespace

Settings CurrentSettings() {
  std::lock_guard lock(SettingsMutex());
  return SettingsRecord();
}

void SetCurrentSettings(const Settings &settings) {
  std::lock_guard lock(SettingsMutex());
  SettingsRecord() = settings;
}

std::string DefaultBackupFolder() { return platform::ExpandEnvPath("%USERPROFILE%/Documents/My Mailbox Backup/"); }
std::string DefaultExtractFolder() { return platform::ExpandEnvPath("%USERPROFILE%/Documents/"); }

// The words are tested before the number form; anything else, such as "yes" or "", gives def.
// Example: "0.0" is false, "-3" is true.
bool ParseSettingBool(std::string_view text, bool def) {
  if (EqualsNoCaseAscii(text, "True")) return true;
  if (EqualsNoCaseAscii(text, "False")) return false;
  if (IsNumberText(text)) return !NumberIsZero(text);
  return def;
}

std::optional<int32_t> ParseSettingIntStrict(std::string_view text) {
  // std::from_chars takes a leading '-' but no '+', so one '+' is dropped here; the next test
  // turns down a bare "+" and "++1".
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  int32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A range error ("2147483648") or text left after the digits ("12 ", "1.5") gives nothing rather
  // than a partial value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

int32_t ParseSettingInt(std::string_view text, int32_t def) { return ParseSettingIntStrict(text).value_or(def); }

const char *BoolText(bool value) { return value ? "True" : "False"; }

Settings ReadSettingsFile() {
  Settings s;
  auto b = [](std::string_view key, bool def) { return ParseSettingBool(ReadSetting(key), def); };
  s.CheckForUpdate = b("CheckForUpdate", true);
  s.EnableRFCEmailFormat = b("EnableRFCEmailFormat", true);
  s.DebugMode = b("DebugMode", false);
  s.DebugConsole = b("DebugConsole", false);
  s.EnableMAPIInitialize = b("EnableMAPIInitialize", false);
  s.BackupFolder = FolderSetting("BackupFolder", DefaultBackupFolder());
  // Held in one byte, as the backup run has always seen it: 256 reads as 0.
  s.BackupEmailType = static_cast<uint8_t>(ParseSettingInt(ReadSetting("BackupEmailType"), 0) & 0xFF);
  s.AddDateTimeToFolderName = b("AddDateTimeToFolderName", true);
  s.ZIPExtractedObjects = b("ZIPExtractedObjects", false);
  s.ExtractFolder = FolderSetting("ExtractFolder", DefaultExtractFolder());
  s.ExtractFormat = ParseSettingInt(ReadSetting("ExtractFormat"), 0);
  s.ExtractFromHeader = b("ExtractFromHeader", true);
  s.ExtractFromBody = b("ExtractFromBody", true);
  s.ExtractFromAttach = b("ExtractFromAttach", true);
  return s;
}

void WriteSettingsFile(const Settings &s, int32_t selectedLanguage) {
  WriteSetting("SelectedLanguage", std::to_string(selectedLanguage));
  WriteSetting("CheckForUpdate", BoolText(s.CheckForUpdate));
  WriteSetting("EnableRFCEmailFormat", BoolText(s.EnableRFCEmailFormat));
  WriteSetting("DebugMode", BoolText(s.DebugMode));
  WriteSetting("DebugConsole", BoolText(s.DebugConsole));
  WriteSetting("EnableMAPIInitialize", BoolText(s.EnableMAPIInitialize));
  WriteSetting("BackupFolder", s.BackupFolder);
  // std::to_string has no uint8_t overload, so the byte is promoted to int and written as digits
  // (3 gives "3"), not as a character.
  WriteSetting("BackupEmailType", std::to_string(s.BackupEmailType));
  WriteSetting("AddDateTimeToFolderName", BoolText(s.AddDateTimeToFolderName));
  WriteSetting("ZIPExtractedObjects", BoolText(s.ZIPExtractedObjects));
  WriteSetting("ExtractFolder", s.ExtractFolder);
  WriteSetting("ExtractFormat", std::to_string(s.ExtractFormat));
  WriteSetting("ExtractFromHeader", BoolText(s.ExtractFromHeader));
  WriteSetting("ExtractFromBody", BoolText(s.ExtractFromBody));
  WriteSetting("ExtractFromAttach", BoolText(s.ExtractFromAttach));
}

}  // namespace quarrow
