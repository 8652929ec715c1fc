// The two folder layouts: which one a program folder gets, where each file
// then lives, and how an installed run's settings are seeded.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "catalog.h"
#include "folders.h"
#include "keyvalue.h"
#include "messagelist.h"
#include "startup.h"
#include "text.h"

using namespace quarrow;
namespace fs = std::filesystem;

namespace {

class FolderLayouts : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("qfolders_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "home");
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  }
  void TearDown() override {
    ::chdir("/");
    SetProgramFolder("/nonexistent");
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) unsetenv(name);
    fs::remove_all(root);
  }

  // An installed tree under root/usr: bin/ and the shipped files in share/quarrow.
  std::string MakeInstalledTree() {
    fs::create_directories(root / "usr/bin");
    const fs::path seed = root / "usr/share/quarrow/Settings";
    fs::create_directories(seed / "English");
    fs::create_directories(seed / "Russian");
    WriteFileAtomic((seed / "main.ini").string(), kShippedMainIni);
    WriteFileAtomic((seed / "English/language.ini").string(), "MainForm.Label9.Caption\tAbout\r\n");
    WriteFileAtomic((seed / "Russian/language.ini").string(), "MainForm.Label9.Caption\tRu\r\n");
    return (root / "usr/bin").string();
  }

  static constexpr const char *kShippedMainIni = "SelectedLanguage\t0\r\nLanguage\tEnglish\r\nLanguage\tRussian\r\n";
  fs::path root;
};

TEST_F(FolderLayouts, ModeFollowsWhatSitsBesideTheProgram) {
  const std::string installedBin = MakeInstalledTree();
  fs::create_directories(root / "portable/Settings");
  fs::create_directories(root / "bare");
  // Settings/ beside an installed program wins: a portable copy stays portable.
  fs::create_directories(root / "both/bin/Settings");
  fs::create_directories(root / "both/share/quarrow/Settings");
  WriteFileAtomic((root / "both/share/quarrow/Settings/main.ini").string(), "x\r\n");
  // A Settings that is no folder cannot hold the settings.
  fs::create_directories(root / "notdir/bin");
  fs::create_directories(root / "notdir/share/quarrow/Settings");
  WriteFileAtomic((root / "notdir/share/quarrow/Settings/main.ini").string(), "x\r\n");
  WriteFileAtomic((root / "notdir/bin/Settings").string(), "");
  // share/quarrow without the shipped main.ini is no installation.
  fs::create_directories(root / "noseed/bin");
  fs::create_directories(root / "noseed/share/quarrow/Settings");

  struct Case {
    std::string program;
    platform::FolderMode mode;
  } cases[] = {
      {(root / "portable").string(), platform::FolderMode::Portable},
      {(root / "portable/").string(), platform::FolderMode::Portable},
      {installedBin, platform::FolderMode::Installed},
      {(root / "both/bin").string(), platform::FolderMode::Portable},
      {(root / "notdir/bin").string(), platform::FolderMode::Installed},
      {(root / "noseed/bin").string(), platform::FolderMode::Portable},
      {(root / "bare").string(), platform::FolderMode::Portable},  // reports the missing Settings/ as before
  };
  for (const auto &c : cases) EXPECT_EQ(platform::ChooseFolderLayout(c.program).mode, c.mode) << c.program;
}

TEST_F(FolderLayouts, WhereEachFileLivesInEachMode) {
  const std::string prog = (root / "portable").string();
  const platform::FolderLayout p = platform::PortableLayout(prog + "/");
  EXPECT_EQ(p.program, prog);
  EXPECT_EQ(p.settings, prog + "/Settings/");
  EXPECT_EQ(p.data, prog);
  EXPECT_EQ(p.temporary, prog + "/temporary");
  EXPECT_EQ(p.shipped, prog);
  EXPECT_EQ(p.working, prog);
  EXPECT_EQ(p.seed, "");

  const std::string bin = MakeInstalledTree();
  const platform::FolderLayout i = platform::InstalledLayout(bin);
  EXPECT_EQ(i.program, bin);
  EXPECT_EQ(i.settings, (root / "cfg/quarrow/").string());
  EXPECT_EQ(i.data, (root / "data/quarrow").string());
  EXPECT_EQ(i.temporary, (root / "cache/quarrow").string());
  EXPECT_EQ(i.shipped, (root / "usr/share/quarrow").string());
  EXPECT_EQ(i.seed, (root / "usr/share/quarrow/Settings").string());
  EXPECT_EQ(i.working, (root / "home").string());

  // The files that code finds through the folders.
  SetFolders(i);
  EXPECT_EQ(CatalogFilePath(), (root / "data/quarrow/mailboxlist.txt").string());
  EXPECT_EQ(AttachmentFolder(), (root / "cache/quarrow").string());
  LanguageTable()[0] = "English";
  SelectedLanguage() = 0;
  EXPECT_EQ(fs::path(LanguageFilePath()).lexically_normal(), root / "cfg/quarrow/English/language.ini");
  SetFolders(p);
  EXPECT_EQ(CatalogFilePath(), prog + "/mailboxlist.txt");
  EXPECT_EQ(AttachmentFolder(), prog + "/temporary");
  EXPECT_EQ(ShippedFolder(), prog);
}

TEST_F(FolderLayouts, InstalledStartSeedsTheSettingsOnceAndKeepsTheUsersChanges) {
  const std::string bin = MakeInstalledTree();
  const fs::path cfg = root / "cfg/quarrow";

  EnterProgramFolder(bin);
  EXPECT_EQ(Folders().mode, platform::FolderMode::Installed);
  EXPECT_EQ(ProgramFolder(), bin);
  EXPECT_EQ(SettingsFolder(), cfg.string() + "/");
  EXPECT_EQ(fs::current_path(), root / "home");
  EXPECT_EQ(ReadFileBytes((cfg / "main.ini").string()), kShippedMainIni);
  EXPECT_EQ(ReadFileBytes((cfg / "Russian/language.ini").string()), "MainForm.Label9.Caption\tRu\r\n");
  for (const fs::path &f : {cfg, root / "data/quarrow", root / "cache/quarrow"}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
  }
  // The seeded copy is the user's: start-up reads and writes it, never the shipped one.
  ChooseLanguage();
  EXPECT_EQ(LanguageTable()[1], "Russian");
  WriteSetting("SelectedLanguage", "1");
  EXPECT_EQ(ReadFileBytes((root / "usr/share/quarrow/Settings/main.ini").string()), kShippedMainIni);

  // A later start keeps the changed main.ini and brings back only what is missing.
  fs::remove_all(cfg / "English");
  EnterProgramFolder(bin);
  EXPECT_EQ(ReadSetting("SelectedLanguage"), "1");
  EXPECT_EQ(ReadFileBytes((cfg / "English/language.ini").string()), "MainForm.Label9.Caption\tAbout\r\n");
}

// A newer version ships texts for keys that the user's copy of a language
// file lacks (or holds empty): they reach the copy at the next start, and
// every text the user has, changed or not, stays.
TEST_F(FolderLayouts, NewShippedTextsReachTheUsersLanguageFile) {
  const std::string bin = MakeInstalledTree();
  const fs::path cfg = root / "cfg/quarrow";
  EnterProgramFolder(bin);
  const std::string mine = (cfg / "Russian/language.ini").string();
  WriteFileAtomic(mine, "; my notes\r\nMainForm.Label9.Caption\tMy text\r\nMainForm.Label5.Hint\t\r\nKeep\tx\r\n");
  WriteFileAtomic((root / "usr/share/quarrow/Settings/Russian/language.ini").string(),
                  "MainForm.Label9.Caption\tRu\r\nmainform.label5.hint\tNew hint\r\nNew.Key\tNew text\r\n"
                  "Empty.Key\t\r\n\r\n; comment\r\n");
  const std::string expected =
      "; my notes\r\nMainForm.Label9.Caption\tMy text\r\nmainform.label5.hint\tNew hint\r\nKeep\tx\r\n"
      "New.Key\tNew text\r\n";
  NextLineCursor() = 7;
  EnterProgramFolder(bin);
  EXPECT_EQ(ReadFileBytes(mine), expected);
  EXPECT_EQ(NextLineCursor(), 7);
  // Nothing new: the file is left as it is.
  EnterProgramFolder(bin);
  EXPECT_EQ(ReadFileBytes(mine), expected);
  // A language.ini that is no file is left alone and does not stop the start.
  fs::remove(mine);
  fs::create_directories(mine);
  EXPECT_NO_THROW(EnterProgramFolder(bin));
}

TEST_F(FolderLayouts, PreparingFailsClearlyAndPortableIsLeftAlone) {
  // Portable: nothing is created or copied.
  fs::create_directories(root / "portable/Settings");
  PrepareFolders(platform::PortableLayout((root / "portable").string()));
  EXPECT_TRUE(fs::is_empty(root / "portable/Settings"));
  EXPECT_FALSE(fs::exists(root / "portable/temporary"));

  // Installed without its shipped settings, or with a config folder that cannot be made.
  const std::string bin = MakeInstalledTree();
  platform::FolderLayout noSeed = platform::InstalledLayout(bin);
  noSeed.seed = (root / "usr/share/quarrow/Gone").string();
  EXPECT_THROW(PrepareFolders(noSeed), FileError);
  WriteFileAtomic((root / "blocker").string(), "");
  setenv("XDG_CONFIG_HOME", (root / "blocker").c_str(), 1);
  EXPECT_THROW(PrepareFolders(platform::InstalledLayout(bin)), FileError);
  EXPECT_THROW(EnterProgramFolder(bin), FileError);
}

TEST(MailboxArgument, PathsAreMadeAbsoluteAndSwitchesAreNoPaths) {
  struct Case {
    std::vector<std::string> args;
    std::string start, path;
  } cases[] = {
      {{}, "/home/u", ""},
      {{"/SearchMailbox"}, "/home/u", ""},
      {{"/WebExtract", "/tmp/a.pst"}, "/home/u", ""},
      {{"/AddrExtract"}, "/home/u", ""},
      {{"-style", "fusion"}, "/home/u", ""},
      {{""}, "/home/u", ""},
      {{"/data/mail/Outlook.pst", "x"}, "/home/u", "/data/mail/Outlook.pst"},
      {{"inbox.mbox"}, "/home/u", "/home/u/inbox.mbox"},
      {{"../mail/./a b.dbx"}, "/home/u/docs", "/home/u/mail/a b.dbx"},
      {{"Mail/Local Folders/"}, "/home/u", "/home/u/Mail/Local Folders"},
      {{"/searchmailbox"}, "/home/u", "/searchmailbox"},  // switches keep their exact letter case
  };
  for (const auto &c : cases) {
    SetCommandLine(c.args, c.start);
    EXPECT_EQ(MailboxArgument(), c.path) << (c.args.empty() ? "(none)" : c.args.front());
  }
  SetCommandLine({});
}

}  // namespace
