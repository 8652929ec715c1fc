// The extraction run reads message bodies the quick way (without the MIME
// tree where a message is plainly built) and must find exactly what it finds
// when the library parses every message whole (VELKA_FULL_PARSE): the same
// addresses in the same order, the same counters, the same progress reports.
// Both readings run over mailboxes written here in the shapes mail comes in,
// and over the real mailboxes of the shared test data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "addresslists.h"
#include "extractrun.h"
#include "mail_library.h"
#include "mail_shapes.h"

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

struct AllSwitches : quarrow::ExtractSwitches {
  bool ExtractFromHeader() override { return true; }
  bool ExtractFromBody() override { return true; }
};

struct Recorder : quarrow::ExtractReporter {
  Strings reports;  // progress texts, ends and failures, in the order they came
  void Progress(const std::string &text) override { reports.push_back("progress " + text); }
  void RunEnded() override { reports.push_back("ended"); }
  void MailboxNotOpened(const std::string &path, uint32_t code) override {
    reports.push_back("not opened " + path + " " + std::to_string(code));
  }
  void MailboxFailed(const std::string &path, const std::string &what) override {
    reports.push_back("failed " + path + " " + what);
  }
};

struct Outcome {
  Strings sources, results, reports;
  uint64_t processed = 0, extracted = 0;
};

// The library keeps the last mailbox closed open for a while and hands it out
// again, with the reading it was opened with; opening and closing another
// file makes the next run open every mailbox anew.
void ForgetClosedMailbox(const std::string &other) {
  quarrow::MailLibrary &lib = quarrow::Velka();
  const MailboxHandle h = lib.OpenMailbox(other.c_str());
  ASSERT_LT(h, 0x80000000u) << "cannot open " << other;
  lib.CloseMailbox(h);
}

Outcome Extract(const Strings &paths, bool fullParse, const std::string &other) {
  ForgetClosedMailbox(other);
  if (fullParse) setenv("VELKA_FULL_PARSE", "1", 1);
  Outcome o;
  quarrow::AddressLists lists;
  AllSwitches switches;
  Recorder rec;
  {
    quarrow::ExtractRun run(lists, switches, rec);
    run.Run(paths);
    o.processed = run.ProcessedCount();
  }
  unsetenv("VELKA_FULL_PARSE");
  o.sources = lists.SourceRows();
  o.results = lists.ResultCaptions();
  o.extracted = lists.ExtractedCount();
  o.reports = std::move(rec.reports);
  return o;
}

void ExpectSame(const Outcome &quick, const Outcome &full) {
  EXPECT_EQ(quick.processed, full.processed);
  EXPECT_EQ(quick.extracted, full.extracted);
  EXPECT_EQ(quick.sources, full.sources);
  EXPECT_EQ(quick.results, full.results);
  // Compared one by one first, so a difference names its place.
  const size_t n = std::min(quick.reports.size(), full.reports.size());
  for (size_t i = 0; i < n; ++i)
    if (quick.reports[i] != full.reports[i]) {
      ADD_FAILURE() << "report " << i << ": " << quick.reports[i] << " | full parse: " << full.reports[i];
      break;
    }
  EXPECT_EQ(quick.reports.size(), full.reports.size());
}

class Readings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quarrow-readings-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    std::ofstream(dir_ / "other.mbox", std::ios::binary) << quarrow::testing::Mbox({"From: x@other.test\n\nx\n"});
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Other() const { return (dir_ / "other.mbox").string(); }
  fs::path dir_;
};

}  // namespace

TEST_F(Readings, GeneratedMailboxesGiveTheSameLists) {
  uint64_t messages = 0;
  const Strings paths = quarrow::testing::WriteShapesMailboxes(dir_, messages);
  const Outcome quick = Extract(paths, false, Other()), full = Extract(paths, true, Other());
  ExpectSame(quick, full);
  // The mailboxes were read: every message, with addresses from the bodies.
  EXPECT_EQ(quick.processed, messages);
  for (const char *a : {"plain0@shape0.test", "b643@shape3.test", "qp2@shape2.test", "esc2@shape2.test",
                        "nested7@shape7.test", "outer8@shape8.test", "htmlonly5@shape5.test",
                        "blank2012@shape12.test"})
    EXPECT_NE(std::find(quick.sources.begin(), quick.sources.end(), a), quick.sources.end()) << a;
  EXPECT_EQ(std::find(quick.sources.begin(), quick.sources.end(), "html4@shape4.test"), quick.sources.end());
}

TEST(ReadingsTestData, RealMailboxesGiveTheSameLists) {
  const fs::path root(QUARROW_TESTDATA);
  if (!fs::is_directory(root)) GTEST_SKIP() << "no test data at " << root;
  Strings paths;
  for (const auto &e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string(), name = e.path().filename().string();
    if (ext == ".mbx" || ext == ".mbox" || ext == ".eml" || ext == ".dbx" || (name.find("mbox") != std::string::npos && ext != ".msf"))
      paths.push_back(e.path().string());
  }
  // Maildir folders too: the library opens the folder.
  for (const char *p : {"notmuch-maildir/default", "thunderbird-testdata"})
    if (fs::is_directory(root / p)) paths.push_back((root / p).string());
  if (paths.empty()) GTEST_SKIP() << "no mailbox files found";
  std::sort(paths.begin(), paths.end());
  const fs::path dir = fs::temp_directory_path() / ("quarrow-readings-other-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "other.mbox", std::ios::binary) << quarrow::testing::Mbox({"From: x@other.test\n\nx\n"});
  const std::string other = (dir / "other.mbox").string();
  const Outcome quick = Extract(paths, false, other), full = Extract(paths, true, other);
  fs::remove_all(dir);
  ExpectSame(quick, full);
  EXPECT_GT(quick.processed, 250u);
  EXPECT_GT(quick.sources.size(), 50u);
}
