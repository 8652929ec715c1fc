/*
 * Checks how setting texts become values, how main.ini under the program folder is read, completed
 * and rewritten, and how the shared current-settings record behaves across threads. The
 * SettingsFile fixture gives each test a fresh temporary program folder with an empty Settings
 * subfolder, so ReadSettingsFile and WriteSettingsFile work on dir/Settings/main.ini. The
 * key/value helpers from keyvalue.h prepare that file's bytes and inspect them. The last test
 * swaps the record from the main thread while a worker copies it, and counts any copy that equals
 * neither written record.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "keyvalue.h"
#include "settings.h"
#include "text.h"

using namespace quarrow;
namespace fs = std::filesystem;

// Each case gives the stored text, the default passed in and the wanted result. Any-case
// true/false words and numbers convert, with any nonzero number true ("-1", "2.5") and any zero
// false ("0.0", "+0"). The missing marker and other unconvertible texts give the default back:
// "yes" with default false gives false, and "Truex" with default true gives true.
TEST(SettingValues, BooleansAcceptAnyCaseAndNumbers) {
  struct Case { const char *text; bool def, want; } cases[] = {
      {"True", false, true},   {"tRUE", false, true},  {"FALSE", true, false}, {"false", true, false},
      {"0", true, false},      {"1", false, true},     {"-1", false, true},    {"42", false, true},
      {"0.0", true, false},    {"2.5", false, true},   {"+0", true, false},
      {"%CheckForUpdate", true, true}, {"%DebugMode", false, false},  // the missing marker
      {"yes", false, false},   {"", true, true},       {"1x", false, false},   {"Truex", true, true},
      {".", false, false},     {"-", true, true},
  };
  // Streaming the case text names the failing input in the test output.
  for (const auto &c : cases) EXPECT_EQ(ParseSettingBool(c.text, c.def), c.want) << c.text;
}

// Only an optional sign followed by digits inside the int32 range converts. "2147483648" is one
// past INT32_MAX, so it falls back to 99, as do a decimal point, trailing letters, a leading
// space, a doubled sign, an empty text and the missing marker.
TEST(SettingValues, IntegersConvertOrGiveTheDefault) {
  struct Case { const char *text; int32_t want; } cases[] = {
      {"0", 0}, {"3", 3}, {"-7", -7}, {"+5", 5}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      {"2147483648", 99}, {"1.0", 99}, {"12a", 99}, {"", 99}, {"%ExtractFormat", 99}, {"++1", 99}, {" 1", 99},
  };
  for (const auto &c : cases) EXPECT_EQ(ParseSettingInt(c.text, 99), c.want) << c.text;
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Joining the process id and the test name keeps concurrent runs and separate tests out of
    // each other's folders.
    dir = fs::temp_directory_path() / ("qset_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an aborted earlier run are cleared before the folder is made again.
    fs::remove_all(dir);
    fs::create_directories(dir / "Settings");
    // Settings calls locate main.ini through the program folder, so it is set before any test body
    // runs.
    SetProgramFolder(dir.string());
    ini = (dir / "Settings" / "main.ini").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  std::string ini;
};

// Only SelectedLanguage is present, so every other field keeps its default. Each of the fourteen
// missing keys is appended once, in a fixed order, with an empty value, a tab separator and CRLF
// line ends, after the existing line.
TEST_F(SettingsFile, NoKeysGiveDefaultsAndAppendEveryKeyOnce) {
  WriteFileAtomic(ini, "SelectedLanguage\t0\r\n");
  Settings s = ReadSettingsFile();
  Settings want;
  // The default folders are computed at run time rather than fixed, so the expected record takes
  // them from the same functions.
  want.BackupFolder = DefaultBackupFolder();
  want.ExtractFolder = DefaultExtractFolder();
  EXPECT_EQ(s, want);
  EXPECT_EQ(ReadFileBytes(ini),
            "SelectedLanguage\t0\r\nCheckForUpdate\t\r\nEnableRFCEmailFormat\t\r\nDebugMode\t\r\nDebugConsole\t\r\n"
            "EnableMAPIInitialize\t\r\nBackupFolder\t\r\nBackupEmailType\t\r\nAddDateTimeToFolderName\t\r\n"
            "ZIPExtractedObjects\t\r\nExtractFolder\t\r\nExtractFormat\t\r\nExtractFromHeader\t\r\n"
            "ExtractFromBody\t\r\nExtractFromAttach\t\r\n");
  EXPECT_TRUE(DefaultBackupFolder().ends_with("/Documents/My Mailbox Backup/"));
  EXPECT_TRUE(DefaultExtractFolder().ends_with("/Documents/"));
  // The expanded default must hold no '%', or on the next read it would look like a stored "%"
  // text and be replaced again.
  EXPECT_EQ(DefaultBackupFolder().find('%'), std::string::npos);
}

TEST_F(SettingsFile, SaveWritesFifteenKeysInOrderAndReadsBack) {
  // The file holds a comment line, an unrelated key and DebugMode written with '='. All three stay
  // in place, DebugMode's line is rewritten with a tab and "True", and the keys it lacked are
  // appended in the fixed order.
  WriteFileAtomic(ini, "; kept\r\nLanguage\tEnglish\r\nDebugMode=1\r\n");
  Settings s;
  s.CheckForUpdate = false;
  s.EnableRFCEmailFormat = false;
  s.DebugMode = true;
  s.DebugConsole = true;
  s.EnableMAPIInitialize = true;
  s.BackupFolder = "/srv/back up/";
  s.BackupEmailType = 3;
  s.AddDateTimeToFolderName = false;
  s.ZIPExtractedObjects = true;
  s.ExtractFolder = "/srv/ex/";
  s.ExtractFormat = 1;
  s.ExtractFromHeader = false;
  s.ExtractFromBody = false;
  s.ExtractFromAttach = false;
  // The second argument becomes SelectedLanguage, written as "1". Booleans are written as
  // True/False, and the folder with a space is stored unquoted.
  WriteSettingsFile(s, 1);
  EXPECT_EQ(ReadFileBytes(ini),
            "; kept\r\nLanguage\tEnglish\r\nDebugMode\tTrue\r\nSelectedLanguage\t1\r\nCheckForUpdate\tFalse\r\n"
            "EnableRFCEmailFormat\tFalse\r\nDebugConsole\tTrue\r\nEnableMAPIInitialize\tTrue\r\n"
            "BackupFolder\t/srv/back up/\r\nBackupEmailType\t3\r\nAddDateTimeToFolderName\tFalse\r\n"
            "ZIPExtractedObjects\tTrue\r\nExtractFolder\t/srv/ex/\r\nExtractFormat\t1\r\nExtractFromHeader\tFalse\r\n"
            "ExtractFromBody\tFalse\r\nExtractFromAttach\tFalse\r\n");
  EXPECT_EQ(ReadSettingsFile(), s);
}

TEST_F(SettingsFile, StoredValueRules) {
  WriteFileAtomic(ini,
                  "BackupFolder\t%HOME%/x/\r\nExtractFolder\t$HOME/raw/\r\nBackupEmailType\t256\r\n"
                  "ExtractFormat\tCSV\r\ncheckforupdate\tfalse\r\nDebugMode\t7\r\nZIPExtractedObjects\tmaybe\r\n");
  // DebugMode 7 is nonzero and so reads as true. "maybe" is no boolean, so ZIPExtractedObjects
  // keeps its default.
  Settings s = ReadSettingsFile();
  EXPECT_EQ(s.BackupFolder, DefaultBackupFolder());  // a stored "%" text is replaced
  EXPECT_EQ(s.ExtractFolder, "$HOME/raw/");          // a stored text is never expanded
  EXPECT_EQ(s.BackupEmailType, 0);                   // only the low byte is held
  EXPECT_EQ(s.ExtractFormat, 0);
  EXPECT_FALSE(s.CheckForUpdate);
  EXPECT_TRUE(s.DebugMode);
  EXPECT_FALSE(s.ZIPExtractedObjects);

  // 258 is 256 + 2, so the kept low byte gives 2.
  WriteValue(ini, "BackupEmailType", "258");
  EXPECT_EQ(ReadSettingsFile().BackupEmailType, 2);
}

// "/ln" is a line break in a text but the start of a folder name in a path
// ("/home/lnguyen/"): folders come back as written and saved.
TEST_F(SettingsFile, FoldersKeepSlashLn) {
  // Note is an ordinary text key, so ReadSetting turns its "/ln" into CRLF. The two folder keys,
  // read through ReadSettingsFile or ReadPathSetting, keep "/ln" as written.
  WriteFileAtomic(ini, "BackupFolder\t/home/lnguyen/Backup/\r\nExtractFolder\t/srv/lnk/ln/\r\nNote\tone/lntwo\r\n");
  Settings s = ReadSettingsFile();
  EXPECT_EQ(s.BackupFolder, "/home/lnguyen/Backup/");
  EXPECT_EQ(s.ExtractFolder, "/srv/lnk/ln/");
  EXPECT_EQ(ReadPathSetting("ExtractFolder"), "/srv/lnk/ln/");
  EXPECT_EQ(ReadSetting("Note"), "one\r\ntwo");
  // Saving and reading again must also leave the folders' "/ln" untouched.
  WriteSettingsFile(s, 0);
  EXPECT_EQ(ReadSettingsFile(), s);
}

TEST_F(SettingsFile, MissingSettingsFolderRaises) {
  fs::remove_all(dir / "Settings");
  // With no Settings folder the read raises FileError instead of creating the folder or returning
  // defaults.
  EXPECT_THROW(ReadSettingsFile(), FileError);
}

TEST(SettingsRecord, WorkersReadWholeRecordsWhileTheMainThreadSaves) {
  Settings a, b;
  // Strings of different lengths (300 and 500 characters) mean that a copy taken halfway through
  // an assignment would likely match neither record.
  a.BackupFolder = std::string(300, 'a');
  a.BackupEmailType = 1;
  b.BackupFolder = std::string(500, 'b');
  b.BackupEmailType = 2;
  SetCurrentSettings(a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      Settings s = CurrentSettings();
      // Records compare as whole values; any read equal to neither a nor b counts as torn.
      if (!(s == a) && !(s == b)) ++torn;
    }
  });
  // 20000 assignments alternate between b and a, ending on a.
  for (int i = 0; i < 20000; ++i) SetCurrentSettings(i % 2 ? a : b);
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  // After the reader has joined, the last assignment must be what the next read returns.
  SetCurrentSettings(b);
  EXPECT_EQ(CurrentSettings(), b);
}
