/*
 * Tests path helpers. CollapseBackslashes squeezes each run of one separator character, '/' unless
 * another is given. ParseGroupedInt reads comma-grouped integers and yields 0 on any bad input.
 * MakeUsableFileName is run inside a temporary folder made per test, and it returns either the
 * given path or a numbered "NoName" in the same folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "paths.h"
#include "text.h"

using namespace quarrow;
namespace fs = std::filesystem;

TEST(CollapseBackslashes, Table) {
  EXPECT_EQ(CollapseBackslashes("a////b"), "a/b");
  EXPECT_EQ(CollapseBackslashes("/x//y/"), "/x/y/");
  EXPECT_EQ(CollapseBackslashes("a\\\\\\\\b", '\\'), "a\\b");
  EXPECT_EQ(CollapseBackslashes(""), "");
}

// "9,223,372,036,854,775,808" is one past INT64_MAX and reads as 0 instead of wrapping, and so
// does a lone comma.
TEST(ParseGroupedInt, Table) {
  struct Case { const char *in; int64_t out; } cases[] = {
      {"1,234,567", 1234567}, {"4,294,967,296", 4294967296LL}, {"", 0}, {"12a", 0}, {"abc", 0},
      {"-1", -1}, {"9,223,372,036,854,775,807", INT64_MAX}, {"9,223,372,036,854,775,808", 0}, {",", 0},
  };
  for (auto c : cases) EXPECT_EQ(ParseGroupedInt(c.in), c.out) << c.in;
}

class UsableNames : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qpath_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "Inbox");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string In(const std::string &rel) { return (dir / rel).string(); }
  fs::path dir;
};

// An existing file of a good name gives the same path back, and the caller writes over it.
TEST_F(UsableNames, GoodNamesStayAsTheyAre) {
  EXPECT_EQ(MakeUsableFileName(In("Inbox/1 John Smith.eml")), In("Inbox/1 John Smith.eml"));
  EXPECT_EQ(MakeUsableFileName(In("Inbox/\xC3\xA9t\xC3\xA9.eml")), In("Inbox/\xC3\xA9t\xC3\xA9.eml"));
  std::ofstream(In("Inbox/2 x.eml")) << "old";
  EXPECT_EQ(MakeUsableFileName(In("Inbox/2 x.eml")), In("Inbox/2 x.eml"));  // caller overwrites
}

// The name takes the first free NoName number and keeps its extension. "NoName 1.eml" is taken, so
// the 300-letter name gets 2. Every other bad name must at least stay in Inbox.
TEST_F(UsableNames, UnusableNamesBecomeNoName) {
  EXPECT_EQ(MakeUsableFileName(In("Inbox/1 who?.eml")), In("Inbox/NoName 1.eml"));
  std::ofstream(In("Inbox/NoName 1.eml")) << "x";
  EXPECT_EQ(MakeUsableFileName(In("Inbox/2 a:b.eml")), In("Inbox/NoName 2.eml"));
  for (const char *bad : {"a*b.txt", "a\"b.txt", "a<b.txt", "a|b.txt", "a\\b.txt", "tab\there.txt", "dot.", ".."})
    EXPECT_EQ(fs::path(MakeUsableFileName(In(std::string("Inbox/") + bad))).parent_path(), dir / "Inbox") << bad;
  EXPECT_EQ(MakeUsableFileName(In("Inbox/") + std::string(300, 'a') + ".eml"), In("Inbox/NoName 2.eml"));
}

TEST_F(UsableNames, EverythingThatStandsThereTakesANoNameNumber) {
  // A dangling link, a link to a directory and a directory take their
  // numbers as a file does; the search stops at its bound with a FileError.
  fs::create_symlink(In("nowhere"), In("Inbox/NoName 1"));
  fs::create_directory_symlink(dir, In("Inbox/NoName 2"));
  fs::create_directory(In("Inbox/NoName 3"));
  EXPECT_TRUE(PathTaken(In("Inbox/NoName 1")));
  EXPECT_FALSE(PathTaken(In("Inbox/NoName 4")));
  EXPECT_EQ(MakeUsableFileName(In("Inbox/a?b")), In("Inbox/NoName 4"));
  // With NoName 1 to 3 taken, a bound of 3 leaves no number, so the call throws.
  EXPECT_THROW(MakeUsableFileName(In("Inbox/a?b"), 3), FileError);
}

TEST_F(UsableNames, CreatesMissingFolders) {
  std::string p = MakeUsableFileName(In("new/deep/1 x.eml"));
  EXPECT_EQ(p, In("new/deep/1 x.eml"));
  EXPECT_TRUE(DirectoryExists(In("new/deep")));
}

// The check of a name must not write into the system temporary folder, so a file there with the
// same name keeps its content.
TEST_F(UsableNames, ProbeNeverTouchesAnExistingTempFile) {
  std::string name = "qpath_probe_" + std::to_string(getpid()) + ".txt";
  std::string tempFile = fs::temp_directory_path() / name;
  { std::ofstream(tempFile) << "keep me"; }
  EXPECT_EQ(MakeUsableFileName(In("Inbox/") + name), In("Inbox/") + name);
  EXPECT_EQ(ReadFileBytes(tempFile), "keep me");
  fs::remove(tempFile);
}

// Each hostile name must end up directly in Inbox, both as written and after links and ".." are
// resolved.
TEST_F(UsableNames, NamesFromMailDataCannotLeaveTheirFolder) {
  for (const char *hostile : {"../../x.eml", "..", ".", "/etc/passwd", "a/../../b", "..\\..\\x.eml"}) {
    std::string p = MakeUsableFileName(In("Inbox/") + SafeFileComponent(hostile));
    EXPECT_EQ(fs::path(p).parent_path(), dir / "Inbox") << hostile << " -> " << p;
    EXPECT_EQ(fs::weakly_canonical(p).parent_path(), fs::weakly_canonical(dir / "Inbox")) << hostile;
  }
}
