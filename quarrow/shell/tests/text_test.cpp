/*
 * Tests the text and file helpers: splitting and joining lines, writes through WriteFileVia,
 * WriteFileAtomic and WriteLinesFile, folder creation, and UTF-8 utilities. The TempDir fixture
 * gives each test its own folder. Several write tests list that folder afterwards with Names, to
 * show that no temporary file is left beside the target.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "file_size_limit.h"
#include "text.h"

using namespace quarrow;
namespace fs = std::filesystem;

// CR, LF and CR LF each end a line, so "a\r\r\nb" has an empty line in the middle. A final line
// end adds no empty line. A zero byte ends the input, so "ab\0cd\nef" gives only "ab".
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

// The last line gets CR LF too, and an empty list gives an empty string.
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
    // Owner permissions are restored first, because FailedWriteKeepsTheOldFile leaves the folder
    // read-only and remove_all could not clear it otherwise.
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
  // Exactly one entry after two writes: replacing list.txt leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TempDir, FailedWriteKeepsTheOldFile) {
  // Root ignores the folder's permissions, so the write would succeed and the test would prove
  // nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  std::string f = (dir / "keep.txt").string();
  WriteLinesFile(f, {"precious"});
  // With read and execute only, no new entry can be made in the folder, so the write throws and
  // the old content stays.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(WriteLinesFile(f, {"new"}), FileError);
  EXPECT_EQ(ReadFileBytes(f), "precious\r\n");
}

// The names in the folder, sorted (hidden temporary files included).
std::vector<std::string> Names(const fs::path &dir) {
  std::vector<std::string> out;
  for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// FileSizeLimit(8192) makes a 20000-byte write fail partway with EFBIG. For both replace settings,
// the message names the file and strerror(EFBIG), the old content survives, and neither the kept
// name nor new.txt leaves anything behind.
TEST_F(TempDir, AWriteThatFailsHalfwayKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const std::string f = (dir / "keep.txt").string();
  WriteFileAtomic(f, "precious");
  const std::string big(20000, 'x');
  for (bool replace : {true, false}) {
    quarrow::test::FileSizeLimit limit(8192);
    WriteOptions options;
    options.replace = replace;
    try {
      WriteFileVia(f, big.data(), big.size(), options);
      ADD_FAILURE() << "no failure";
    } catch (const FileError &e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write file \"" + f + "\". " + std::strerror(EFBIG));
    }
    EXPECT_THROW(WriteFileAtomic(f, big), FileError);
    // A new name fails the same way and is not left behind.
    EXPECT_THROW(WriteFileVia((dir / "new.txt").string(), big.data(), big.size(), options), FileError);
  }
  EXPECT_EQ(ReadFileBytes(f), "precious");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"keep.txt"});
}

// With replace false, an existing file counts as taken, and so does a link to a missing "nowhere";
// both fail with EEXIST and "nowhere" is never created. A free name is written and gets modTime as
// its st_mtime.
TEST_F(TempDir, AWriteThatMustNotReplaceKeepsATakenName) {
  const std::string f = (dir / "taken").string();
  WriteFileAtomic(f, "first");
  fs::create_symlink(dir / "nowhere", dir / "link");
  WriteOptions keep;
  keep.replace = false;
  keep.modTime = 1300000000;
  for (const char *name : {"taken", "link"}) {
    try {
      WriteFileVia((dir / name).string(), "second", 6, keep);
      ADD_FAILURE() << name;
    } catch (const FileError &e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + (dir / name).string() + "\". " + std::strerror(EEXIST));
    }
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  WriteFileVia((dir / "free").string(), "third", 5, keep);
  EXPECT_EQ(ReadFileBytes((dir / "free").string()), "third");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "free").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1300000000);
  // Replacing takes the link's place instead of writing through it.
  WriteFileVia((dir / "link").string(), "fourth", 6, WriteOptions{});
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(ReadFileBytes(f), "first");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"free", "link", "taken"}));
}

// A settings file kept elsewhere (a dotfiles repository) and linked into
// place stays a link; the file it leads to is replaced, with its permissions.
TEST_F(TempDir, ALinkStaysALinkAndItsTargetIsReplaced) {
  const fs::path repo = dir / "repo", conf = dir / "conf";
  fs::create_directories(repo / "sub");
  fs::create_directories(conf);
  // An empty leadsTo makes the link hold the absolute target path.
  struct Case {
    const char *link, *leadsTo, *target;  // leadsTo as written in the link; target relative to dir
    bool existing;
  } cases[] = {
      {"abs.ini", "", "repo/abs.ini", true},           // an absolute link
      {"rel.ini", "../repo/sub/rel.ini", "repo/sub/rel.ini", true},
      {"chain.ini", "rel2.ini", "repo/chain.ini", true},  // a link to a link
      {"dangling.ini", "../repo/new.ini", "repo/new.ini", false},
  };
  // rel2.ini resolves relative to conf, so chain.ini reaches repo/chain.ini through two links.
  fs::create_symlink("../repo/chain.ini", conf / "rel2.ini");
  for (const Case &c : cases) {
    const fs::path target = dir / c.target;
    if (c.existing) {
      WriteFileAtomic(target.string(), "old\r\n");
      fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::create_symlink(*c.leadsTo ? fs::path(c.leadsTo) : target, conf / c.link);
    WriteLinesFile((conf / c.link).string(), {"new"});
    EXPECT_TRUE(fs::is_symlink(conf / c.link)) << c.link;
    EXPECT_EQ(ReadFileBytes(target.string()), "new\r\n") << c.link;
    if (c.existing) {
      // The replaced target keeps the owner read and write permissions it had before.
      EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
          << c.link;
    }
  }
  // The dangling link's target repo/new.ini is created. Neither folder gains a temporary file.
  EXPECT_EQ(Names(conf), (std::vector<std::string>{"abs.ini", "chain.ini", "dangling.ini", "rel.ini", "rel2.ini"}));
  EXPECT_EQ(Names(repo), (std::vector<std::string>{"abs.ini", "chain.ini", "new.ini", "sub"}));
  EXPECT_EQ(Names(repo / "sub"), std::vector<std::string>{"rel.ini"});

  // A loop of links is refused and changes nothing.
  fs::create_symlink("loop2", conf / "loop1");
  fs::create_symlink("loop1", conf / "loop2");
  // Two links that point at each other can never resolve to a file, so the write throws and loop1
  // stays a link.
  EXPECT_THROW(WriteFileAtomic((conf / "loop1").string(), "x"), FileError);
  EXPECT_TRUE(fs::is_symlink(conf / "loop1"));
}

TEST_F(TempDir, WriteIntoMissingFolderThrows) {
  EXPECT_THROW(WriteLinesFile((dir / "no" / "such.txt").string(), {"x"}), FileError);
  EXPECT_THROW(ReadFileBytes((dir / "absent").string()), FileError);
}

// All missing parents are made. The call returns true again for a folder that already exists, even
// with a trailing slash.
TEST_F(TempDir, ForceDirectoriesMakesParents) {
  std::string d = (dir / "a" / "b" / "c").string();
  EXPECT_TRUE(ForceDirectories(d));
  EXPECT_TRUE(DirectoryExists(d));
  EXPECT_TRUE(ForceDirectories(d + "/"));
}

// Utf8Prefix takes at most n bytes and backs off to a character boundary. In the 7-byte s, limits
// 3 and 6 drop the character they would split. Utf8FirstChars counts characters, and Utf8Length
// finds 4 characters in 7 bytes.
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

// Each byte that is not valid UTF-8 is re-encoded as a multi-byte sequence: 0xE9 becomes two bytes
// and 0x80 becomes three. Valid sequences pass unchanged, and a trailing lone lead byte still
// gives valid output.
TEST(Utf8, InvalidBytesBecomeWindows1252) {
  EXPECT_EQ(ToValidUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(ToValidUtf8("\x80"), "\xE2\x82\xAC");
  EXPECT_TRUE(IsValidUtf8(ToValidUtf8("\xFF\xFE\xC3")));
  EXPECT_EQ(ToValidUtf8("ok \xC3\xA9"), "ok \xC3\xA9");
}

// EqualsNoCaseAscii folds ASCII letters only, so two-byte letters that differ just in case compare
// unequal. Utf8Upper also upper-cases multi-byte letters but leaves the sequence \xC3\x9F
// unchanged.
TEST(CaseRules, AsciiAndUnicodeUpperCase) {
  EXPECT_TRUE(EqualsNoCaseAscii("Default MAPI Mailbox", "DEFAULT mapi MAILBOX"));
  EXPECT_FALSE(EqualsNoCaseAscii("\xC3\xA9", "\xC3\x89"));
  EXPECT_EQ(Utf8Upper("stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9 \xD0\xBF\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0"),
            "STRA\xC3\x9F" "E \xC3\x89T\xC3\x89 \xD0\x9F\xD0\x9E\xD0\xA7\xD0\xA2\xD0\x90");
}
