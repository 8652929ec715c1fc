/*
 * Checks the key-value file functions against real files in a fresh folder per test. SetUp points
 * the program folder at that folder, with an empty Settings/English inside, and each test writes
 * bytes into main.ini or a language.ini. It then calls the readers and writers and compares what
 * they return and the exact bytes left on disk. The tests expect a key that is absent or empty to
 * read as "%" plus the key. They also expect a read of an absent key to append "Key\t\r\n", and
 * the whole file to be rewritten with CRLF line ends.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "keyvalue.h"
#include "text.h"

using namespace quarrow;
namespace fs = std::filesystem;

class KeyValueFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs and tests apart, and remove_all clears whatever
    // an earlier aborted run left behind.
    dir = fs::temp_directory_path() / ("qkv_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "Settings" / "English");
    // Must come before any read, so that ReadSetting and WriteSetting resolve to this folder's
    // Settings/main.ini, the file that Put and Bytes use.
    SetProgramFolder(dir.string());
    file = (dir / "Settings" / "main.ini").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  void Put(const std::string &bytes) { WriteFileAtomic(file, bytes); }
  std::string Bytes() { return ReadFileBytes(file); }
  fs::path dir;
  std::string file;
};

// Each case sits on the second line, behind "Other", so the search has to pass a non-matching
// line. A key in any case matches, and "/ln" reads as CRLF. A value that is empty after the
// separators reads as the "%Key" marker.
TEST_F(KeyValueFiles, ValuesReadAsThePartsExamples) {
  struct Case { std::string line, value; } cases[] = {
      {"Key=Value", "Value"},
      {"Key = Value", "Value"},
      {"Key\t\tA  B\t", "A B"},
      {"Key a = b", "a b"},
      {"Key a=b", "a=b"},
      {"Key one/lntwo", "one\r\ntwo"},
      {"key\tlower case key", "lower case key"},
      {"Key\t", "%Key"},
      {"Key ", "%Key"},
      {"Key\t \t= ", "%Key"},
  };
  for (const auto &c : cases) {
    Put("Other\tx\r\n" + c.line + "\r\n");
    EXPECT_EQ(ReadValue(file, "Key"), c.value) << c.line;
  }
}

// A colon, a key with no separator and a longer key all fail to match. After the read the file
// ends with "Key\t", and a lone LF or CR has become CRLF.
TEST_F(KeyValueFiles, UnmatchedLinesAppendTheKeyAndReadMissing) {
  struct Case { std::string content, after; } cases[] = {
      {"Key:Value\r\n", "Key:Value\r\nKey\t\r\n"},           // a colon is no separator
      {"Key\r\n", "Key\r\nKey\t\r\n"},                        // the key alone
      {"KeyX=1\n", "KeyX=1\r\nKey\t\r\n"},                    // a longer key
      {"; comment\rKey2 x", "; comment\r\nKey2 x\r\nKey\t\r\n"},
  };
  for (const auto &c : cases) {
    Put(c.content);
    EXPECT_EQ(ReadValue(file, "Key"), "%Key");
    EXPECT_EQ(Bytes(), c.after) << c.content;
  }
}

// A missing main.ini is created holding only the key line.
TEST_F(KeyValueFiles, MissingFileIsCreatedWithTheKey) {
  fs::remove(file);
  EXPECT_EQ(ReadSetting("ExtractFromBody"), "%ExtractFromBody");
  EXPECT_EQ(Bytes(), "ExtractFromBody\t\r\n");
}

// A missing Settings folder throws FileError instead of being created.
TEST_F(KeyValueFiles, MissingFolderRaises) {
  fs::remove_all(dir / "Settings");
  EXPECT_THROW(ReadSetting("SelectedLanguage"), FileError);
}

// The lower-case first line is the match. The write respells it as the caller's key with a tab and
// leaves the later duplicate alone, and a new key goes to the end.
TEST_F(KeyValueFiles, WriteReplacesFirstMatchAsTheCallerSpellsTheKey) {
  Put("# top\r\ncheckforupdate=0\r\nCheckForUpdate 5\r\n");
  EXPECT_EQ(ReadSetting("CheckForUpdate"), "0");
  WriteSetting("CheckForUpdate", "1");
  EXPECT_EQ(Bytes(), "# top\r\nCheckForUpdate\t1\r\nCheckForUpdate 5\r\n");
  WriteSetting("NewKey", "a b");
  EXPECT_EQ(Bytes(), "# top\r\nCheckForUpdate\t1\r\nCheckForUpdate 5\r\nNewKey\ta b\r\n");
}

TEST_F(KeyValueFiles, NextValueFollowsTheCursor) {
  Put("Language\tEnglish\r\nX 1\r\nLanguage\tRussian x\r\nLanguage German\r\n");
  EXPECT_EQ(ReadSetting("Language"), "English");
  EXPECT_EQ(NextLineCursor(), 0);
  EXPECT_EQ(ReadNextSetting("Language"), "Russian x");
  EXPECT_EQ(NextLineCursor(), 1);  // stays at the start line, not the line found
  EXPECT_EQ(ReadNextSetting("Language"), "Russian x");
  EXPECT_EQ(ReadNextSetting("Language"), "German");
  EXPECT_EQ(ReadNextSetting("Language"), "%Language");
}

// The marker from ReadNextSetting leaves the file byte for byte as the first read left it.
TEST_F(KeyValueFiles, NextValueAfterAMissingKeyWritesNothing) {
  Put("Other 1\r\n");
  EXPECT_EQ(ReadSetting("Language"), "%Language");
  std::string after = Bytes();
  EXPECT_EQ(ReadNextSetting("Language"), "%Language");
  EXPECT_EQ(Bytes(), after);
}

// The language file path comes from table entry 0. The first call writes the default but returns
// the marker, and the second call reads the written text.
TEST_F(KeyValueFiles, LangTextDefWritesTheDefaultAndReturnsTheMarkerOnce) {
  LanguageTable()[0] = "English";
  SelectedLanguage() = 0;
  std::string lang = LanguageFilePath();
  WriteFileAtomic(lang, "MainForm.Label9.Caption\t\r\n");
  EXPECT_EQ(ReadLangTextDef("MainForm.Label9.Caption", "About"), "%MainForm.Label9.Caption");
  EXPECT_EQ(ReadFileBytes(lang), "MainForm.Label9.Caption\tAbout\r\n");
  EXPECT_EQ(ReadLangTextDef("MainForm.Label9.Caption", "Other"), "About");
  EXPECT_EQ(ReadLangText("Absent.Key"), "%Absent.Key");
}

// The settings dialog names each language in its own words: read from the
// language's folder without writing to it, and without moving the cursor
// that the two "Language" lines are read with.
TEST_F(KeyValueFiles, LanguageOwnNameReadsWithoutSideEffects) {
  fs::create_directories(dir / "Settings" / "Russian");
  fs::create_directories(dir / "Settings" / "Empty");
  const std::string russian = (dir / "Settings" / "Russian" / "language.ini").string();
  const std::string empty = (dir / "Settings" / "Empty" / "language.ini").string();
  WriteFileAtomic(russian, "Other\tx\r\nlanguagename = \xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9 \r\n");
  WriteFileAtomic(empty, "LanguageName\t\r\n");
  Put("Language\tEnglish\r\nLanguage\tRussian\r\n");
  EXPECT_EQ(ReadSetting("Language"), "English");
  struct Case {
    const char *folder, *name;
  } cases[] = {{"Russian", "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"},  // case-insensitive key, value normalized
               {"Empty", "Empty"},                                                            // an empty value
               {"English", "English"},                                                        // no file at all
               {"%1", "%1"}};                                                                 // no Language line
  for (const Case &c : cases) EXPECT_EQ(LanguageOwnName(c.folder), c.name) << c.folder;
  // The cursor that ReadSetting set is still where it was after all four calls.
  EXPECT_EQ(ReadNextSetting("Language"), "Russian");
  EXPECT_EQ(ReadFileBytes(empty), "LanguageName\t\r\n");
  EXPECT_FALSE(fs::exists(dir / "Settings" / "English" / "language.ini"));
  // PeekValue returns the marker but appends nothing.
  EXPECT_EQ(PeekValue(russian, "Absent"), "%Absent");
  EXPECT_EQ(ReadFileBytes(russian).find("Absent"), std::string::npos);
}

// Indexes past either end of the table must not throw. The global is reset to 0 because later
// tests in this process share it.
TEST_F(KeyValueFiles, SelectedLanguageOutsideTheTableDoesNotFail) {
  SelectedLanguage() = 99;
  EXPECT_NO_THROW(LanguageFilePath());
  SelectedLanguage() = -1;
  EXPECT_NO_THROW(LanguageFilePath());
  SelectedLanguage() = 0;
}

// Fields are split at space, colon, equals and tab, and counted from 1. A field that is missing or
// empty reads as "%n", as with two spaces in "a  b".
TEST(ValueField, Table) {
  struct Case { const char *value; int n; const char *out; } cases[] = {
      {"English Russian", 2, "Russian"}, {"English Russian", 1, "English"}, {"", 1, "%1"},
      {"a:b=c\td", 3, "c"}, {"a b", 3, "%3"}, {"a  b", 2, "%2"},
  };
  for (auto c : cases) EXPECT_EQ(ValueField(c.value, c.n), c.out) << c.value << " " << c.n;
}

// The result is the index of the first separator, here counting ':', or the string length when
// there is none.
TEST(SeparatorPos, Table) {
  EXPECT_EQ(SeparatorPos("Key=1"), 4u);
  EXPECT_EQ(SeparatorPos("Key:1"), 4u);
  EXPECT_EQ(SeparatorPos("Key"), 3u);
  EXPECT_EQ(SeparatorPos(""), 0u);
}
