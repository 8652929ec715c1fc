// Which help page a program opens: the page of its language, the English one
// otherwise; and which language the programs beside quarrow take.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "help_pages.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class HelpPages : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("qhelp_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "Settings");
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char *v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto &[name, value] : saved)
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    fs::remove_all(root);
  }
  void Write(const fs::path &file, const std::string &bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  std::string Settings() const { return (root / "Settings").string() + "/"; }
  fs::path root;
  std::vector<std::pair<const char *, std::optional<std::string>>> saved;
};

TEST_F(HelpPages, ThePageOfTheLanguageElseTheEnglishOne) {
  const std::string shipped = root.string();
  Write(root / "help/English/index.html", "en");
  Write(root / "help/English/rindle.html", "en");
  Write(root / "help/Russian/index.html", "ru");
  fs::create_directories(root / "help/Russian/rindle.html");  // a folder is no page
  struct Case {
    const char *language, *page, *path;
  } cases[] = {
      {"Russian", "index", "help/Russian/index.html"},
      {"Russian", "rindle", "help/English/rindle.html"},
      {"German", "index", "help/English/index.html"},
      {"", "index", "help/English/index.html"},
      {"../Russian", "index", "help/English/index.html"},  // a language is one folder name
      {"English", "boxseek", "help/English/boxseek.html"},  // missing everywhere: still the English path
  };
  for (const Case &c : cases)
    EXPECT_EQ(HelpPagePath(shipped, c.language, c.page), shipped + "/" + c.path) << c.language << " " << c.page;
}

TEST_F(HelpPages, TheLanguageOfQuarrowsSettingsElseTheDesktops) {
  struct Case {
    const char *mainIni, *selected;
  } cases[] = {
      {"SelectedLanguage\t1\r\nLanguage\tEnglish\r\nLanguage\tRussian\r\n", "Russian"},
      {"language = English x\r\nselectedlanguage=0\r\nLanguage Russian\r\n", "English"},
      {"SelectedLanguage\t2\r\nLanguage\tEnglish\r\nLanguage\tRussian\r\n", ""},  // no third line
      {"SelectedLanguage\tRussian\r\nLanguage\tEnglish\r\n", ""},               // no number
      {"SelectedLanguage\t\r\nLanguage\tEnglish\r\n", ""},
      {"SelectedLanguage:1\r\nLanguage\tEnglish\r\nLanguage\tRussian\r\n", ""},  // a colon is no separator
      {"Language\tEnglish\r\n", ""},
  };
  for (const Case &c : cases) {
    Write(root / "Settings/main.ini", c.mainIni);
    EXPECT_EQ(SelectedLanguageFolder(Settings()), c.selected) << c.mainIni;
  }
  // Nothing is written, not even to a missing file.
  fs::remove(root / "Settings/main.ini");
  EXPECT_EQ(SelectedLanguageFolder(Settings()), "");
  EXPECT_FALSE(fs::exists(root / "Settings/main.ini"));

  struct Env {
    const char *lcAll, *lang, *folder;
  } envs[] = {{nullptr, "ru_RU.UTF-8", "Russian"}, {nullptr, "ru", "Russian"},    {"en_GB.UTF-8", "ru_RU", "English"},
              {nullptr, "rup_RO", "English"},      {nullptr, nullptr, "English"}, {"", "ru_UA.UTF-8", "Russian"}};
  for (const Env &e : envs) {
    if (e.lcAll) setenv("LC_ALL", e.lcAll, 1);
    else unsetenv("LC_ALL");
    if (e.lang) setenv("LANG", e.lang, 1);
    else unsetenv("LANG");
    EXPECT_EQ(DesktopLanguageFolder(), e.folder) << (e.lcAll ? e.lcAll : "-") << " " << (e.lang ? e.lang : "-");
    EXPECT_EQ(SuiteLanguageFolder(Settings()), e.folder);
  }
  Write(root / "Settings/main.ini", "SelectedLanguage\t0\r\nLanguage\tEnglish\r\n");
  EXPECT_EQ(SuiteLanguageFolder(Settings()), "English");  // quarrow's choice wins over LANG=ru_UA
}

// The texts of boxseek and rindle: the selected language's file in the
// settings, the shipped copy for keys the user's lacks, else the built-in text.
TEST_F(HelpPages, SuiteTextsReadTheSelectedLanguageWithoutWriting) {
  Write(root / "Settings/main.ini", "SelectedLanguage\t1\r\nLanguage\tEnglish\r\nLanguage\tRussian\r\n");
  Write(root / "Settings/English/language.ini", "SearchForm.Caption\tSearch\r\n");
  Write(root / "Settings/Russian/language.ini",
        "searchform.caption \t Поиск  почты \r\n"  // any letter case; separators as quarrow reads them
        "SearchForm.Label1.Caption\tСтрока 1/lnСтрока 2\r\n"
        "SearchForm.Label2.Caption\t\r\n"          // empty: the shipped copy's text
        "SearchForm.Label3.Caption\tпервая\r\n"
        "SearchForm.Label3.Caption\tвторая\r\n");
  Write(root / "seed/Russian/language.ini",
        "SearchForm.Label2.Caption\tИз поставки\r\nSearchForm.Caption\tне эта\r\nSearchForm.Label4.Caption\t\r\n");
  const auto before = fs::last_write_time(root / "Settings/Russian/language.ini");
  const SuiteTexts texts = SuiteTexts::ForSuite(Settings(), (root / "seed").string());
  struct Case {
    const char *key, *text;
  } cases[] = {
      {"SearchForm.Caption", "Поиск почты"},
      {"SearchForm.Label1.Caption", "Строка 1\r\nСтрока 2"},
      {"SearchForm.Label2.Caption", "Из поставки"},
      {"SearchForm.Label3.Caption", "первая"},
      {"SearchForm.Label4.Caption", "built-in"},  // empty everywhere
      {"SearchForm.Label5.Caption", "built-in"},  // nowhere
  };
  for (const Case &c : cases) EXPECT_EQ(texts.Text(c.key, "built-in"), c.text) << c.key;
  EXPECT_EQ(fs::last_write_time(root / "Settings/Russian/language.ini"), before);
  EXPECT_FALSE(fs::exists(root / "Settings/Russian/language.ini.tmp"));

  // No language file at all: every text is the built-in one, and none is made.
  fs::remove_all(root / "Settings/Russian");
  const SuiteTexts none = SuiteTexts::ForSuite(Settings(), "");
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(none.Text("SearchForm.Caption", "Search"), "Search");
  EXPECT_FALSE(fs::exists(root / "Settings/Russian"));
}

}  // namespace
