// mailbox.lst without a window: the merge rules, and two processes that
// append at the same moment.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mailbox_list.h"
#include "text.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(MailboxList, MergeKeepsLinesAndAppendsNewPathsOnce) {
  struct Case {
    Lines lines, paths, want;
  } cases[] = {
      {{}, {"/a.pst"}, {"/a.pst"}},
      {{"/b.pst", "/A.PST"}, {"/a.pst", "/c.pst"}, {"/b.pst", "/A.PST", "/c.pst"}},  // letter case ignored
      {{"/x"}, {"/y", "/Y", "/y"}, {"/x", "/y"}},                                   // among the new ones too
      {{"/\xC3\x84rger.pst"}, {"/\xC3\xA4rger.pst"}, {"/\xC3\x84rger.pst"}},        // beyond ASCII
      {{"/x", "/x"}, {}, {"/x", "/x"}},                                              // lines stay as they are
  };
  for (const Case &c : cases) EXPECT_EQ(boxseek::MergeMailboxList(c.lines, c.paths), c.want);
}

// Two processes append their own paths one at a time to one list: every
// path of both is in it once at the end.
TEST(MailboxList, TwoProcessesAppendingAtOnceKeepEachOthersLines) {
  const fs::path dir = fs::temp_directory_path() / ("qboxseek_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string list = (dir / "mailbox.lst").string();
  constexpr int kEach = 60;
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  const std::string side = child == 0 ? "/child/" : "/parent/";
  bool ok = true;
  for (int i = 0; i < kEach; ++i) {
    try {
      boxseek::AppendToMailboxList(list, {side + std::to_string(i) + ".pst"});
    } catch (const quarrow::FileError &) {
      ok = false;
    }
  }
  if (child == 0) _exit(ok ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(ok);

  const Lines lines = quarrow::ReadLinesFile(list);
  const std::set<std::string> unique(lines.begin(), lines.end());
  EXPECT_EQ(lines.size(), unique.size()) << "a line twice";
  size_t lost = 0;
  for (const char *s : {"/child/", "/parent/"})
    for (int i = 0; i < kEach; ++i) lost += unique.count(s + std::to_string(i) + ".pst") ? 0 : 1;
  EXPECT_EQ(lost, 0u) << "of " << 2 * kEach << " lines";
  fs::remove_all(dir);
}
