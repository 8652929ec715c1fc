/*
 * Google Test cases for the mailbox catalog. They cover loading the record file and where loading
 * stops, and byte-for-byte saving through a replaced file. They cover refusing to write over a
 * list that could not be read, reporting failed saves, and two processes saving at once. They
 * check the duplicate, MAPI, folder, size and length rules for added entries, plus removal,
 * snapshots, image indices and catalog-date conversion. The CatalogTest fixture points the program
 * folder at a fresh directory named by process and test. It resets the process-wide catalog around
 * each test, so TheMailboxCatalog starts empty.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iterator>
#include <set>

#include "catalog.h"
#include "file_size_limit.h"
#include "mailboxrows.h"
#include "keyvalue.h"
#include "platform.h"
#include "text.h"

using namespace quarrow;
namespace fs = std::filesystem;

namespace {

void WriteBytes(const fs::path &p, size_t n, char fill = 'x') {
  std::ofstream(p, std::ios::binary) << std::string(n, fill);
}

// The raw bytes of one record, as the catalog file stores records back to back.
std::string Bytes(const MailboxEntry &e) { return std::string(reinterpret_cast<const char *>(&e), sizeof e); }

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qcatalog_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    SetProgramFolder(dir.string());
    // Runs before and after each test, so entries left by an earlier test never leak in.
    ResetMailboxCatalog();
  }
  void TearDown() override {
    ResetMailboxCatalog();
    fs::remove_all(dir);
  }
  fs::path CatalogFile() const { return dir / "mailboxlist.txt"; }
  std::string P(const std::string &rel) const { return (dir / rel).string(); }
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < TheMailboxCatalog().Count(); ++i) out.push_back(TheMailboxCatalog().At(i).Path.Text());
    return out;
  }
  fs::path dir;
};

}  // namespace

TEST(MailboxEntryLayout, CountedStringsCutOnCharacterBoundaries) {
  CountedString<80> s{};
  s.Assign(std::string(100, 'n'));
  EXPECT_EQ(s.Length, 80);
  // "a" + 50 two-byte characters: 101 bytes; the 80th byte would split a character.
  std::string mixed = "a";
  // Byte 0 is 'a' and each pair starts at an odd index. Keeping 80 bytes would end with index 79,
  // the first byte of pair 39, so the cut falls back to 79 bytes.
  for (int i = 0; i < 50; ++i) mixed += "\xC3\xA9";
  s.Assign(mixed);
  EXPECT_EQ(s.Length, 79);
  EXPECT_TRUE(IsValidUtf8(s.Text()));
  s.Assign("ab");
  EXPECT_EQ(s.Text(), "ab");
  EXPECT_EQ(s.Chars[2], '\0') << "bytes past a new length are zeroed";
}

TEST_F(CatalogTest, LoadStopsAtZeroLengthPathAndSkipsDamagedRecords) {
  MailboxEntry a = MakeMailboxEntry("a.pst", "/m/a.pst", 10, 40000.5);
  MailboxEntry b = MakeMailboxEntry("b.pst", "/m/b.pst", -1, 0);
  MailboxEntry damaged = MakeMailboxEntry("d.pst", "/m/d.pst", 1, 0);
  // 81 exceeds the 80-byte name field, so loading skips this record.
  damaged.Name.Length = 81;
  // An all-zero record has a path length of 0 and ends the load, so c is never read.
  MailboxEntry end{};
  MailboxEntry c = MakeMailboxEntry("c.pst", "/m/c.pst", 3, 123.0);
  std::ofstream(CatalogFile(), std::ios::binary) << Bytes(a) + Bytes(damaged) + Bytes(b) + Bytes(end) + Bytes(c);
  EXPECT_TRUE(LoadMailboxCatalog());
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/m/a.pst", "/m/b.pst"}));
  EXPECT_EQ(TheMailboxCatalog().At(0).Size, 10);
  EXPECT_EQ(TheMailboxCatalog().At(0).Date, 40000.5);

  // A final fragment lands at the front of a zero-filled record.
  std::string fragment = Bytes(a) + Bytes(c).substr(0, 200);
  std::ofstream(CatalogFile(), std::ios::binary | std::ios::trunc) << fragment;
  EXPECT_TRUE(LoadMailboxCatalog());
  ASSERT_EQ(TheMailboxCatalog().Count(), 2u);
  EXPECT_EQ(TheMailboxCatalog().At(1).Path.Text(), "/m/c.pst");
  EXPECT_EQ(TheMailboxCatalog().At(1).Size, 3);
  // The file ends 200 bytes into c's record; the rest of that record is filled with zeros.
  EXPECT_EQ(TheMailboxCatalog().At(1).Date, 0) << "bytes past the fragment stay zero";

  fs::remove(CatalogFile());
  // A missing file makes the load fail and leaves the catalog empty.
  EXPECT_FALSE(LoadMailboxCatalog());
  EXPECT_EQ(TheMailboxCatalog().Count(), 0u);
}

TEST_F(CatalogTest, SaveLoadKeepsEveryByteAndWritesFlagsAsOneOrZero) {
  MailboxEntry e = MakeMailboxEntry("x", "/m/x.mbx", -1, 0);
  // Reserved bytes and a name byte past the length must survive the load and save unchanged.
  std::memcpy(e.Reserved, "\x01\x02\x03\x04\x05", 5);
  e.Name.Chars[50] = 'T';  // beyond the length: kept as read
  e.Checked = 7;
  e.Favorite = 0;
  MailboxEntry f = MakeMailboxEntry("y", "/m/y.mbx", 5, 45000.25);
  f.Checked = 0;
  f.Favorite = 9;
  std::ofstream(CatalogFile(), std::ios::binary) << Bytes(e) + Bytes(f);
  ASSERT_TRUE(LoadMailboxCatalog());
  ASSERT_TRUE(SaveMailboxCatalog());
  std::string saved = ReadFileBytes(CatalogFile().string());
  // The expected file holds Checked 7 as 1 and Favorite 9 as 1, with every other byte as read.
  e.Checked = 1;
  f.Favorite = 1;
  EXPECT_EQ(saved, Bytes(e) + Bytes(f));
}

TEST_F(CatalogTest, SaveNeedsACatalogAndReplacesTheFileInsteadOfRewritingIt) {
  // With nothing loaded or added, a save fails and creates no file.
  EXPECT_FALSE(SaveMailboxCatalog());
  EXPECT_FALSE(fs::exists(CatalogFile()));

  WriteBytes(dir / "a.pst", 10);
  ASSERT_TRUE(AddMailbox(P("a.pst")));
  // A second name for the old file: rewriting in place would change it too.
  fs::create_hard_link(CatalogFile(), dir / "old.bin");
  const std::string before = ReadFileBytes((dir / "old.bin").string());
  WriteBytes(dir / "b.pst", 10);
  ASSERT_TRUE(AddMailbox(P("b.pst")));
  // The old content under the second name is unchanged, so the save wrote a new file and renamed
  // it over the catalog.
  EXPECT_EQ(ReadFileBytes((dir / "old.bin").string()), before);
  EXPECT_EQ(fs::file_size(CatalogFile()), 2 * sizeof(MailboxEntry));
  for (const auto &de : fs::directory_iterator(dir))
    EXPECT_EQ(de.path().filename().string().find(".tmp"), std::string::npos) << "temporary file left";
}

TEST_F(CatalogTest, AListThatCannotBeReadIsNeverWrittenOver) {
  // Root reads every file, so the unreadable lists are links that lead
  // nowhere (a list on a drive not mounted), a link loop, and a directory.
  struct Case {
    const char *what;
    std::function<void()> make;
  } cases[] = {
      {"link to nowhere", [&] { fs::create_symlink(dir / "unmounted/mailboxlist.txt", CatalogFile()); }},
      {"link loop", [&] { fs::create_symlink(CatalogFile(), CatalogFile()); }},
      {"directory", [&] { fs::create_directory(CatalogFile()); }},
  };
  const std::string box = P("box.pst");
  WriteBytes(box, 10);
  for (const Case &c : cases) {
    // Clears what the previous case left behind.
    fs::remove_all(CatalogFile());
    c.make();
    const auto status = fs::symlink_status(CatalogFile());
    // The link's target is recorded so the test can check later that nothing rewrote it.
    const fs::path target = fs::is_symlink(status) ? fs::read_symlink(CatalogFile()) : fs::path();
    EXPECT_FALSE(LoadMailboxCatalog()) << c.what;
    // The load error names the catalog file's path.
    EXPECT_NE(CatalogLoadError().find(CatalogFile().string()), std::string::npos) << c.what << CatalogLoadError();
    // Adding, removing and saving change the list in memory only, and say so.
    const AddResult added = AddMailbox(box);
    EXPECT_TRUE(added.added) << c.what;
    // The entry was added in memory, yet the result converts to false because nothing was saved.
    EXPECT_FALSE(added) << c.what;
    EXPECT_EQ(added.saveError, "The list was not read, so it is not written over. " + CatalogLoadError()) << c.what;
    EXPECT_TRUE(TheMailboxCatalog().Unsaved(&TheMailboxCatalog().At(0))) << c.what;
    EXPECT_FALSE(SaveMailboxCatalog());
    EXPECT_FALSE(RemoveMailbox("nothing"));
    EXPECT_EQ(Paths(), std::vector<std::string>{box});
    EXPECT_EQ(fs::symlink_status(CatalogFile()).type(), status.type()) << c.what;
    if (fs::is_symlink(status)) {
      EXPECT_EQ(fs::read_symlink(CatalogFile()), target) << c.what;
    }
  }
  // A list that loads (here: none at all) may be written again.
  fs::remove_all(CatalogFile());
  // A missing file fails the load but leaves the error empty, so saves are allowed again.
  EXPECT_FALSE(LoadMailboxCatalog());
  EXPECT_EQ(CatalogLoadError(), "");
  EXPECT_TRUE(AddMailbox(box));
  EXPECT_EQ(fs::file_size(CatalogFile()), sizeof(MailboxEntry));
}

// A save that cannot write the file (here: a full disk, through a limit on
// the file size) says why; the entries it left out stay in the catalog,
// marked, until a save succeeds, and the old file stays as it was meanwhile.
TEST_F(CatalogTest, AFailedSaveIsReportedAndTheNewEntryStaysMarkedUntilASaveSucceeds) {
  WriteBytes(dir / "a.pst", 10);
  WriteBytes(dir / "b.pst", 20);
  ASSERT_TRUE(AddMailbox(P("a.pst")));
  const std::string before = ReadFileBytes(CatalogFile().string());
  const std::string reason = "Cannot write file \"" + CatalogFile().string() + "\". " + std::strerror(EFBIG);
  {
    // Room for one record but not two, so saving the second entry fails with EFBIG.
    quarrow::test::FileSizeLimit limit(sizeof(MailboxEntry) + 100);
    const AddResult added = AddMailbox(P("b.pst"));
    EXPECT_TRUE(added.added);
    EXPECT_FALSE(added);
    EXPECT_EQ(added.saveError, reason);
    EXPECT_EQ(CatalogSaveError(), reason);
    EXPECT_FALSE(SaveMailboxCatalog());
  }
  // The failed save left the old one-record file as it was.
  EXPECT_EQ(ReadFileBytes(CatalogFile().string()), before);
  EXPECT_EQ(Paths(), (std::vector<std::string>{P("a.pst"), P("b.pst")}));
  std::vector<bool> marks;
  for (const MailboxRow &r : MakeMailboxRows(TheMailboxCatalog())) marks.push_back(r.unsaved);
  // Only the entry the failed save left out is marked unsaved.
  EXPECT_EQ(marks, (std::vector<bool>{false, true}));

  // With the limit gone, a plain save writes both entries and clears the error and the mark.
  ASSERT_TRUE(SaveMailboxCatalog());
  EXPECT_EQ(CatalogSaveError(), "");
  EXPECT_FALSE(TheMailboxCatalog().Unsaved(&TheMailboxCatalog().At(1)));
  EXPECT_EQ(fs::file_size(CatalogFile()), 2 * sizeof(MailboxEntry));
  for (const auto &de : fs::directory_iterator(dir))
    EXPECT_EQ(de.path().filename().string().find(".tmp"), std::string::npos) << "temporary file left";
}

// Two processes that add to one catalog file at the same time keep each
// other's entries: every save reads the file again under its lock and keeps
// what the other one added. A removal by either stays a removal.
TEST_F(CatalogTest, TwoProcessesAddingAtOnceKeepEachOthersEntries) {
  constexpr int kEach = 40;
  for (const char *side : {"p", "c"})
    for (int i = 0; i < kEach; ++i) WriteBytes(dir / (std::string(side) + std::to_string(i) + ".mbx"), 1);
  WriteBytes(dir / "gone.mbx", 1);
  ASSERT_TRUE(AddMailbox(P("gone.mbx")));
  // After the fork, both processes share the catalog file but each has its own catalog in memory.
  // The parent adds p0 to p39 and the child adds c0 to c39.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  const char *side = child == 0 ? "c" : "p";
  bool ok = true;
  for (int i = 0; i < kEach; ++i) {
    ok = AddMailbox(P(std::string(side) + std::to_string(i) + ".mbx")) && ok;
    // Halfway through, the child removes the entry both processes started with.
    if (child == 0 && i == kEach / 2) ok = RemoveMailbox(P("gone.mbx")) && ok;
  }
  // _exit keeps the child from returning into the test runner, whose TearDown would delete the
  // shared directory.
  if (child == 0) _exit(ok ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(ok);

  // One more save of the parent takes the child's last changes in.
  ASSERT_TRUE(SaveMailboxCatalog());
  MailboxCatalog onDisk;
  onDisk.LoadFrom(CatalogFile().string());
  std::multiset<std::string> paths, inMemory;
  for (size_t i = 0; i < onDisk.Count(); ++i) paths.insert(onDisk.At(i).Path.Text());
  for (size_t i = 0; i < TheMailboxCatalog().Count(); ++i) inMemory.insert(TheMailboxCatalog().At(i).Path.Text());
  // The expected set leaves out gone.mbx, so the child's removal must survive the parent's saves.
  // Compared as multisets, so a path saved twice also fails the check.
  std::multiset<std::string> want;
  for (const char *s : {"p", "c"})
    for (int i = 0; i < kEach; ++i) want.insert(P(std::string(s) + std::to_string(i) + ".mbx"));
  // Compared as counts and the differences, which tell more than 80 paths.
  std::vector<std::string> missing, extra;
  std::set_difference(want.begin(), want.end(), paths.begin(), paths.end(), std::back_inserter(missing));
  std::set_difference(paths.begin(), paths.end(), want.begin(), want.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << missing.size() << " lost, the first " << missing.front();
  EXPECT_TRUE(extra.empty()) << extra.size() << " too many, the first " << extra.front();
  EXPECT_EQ(inMemory, paths);
}

TEST_F(CatalogTest, DuplicatesIgnoreCaseAndAreNotWritten) {
  fs::create_directories(dir / "MAIL");
  WriteBytes(dir / "MAIL" / "outlook.pst", 100);
  WriteBytes(dir / "MAIL" / "\xC3\x84rger.pst", 100);  // Ärger.pst
  ASSERT_TRUE(AddMailbox(P("MAIL/outlook.pst")));
  ASSERT_TRUE(AddMailbox(P("MAIL/\xC3\x84rger.pst")));
  // Deleting the file shows whether a refused add writes it again.
  fs::remove(CatalogFile());
  // The same paths in other letter case (ä instead of Ä) name files of their
  // own here, yet count as duplicates: refused, file not rewritten.
  WriteBytes(dir / "MAIL" / "Outlook.PST", 100);
  WriteBytes(dir / "MAIL" / "\xC3\xA4RGER.PST", 100);
  EXPECT_FALSE(AddMailbox(P("MAIL/Outlook.PST")));
  EXPECT_FALSE(AddMailbox(P("MAIL/\xC3\xA4RGER.PST")));
  EXPECT_FALSE(fs::exists(CatalogFile()));
  EXPECT_EQ(TheMailboxCatalog().Count(), 2u);
}

TEST_F(CatalogTest, MapiEntryOnlyForTheExactName) {
  // Only the exact spelling is the MAPI entry; this one is treated as a path that does not exist.
  EXPECT_FALSE(AddMailbox("default mapi mailbox"));
  EXPECT_EQ(TheMailboxCatalog().Count(), 0u);
  EXPECT_TRUE(CatalogCountsAsEmpty());
  ASSERT_TRUE(AddMailbox("Default MAPI Mailbox"));
  const MailboxEntry &m = TheMailboxCatalog().At(0);
  EXPECT_EQ(m.Name.Text(), "MAPIDefault");
  EXPECT_EQ(m.Size, -1);
  EXPECT_EQ(m.Date, 0);
  EXPECT_EQ(m.Checked, 1);
  EXPECT_TRUE(CatalogCountsAsEmpty()) << "only the MAPI entry still counts as empty";
  EXPECT_FALSE(AddMailbox("DEFAULT MAPI MAILBOX")) << "a duplicate ignoring case";
  WriteBytes(dir / "a.mbx", 3);
  ASSERT_TRUE(AddMailbox(P("a.mbx")));
  EXPECT_FALSE(CatalogCountsAsEmpty());
}

TEST_F(CatalogTest, DirectoryWithAndWithoutTrailingSeparator) {
  // A mail folder (a Maildir) named without the separator: its size is the
  // bytes it holds.
  fs::create_directories(dir / "Mail" / "cur");
  fs::create_directories(dir / "Mail" / ".Sent" / "new");
  WriteBytes(dir / "Mail" / "cur" / "1:2,S", 30);
  WriteBytes(dir / "Mail" / ".Sent" / "new" / "2", 12);
  // Sets the folder's access and modification time to one known second, so the entry's date can be
  // compared.
  const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("Mail").c_str(), times, 0), 0);
  ASSERT_TRUE(AddMailbox(P("Mail")));
  const MailboxEntry &file = TheMailboxCatalog().At(0);
  EXPECT_EQ(file.Name.Text(), "Mail");
  // 30 bytes in cur plus 12 in .Sent/new.
  EXPECT_EQ(file.Size, 42);
  EXPECT_EQ(FileTimeFromCatalogDate(file.Date), platform::LocalFileTimeFromUnix(1600000000));

  fs::create_directories(dir / "Other");
  ASSERT_TRUE(AddMailbox(P("Other") + "/"));
  const MailboxEntry &folder = TheMailboxCatalog().At(1);
  // A path ending in a separator gives a folder entry named "Folder", with no size or date.
  EXPECT_EQ(folder.Name.Text(), "Folder");
  EXPECT_EQ(folder.Size, -1);
  EXPECT_EQ(folder.Date, 0);
  EXPECT_EQ(folder.Path.Text(), P("Other") + "/");

  EXPECT_FALSE(AddMailbox(P("missing.pst")));
  EXPECT_FALSE(AddMailbox(P("missing") + "/"));
  // A missing file, a missing folder and an empty path are all refused.
  EXPECT_FALSE(AddMailbox(""));
  EXPECT_EQ(TheMailboxCatalog().Count(), 2u);
}

TEST_F(CatalogTest, LongNamesAndPaths) {
  const std::string name100 = std::string(96, 'n') + ".pst";
  WriteBytes(dir / name100, 1);
  ASSERT_TRUE(AddMailbox(P(name100)));
  const MailboxEntry &e = TheMailboxCatalog().At(0);
  // The name is cut to 80 bytes while the path is kept whole.
  EXPECT_EQ(e.Name.Text(), name100.substr(0, 80));
  EXPECT_EQ(e.Path.Text(), P(name100));

  // A path longer than the record holds would name something else once cut.
  fs::path deep = dir;
  while (deep.string().size() < 260) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  WriteBytes(deep / "x.pst", 1);
  EXPECT_FALSE(AddMailbox((deep / "x.pst").string()));
  EXPECT_EQ(TheMailboxCatalog().Count(), 1u);
}

TEST_F(CatalogTest, FoldersDbxSizeIsTheWholeStore) {
  fs::create_directories(dir / "oe");
  WriteBytes(dir / "oe" / "Folders.dbx", 1000);
  WriteBytes(dir / "oe" / "Inbox.dbx", 2000);
  WriteBytes(dir / "oe" / "Sent.DBX", 30);
  WriteBytes(dir / "oe" / "notes.txt", 400);
  fs::create_directories(dir / "oe" / "sub.dbx");
  // Folders.dbx, Inbox.dbx and Sent.DBX add up to 1000 + 2000 + 30. notes.txt and the directory
  // named sub.dbx are left out.
  const int64_t expected = 3030;
  EXPECT_EQ(DbxStoreSize(P("oe/Folders.dbx")), expected);
  ASSERT_TRUE(AddMailbox(P("oe/Folders.dbx")));
  EXPECT_EQ(TheMailboxCatalog().At(0).Size, expected);
  // Another .dbx file is an ordinary file entry.
  ASSERT_TRUE(AddMailbox(P("oe/Inbox.dbx")));
  EXPECT_EQ(TheMailboxCatalog().At(1).Size, 2000);
  EXPECT_EQ(DbxStoreSize(P("none/Folders.dbx")), 0);
}

TEST_F(CatalogTest, SizeAboveFourGigabytes) {
  const int64_t size = 5LL * 1024 * 1024 * 1024 + 7;
  {
    int fd = ::open(P("big.pst").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate gives the file a size of 5 GiB + 7 bytes without writing them, so the test checks
    // sizes above 32 bits through both the add and a reload.
    ASSERT_EQ(ftruncate(fd, size), 0);
    ::close(fd);
  }
  ASSERT_TRUE(AddMailbox(P("big.pst")));
  EXPECT_EQ(TheMailboxCatalog().At(0).Size, size);
  ASSERT_TRUE(LoadMailboxCatalog());
  EXPECT_EQ(TheMailboxCatalog().At(0).Size, size);
}

TEST_F(CatalogTest, RemoveIsExactAndAlwaysRewrites) {
  WriteBytes(dir / "a.pst", 1);
  WriteBytes(dir / "b.pst", 1);
  ASSERT_TRUE(AddMailbox(P("a.pst")));
  ASSERT_TRUE(AddMailbox(P("b.pst")));
  fs::remove(CatalogFile());
  // A different case matches nothing, yet the catalog file comes back with both records, so every
  // removal saves.
  RemoveMailbox(P("A.PST"));  // other case: nothing removed, file rewritten
  EXPECT_EQ(fs::file_size(CatalogFile()), 2 * sizeof(MailboxEntry));
  RemoveMailbox(P("a.pst"));
  EXPECT_EQ(Paths(), std::vector<std::string>{P("b.pst")});
  ASSERT_TRUE(LoadMailboxCatalog());
  EXPECT_EQ(Paths(), std::vector<std::string>{P("b.pst")});
}

TEST_F(CatalogTest, SnapshotCopiesCheckedEntriesInOrder) {
  for (const char *n : {"a.pst", "b.pst", "c.pst"}) {
    WriteBytes(dir / n, 1);
    ASSERT_TRUE(AddMailbox(P(n)));
  }
  {
    // The lock is held while an entry is changed in place.
    auto lock = TheMailboxCatalog().Lock();
    TheMailboxCatalog().At(1).Checked = 0;
  }
  auto snap = CheckedEntriesSnapshot();
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0].Path.Text(), P("a.pst"));
  EXPECT_EQ(snap[1].Path.Text(), P("c.pst"));
  RemoveMailbox(P("a.pst"));  // the copy outlives the entry
  // The snapshot holds copies, so the removed entry's path is still readable.
  EXPECT_EQ(snap[0].Path.Text(), P("a.pst"));
  EXPECT_EQ(TheMailboxCatalog().IndexOf(&TheMailboxCatalog().At(1)), 1);
}

TEST_F(CatalogTest, ImageIndex) {
  fs::create_directories(dir / "store");
  WriteBytes(dir / "store" / "Folders.dbx", 1);
  fs::create_directories(dir / "plain");
  struct Case { std::string path; int image; } cases[] = {
      {"/m/a.pst", 0}, {"/m/A.PST", 0}, {"/m/a.dbx", 1}, {"/m/folders.DBX", 1},
      {"/m/a.mbx", 2}, {"Default MAPI Mailbox", 2}, {P("plain") + "/", 2},
      {P("store") + "/", 1},  // a folder holding the store (name in any case)
      {P("store"), 2},        // no separator inserted: ".../storefolders.dbx"
  };
  for (const auto &c : cases) EXPECT_EQ(MailboxImageIndex(c.path), c.image) << c.path;
}

TEST(CatalogDate, FileTimeRoundTrip) {
  const int64_t ft = platform::JoinFileTime({2021, 3, 4, 5, 6, 7});
  const double d = CatalogDateFromFileTime(ft);
  // 2021-03-04 is day 44259 counted from 1899-12-30, and the time adds 18367 / 86400 of a day.
  EXPECT_NEAR(d, 44259.0 + (5 * 3600 + 6 * 60 + 7) / 86400.0, 1e-9);
  EXPECT_EQ(FileTimeFromCatalogDate(d), ft);
  EXPECT_EQ(CatalogDateFromFileTime(platform::JoinFileTime({1899, 12, 30, 0, 0, 0})), 0.0);
  // A damaged list file holds any double: the FILETIME stays in 1601..9999.
  const int64_t first = 0, last = platform::JoinFileTime({9999, 12, 31, 0, 0, 0}) + 2 * 864000000000LL;
  for (double bad : {std::nan(""), 1e300, -1e300, HUGE_VAL, -HUGE_VAL, 3e6, -2e5}) {
    const int64_t t = FileTimeFromCatalogDate(bad);
    EXPECT_GE(t, first) << bad;
    EXPECT_LE(t, last) << bad;
  }
  // NaN gives the same FILETIME as a date of 0.
  EXPECT_EQ(FileTimeFromCatalogDate(std::nan("")), FileTimeFromCatalogDate(0));
}
