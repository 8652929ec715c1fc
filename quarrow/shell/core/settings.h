// The user's choices of quarrow: one process-wide record, loaded from main.ini
// at start-up and written back by the settings dialog.
//
// Only the main thread changes the record (SetCurrentSettings). Worker runs
// (extraction, backup) call CurrentSettings() whenever they need a value: it
// returns a copy taken under a lock, so a save on the main thread while a run
// goes on is seen by the reads the run makes afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrow {

// BackupEmailType values.
enum : uint8_t {
  kBackupMessageSource = 0,  // e-mail message files
  kBackupAttachments = 1,    // attached files
  kBackupText = 2,           // message text as text files
  kBackupHtml = 3,           // message text as HTML files
};
// ExtractFormat values.
enum : int32_t { kExtractText = 0, kExtractCsv = 1 };

struct Settings {
  bool CheckForUpdate = true;
  bool EnableRFCEmailFormat = true;
  bool DebugMode = false;
  bool DebugConsole = false;
  bool EnableMAPIInitialize = false;  // kept and shown only
  std::string BackupFolder;           // as a rule ends with "/"
  uint8_t BackupEmailType = kBackupMessageSource;  // one byte: 256 reads as 0
  bool AddDateTimeToFolderName = true;
  bool ZIPExtractedObjects = false;
  std::string ExtractFolder;  // as a rule ends with "/"
  int32_t ExtractFormat = kExtractText;  // kept and shown only
  bool ExtractFromHeader = true;
  bool ExtractFromBody = true;
  bool ExtractFromAttach = true;  // kept and shown only

  bool operator==(const Settings &) const = default;
};

// A copy of the process-wide record (safe from any thread).
Settings CurrentSettings();
// Replaces the process-wide record (main thread).
void SetCurrentSettings(const Settings &settings);

// Defaults of the two folders: "Documents/My Mailbox Backup/" and
// "Documents/" in the user's home folder.
std::string DefaultBackupFolder();
std::string DefaultExtractFolder();

// Value rules of main.ini. Booleans: "True"/"False" in any letter case, or a
// number (0 false, anything else true); anything else gives the default.
// Integers: decimal text in the signed 32-bit range, else the default.
bool ParseSettingBool(std::string_view text, bool def);
int32_t ParseSettingInt(std::string_view text, int32_t def);
// The integer as written, or nothing when the text is not one.
std::optional<int32_t> ParseSettingIntStrict(std::string_view text);
const char *BoolText(bool value);  // "True" / "False"

// Reads the settings keys of main.ini in their order (CheckForUpdate ...
// ExtractFromAttach); keys that are missing are appended with an empty value
// and give their defaults. A folder whose stored text begins with "%" (missing,
// or any text starting with it) gets its default; a stored folder is never
// expanded itself. Throws FileError when main.ini cannot be read or created.
Settings ReadSettingsFile();

// Writes SelectedLanguage and the fourteen settings keys, in that order.
void WriteSettingsFile(const Settings &settings, int32_t selectedLanguage);

}  // namespace quarrow
