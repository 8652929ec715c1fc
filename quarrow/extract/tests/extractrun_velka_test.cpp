// The extraction run through libvelka over small generated mbox files, and
// over the real mailboxes of the shared test data when they are there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "addresslists.h"
#include "extractrun.h"
#include "mbox_fixture.h"

namespace fs = std::filesystem;
using quarrow::AddressLists;
using quarrow::ExtractRun;
using quarrow::testing::MboxMessage;
using quarrow::testing::WriteMbox;
using Strings = std::vector<std::string>;

namespace {

// Plain flags the run reads; tests set them between runs to choose header and body extraction.
struct Switches : quarrow::ExtractSwitches {
  bool header = true, body = true;
  bool ExtractFromHeader() override { return header; }
  bool ExtractFromBody() override { return body; }
};

// Keeps only the paths of mailboxes not opened or failed; onProgress runs after each progress text
// is stored.
struct Recorder : quarrow::ExtractReporter {
  Strings progress, notOpened, failed;
  int ended = 0;
  std::function<void()> onProgress;
  void Progress(const std::string &text) override {
    progress.push_back(text);
    if (onProgress) onProgress();
  }
  void RunEnded() override { ++ended; }
  void MailboxNotOpened(const std::string &path, uint32_t) override { notOpened.push_back(path); }
  void MailboxFailed(const std::string &path, const std::string &) override { failed.push_back(path); }
};

// Each test gets its own directory, named by process id and test name, with mbox "one" (four
// messages) and "two" (one); the run is built without a library argument.
class VelkaRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quarrow-extract-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    WriteMbox(Path("one"), {{"Ann <ann@one.test>", "bob@one.test", "", "Hello, write to sales@firm.test.\n"},
                            {"carl@one.test", "p@one.test, q@one.test", "", "p@one.test, q@one.test\n"},
                            {"dora@one.test", "ann@one.test", "", std::string("before@z.test\0after@z.test\n", 27)},
                            {"emil@one.test", "", "", ""}});
    WriteMbox(Path("two"), {{"fay@two.test", "", "", "mailto:gus@two.test?subject=x\n"}});
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string &name) const { return (dir_ / name).string(); }

  fs::path dir_;
  AddressLists lists;
  Switches switches;
  Recorder rec;
  // Declared after lists, switches and rec, so the references it takes are to members already
  // built.
  ExtractRun run{lists, switches, rec};
};

bool Has(const Strings &rows, const std::string &a) { return std::find(rows.begin(), rows.end(), a) != rows.end(); }

}  // namespace

TEST_F(VelkaRun, HeadersAndBodiesOfEveryMailbox) {
  run.Run({Path("one"), Path("missing"), Path("two")});
  const Strings rows = lists.SourceRows();
  // Addresses come from a display-name From, a To list, body text and a mailto link; "missing" is
  // reported as not opened, not as failed, and the run goes on to "two", processing 4 + 1
  // messages.
  for (const char *a : {"ann@one.test", "bob@one.test", "sales@firm.test", "carl@one.test", "p@one.test",
                        "q@one.test", "dora@one.test", "before@z.test", "emil@one.test", "fay@two.test",
                        "gus@two.test"})
    EXPECT_TRUE(Has(rows, a)) << a;
  EXPECT_FALSE(Has(rows, "after@z.test"));  // after the zero byte of its body
  EXPECT_EQ(rec.notOpened, (Strings{Path("missing")}));
  EXPECT_TRUE(rec.failed.empty());
  EXPECT_EQ(run.ProcessedCount(), 5u);
  EXPECT_EQ(lists.ExtractedCount(), rows.size());
  EXPECT_EQ(rec.progress.front(), "processed emails: 0 addresses extracted: 0");
  EXPECT_EQ(rec.progress.back(), "");
  // The last text before the final empty one is the fifth message's body report, whose processed
  // count still shows 4.
  EXPECT_EQ(rec.progress[rec.progress.size() - 2],
            "processed emails: 4 addresses extracted: " + std::to_string(rows.size()));
  EXPECT_EQ(rec.ended, 1);
}

TEST_F(VelkaRun, SwitchesOff) {
  switches.header = switches.body = false;
  run.Run({Path("one"), Path("two")});
  EXPECT_EQ(run.ProcessedCount(), 5u);
  EXPECT_EQ(lists.SourceRowCount(), 0u);

  // The lists keep rows between runs: the body-only run adds gus, then the header-only run adds
  // fay after it.
  switches.body = true;
  run.Run({Path("two")});
  EXPECT_EQ(lists.SourceRows(), (Strings{"gus@two.test"}));
  switches.body = false;
  switches.header = true;
  run.Run({Path("two")});
  EXPECT_EQ(lists.SourceRows(), (Strings{"gus@two.test", "fay@two.test"}));
  EXPECT_EQ(lists.ExtractedCount(), 1u);  // counted anew in each run
}

TEST_F(VelkaRun, StopMidRun) {
  int calls = 0;
  rec.onProgress = [&] {
    if (++calls == 3) run.RequestStop();  // start, then header and body of the first message
  };
  run.Run({Path("one"), Path("two")});
  // The stop is seen before the second message, so one message is processed and "two" is never
  // reached.
  EXPECT_EQ(run.ProcessedCount(), 1u);
  EXPECT_FALSE(Has(lists.SourceRows(), "fay@two.test"));
  EXPECT_EQ(rec.progress.back(), "");
  EXPECT_EQ(rec.ended, 1);
}

// Every real mailbox of the shared test data is walked to its end: no mailbox
// is given up with an error, and the counts add up.
TEST(VelkaRunTestData, RealMailboxes) {
  const fs::path root(QUARROW_TESTDATA);
  if (!fs::is_directory(root)) GTEST_SKIP() << "no test data at " << root;
  Strings paths;
  // Files under these directories count when their extension is .mbx, .dbx, .pst or .ost, or their
  // name contains "mbox" and does not end in .msf; the paths are sorted so the run order is fixed.
  for (const char *p : {"mimekit", "thunderbird-testdata", "git-t5100", "perceval-mbox", "eudora2unix",
                        "dbx-outlookexpress", "go-pst", "pstsdk"}) {
    if (!fs::is_directory(root / p)) continue;
    for (const auto &e : fs::recursive_directory_iterator(root / p))
      if (e.is_regular_file()) {
        const std::string ext = e.path().extension().string(), name = e.path().filename().string();
        if (ext == ".mbx" || ext == ".dbx" || ext == ".pst" || ext == ".ost" ||
            (name.find("mbox") != std::string::npos && ext != ".msf"))
          paths.push_back(e.path().string());
      }
  }
  if (paths.empty()) GTEST_SKIP() << "no mailbox files found";
  std::sort(paths.begin(), paths.end());
  AddressLists lists;
  Switches switches;
  Recorder rec;
  ExtractRun run(lists, switches, rec);
  run.Run(paths);
  // gtest streams the message only when the check fails, so front() is called only on a nonempty
  // list.
  EXPECT_TRUE(rec.failed.empty()) << rec.failed.front();
  EXPECT_GT(run.ProcessedCount(), 0u);
  EXPECT_GT(lists.SourceRowCount(), 50u);
  // Every row was new in this run, since the lists started empty.
  EXPECT_EQ(lists.ExtractedCount(), lists.SourceRowCount());
  const Strings rows = lists.SourceRows();
  // Each row must pass CheckAndClearAddr unchanged, so rows are stored in the form the check
  // leaves.
  for (std::string a : rows) {
    std::string again = a;
    EXPECT_TRUE(quarrow::CheckAndClearAddr(again) && again == a) << a;
  }
}

// A message to 300 people with 200 more in Cc: every one of the 500 is
// collected, not only what fits the record's 261-byte fields.
TEST_F(VelkaRun, EveryRecipientOfALongHeader) {
  // Cc entries have quoted display names and are folded onto continuation lines by ",\n "; To is
  // one line of 300 entries.
  std::string to, cc;
  Strings want{"ann@big.test"};
  for (int i = 0; i < 200; ++i) {
    cc += (i ? ",\n " : "") + std::string("\"Copy ") + std::to_string(i) + "\" <cc" + std::to_string(i) + "@big.test>";
    want.push_back("cc" + std::to_string(i) + "@big.test");
  }
  for (int i = 0; i < 300; ++i) {
    to += (i ? ", " : "") + std::string("to") + std::to_string(i) + "@big.test";
    want.push_back("to" + std::to_string(i) + "@big.test");
  }
  // WriteMbox takes from, to, cc, body; the expected order is From, then all of Cc, then all of
  // To, though To comes first here.
  WriteMbox(Path("big"), {{"Ann <ann@big.test>", to, cc, "no addresses here\n"}});
  run.Run({Path("big")});
  EXPECT_EQ(lists.SourceRows(), want);
}

namespace {

// Uses the shell's "command -v"; std::system returns 0 only when the name resolves.
bool HaveTool(const char *name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// Every e-mail address of pffexport's recipient lists of support.pst (146:
// the drafts carry hundreds of recipients each) is collected from the headers
// (35 were, when the run read the records' 261-byte fields).
TEST(VelkaRunTestData, EveryRecipientOfThePstAsPffexportListsThem) {
  const fs::path pst = fs::path(QUARROW_TESTDATA) / "go-pst" / "support.pst";
  if (!fs::exists(pst)) GTEST_SKIP() << "no " << pst;
  if (!HaveTool("pffexport")) GTEST_SKIP() << "pffexport (pff-tools) is not installed";
  const fs::path dir = fs::temp_directory_path() / ("quarrow-pffexport-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // pffexport writes into dir/x.export, which is read below; both paths are put in single quotes
  // for the shell.
  const std::string cmd = "pffexport -q -t '" + (dir / "x").string() + "' '" + pst.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::set<std::string> exported;
  for (const auto &e : fs::recursive_directory_iterator(dir / "x.export")) {
    if (e.path().filename() != "Recipients.txt") continue;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Email address:", 0) != 0) continue;
      // The address is the text after the last tab; a line with no tab gives npos + 1, which is 0,
      // so the whole line is kept.
      std::string a = line.substr(line.find_last_of('\t') + 1);
      // Lower-cased, since the set comparison below is by exact text.
      std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
      // Exchange addresses ("/o=.../cn=...") are no e-mail addresses.
      if (a.find('@') != std::string::npos && a.front() != '/') exported.insert(a);
    }
  }
  fs::remove_all(dir);
  ASSERT_EQ(exported.size(), 146u);

  AddressLists lists;
  Switches switches;
  // Body off, so only addresses from the headers are compared.
  switches.body = false;
  Recorder rec;
  ExtractRun run(lists, switches, rec);
  run.Run({pst.string()});
  const Strings rows = lists.SourceRows();
  const std::set<std::string> collected(rows.begin(), rows.end());
  // Each as the address check leaves it ("-x@y.test" loses its "-"); the
  // check refuses addresses over 34 characters, two of them here.
  size_t accepted = 0;
  for (const std::string &a : exported) {
    std::string checked = a;
    // Addresses the check refuses are skipped; each of the rest must be collected in its checked
    // form.
    if (!quarrow::CheckAndClearAddr(checked)) continue;
    ++accepted;
    EXPECT_TRUE(collected.count(checked)) << a;
  }
  EXPECT_EQ(accepted, 144u);
}
