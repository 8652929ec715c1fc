/*
 * Tests the start-up steps: entering the program folder, reading the language choice and the
 * update code from Settings/main.ini, building the failure text, and taking the first command-line
 * argument. The StartupSteps fixture gives each test its own temporary program folder with an
 * empty Settings subfolder, enters it, and points ini at main.ini there. TearDown leaves the
 * folder before deleting it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "keyvalue.h"
#include "startup.h"
#include "text.h"

using namespace quarrow;
namespace fs = std::filesystem;

class StartupSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so separate tests or parallel runs
    // never share a folder.
    dir = fs::temp_directory_path() / ("qstart_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "Settings");
    // Entering the folder makes it the current directory, and SettingsFolder becomes dir plus
    // "/Settings/", as the first test checks.
    EnterProgramFolder(dir.string());
    ini = (dir / "Settings" / "main.ini").string();
  }
  void TearDown() override {
    ::chdir("/");
    fs::remove_all(dir);
  }
  fs::path dir;
  std::string ini;
};

TEST_F(StartupSteps, ProgramFolderBecomesTheCurrentDirectory) {
  EXPECT_EQ(fs::current_path(), dir);
  EXPECT_EQ(SettingsFolder(), dir.string() + "/Settings/");
  EXPECT_THROW(EnterProgramFolder((dir / "missing").string()), StartupError);
}

// Separators may be a tab or '='. Only the first word of a value counts, as "Russian extra" shows.
// A missing second Language line leaves "%Language" in slot 1. A name longer than 20 characters
// keeps its first 20, counted in characters rather than bytes for the Cyrillic one. A missing or
// non-integer SelectedLanguage throws.
TEST_F(StartupSteps, LanguageChoice) {
  struct Case {
    std::string ini;
    bool ok;
    int selected;
    std::string lang0, lang1;
  } cases[] = {
      {"SelectedLanguage\t1\r\nLanguage\tEnglish\r\nLanguage\tRussian extra\r\n", true, 1, "English", "Russian"},
      {"Language=English\r\nSelectedLanguage=0\r\nOther\tx\r\nLanguage\tRussian\r\n", true, 0, "English", "Russian"},
      {"SelectedLanguage\t0\r\nLanguage\tEnglish\r\n", true, 0, "English", "%Language"},  // one line only
      {"SelectedLanguage\t-3\r\n", true, -3, "%Language", "%Language"},
      {"SelectedLanguage\t0\r\nLanguage\tAVeryLongLanguageFolderName\r\nLanguage\t"
       "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8"
       "\xD0\xB9\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9\r\n",  // 21 Cyrillic letters
       true, 0, "AVeryLongLanguageFol",
       "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8"
       "\xD0\xB9\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8"},
      {"Language\tEnglish\r\n", false, 0, "", ""},
      {"SelectedLanguage\tone\r\n", false, 0, "", ""},
      {"SelectedLanguage\t1.0\r\n", false, 0, "", ""},
  };
  for (const auto &c : cases) {
    WriteFileAtomic(ini, c.ini);
    // Resetting every slot before each case keeps a value from the previous case from passing the
    // next one.
    LanguageTable().fill("");
    if (!c.ok) {
      EXPECT_THROW(ChooseLanguage(), StartupError) << c.ini;
      continue;
    }
    ASSERT_NO_THROW(ChooseLanguage()) << c.ini;
    EXPECT_EQ(SelectedLanguage(), c.selected) << c.ini;
    EXPECT_EQ(LanguageTable()[0], c.lang0) << c.ini;
    EXPECT_EQ(LanguageTable()[1], c.lang1) << c.ini;
  }
}

// When SelectedLanguage is absent, ChooseLanguage appends an empty SelectedLanguage line to
// main.ini and then throws. Once the Settings folder is gone, reading fails with FileError
// instead.
TEST_F(StartupSteps, MissingSelectedLanguageIsAppendedEmptyAndRaises) {
  WriteFileAtomic(ini, "Language\tEnglish\r\n");
  try {
    ChooseLanguage();
    FAIL() << "no error";
  } catch (const StartupError &e) {
    EXPECT_STREQ(e.what(), "'%SelectedLanguage' is not a valid integer value");
  }
  EXPECT_EQ(ReadFileBytes(ini), "Language\tEnglish\r\nSelectedLanguage\t\r\n");
  fs::remove_all(dir / "Settings");
  EXPECT_THROW(ChooseLanguage(), FileError);
}

// ReadUpdateCode falls back to 1 for an empty value, a non-number, or a number beyond int32, such
// as 9999999999 > 2147483647. UpdateCode() then returns the value last read.
TEST_F(StartupSteps, UpdateCodeIsOneWhenNotAnInteger) {
  struct Case { std::string value; int32_t code; } cases[] = {{"7", 7}, {"-2", -2}, {"", 1}, {"x", 1}, {"9999999999", 1}};
  for (const auto &c : cases) {
    WriteFileAtomic(ini, "UpdateCode\t" + c.value + "\r\n");
    EXPECT_EQ(ReadUpdateCode(), c.code) << c.value;
    EXPECT_EQ(UpdateCode(), c.code);
  }
}

TEST(StartupText, FailureBoxText) {
  EXPECT_EQ(StartupFailureText("disk gone"),
            "We are sorry, the Quarrow II application can't be started, the problem is: \r\ndisk gone\r\n\r\n"
            "Please, try reinstall Quarrow II.");
}

// Only the first argument is compared, and exactly: "/searchmailbox" first does not match, even
// though "/SearchMailbox" follows it.
TEST(StartupText, OnlyTheFirstArgumentCounts) {
  SetCommandLine({});
  EXPECT_EQ(FirstArgument(), "");
  SetCommandLine({"/searchmailbox", "/SearchMailbox"});
  EXPECT_NE(FirstArgument(), kSearchMailboxSwitch);
  SetCommandLine({"/SearchMailbox", "x"});
  EXPECT_EQ(FirstArgument(), kSearchMailboxSwitch);
}
