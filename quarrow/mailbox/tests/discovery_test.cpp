/*
 * Tests mailbox discovery at three levels. First the candidate name rule and the folder-text cut.
 * Then MailboxWalker over temporary trees, using a fake probe that logs each open and close. Last,
 * the DiskSearch and MailboxDiscovery commands, whose worker thread posts closures to a queue the
 * test drains on its own thread. FakeProbe and RecordingReport share one mutex-guarded log, so
 * open, found and close events form a single ordered sequence. DiscoveryTest resets the global
 * catalog, program folder and language selection around each test. Each started search must be
 * drained before its results are checked.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "catalog.h"
#include "discovery.h"
#include "disksearch.h"
#include "keyvalue.h"
#include "maskmatch.h"
#include "text.h"

using namespace quarrow;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so a deep path can be written in one call. The file holds n
// copies of one byte, so its size is exactly n, and n of 0 gives an empty file.
void WriteBytes(const fs::path &p, size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'm');
}

// Opens what it is told to accept; logs "open", "close" and (through the
// report) "found" events in the order they happen.
class FakeProbe : public MailboxProbe {
 public:
  // The attempt is logged before the reject check, so refused opens also appear in the log and in
  // OpenCount. Accepted opens get handles counting up from 0xF01, one per accepted open, so the
  // close of each can be told apart in the log.
  uint32_t Open(const std::string &path) override {
    std::lock_guard<std::mutex> l(m);
    log.push_back("open " + path);
    if (reject.count(fs::path(path).filename().string())) return 1;  // OMS_UNDEFINEDSTORAGEFILE
    return 0xF01 + static_cast<uint32_t>(opens++);
  }
  void Close(uint32_t h) override {
    std::lock_guard<std::mutex> l(m);
    log.push_back("close " + std::to_string(h));
  }
  // Counts every logged attempt, refused ones included, by the "open " prefix.
  size_t OpenCount() {
    std::lock_guard<std::mutex> l(m);
    return std::count_if(log.begin(), log.end(), [](const std::string &s) { return s.rfind("open ", 0) == 0; });
  }
  // Guards log here and is also taken by RecordingReport, so "found" entries land between the
  // matching "open" and "close".
  std::mutex m;
  std::vector<std::string> log;
  std::set<std::string> reject;
  int opens = 0;
};

// Writes each confirmation into the probe's log under the probe's mutex, keeping open, found and
// close in the order they occur. onFound lets a test act while a mailbox is being reported, for
// example by setting the stop flag.
class RecordingReport : public ScanReport {
 public:
  explicit RecordingReport(FakeProbe &p) : probe(p) {}
  void FolderShown(const std::string &text) override { folders.push_back(text); }
  void MailboxConfirmed(const FoundMailbox &f) override {
    {
      std::lock_guard<std::mutex> l(probe.m);
      probe.log.push_back("found " + f.path);
    }
    found.push_back(f);
    if (onFound) onFound(f);
  }
  // Sorted, so comparisons do not depend on the order in which directories are listed.
  std::vector<std::string> FoundPaths() const {
    std::vector<std::string> out;
    for (const auto &f : found) out.push_back(f.path);
    std::sort(out.begin(), out.end());
    return out;
  }
  FakeProbe &probe;
  std::vector<std::string> folders;
  std::vector<FoundMailbox> found;
  std::function<void(const FoundMailbox &)> onFound;
};

class TreeTest : public ::testing::Test {
 protected:
  // The root name joins the process id and the test name, so tests and concurrent runs never share
  // a tree. Anything left from an earlier run is removed before the folder is created.
  void SetUp() override {
    root = fs::temp_directory_path() / ("qdisc_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  // Builds the absolute path string the walker reports for a path relative to root.
  std::string P(const std::string &rel) const { return (root / rel).string(); }
  fs::path root;
};

}  // namespace

// For every listed name the rule must give the same answer as the masks Folders.dbx, *.pst, *.ost,
// *.mbx and *.mbox. The names cover case, bare extensions, trailing suffixes, prefixes before
// Folders.dbx, the empty name and non-ASCII bytes.
TEST(CandidateRule, SameAsTheMasks) {
  const char *names[] = {"x.pst",       "X.PST",        ".pst",          "a.pst.bak",       "pst",       "a.Mbx",
                         "In.mbx",      "xmbx",         "Folders.dbx",   "FOLDERS.DBX",     "folders.dbx.old",
                         "myfolders.dbx", "Inbox.dbx",  "a.ost",         "Outlook.OST",     "a.ost.tmp", "ost",
                         "lists.mbox",  "Takeout.MBOX", ".mbox",         "mbox",            "a.mbox.gz", "xmbox",
                         "a.mbo",       "",             "\xC3\xA4.pst", "\xC3\xA4.mbox", "a.p st"};
  for (const char *n : names) {
    bool byMask = MaskMatch(n, "Folders.dbx");
    for (const char *mask : {"*.pst", "*.ost", "*.mbx", "*.mbox"}) byMask = byMask || MaskMatch(n, mask);
    EXPECT_EQ(IsMailboxCandidateName(n), byMask) << n;
  }
  EXPECT_TRUE(IsMailboxCandidateName("a.ost"));
  EXPECT_TRUE(IsMailboxCandidateName("Takeout.MBOX"));
  // A bare "mbox" matches none of the masks, so the rule needs the dot before the extension.
  EXPECT_FALSE(IsMailboxCandidateName("mbox"));
  // A size of 0 is refused while 5 GB is accepted, so sizes past 32 bits pass. With the second
  // argument true, a matching name and a nonzero size are still refused.
  EXPECT_TRUE(IsMailboxCandidate("x.pst", false, 1));
  EXPECT_TRUE(IsMailboxCandidate("x.pst", false, 5LL << 30)) << "5 GB";
  EXPECT_FALSE(IsMailboxCandidate("x.pst", false, 0));
  EXPECT_FALSE(IsMailboxCandidate("old.pst", true, 4096));
}

// Text of up to 100 characters is returned unchanged; longer text keeps its first 100 characters
// and gains "...".
TEST(SearchFolderText, CutAtHundredCharacters) {
  const std::string hundred(100, 'f');
  EXPECT_EQ(SearchFolderText(hundred), hundred);
  EXPECT_EQ(SearchFolderText(hundred + "g"), hundred + "...");
  std::string wide;
  // Each two-byte sequence counts as one character, so 101 of them are cut to the first 200 bytes
  // plus "...".
  for (int i = 0; i < 101; ++i) wide += "\xC3\xA9";
  const std::string cut = SearchFolderText(wide);
  EXPECT_EQ(cut, wide.substr(0, 200) + "...");
  EXPECT_EQ(SearchFolderText(""), "");
}

// Expected finds: zero.pst is never opened because its size is 0. old.pst is a directory, so it is
// entered rather than opened. Inbox.dbx fails the name rule, while FOLDERS.DBX passes it.
// broken.pst is opened but refused, and notes.txt is skipped. link.pst is reported under the
// link's own path. That gives seven opens: six confirmed mailboxes plus broken.pst.
TEST_F(TreeTest, WalkFindsConfirmsAndClosesCandidates) {
  WriteBytes(root / "zero.pst", 0);
  WriteBytes(root / "a" / "mail.pst", 10);
  WriteBytes(root / "old.pst" / "inner.mbx", 5);  // a directory named like a mailbox
  WriteBytes(root / "oe" / "FOLDERS.DBX", 7);
  WriteBytes(root / "oe" / "Inbox.dbx", 7);
  WriteBytes(root / ".hidden" / "h.MBX", 3);
  WriteBytes(root / "b" / "broken.pst", 3);
  WriteBytes(root / "b" / "notes.txt", 3);
  fs::create_symlink(root / "a" / "mail.pst", root / "b" / "link.pst");
  WriteBytes(root / "big" / "huge.pst", 0);
  // The file is sparse, so its 5 GB logical size costs no disk space, and the size check below
  // compares that logical size.
  fs::resize_file(root / "big" / "huge.pst", 5LL << 30);  // 5 GB, sparse
  FakeProbe probe;
  probe.reject = {"broken.pst"};
  RecordingReport report(probe);
  std::atomic<bool> stopped{false};
  MailboxWalker walker(probe, report, stopped);
  // A zero interval lets each entered folder reach FolderShown, which the checks on report.folders
  // depend on.
  walker.SetShowInterval(std::chrono::steady_clock::duration::zero());
  walker.ScanFolder(root.string());

  EXPECT_EQ(report.FoundPaths(), (std::vector<std::string>{P(".hidden/h.MBX"), P("a/mail.pst"), P("b/link.pst"),
                                                           P("big/huge.pst"), P("oe/FOLDERS.DBX"),
                                                           P("old.pst/inner.mbx")}));
  for (const auto &f : report.found) {
    EXPECT_EQ(f.name, fs::path(f.path).filename().string());
    EXPECT_EQ(f.size, static_cast<int64_t>(fs::file_size(f.path)));
    EXPECT_NE(f.modified, 0);
  }
  // Every open that gave a handle is reported, then closed; a refused one is not closed.
  std::vector<std::string> &log = probe.log;
  // In the shared log, every accepted open must be followed immediately by its "found" entry and
  // then a "close".
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind("open ", 0) != 0) continue;
    const std::string path = log[i].substr(5);
    EXPECT_NE(fs::path(path).filename(), "zero.pst");
    EXPECT_NE(fs::path(path).filename(), "Inbox.dbx");
    if (fs::path(path).filename() == "broken.pst") {
      // A refused open is followed directly by the next open or by the end of the log.
      EXPECT_TRUE(i + 1 == log.size() || log[i + 1].rfind("open ", 0) == 0) << "a refused open is not closed";
      continue;
    }
    // Guards the reads of entries i + 1 and i + 2 below.
    ASSERT_LT(i + 2, log.size() + 0);
    EXPECT_EQ(log[i + 1], "found " + path);
    EXPECT_EQ(log[i + 2].rfind("close ", 0), 0u);
  }
  EXPECT_EQ(probe.OpenCount(), 7u);
  // Folders show as they are entered, the walked folder first.
  ASSERT_FALSE(report.folders.empty());
  EXPECT_EQ(report.folders.front(), root.string());
  EXPECT_NE(std::find(report.folders.begin(), report.folders.end(), P("old.pst")), report.folders.end());
}

// loop points back to the top, again is a second route into a, and dangling leads nowhere. Both
// root orders must report each mailbox exactly once. The walk therefore recognises a directory it
// has already walked, whichever root or link led to it, and passes over the broken link.
TEST_F(TreeTest, LinksAndRootsAreWalkedOnce) {
  WriteBytes(root / "a" / "x.pst", 10);
  WriteBytes(root / "a" / "deep" / "y.mbx", 10);
  fs::create_directory_symlink(root, root / "a" / "deep" / "loop");   // back to the top
  fs::create_directory_symlink(root / "a", root / "again");           // a second way in
  fs::create_directory_symlink(root / "nowhere", root / "dangling");  // leads nowhere
  for (const std::vector<std::string> &roots : {std::vector<std::string>{root.string(), P("a")},
                                                 std::vector<std::string>{P("a"), root.string()}}) {
    FakeProbe probe;
    RecordingReport report(probe);
    std::atomic<bool> stopped{false};
    MailboxWalker walker(probe, report, stopped);
    walker.WalkRoots(roots);
    std::set<std::string> names;
    for (const auto &f : report.found) EXPECT_TRUE(names.insert(f.name).second) << "twice: " << f.path;
    EXPECT_EQ(names, (std::set<std::string>{"x.pst", "y.mbx"})) << roots.front();
  }
}

TEST_F(TreeTest, LinksIntoPseudoFileSystemsAreNotEntered) {
  // Skipped where /proc/self is not a directory.
  if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "no /proc";
  WriteBytes(root / "a.pst", 1);
  fs::create_directory_symlink("/proc/self", root / "proc");
  fs::create_directory_symlink("/sys", root / "sys");
  FakeProbe probe;
  RecordingReport report(probe);
  std::atomic<bool> stopped{false};
  MailboxWalker walker(probe, report, stopped);
  walker.SetShowInterval(std::chrono::steady_clock::duration::zero());
  walker.ScanFolder(root.string());
  EXPECT_EQ(report.FoundPaths(), std::vector<std::string>{P("a.pst")});
  // The linked pseudo file systems are not even shown as folders; only the walked root is.
  EXPECT_EQ(report.folders, std::vector<std::string>{root.string()});
}

// onFound sets the stop flag while the first confirmation is being reported. Twenty folders
// remain, and the same root is passed twice, yet only one open happens. So the flag is read before
// each further entry and before the second root.
TEST_F(TreeTest, StopEndsTheWalkBeforeTheNextEntry) {
  for (int i = 0; i < 20; ++i) WriteBytes(root / ("d" + std::to_string(i)) / "m.pst", 10);
  FakeProbe probe;
  RecordingReport report(probe);
  std::atomic<bool> stopped{false};
  report.onFound = [&](const FoundMailbox &) { stopped = true; };
  MailboxWalker walker(probe, report, stopped);
  walker.WalkRoots({root.string(), root.string()});
  EXPECT_EQ(report.found.size(), 1u);
  EXPECT_EQ(probe.OpenCount(), 1u);
}

// --- the mail stores of Linux mail programs ---

namespace {

// A minimal message. Its length is the unit for the Maildir size check further down.
const std::string kMessage = "From: Ann <ann@example.test>\nTo: bob@example.test\nSubject: hello\n\nHello.\n";

void WriteText(const fs::path &p, const std::string &text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// Each message is preceded by a "From " separator line and followed by a blank line.
std::string Mbox(int messages) {
  std::string out;
  for (int i = 0; i < messages; ++i) out += "From ann@example.test Mon Jan  1 10:00:00 2024\n" + kMessage + "\n";
  return out;
}
// A Maildir holding one message; withTmp false leaves out "tmp".
void WriteMaildir(const fs::path &dir, bool withTmp = true) {
  // The file under cur is the only regular file, so the size of one such folder equals
  // kMessage.size().
  fs::create_directories(dir / "new");
  if (withTmp) fs::create_directories(dir / "tmp");
  WriteText(dir / "cur" / "1700000000.M1P1.host:2,S", kMessage);
}

// A home folder with the stores of the usual Linux mail programs, and
// look-alikes that are not stores. Returns the paths the rule finds.
std::vector<std::string> WriteLinuxHome(const fs::path &home) {
  // Expected finds: a non-empty file with a sibling .msf index. A .sbd folder is walked only when
  // its own mailbox is not found, which is why Projects.sbd/Alpha counts but Inbox.sbd/Work does
  // not. Also found: a directory holding cur, new and tmp, a file with an .ev-summary sibling, and
  // non-empty files named *.mbox in any case.
  const fs::path tb = home / ".thunderbird" / "abcd.default-release";
  const fs::path local = tb / "Mail" / "Local Folders";
  WriteText(local / "Inbox", Mbox(2));
  WriteText(local / "Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
  WriteText(local / "Inbox.sbd" / "Work", Mbox(1));  // belongs to Inbox: not a mailbox of its own
  WriteText(local / "Inbox.sbd" / "Work.msf", "");
  WriteText(local / "Trash", "");  // empty: nothing to find
  WriteText(local / "Trash.msf", "");
  WriteText(local / "Projects", "");  // empty, but its sub-folders hold mail
  WriteText(local / "Projects.msf", "");
  WriteText(local / "Projects.sbd" / "Alpha", Mbox(1));
  WriteText(local / "Projects.sbd" / "Alpha.msf", "");
  WriteText(local / "Drafts.msf", "");  // an index without its folder
  WriteText(local / "msgFilterRules.dat", "version=\"9\"\n");
  WriteText(tb / "ImapMail" / "imap.example.test" / "INBOX", Mbox(1));
  WriteText(tb / "ImapMail" / "imap.example.test" / "INBOX.msf", "");
  WriteMaildir(home / "Maildir");
  // Not found on its own: it is counted inside the size of the Maildir above it.
  WriteMaildir(home / "Maildir" / ".Sent");  // a Maildir++ folder of the Maildir above
  const fs::path evo = home / ".local" / "share" / "evolution" / "mail" / "local";
  WriteMaildir(evo);
  WriteMaildir(evo / ".Drafts");
  const fs::path oldEvo = home / ".evolution" / "mail" / "local";
  WriteText(oldEvo / "Inbox", Mbox(1));
  WriteText(oldEvo / "Inbox.ev-summary", "summary");
  const fs::path kmail = home / ".local" / "share" / "local-mail";
  // The expected list names the local-mail folder itself, not the inbox, outbox and sent-mail
  // folders inside it.
  WriteMaildir(kmail / "inbox");
  WriteMaildir(kmail / "outbox");
  WriteMaildir(kmail / "sent-mail");
  WriteMaildir(kmail / ".inbox.directory" / "lists");
  WriteMaildir(home / "notmaildir", false);  // cur and new without tmp
  // Starts with a "From " line but has no index beside it, so it is not a candidate.
  WriteText(home / "Documents" / "notes", "From here on\n");
  WriteText(home / "Documents" / "notes.txt", "x");
  WriteText(home / "Mail" / "lists.mbox", Mbox(2));          // mutt's folder of mbox files
  WriteText(home / "Downloads" / "Takeout.MBOX", Mbox(1));   // an export
  WriteText(home / "Downloads" / "empty.mbox", "");          // nothing to find
  // Order does not matter, because callers sort this list before comparing.
  return {(home / ".evolution/mail/local/Inbox").string(),
          evo.string(),
          kmail.string(),
          (home / "Downloads/Takeout.MBOX").string(),
          (home / "Mail/lists.mbox").string(),
          (home / "Maildir").string(),
          (local / "Inbox").string(),
          (local / "Projects.sbd/Alpha").string(),
          (tb / "ImapMail/imap.example.test/INBOX").string()};
}

}  // namespace

TEST_F(TreeTest, LinuxMailStoresAreCandidates) {
  std::vector<std::string> expected = WriteLinuxHome(root / "home");
  std::sort(expected.begin(), expected.end());
  FakeProbe probe;
  RecordingReport report(probe);
  std::atomic<bool> stopped{false};
  MailboxWalker walker(probe, report, stopped);
  walker.ScanFolder(root.string());
  EXPECT_EQ(report.FoundPaths(), expected);
  // The number of opens equals the number of finds, so none of the look-alikes ever reaches the
  // probe.
  EXPECT_EQ(probe.OpenCount(), expected.size()) << "nothing else is opened";
  for (const FoundMailbox &f : report.found) {
    EXPECT_EQ(f.name, fs::path(f.path).filename().string());
    EXPECT_EQ(f.isFolder, fs::is_directory(f.path)) << f.path;
    EXPECT_NE(f.modified, 0);
    if (!f.isFolder) {
      EXPECT_EQ(f.size, static_cast<int64_t>(fs::file_size(f.path)));
    }
  }
  // A folder's size is the bytes it holds, its sub-folders included.
  const auto maildir = std::find_if(report.found.begin(), report.found.end(),
                                    [&](const FoundMailbox &f) { return f.path == P("home/Maildir"); });
  ASSERT_NE(maildir, report.found.end());
  // Two copies of kMessage: the Maildir's own message and the one in .Sent below it.
  EXPECT_EQ(maildir->size, static_cast<int64_t>(2 * kMessage.size()));
}

// A store the library refuses is an ordinary folder: the walk goes inside.
TEST_F(TreeTest, RefusedMailFoldersAreWalkedInto) {
  // broken is a full Maildir that the probe refuses, so the walk enters it and finds
  // inner/old.pst. The message file under cur fails the name rule. Refusing Inbox likewise opens
  // its .sbd folder to the walk, where Sub is found.
  WriteMaildir(root / "broken");
  WriteBytes(root / "broken" / "inner" / "old.pst", 5);
  WriteText(root / "tb" / "Inbox", Mbox(1));
  WriteText(root / "tb" / "Inbox.msf", "");
  WriteText(root / "tb" / "Inbox.sbd" / "Sub", Mbox(1));
  WriteText(root / "tb" / "Inbox.sbd" / "Sub.msf", "");
  FakeProbe probe;
  probe.reject = {"broken", "Inbox"};
  RecordingReport report(probe);
  std::atomic<bool> stopped{false};
  MailboxWalker walker(probe, report, stopped);
  walker.ScanFolder(root.string());
  EXPECT_EQ(report.FoundPaths(), (std::vector<std::string>{P("broken/inner/old.pst"), P("tb/Inbox.sbd/Sub")}));
}

// The same layouts confirmed by libvelka itself, as the search does; files
// named like mailboxes that are none are refused by it and not found.
TEST_F(TreeTest, LinuxMailStoresOpenInTheLibrary) {
  std::vector<std::string> expected = WriteLinuxHome(root / "home");
  // These two files are named like mailboxes but hold no mail. The library refuses them, so the
  // expected list is unchanged.
  WriteText(root / "home" / "Mail" / "notes.mbox", "Not mail at all.\n");
  WriteText(root / "home" / "Outlook" / "broken.ost", std::string(600, 'x'));
  std::sort(expected.begin(), expected.end());
  FakeProbe log;  // only keeps the report's log; libvelka confirms
  RecordingReport report(log);
  std::atomic<bool> stopped{false};
  MailboxWalker walker(VelkaMailboxProbe(), report, stopped);
  walker.ScanFolder(root.string());
  EXPECT_EQ(report.FoundPaths(), expected);
}

// 100 + 20 + 3 bytes give 123. The file link and the directory link are not counted a second time,
// and a missing path gives 0.
TEST(FolderStoreSize, CountsRegularFilesBelowWithoutFollowingLinks) {
  const fs::path dir = fs::temp_directory_path() / ("qstoresize_" + std::to_string(getpid()));
  fs::remove_all(dir);
  WriteBytes(dir / "cur" / "a", 100);
  WriteBytes(dir / ".Sent" / "cur" / "b", 20);
  WriteBytes(dir / "big", 3);
  fs::create_symlink(dir / "big", dir / "link");
  fs::create_directory_symlink(dir / "cur", dir / "dirlink");
  EXPECT_EQ(FolderStoreSize(dir.string()), 123);
  EXPECT_EQ(FolderStoreSize((dir / "missing").string()), 0);
  fs::remove_all(dir);
}

// --- the search command on a worker thread ---

namespace {

// The "main thread" of the tests: closures are run by Drain on the test's thread.
class TestQueue : public MainThreadQueue {
 public:
  // Wakes Drain, which may be waiting for work.
  void Post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> l(m_);
    q_.push_back(std::move(fn));
    cv_.notify_all();
  }
  // Runs posted closures until the search's worker is done and nothing is left.
  void Drain(const DiskSearch &search) {
    // Waits up to 5 ms for work. When the queue is empty, it returns only once the walk has ended,
    // and otherwise keeps polling.
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait_for(l, std::chrono::milliseconds(5), [&] { return !q_.empty(); });
        if (q_.empty()) {
          if (!search.WalkRunning()) return;
          continue;
        }
        fn = std::move(q_.front());
        q_.pop_front();
      }
      // Runs outside the lock, so a closure may Post again without blocking on m_.
      fn();
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

class RecordingView : public DiscoveryView {
 public:
  void SetSearchText(const std::string &t) override { events.push_back("text " + t); }
  void SetSearchFolderText(const std::string &t) override { folder = t; }
  // Records the catalog count at each refresh, so the events show the catalog growing by one entry
  // at a time.
  void RefreshMailboxList() override {
    events.push_back("refresh " + std::to_string(TheMailboxCatalog().Count()));
    if (onRefresh) onRefresh();
  }
  std::vector<std::string> events;
  std::string folder = "unset";
  std::function<void()> onRefresh;
};

class DiscoveryTest : public TreeTest {
 protected:
  // Points the program folder into the test tree and writes an English language file with the two
  // search captions. The global catalog is cleared and SearchStopped set before each test, so no
  // state carries over between tests.
  void SetUp() override {
    TreeTest::SetUp();
    SetProgramFolder((root / "prog").string());
    fs::create_directories(root / "prog" / "Settings" / "English");
    std::ofstream(root / "prog" / "Settings" / "English" / "language.ini")
        << "MailboxManagerForm.StartSearchToolButton=Search\r\nMailboxManagerForm.StopSearchToolButton=Stop\r\n";
    LanguageTable()[0] = "English";
    SelectedLanguage() = 0;
    ResetMailboxCatalog();
    SearchStopped() = true;
  }
  void TearDown() override {
    ResetMailboxCatalog();
    TreeTest::TearDown();
  }
  std::vector<std::string> CatalogPaths() {
    std::vector<std::string> out;
    // Catalog order is kept, so tests can check which entry came first.
    for (size_t i = 0; i < TheMailboxCatalog().Count(); ++i) out.push_back(TheMailboxCatalog().At(i).Path.Text());
    return out;
  }
};

}  // namespace

// The default store is opened first and added as entry 1. one.pst and one of the two.mbx spellings
// follow. The other spelling is opened and confirmed, but its path equals an existing one ignoring
// case, so it is not added. That gives 4 opens and 3 entries, and the status line reads Found 4,
// new 3.
TEST_F(DiscoveryTest, SearchAddsTheMapiEntryFirstThenWhatItConfirms) {
  WriteBytes(root / "disk" / "a" / "one.pst", 10);
  WriteBytes(root / "disk" / "b" / "two.mbx", 10);
  WriteBytes(root / "disk" / "b" / "TWO.MBX", 10);  // same path ignoring case: not added twice
  std::ofstream(root / "prog" / "Settings" / "English" / "language.ini", std::ios::app)
      << "MailboxManagerForm.SearchFinished\tFound %1, new %2\r\n";
  FakeProbe probe;
  TestQueue queue;
  RecordingView view;
  MailboxDiscovery discovery(view, queue, probe);
  discovery.Search().SetRoots({P("disk")});
  discovery.SearchActionExecute();
  EXPECT_TRUE(discovery.Search().Searching());
  queue.Drain(discovery.Search());

  EXPECT_FALSE(discovery.Search().Searching());
  auto paths = CatalogPaths();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], "Default MAPI Mailbox");
  std::sort(paths.begin() + 1, paths.end());
  EXPECT_EQ(paths[1], P("disk/a/one.pst"));
  // Either spelling may be confirmed first depending on directory order, so the comparison ignores
  // case.
  EXPECT_TRUE(EqualsNoCaseAscii(paths[2], P("disk/b/two.mbx")));
  EXPECT_EQ(probe.log.front(), "open Default MAPI Mailbox") << "the default store is opened first";
  EXPECT_EQ(probe.OpenCount(), 4u) << "a path already in the catalog is opened again, not added";
  EXPECT_EQ(view.events, (std::vector<std::string>{"text Stop", "refresh 1", "refresh 2", "refresh 3", "text Search"}));
  EXPECT_EQ(view.folder, "Found 4, new 3") << "the status line says what the search found";
  // The catalog file holds what was added.
  ResetMailboxCatalog();
  EXPECT_TRUE(LoadMailboxCatalog());
  EXPECT_EQ(TheMailboxCatalog().Count(), 3u);
}

// The default store's entry is added only when the store opens, by the search
// and by the menu command alike; the command answers the library's code.
TEST_F(DiscoveryTest, DefaultStoreThatDoesNotOpenIsNotAdded) {
  WriteBytes(root / "disk" / "a.pst", 10);
  FakeProbe probe;
  probe.reject = {"Default MAPI Mailbox"};
  TestQueue queue;
  RecordingView view;
  MailboxDiscovery discovery(view, queue, probe);
  // The command returns the probe's refusal code of 1 and adds nothing. So afterwards there is
  // either no catalog or an empty one.
  EXPECT_EQ(discovery.OpenDefaultMSOutlookExpressActionExecute(), 1);
  EXPECT_FALSE(MailboxCatalogExists() && TheMailboxCatalog().Count() > 0);
  discovery.Search().SetRoots({P("disk")});
  discovery.SearchActionExecute();
  queue.Drain(discovery.Search());
  EXPECT_EQ(CatalogPaths(), std::vector<std::string>{P("disk/a.pst")});
  EXPECT_EQ(view.events, (std::vector<std::string>{"text Stop", "refresh 1", "text Search"}));

  probe.reject.clear();
  // Once the store opens, the command returns 0 and appends the default entry after the one the
  // search added.
  EXPECT_EQ(discovery.OpenDefaultMSOutlookExpressActionExecute(), 0);
  EXPECT_EQ(CatalogPaths(), (std::vector<std::string>{P("disk/a.pst"), "Default MAPI Mailbox"}));
  EXPECT_EQ(probe.log.back().rfind("close ", 0), 0u) << "the probe's handle is closed";
}

TEST_F(DiscoveryTest, StoppedAtOnceStillAddsTheMapiEntry) {
  WriteBytes(root / "disk" / "a.pst", 10);
  std::ofstream(root / "prog" / "Settings" / "English" / "language.ini", std::ios::app)
      << "MailboxManagerForm.SearchStopped\tStopped: %1 found, %2 new\r\n";
  FakeProbe probe;
  TestQueue queue;
  RecordingView view;
  MailboxDiscovery discovery(view, queue, probe);
  discovery.Search().SetRoots({P("disk")});
  // The second press comes before any closure has run, so the view already shows Stop then Search,
  // and Searching is false without draining.
  discovery.SearchActionExecute();
  discovery.SearchActionExecute();
  EXPECT_FALSE(discovery.Search().Searching());
  EXPECT_EQ(view.events, (std::vector<std::string>{"text Stop", "text Search"}));
  queue.Drain(discovery.Search());
  EXPECT_EQ(CatalogPaths().front(), "Default MAPI Mailbox");
  // The default entry still comes first. a.pst may or may not have been confirmed before the stop
  // took effect, so at most two entries are present.
  EXPECT_LE(CatalogPaths().size(), 2u);
  EXPECT_EQ(view.folder.rfind("Stopped: ", 0), 0u) << view.folder;
  // A second search does not add the MAPI entry again.
  discovery.SearchActionExecute();
  queue.Drain(discovery.Search());
  // However the first search ended, the default entry is not added again and a.pst appears exactly
  // once.
  EXPECT_EQ(CatalogPaths(), (std::vector<std::string>{"Default MAPI Mailbox", P("disk/a.pst")}));
}

TEST_F(DiscoveryTest, SecondPressDuringTheWalkStopsBeforeTheNextMailbox) {
  for (int i = 0; i < 10; ++i) WriteBytes(root / "disk" / ("d" + std::to_string(i)) / "m.pst", 10);
  FakeProbe probe;
  TestQueue queue;
  RecordingView view;
  MailboxDiscovery discovery(view, queue, probe);
  discovery.Search().SetRoots({P("disk")});
  // The press comes while the first found mailbox is being handled.
  view.onRefresh = [&] {
    if (TheMailboxCatalog().Count() == 2) discovery.SearchActionExecute();
  };
  discovery.SearchActionExecute();
  queue.Drain(discovery.Search());
  EXPECT_EQ(TheMailboxCatalog().Count(), 2u);
  EXPECT_EQ(probe.OpenCount(), 2u) << "the default store and the first mailbox; no further mailbox opened";
  EXPECT_EQ(view.events,
            (std::vector<std::string>{"text Stop", "refresh 1", "refresh 2", "text Search", "text Search"}));
}

namespace {
class RowClient : public DiskSearchClient {
 public:
  void SearchCaptionChanged(bool searching) override { captions.push_back(searching); }
  // Clearing on start leaves rows holding only the latest walk's confirmations.
  void SearchStarting() override { rows.clear(); }
  void SearchFolderChanged(const std::string &) override {}
  void MailboxConfirmed(const FoundMailbox &f) override { rows.push_back(f.path); }
  std::vector<bool> captions;
  std::vector<std::string> rows;
};
}  // namespace

TEST_F(DiscoveryTest, RestartDropsWhatTheStoppedWalkStillHadQueued) {
  for (int i = 0; i < 5; ++i) WriteBytes(root / "disk" / ("d" + std::to_string(i)) / "m.pst", 10);
  FakeProbe probe;
  TestQueue queue;
  RowClient client;
  DiskSearch search(client, queue, probe);
  search.SetRoots({P("disk")});
  search.StartStop();
  // The worker waits with its first mailbox for the main thread; stop and
  // start again before that hand-over is seen.
  while (probe.OpenCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  search.StartStop();
  search.StartStop();
  queue.Drain(search);
  EXPECT_EQ(client.rows.size(), 5u) << "only the new walk's rows";
  EXPECT_EQ(std::set<std::string>(client.rows.begin(), client.rows.end()).size(), 5u);
  // Captions record start, stop and start from the three presses, then false once more as the
  // second walk ends during the drain.
  EXPECT_EQ(client.captions, (std::vector<bool>{true, false, true, false}));
}

// quarrow's search over the real mailboxes, confirmed by libvelka: the catalog
// holds the Outlook Express store with the size of all its .dbx files, the
// Thunderbird folder beside its index, the Maildir, .mbox files and the .ost.
TEST_F(DiscoveryTest, RealMailboxesThroughTheLibrary) {
  const fs::path data(QUARROW_TESTDATA);
  // Skipped when the test data folder is absent.
  if (!fs::is_directory(data)) GTEST_SKIP() << "no test data";
  TestQueue queue;
  RecordingView view;
  MailboxDiscovery discovery(view, queue, VelkaMailboxProbe());
  discovery.Search().SetRoots({data.string()});
  discovery.SearchActionExecute();
  queue.Drain(discovery.Search());
  const fs::path store = data / "dbx-outlookexpress" / "Folders.dbx";
  bool sawStore = false;
  std::set<std::string> paths;
  for (size_t i = 0; i < TheMailboxCatalog().Count(); ++i) {
    const MailboxEntry &e = TheMailboxCatalog().At(i);
    paths.insert(e.Path.Text());
    const fs::path p = e.Path.Text();
    // Each catalog entry must be one of these: the default entry, a name passing the rule, a file
    // with an .msf sibling, or a directory holding tmp.
    EXPECT_TRUE(e.Path.Text() == kDefaultMapiMailbox || IsMailboxCandidateName(e.Name.Text()) ||
                fs::exists(p.string() + ".msf") || fs::is_directory(p / "tmp"))
        << e.Path.Text();
    if (e.Path.Text() != store.string()) continue;
    sawStore = true;
    int64_t total = 0;
    for (const auto &de : fs::directory_iterator(store.parent_path()))
      if (EqualsNoCaseAscii(de.path().extension().string(), ".dbx")) total += fs::file_size(de.path());
    EXPECT_EQ(e.Size, total);
    EXPECT_GT(e.Size, static_cast<int64_t>(fs::file_size(store)));
  }
  EXPECT_TRUE(sawStore);
  EXPECT_TRUE(paths.count((data / "thunderbird-testdata" / "bugmail-1").string()));
  EXPECT_TRUE(paths.count((data / "mu-maildir" / "testdir").string()));
  // Plain mbox files by their name, and the Outlook offline store.
  EXPECT_TRUE(paths.count((data / "git-t5100" / "sample.mbox").string()));
  EXPECT_TRUE(paths.count((data / "perceval-mbox" / "mbox_complex.mbox").string()));
  EXPECT_TRUE(paths.count((data / "go-pst" / "test-from-aspose.ost").string()));
  EXPECT_GE(TheMailboxCatalog().Count(), 5u);
}
