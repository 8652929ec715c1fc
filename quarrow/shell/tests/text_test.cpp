#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "text.h"

using namespace quarrow;
namespace fs = std::filesystem;

TEST(SplitLines, LineEndsAndZeroByte) {
  using V = std::vector<std::string>;
  struct Case { std::string in; V out; } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\nc\r\n", {"a", "b", "c"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\n", {""}},
      {std::string("ab\0cd\nef", 8), {"ab"}},
      {std::string("\0x", 2), {}},
  };
  for (const auto &c : cases) EXPECT_EQ(SplitLines(c.in), c.out) << c.in;
}

TEST(JoinLinesCrlf, EveryLineEndsWithCrLf) {
  EXPECT_EQ(JoinLinesCrlf({}), "");
  EXPECT_EQ(JoinLinesCrlf({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qtext_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(TempDir, AtomicWriteReplacesAndLeavesNoTemporaryFiles) {
  std::string f = (dir / "list.txt").string();
  WriteLinesFile(f, {"one", "two"});
  EXPECT_EQ(ReadFileBytes(f), "one\r\ntwo\r\n");
  WriteLinesFile(f, {"three"});
  EXPECT_EQ(ReadLinesFile(f), std::vector<std::string>{"three"});
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TempDir, FailedWriteKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  std::string f = (dir / "keep.txt").string();
  WriteLinesFile(f, {"precious"});
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(WriteLinesFile(f, {"new"}), FileError);
  EXPECT_EQ(ReadFileBytes(f), "precious\r\n");
}

TEST_F(TempDir, WriteIntoMissingFolderThrows) {
  EXPECT_THROW(WriteLinesFile((dir / "no" / "such.txt").string(), {"x"}), FileError);
  EXPECT_THROW(ReadFileBytes((dir / "absent").string()), FileError);
}

TEST_F(TempDir, ForceDirectoriesMakesParents) {
  std::string d = (dir / "a" / "b" / "c").string();
  EXPECT_TRUE(ForceDirectories(d));
  EXPECT_TRUE(DirectoryExists(d));
  EXPECT_TRUE(ForceDirectories(d + "/"));
}

TEST(Utf8, PrefixNeverCutsACharacter) {
  std::string s = "ab\xC3\xA9\xE2\x82\xAC";  // "abé€"
  EXPECT_EQ(Utf8Prefix(s, 2), "ab");
  EXPECT_EQ(Utf8Prefix(s, 3), "ab");
  EXPECT_EQ(Utf8Prefix(s, 4), "ab\xC3\xA9");
  EXPECT_EQ(Utf8Prefix(s, 6), "ab\xC3\xA9");
  EXPECT_EQ(Utf8Prefix(s, 7), s);
  EXPECT_EQ(Utf8FirstChars(s, 3), "ab\xC3\xA9");
  EXPECT_EQ(Utf8Length(s), 4u);
}

TEST(Utf8, InvalidBytesBecomeWindows1252) {
  EXPECT_EQ(ToValidUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(ToValidUtf8("\x80"), "\xE2\x82\xAC");
  EXPECT_TRUE(IsValidUtf8(ToValidUtf8("\xFF\xFE\xC3")));
  EXPECT_EQ(ToValidUtf8("ok \xC3\xA9"), "ok \xC3\xA9");
}

TEST(CaseRules, AsciiAndUnicodeUpperCase) {
  EXPECT_TRUE(EqualsNoCaseAscii("Default MAPI Mailbox", "DEFAULT mapi MAILBOX"));
  EXPECT_FALSE(EqualsNoCaseAscii("\xC3\xA9", "\xC3\x89"));
  EXPECT_EQ(Utf8Upper("stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9 \xD0\xBF\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0"),
            "STRA\xC3\x9F" "E \xC3\x89T\xC3\x89 \xD0\x9F\xD0\x9E\xD0\xA7\xD0\xA2\xD0\x90");
}
