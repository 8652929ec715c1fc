// The backup run over in-memory mailboxes: output layout, file names,
// counters, reports, failures, cancel and the per-mailbox archives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "backup_fakes.h"
#include "backup_run.h"
#include "file_size_limit.h"
#include "mailbox_archive.h"
#include "platform.h"
#include "text.h"

using namespace quarrow;
using namespace quarrow::test;
namespace fs = std::filesystem;

namespace {

// Gives a local time as a FILETIME number through platform::JoinFileTime, the form that message
// dates, the clock and file times take in these tests.
int64_t LocalTime(int y, int mo, int d, int h, int mi, int s) { return platform::JoinFileTime({y, mo, d, h, mi, s}); }

// The run clock that every BackupRunTest starts with; its day gives the "21.03.2007" date level
// and archive suffix.
const int64_t kRunTime = LocalTime(2007, 3, 21, 10, 0, 0);

// Subject, source and body all derive from the sender name, so a test rebuilds the expected bytes
// by calling Msg again with the same arguments.
FakeMessage Msg(std::string fromName, std::string fromAddress = "", int64_t date = LocalTime(2006, 5, 4, 3, 2, 10)) {
  FakeMessage m;
  m.fromName = std::move(fromName);
  m.fromAddress = std::move(fromAddress);
  m.subject = "about " + m.fromName;
  m.date = date;
  m.source = "From: " + m.fromName + "\r\nSubject: " + m.subject + "\r\n\r\nsource of " + m.fromName + "\r\n";
  m.body = "body of " + m.fromName;
  return m;
}

FakeMessage WithAttachments(std::vector<FakeAttachment> attachments) {
  // The sender is fixed as "Sender", so only the attachment list differs between such messages.
  FakeMessage m = Msg("Sender");
  m.attachments = std::move(attachments);
  return m;
}

// The deflate option bits of every entry, from the archive's central
// directory: 0 is the normal level (6), 2 would be level 9.
std::map<std::string, int> DeflateOptionBits(const std::string &zipFile) {
  std::string b = ReadFileBytes(zipFile);
  std::map<std::string, int> out;
  auto u16 = [&b](size_t at) { return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8; };
  // Finds each central directory header by its signature. By the ZIP layout, the general purpose
  // flags are read at offset 8 and the name length at offset 28, with the name after the 46-byte
  // fixed part; the mask 0x06 keeps the two deflate option bits.
  for (size_t at = b.find("PK\x01\x02"); at != std::string::npos && at + 46 <= b.size(); at = b.find("PK\x01\x02", at + 4))
    out[b.substr(at + 46, u16(at + 28))] = u16(at + 8) & 0x06;
  return out;
}

// The backup folder sits three levels below the root, with a space in its last name. The date
// level is on and the clock is fixed at kRunTime, so directories start with "21.03.2007/".
class BackupRunTest : public BackupFixture<FakeLibrary> {
 protected:
  BackupRunTest() : BackupFixture("a/b/My Backup") {
    options.AddDateTimeToFolderName = true;
    clock = [] { return kRunTime; };
  }
  using BackupFixture::Files;
  // The using declaration keeps the fixture's Files() visible beside this overload; a member of
  // the same name would otherwise hide it.
  static std::vector<std::string> Files(const fs::path &dir) { return ListFiles(dir); }
};

}  // namespace

// FolderDirectory joins the backup folder, the date level, the mailbox name and the folder path's
// levels. A level ".." or "." becomes "_", and a "/" inside a name becomes "_", e.g. "a/../b"
// gives "a_.._b".
TEST(BackupLayout, FolderDirectory) {
  struct Case {
    const char *folder, *dated, *name, *folderPath;
    bool oneFolder;
    const char *want;
  } cases[] = {
      {"/B/", "21.03.2007", "Archive.pst", "Top\\Inbox", false, "/B/21.03.2007/Archive.pst/Top/Inbox/"},
      {"/B", "", "Archive.pst", "Top\\Inbox", false, "/B/Archive.pst/Top/Inbox/"},        // separator added
      {"/B/", "", "Box", "Root\\Inbox", true, "/B/Box/Inbox/"},                           // last level only
      {"/B/", "", "Box", "Root:Inbox", true, "/B/Box/Inbox/"},                            // colon ends a level too
      {"/B/", "", "Box", "\\Top\\\\Sent\\", false, "/B/Box/Top/Sent/"},                   // no empty levels
      {"/B//", "", "Box", "Top", false, "/B/Box/Top/"},                                   // collapsed
      {"/B/", "", "Box", "", false, "/B/Box/"},
      // Names from the catalog and the mailbox never leave the backup folder.
      {"/B/", "", "..", "..\\..\\etc", false, "/B/_/_/_/etc/"},
      {"/B/", "", "a/../b", "x/../../y\\.", false, "/B/a_.._b/x_.._.._y/_/"},
      {"/B/", "", "Box", "..\\..", true, "/B/Box/_/"},
  };
  // The folder path is streamed on failure to tell the cases apart.
  for (const auto &c : cases)
    EXPECT_EQ(FolderDirectory(c.folder, c.dated, c.name, c.folderPath, c.oneFolder), c.want) << c.folderPath;
}

// ".msg" is chosen only for a ".pst" or ".ost" ending, in any letter case, when RFC format is off;
// every other path, or RFC on, gives ".eml". The archive name is the folder, a separator added
// when missing, then the mailbox name with "/" made "_", a space, the date and ".zip".
TEST(BackupLayout, ExtensionArchiveNameAndComment) {
  struct Case {
    const char *path;
    bool rfc;
    const char *ext;
  } cases[] = {
      {"/m/Archive.pst", false, ".msg"}, {"/m/Archive.Pst", false, ".msg"}, {"/m/ARCHIVE.PST", false, ".msg"},
      {"/m/Archive.pst", true, ".eml"},  {"/m/Inbox.mbx", false, ".eml"},   {"/m/pst", false, ".eml"},
      {"/m/a.pst.bak", false, ".eml"},   {"/m/Offline.ost", false, ".msg"}, {"/m/Offline.OST", true, ".eml"},
  };
  for (const auto &c : cases) EXPECT_EQ(SourceExtension(c.path, c.rfc), c.ext) << c.path << " " << c.rfc;
  EXPECT_EQ(ArchiveFileName("/D/Backup", "Archive.pst", "21.03.2007"), "/D/Backup/Archive.pst 21.03.2007.zip");
  EXPECT_EQ(ArchiveFileName("/D/Backup/", "../x", "21.03.2007"), "/D/Backup/.._x 21.03.2007.zip");
  EXPECT_EQ(ArchiveComment("/m/Archive.pst"), "Quarrow zip file.\r\nMailbox file: /m/Archive.pst");
}

// Email types 0 to 3 have a status text; type 4 gives an empty one.
TEST(BackupLayout, StatusTextsAndCaptions) {
  EXPECT_STREQ(BackupEmailTypeStatus(0), "Backup email...");
  EXPECT_STREQ(BackupEmailTypeStatus(1), "Backup attach...");
  EXPECT_STREQ(BackupEmailTypeStatus(2), "Backup email as text...");
  EXPECT_STREQ(BackupEmailTypeStatus(3), "Backup email as HTML...");
  EXPECT_STREQ(BackupEmailTypeCaption(3), "email text in HTML format (HTML files)");
  EXPECT_STREQ(BackupEmailTypeStatus(4), "");
}

// Folders "Top" and "Top\\Empty" hold no message, and "\\Top\\Sent" has a leading backslash. File
// names come from the sender name, else the address, else nothing ("3 .eml"), numbered from 1 in
// each folder.
TEST_F(BackupRunTest, SourceFilesLayoutCountersAndDates) {
  lib.boxes["/m/Archive.pst"].folders = {
      {"Top", {}},
      {"Top\\Inbox", {Msg("Help Desk"), Msg("", "x@y.example"), Msg("", "")}},
      {"Top\\Empty", {}},
      {"\\Top\\Sent", {Msg("Old", "", LocalTime(1975, 1, 1, 0, 0, 0)), Msg("Zero", "", 0)}},
  };
  // Two seconds of slack below the test's start, for the file times compared below.
  const time_t before = time(nullptr) - 2;
  BackupRun &r = Run({{"Archive.pst", "/m/Archive.pst", 1234}});

  const std::string d = "21.03.2007/Archive.pst/Top/";
  EXPECT_EQ(Files(), (std::vector<std::string>{d + "Inbox/1 Help Desk.eml", d + "Inbox/2 x@y.example.eml",
                                               d + "Inbox/3 .eml", d + "Sent/1 Old.eml", d + "Sent/2 Zero.eml"}));
  // All four folders count in FoldersDone, but only folders with a message get a directory.
  EXPECT_FALSE(fs::exists(backup / "21.03.2007/Archive.pst/Top/Empty"));  // counted, but no directory
  EXPECT_EQ(ReadFileBytes((backup / d / "Inbox/1 Help Desk.eml").string()), Msg("Help Desk").source);

  // The file time is the message date, except outside the DOS range.
  EXPECT_EQ(platform::FileModLocalFileTime((backup / d / "Inbox/1 Help Desk.eml").string()),
            LocalTime(2006, 5, 4, 3, 2, 10));
  // A 1975 date and date 0 fall outside the DOS range, so these files keep the time they were
  // written at.
  for (const char *f : {"Sent/1 Old.eml", "Sent/2 Zero.eml"}) {
    struct stat st {};
    ASSERT_EQ(stat((backup / d / f).c_str(), &st), 0);
    EXPECT_GE(st.st_mtime, before) << f;
  }

  const BackupCounters &c = r.Counters();
  EXPECT_EQ(c.MailboxesStarted, 1);
  EXPECT_EQ(c.FoldersDone, 4);
  EXPECT_EQ(c.EmailsTotal, 5);
  EXPECT_EQ(c.MailboxEmails, 5);
  EXPECT_EQ(c.MessagesTotal, 5);
  EXPECT_EQ(c.MessagesVisited, 5);
  int64_t bytes = 0;
  for (auto &f : lib.boxes["/m/Archive.pst"].folders)
    for (auto &m : f.messages) bytes += static_cast<int64_t>(m.source.size());
  // The byte counters equal the summed source lengths, the sizes GetMailLength reports.
  EXPECT_EQ(c.BytesTotal, bytes);
  EXPECT_EQ(c.MailboxBytes, bytes);
  // The checking pass shows 4 folders, 5 messages and the size 1234 given in the mailbox list, not
  // the sources' bytes.
  EXPECT_EQ(report.With("totals"), (std::vector<std::string>{"totals 4 5 1234"}));
  // The third part is the run-wide total, counting on from 1 across folders.
  EXPECT_EQ(report.logs, (std::vector<std::string>{"Top\\Inbox|Help Desk|1", "Top\\Inbox||2", "Top\\Inbox||3",
                                                   "\\Top\\Sent|Old|4", "\\Top\\Sent|Zero|5"}));
  EXPECT_EQ(r.FailedMailboxes(), 0);
}

TEST_F(BackupRunTest, NameLengthLimitAcrossMessageNumbers) {
  // "9 " + sender + ".eml" is 255 bytes, the longest usable name; from the
  // tenth message on the number makes it one byte too long.
  const std::string sender(249, 's');
  lib.boxes["/m/box"].folders = {{"F", std::vector<FakeMessage>(11, Msg(sender))}};
  options.AddDateTimeToFolderName = false;
  Run({{"Box", "/m/box", 1}});
  std::vector<std::string> want;
  for (int i = 1; i <= 9; ++i) want.push_back("Box/F/" + std::to_string(i) + " " + sender + ".eml");
  // The tenth and eleventh messages fall back to "NoName 1" and "NoName 2", numbered on their own
  // rather than by their message numbers.
  want.push_back("Box/F/NoName 1.eml");
  want.push_back("Box/F/NoName 2.eml");
  // Sorted to match ListFiles, where "NoName" comes after the names that start with a digit.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Files(), want);
}

// Two mailboxes, one of which cannot open, go through both passes. The checking pass opens and
// closes each with its row and image; then the backup pass opens them again and writes.
TEST_F(BackupRunTest, ReportSequence) {
  lib.boxes["/m/Box.pst"].folders = {{"Root\\Inbox", {Msg("Ann")}}};
  options.EnableRFCEmailFormat = false;
  options.DebugMode = true;
  // The size -1 given for Box shows as 0 in its totals line.
  Run({{"Box", "/m/Box.pst", -1}, {"Gone", "/m/gone.mbx", 99}});
  const std::string dir = backup.string() + "/21.03.2007/Box/Inbox/";
  // In this sequence image 1 marks a row being worked on, 0 a row done checking or failed to open,
  // and 2 a completed mailbox. "Gone" leaves the totals at "1 1 0", as nothing of it was counted.
  EXPECT_EQ(report.calls, (std::vector<std::string>{
                              "add Box|/m/Box.pst|wait...|0",
                              "add Gone|/m/gone.mbx|wait...|0",
                              "status Checking Mailboxes...",
                              "row 0 checking...", "image 0 1", "status Checking Mailboxe: Box", "row 0 OK",
                              "totals 1 1 0", "image 0 0",
                              "row 1 checking...", "image 1 1", "status Checking Mailboxe: Gone", "row 1 Fail",
                              "exception", "totals 1 1 0", "image 1 0",
                              "status Backup Mailboxes...",
                              "select 0", "image 0 1", "edit1 /m/Box.pst", "row 0 opening...", "row 0 processing...",
                              "edit4 " + dir, "status Backup email...", "progress", "log",
                              "image 0 2", "row 0 complete",
                              "select 1", "image 1 1", "edit1 /m/gone.mbx", "row 1 opening...", "row 1 Fail",
                              "image 1 0",
                              "progress",
                              "status Backup complete: 1 emails saved, 0 failed. Mailboxes not read: 1.",
                              "end"}));
  // A PST without RFC format gives ".msg" files, holding the library's bytes unchanged.
  EXPECT_EQ(ReadFileBytes(dir + "1 Ann.msg"), Msg("Ann").source);
  // The three mode calls come before every open, in both passes; a failed open is not closed.
  EXPECT_EQ(lib.calls, (std::vector<std::string>{"debug -1", "console 0", "eml 0", "open /m/Box.pst", "close",
                                                 "debug -1", "console 0", "eml 0", "open /m/gone.mbx",
                                                 "debug -1", "console 0", "eml 0", "open /m/Box.pst", "close",
                                                 "debug -1", "console 0", "eml 0", "open /m/gone.mbx"}));
  // The failed open is listed once (the backup pass's is the same), with the
  // library's text and no folder.
  const std::string failed = "Gone|/m/gone.mbx|" + std::string(ResultText(OMS_FILENOTEXISTS)) + "|";
  EXPECT_EQ(report.exceptions, (std::vector<std::string>{failed}));
  EXPECT_EQ(run->FailedMailboxes(), 1);
  // The progress of the message, then the ending's: cleared records, 0 of 0.
  ASSERT_EQ(report.progress.size(), 2u);
  EXPECT_EQ(FieldText(report.progress[0].Message.FromName), "Ann");
  EXPECT_EQ(FieldText(report.progress[0].Folder.FolderPath), "Root\\Inbox");
  EXPECT_EQ(report.progress[0].FolderNumber, 1);
  EXPECT_EQ(report.progress[0].FolderCount, 1);
  EXPECT_EQ(report.progress[0].MailboxPath, "/m/Box.pst");
  // The ending record clears the message, folder, path and folder numbers but keeps the mailbox
  // count and the run's counters.
  const BackupProgress &end = report.progress[1];
  EXPECT_EQ(end.Mailboxes, 2);
  EXPECT_EQ(end.MailboxPath, "");
  EXPECT_EQ(end.FolderNumber + end.FolderCount, 0);
  EXPECT_EQ(FieldText(end.Message.FromName) + FieldText(end.Folder.FolderPath), "");
  EXPECT_EQ(end.Counters.EmailsTotal, 1);
}

// Counts are grouped with commas, and the attachments flag turns "failed" into "attachments
// failed". The mailbox clause appears only when unread is above 0, and stopped changes the first
// word.
TEST(BackupLayout, SummaryLine) {
  struct Case {
    int64_t saved, failed;
    int unread;
    bool attachments, stopped;
    const char *text;
  } cases[] = {
      {0, 0, 0, false, false, "Backup complete: 0 emails saved, 0 failed."},
      {1234, 5, 0, false, false, "Backup complete: 1,234 emails saved, 5 failed."},
      {7, 2, 0, true, false, "Backup complete: 7 emails saved, 2 attachments failed."},
      {3, 0, 2, false, true, "Backup stopped: 3 emails saved, 0 failed. Mailboxes not read: 2."},
  };
  for (const auto &c : cases)
    EXPECT_EQ(BackupSummary(c.saved, c.failed, c.unread, c.attachments, c.stopped), c.text);
}

TEST(BackupLayout, FolderProblem) {
  // A folder of its own under the temp folder, named by process id, as this test does not use the
  // fixture.
  const fs::path dir = fs::temp_directory_path() / ("qbackup_folder_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A plain file standing where directories below it would go.
  std::ofstream(dir / "file") << "x";
  // A missing folder is created; a file in the way gives the system's reason.
  EXPECT_EQ(BackupFolderProblem((dir / "new/deeper/").string()), "");
  EXPECT_TRUE(fs::is_directory(dir / "new/deeper"));
  EXPECT_TRUE(fs::is_empty(dir / "new/deeper"));  // the test file is gone again
  EXPECT_EQ(BackupFolderProblem((dir / "file/sub").string()),
            "Cannot write into the backup folder \"" + (dir / "file/sub").string() + "\". Not a directory");
  // A path naming the file itself also fails, with whatever reason the system gives.
  EXPECT_EQ(BackupFolderProblem((dir / "file").string()).rfind("Cannot write into the backup folder", 0), 0u);
  // An empty path is answered by its own message.
  EXPECT_EQ(BackupFolderProblem(""), "No backup folder is set.");
  fs::remove_all(dir);
}

// With no mailbox, both pass headers still come, then progress, summary and end. The library is
// never called, not even for its mode settings.
TEST_F(BackupRunTest, NoCheckedMailbox) {
  Run({});
  EXPECT_EQ(report.calls, (std::vector<std::string>{"status Checking Mailboxes...", "status Backup Mailboxes...",
                                                    "progress", "status Backup complete: 0 emails saved, 0 failed.",
                                                    "end"}));
  EXPECT_TRUE(lib.calls.empty());
}

// Messages 1 and 2 both carry "a.pdf" and a nameless attachment; message 3 has none, and message 4
// has another "a.pdf".
TEST_F(BackupRunTest, AttachmentNamesAndSecondRun) {
  lib.boxes["/m/box"].folders = {{"Inbox",
                                  {WithAttachments({{"a.pdf", "A1"}, {"", "N1"}}),
                                   WithAttachments({{"a.pdf", "A2"}, {"", "N2"}}), WithAttachments({}),
                                   WithAttachments({{"a.pdf", "A3"}})}}};
  options.BackupEmailType = kBackupAttachments;
  options.AddDateTimeToFolderName = false;
  BackupRun &r = Run({{"Box", "/m/box", 10}});
  const fs::path dir = backup / "Box/Inbox";
  // The first "a.pdf" takes the name as it is and each later one gets the next free "(n) " prefix;
  // nameless ones take "NoName n" in order.
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"(1) a.pdf", "(2) a.pdf", "NoName 1", "NoName 2", "a.pdf"}));
  EXPECT_EQ(ReadFileBytes((dir / "a.pdf").string()), "A1");
  // "(2) a.pdf" holds A3, the third file of that name, so names are taken in message order.
  EXPECT_EQ(ReadFileBytes((dir / "(2) a.pdf").string()), "A3");
  EXPECT_EQ(ReadFileBytes((dir / "NoName 2").string()), "N2");
  // Every message is counted and logged, the one without attachments too.
  EXPECT_EQ(r.Counters().EmailsTotal, 4);
  EXPECT_EQ(report.logs.size(), 4u);
  EXPECT_EQ(r.Counters().BytesTotal, 10);
  EXPECT_EQ(report.With("status Backup attach...").size(), 4u);

  // A second run never replaces an attachment file: the numbers go on.
  Run({{"Box", "/m/box", 10}});
  // On the second run a.pdf, (1) and (2) already exist, so the three new copies take (3) to (5),
  // and the nameless ones take NoName 3 and 4.
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"(1) a.pdf", "(2) a.pdf", "(3) a.pdf", "(4) a.pdf", "(5) a.pdf",
                                                  "NoName 1", "NoName 2", "NoName 3", "NoName 4", "a.pdf"}));
  EXPECT_EQ(ReadFileBytes((dir / "a.pdf").string()), "A1");
}

// Types 4 and 255 write nothing and show no status, but the message is still visited and the
// mailbox still completes.
TEST_F(BackupRunTest, BodyTypesAndUnknownType) {
  struct Case {
    int type;
    std::vector<std::string> files;
    const char *status;
  } cases[] = {
      {kBackupText, {"Box/F/1 Ann.txt"}, "Backup email as text..."},
      {kBackupHtml, {"Box/F/1 Ann.htm"}, "Backup email as HTML..."},
      {4, {}, nullptr},
      {255, {}, nullptr},
  };
  lib.boxes["/m/box"].folders = {{"F", {Msg("Ann")}}};
  options.AddDateTimeToFolderName = false;
  for (const auto &c : cases) {
    // Cleared per case, so each case's file list holds only its own output.
    fs::remove_all(backup);
    options.BackupEmailType = c.type;
    BackupRun &r = Run({{"Box", "/m/box", 1}});
    EXPECT_EQ(Files(), c.files) << c.type;
    if (!c.files.empty()) {
      EXPECT_EQ(ReadFileBytes((backup / c.files[0]).string()), "body of Ann");
    }
    EXPECT_EQ(report.With("status Backup email").size(), c.status ? 1u : 0u) << c.type;
    EXPECT_EQ(report.With("row 0 complete").size(), 1u) << c.type;
    EXPECT_EQ(r.Counters().MessagesVisited, 1) << c.type;
    EXPECT_EQ(r.Counters().EmailsTotal, c.files.empty() ? 0 : 1) << c.type;
  }
}

TEST_F(BackupRunTest, ExistingMessageFileIsReplaced) {
  lib.boxes["/m/box"].folders = {{"F", {Msg("Ann")}}};
  options.AddDateTimeToFolderName = false;
  fs::create_directories(backup / "Box/F");
  // The old text is longer than the source, so equal bytes show the file was truncated and not
  // overwritten in place.
  std::ofstream(backup / "Box/F/1 Ann.eml") << "an older and longer text than the message";
  Run({{"Box", "/m/box", 1}});
  EXPECT_EQ(ReadFileBytes((backup / "Box/F/1 Ann.eml").string()), Msg("Ann").source);
}

// Every file under dir, by name relative to it: its size and a hash of its bytes.
std::map<std::string, std::string> Contents(const fs::path &dir) {
  std::map<std::string, std::string> out;
  for (const std::string &f : ListFiles(dir)) {
    const std::string bytes = ReadFileBytes((dir / f).string());
    out[f] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return out;
}

// A run again after the messages grew, on a disk that fills up halfway
// through each new file (a limit on the file size): every file of the first
// run stays as it was, nothing half-written is left under any name, and each
// failure is reported with the system's reason.
TEST_F(BackupRunTest, ARunThatCannotWriteKeepsThePreviousCopies) {
  options.AddDateTimeToFolderName = false;
  // Every part of the message has one size. 1000 bytes fit under the 8192-byte limit and 20000 do
  // not, so the second run fails on every file it writes.
  auto sized = [](const char *name, size_t size) {
    FakeMessage m = Msg(name);
    m.source.resize(size, 's');
    m.body.resize(size, 'b');
    m.attachments = {{"a.pdf", std::string(size, 'a')}};
    return m;
  };
  const char *const names[] = {"Ann", "Bob", "Cid"};
  struct Case {
    int type;
    std::vector<std::string> failed;  // relative to the folder directory
  } cases[] = {
      {kBackupMessageSource, {"1 Ann.eml", "2 Bob.eml", "3 Cid.eml"}},
      {kBackupText, {"1 Ann.txt", "2 Bob.txt", "3 Cid.txt"}},
      // Attachments never replace a file: the new names are the ones that fail.
      {kBackupAttachments, {"(1) a.pdf", "(1) a.pdf", "(1) a.pdf"}},
  };
  for (const Case &c : cases) {
    fs::remove_all(backup / "Box");
    options.BackupEmailType = c.type;
    std::vector<FakeMessage> small, grown;
    for (const char *name : names) {
      small.push_back(sized(name, 1000));
      grown.push_back(sized(name, 20000));
    }
    lib.boxes["/m/box"].folders = {{"F", small}};
    // The attachment test writes one message's file only.
    if (c.type == kBackupAttachments) lib.boxes["/m/box"].folders[0].messages.resize(1);
    Run({{"Box", "/m/box", 1}});
    ASSERT_EQ(run->FailedFiles(), 0) << c.type;
    const std::map<std::string, std::string> before = Contents(backup);
    ASSERT_FALSE(before.empty());

    lib.boxes["/m/box"].folders = {{"F", grown}};
    if (c.type == kBackupAttachments) lib.boxes["/m/box"].folders[0].messages.resize(1);
    {
      // The limit lives in this block only, so the comparison below and the next case write
      // without it.
      quarrow::test::FileSizeLimit limit(8192);
      Run({{"Box", "/m/box", 1}});
    }
    // Equal maps mean no file changed and no extra name, partial or temporary, is left.
    EXPECT_EQ(Contents(backup), before) << c.type;
    const size_t count = c.type == kBackupAttachments ? 1 : c.failed.size();
    EXPECT_EQ(run->FailedFiles(), static_cast<int64_t>(count)) << c.type;
    ASSERT_EQ(report.exceptions.size(), count) << c.type;
    for (size_t i = 0; i < count; ++i)
      EXPECT_EQ(report.exceptions[i], "Box|/m/box|Cannot write file \"" + (backup / "Box/F" / c.failed[i]).string() +
                                          "\". " + std::strerror(EFBIG) + "|F");
    // The mailbox ends "failed" once any of its files failed.
    EXPECT_EQ(report.With("row 0").back(), "row 0 failed") << c.type;
  }
}

// The archive is rewritten as a whole beside the old one: when the new one
// cannot be written, the old archive stays as it was, and so do the loose
// files of the run.
TEST_F(BackupRunTest, AnArchiveThatCannotBeWrittenKeepsThePreviousOne) {
  options.AddDateTimeToFolderName = false;
  options.ZIPExtractedObjects = true;
  lib.boxes["/m/box"].folders = {{"F", {Msg("Ann")}}};
  Run({{"Box", "/m/box", 1}});
  // The date in the archive name comes from the fixed clock, even with the date level off.
  const fs::path zip = backup / "Box 21.03.2007.zip";
  const std::string archive = ReadFileBytes(zip.string());
  // Three messages that do not compress: each fits under the limit, the
  // archive of all of them does not.
  std::mt19937 rng(5);
  std::vector<FakeMessage> noise;
  for (const char *name : {"Ann", "Bob", "Cid"}) {
    FakeMessage m = Msg(name);
    // Each message gets 3000 random bytes; with its header text each file stays under 6000, while
    // the three together exceed it.
    for (int i = 0; i < 3000; ++i) m.source += static_cast<char>(rng());
    noise.push_back(m);
  }
  lib.boxes["/m/box"].folders = {{"F", noise}};
  {
    quarrow::test::FileSizeLimit limit(6000);
    Run({{"Box", "/m/box", 1}});
  }
  EXPECT_EQ(ReadFileBytes(zip.string()), archive);
  EXPECT_EQ(Files(), (std::vector<std::string>{"Box 21.03.2007.zip", "Box/F/1 Ann.eml", "Box/F/2 Bob.eml",
                                               "Box/F/3 Cid.eml"}));
  // The loose file holds the second run's random source, not a copy from the old archive.
  EXPECT_EQ(ReadFileBytes((backup / "Box/F/2 Bob.eml").string()), noise[1].source);
}

TEST_F(BackupRunTest, DateLevelIsTakenPerFolder) {
  lib.boxes["/m/box"].folders = {{"A", {Msg("Ann")}}, {"B", {Msg("Bob")}}};
  options.ZIPExtractedObjects = true;
  // The archive name takes the clock when the mailbox is entered, the first
  // folder just before midnight, the second after it.
  int calls = 0;
  // The counter makes calls 1 and 2 return 20.03 at 23:59:59 and every later call 21.03 at
  // 00:00:01. The archive and folder A take the first day, and folder B the second.
  clock = [&calls] { return ++calls <= 2 ? LocalTime(2007, 3, 20, 23, 59, 59) : LocalTime(2007, 3, 21, 0, 0, 1); };
  Run({{"Box", "/m/box", 1}});
  zip_t *za = zip_open((backup / "Box 20.03.2007.zip").c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(za, nullptr);
  std::set<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) names.insert(zip_get_name(za, i, 0));
  zip_discard(za);
  // Entry names are the full paths less the leading "/", so both date levels share this base.
  std::string base = MailboxArchive::EntryName(backup.string());
  EXPECT_EQ(names, (std::set<std::string>{base + "/20.03.2007/Box/A/1 Ann.eml", base + "/21.03.2007/Box/B/1 Bob.eml"}));
}

// A failed data call skips its message without a report, and the later files keep their own
// numbers, so "3 Cid" follows "1 Ann".
TEST_F(BackupRunTest, FailedDataCallLeavesAGap) {
  FakeMessage broken = Msg("Bob");
  broken.broken = true;
  lib.boxes["/m/box"].folders = {{"F", {Msg("Ann"), broken, Msg("Cid")}}};
  options.AddDateTimeToFolderName = false;
  BackupRun &r = Run({{"Box", "/m/box", 1}});
  EXPECT_EQ(Files(), (std::vector<std::string>{"Box/F/1 Ann.eml", "Box/F/3 Cid.eml"}));
  EXPECT_TRUE(report.exceptions.empty());
  EXPECT_EQ(r.Counters().MessagesVisited, 3);
  EXPECT_EQ(r.Counters().EmailsTotal, 2);
  EXPECT_EQ(report.With("row 0 complete").size(), 1u);
}

TEST_F(BackupRunTest, WriteFailuresAreReportedAndTheRunGoesOn) {
  // Tests run as root, so permissions cannot block a write: a directory
  // stands where a message file goes, and a file where a folder directory goes.
  lib.boxes["/m/box"].folders = {{"Top", {}},
                                 {"Top\\In", {Msg("Ann"), Msg("Bob"), Msg("Cid")}},
                                 {"Top\\Blocked", {Msg("Dan"), Msg("Eve")}},
                                 {"Top\\Out", {Msg("Fay")}}};
  lib.boxes["/m/next"].folders = {{"F", {Msg("Gus")}}};
  options.AddDateTimeToFolderName = false;
  // A directory where "2 Bob.eml" goes gives "Is a directory"; the file "Blocked", where a
  // directory goes, makes both messages of that folder fail.
  fs::create_directories(backup / "Box/Top/In/2 Bob.eml");
  std::ofstream(backup / "Box/Top/Blocked") << "in the way";
  BackupRun &r = Run({{"Box", "/m/box", 1}, {"Next", "/m/next", 1}});

  EXPECT_EQ(Files(), (std::vector<std::string>{"Box/Top/Blocked", "Box/Top/In/1 Ann.eml", "Box/Top/In/3 Cid.eml",
                                               "Box/Top/Out/1 Fay.eml", "Next/F/1 Gus.eml"}));
  ASSERT_EQ(report.exceptions.size(), 3u);
  EXPECT_EQ(report.exceptions[0], "Box|/m/box|Cannot create file \"" + (backup / "Box/Top/In/2 Bob.eml").string() +
                                      "\". Is a directory|Top\\In");
  EXPECT_NE(report.exceptions[1].find("|Cannot create file \"" + (backup / "Box/Top/Blocked/1 Dan.eml").string()),
            std::string::npos);
  EXPECT_NE(report.exceptions[2].find("|Top\\Blocked"), std::string::npos);
  // Nothing is counted or logged for a failed file. The mailbox with failed
  // files ends "failed" with its own image; the other one completes; the
  // last status line counts both.
  EXPECT_EQ(r.Counters().EmailsTotal, 4);
  EXPECT_EQ(report.logs.size(), 4u);
  EXPECT_EQ(report.With("row 0").back(), "row 0 failed");
  // Image 4 marks a mailbox with failed files, apart from 2 for complete.
  EXPECT_EQ(report.With("image 0").back(), "image 0 4");
  EXPECT_EQ(report.With("row 1").back(), "row 1 complete");
  EXPECT_EQ(r.FailedMailboxes(), 1);
  EXPECT_EQ(r.FailedFiles(), 3);
  EXPECT_EQ(report.With("status").back(), "status Backup complete: 4 emails saved, 3 failed.");
}

// The files are written on a thread of their own while the next messages are
// read; the reports must still be those of a run that writes each file before
// it reads the next message. Hundreds of messages fill the writer's queue
// (its own bounds, then small ones where one message is above the byte
// bound), and the run meets a folder change, an empty folder, write failures,
// a failed data call, NoName names numbered by what is on disk, a second
// mailbox, and Cancel or a failure that ends the mailbox mid-folder.
TEST_F(BackupRunTest, WrittenAheadReportsAsOneFileAtATime) {
  // Messages 100 to 109 of each folder use "x/y", and every other message takes sender m % 3, so m
  // = 151 is "Bob Stone" and m = 50 is "Cid": the two blocked names below.
  const char *const senders[] = {"Ann", "Bob Stone", "Cid", "x/y"};  // "x/y" becomes "NoName n"
  auto message = [&](size_t f, int m, std::string pad) {
    FakeMessage msg = Msg(senders[m >= 100 && m < 110 ? 3 : m % 3], "",
                          LocalTime(2006, 1 + static_cast<int>(f), 1 + m % 28, m % 24, m % 60, 2 * (m % 30)));
    msg.source += "message " + std::to_string(f) + "/" + std::to_string(m) + "\r\n" + pad;
    return msg;
  };
  FakeMailbox box;
  box.folders = {{"A", {}}, {"Empty", {}}, {"B", {}}};
  // Padding of 0 to 600 bytes, by m % 7, varies the sizes across the queue.
  for (int m = 0; m < 300; ++m) box.folders[0].messages.push_back(message(0, m, std::string(m % 7 * 100, 'a')));
  for (int m = 0; m < 200; ++m)
    box.folders[2].messages.push_back(message(2, m, m == 10 ? std::string(5000, 'b') : ""));
  // Message 200 of folder A fails its data call.
  box.folders[0].messages[200].broken = true;
  FakeMailbox next;
  next.folders = {{"N", {}}};
  for (int m = 0; m < 20; ++m) next.folders[0].messages.push_back(message(0, m, ""));
  lib.boxes["/m/box"] = std::move(box);
  lib.boxes["/m/next"] = std::move(next);
  // Pointers into lib.boxes, whose map nodes do not move, give the reference the mailboxes in run
  // order.
  const std::vector<std::pair<std::string, FakeMailbox *>> boxes = {{"Box", &lib.boxes["/m/box"]},
                                                                    {"Next", &lib.boxes["/m/next"]}};
  // Directories standing where these message files go.
  const std::set<std::string> blocked = {"Box/A/152 Bob Stone.eml", "Box/B/51 Cid.eml"};
  options.AddDateTimeToFolderName = false;

  enum Event { kNothing, kCancel, kFailure };
  struct Case {
    size_t files, bytes;  // the queue's bounds; 0: as they are
    Event event;          // while this message of the first mailbox is read
    int folder, message;
  } cases[] = {{0, 0, kNothing, -1, -1}, {4, 2000, kCancel, 2, 120}, {0, 0, kFailure, 0, 250}};
  for (const auto &c : cases) {
    fs::remove_all(backup);
    for (const auto &b : blocked) fs::create_directories(backup / b);
    stop = false;
    // Next has a single folder of 20 messages, so the chosen folder and message can only match in
    // Box.
    lib.beforeData = [this, &c](int32_t f, int32_t m, int32_t) {
      if (f != c.folder || m != c.message) return;
      if (c.event == kCancel) stop = true;
      if (c.event == kFailure) throw std::bad_alloc();
    };
    // The run is built here rather than by Run, so the queue bounds can be set before Execute; for
    // the same reason the report is reset by hand.
    report = RecordingReport{};
    run = std::make_unique<BackupRun>(std::vector<BackupMailbox>{{"Box", "/m/box", 1}, {"Next", "/m/next", 1}},
                                      options, report, lib, stop);
    if (c.files) run->SetWriteQueueBounds(c.files, c.bytes);
    run->Execute();

    // The reference: every file written before the next message is read.
    std::vector<std::string> want{"status Backup Mailboxes..."}, wantProgress, wantLogs, wantExceptions;
    std::map<std::string, const FakeMessage *> wantFiles;
    BackupCounters n;
    auto describe = [](const BackupProgress &p) {
      const BackupCounters &k = p.Counters;
      return FieldText(p.Message.FromName) + "|" + FieldText(p.Folder.FolderPath) + "|" + p.MailboxPath + "|" +
             std::to_string(p.Mailboxes) + " " + std::to_string(p.FolderNumber) + "/" +
             std::to_string(p.FolderCount) + " visited " + std::to_string(k.MessagesVisited) + " emails " +
             std::to_string(k.MailboxEmails) + "/" + std::to_string(k.EmailsTotal) + " bytes " +
             std::to_string(k.MailboxBytes) + "/" + std::to_string(k.BytesTotal);
    };
    bool stopped = false;
    int failedMailboxes = 0, unreadMailboxes = 0, failedFiles = 0;
    for (size_t b = 0; b < boxes.size() && !stopped; ++b) {
      const auto &[name, mailbox] = boxes[b];
      const std::string row = std::to_string(b), path = b ? "/m/next" : "/m/box";
      n.MailboxesStarted += 1;
      // The per-mailbox counters restart with each mailbox, while the run totals carry on.
      n.MailboxEmails = n.MailboxBytes = 0;
      want.insert(want.end(), {"select " + row, "image " + row + " 1", "edit1 " + path, "row " + row + " opening...",
                               "row " + row + " processing..."});
      const int32_t folderCount = static_cast<int32_t>(mailbox->folders.size());
      std::string failedIn;
      int mailboxFailedFiles = 0;
      // A failure ends this mailbox's folder loop, and the next mailbox still runs; a cancel ends
      // both loops.
      for (int32_t f = 0; f < folderCount && !stopped && failedIn.empty(); ++f) {
        const FakeFolder &folder = mailbox->folders[f];
        // An empty folder gets no directory line and no status.
        if (folder.messages.empty()) continue;
        const std::string dir = name + "/" + folder.path + "/";
        want.push_back("edit4 " + (backup / dir).string());
        // NoName numbers restart in each folder directory, since the backup is cleared before each
        // case.
        int noName = 0;
        for (int m = 0; m < static_cast<int>(folder.messages.size()) && !stopped; ++m) {
          const FakeMessage &msg = folder.messages[m];
          n.MessagesVisited += 1;
          const bool event = b == 0 && f == c.folder && m == c.message;
          // A cancelled message is still written in full, and the loop ends after it.
          stopped = event && c.event == kCancel;
          // Every visited message shows a status, including one that is broken or whose read
          // fails.
          want.push_back("status Backup email...");
          // The failing message writes nothing and ends the mailbox.
          if (event && c.event == kFailure) {
            failedIn = folder.path;
            break;
          }
          // A broken message adds no report, file or count; its number is simply skipped.
          if (msg.broken) continue;
          std::string file = dir + (msg.fromName == "x/y" ? "NoName " + std::to_string(++noName)
                                                          : std::to_string(m + 1) + " " + msg.fromName) + ".eml";
          // A blocked file is reported and counted as failed, but it is not logged, counted as
          // saved or shown in progress.
          if (blocked.count(file)) {
            ++mailboxFailedFiles;
            want.push_back("exception");
            wantExceptions.push_back(name + "|" + path + "|Cannot create file \"" + (backup / file).string() +
                                     "\". Is a directory|" + folder.path);
            continue;
          }
          wantFiles[file] = &msg;
          const int64_t size = static_cast<int64_t>(msg.source.size());
          // The counters grow only for a written file, before its progress and log.
          n.MailboxEmails += 1, n.EmailsTotal += 1, n.MailboxBytes += size, n.BytesTotal += size;
          want.insert(want.end(), {"progress", "log"});
          BackupProgress p;
          SetField(p.Message.FromName, msg.fromName);
          SetField(p.Folder.FolderPath, folder.path);
          p.MailboxPath = path;
          p.Mailboxes = n.MailboxesStarted;
          p.FolderNumber = f + 1;
          p.FolderCount = folderCount;
          p.Counters = n;
          // Records are compared through describe, a text of sender, folder, path, numbers and
          // counters.
          wantProgress.push_back(describe(p));
          wantLogs.push_back(folder.path + "|" + msg.fromName + "|" + std::to_string(n.EmailsTotal));
        }
      }
      failedFiles += mailboxFailedFiles;
      if (!failedIn.empty()) {
        // A failure shows image 3 and "exception", and the mailbox counts as failed and unread.
        // Failed files give image 4 and "failed"; otherwise the mailbox gets image 2 and
        // "complete".
        want.insert(want.end(), {"image " + row + " 3", "row " + row + " exception", "exception"});
        wantExceptions.push_back(name + "|" + path + "|Out of memory.|" + failedIn);
        ++failedMailboxes, ++unreadMailboxes;
      } else if (mailboxFailedFiles > 0) {
        want.insert(want.end(), {"image " + row + " 4", "row " + row + " failed"});
        ++failedMailboxes;
      } else {
        want.insert(want.end(), {"image " + row + " 2", "row " + row + " complete"});
      }
    }
    BackupProgress end;
    end.Mailboxes = n.MailboxesStarted;
    end.Counters = n;
    wantProgress.push_back(describe(end));
    // The summary uses the files failed in all mailboxes and the unread count, and says "stopped"
    // after a cancel.
    want.insert(want.end(), {"progress", "status " + BackupSummary(n.EmailsTotal, failedFiles, unreadMailboxes, false,
                                                                   stopped),
                             "end"});

    // Everything from the first backup-pass status on is compared; a missing start gives the end
    // iterator and so an empty list.
    auto from = std::find(report.calls.begin(), report.calls.end(), "status Backup Mailboxes...");
    EXPECT_EQ(std::vector<std::string>(from, report.calls.end()), want) << "case " << (&c - cases);
    std::vector<std::string> progress;
    for (const auto &p : report.progress) progress.push_back(describe(p));
    EXPECT_EQ(progress, wantProgress) << "case " << (&c - cases);
    EXPECT_EQ(report.logs, wantLogs) << "case " << (&c - cases);
    EXPECT_EQ(report.exceptions, wantExceptions) << "case " << (&c - cases);
    EXPECT_EQ(run->FailedMailboxes(), failedMailboxes);

    // Every file on disk, with its message's bytes and date.
    std::vector<std::string> files;
    for (const auto &[file, msg] : wantFiles) files.push_back(file);
    ASSERT_EQ(Files(), files) << "case " << (&c - cases);
    for (const auto &[file, msg] : wantFiles) {
      EXPECT_TRUE(ReadFileBytes((backup / file).string()) == msg->source) << file;
      // The file time must equal the message date exactly, as all these 2006 dates fall in the DOS
      // range.
      EXPECT_EQ(platform::FileModLocalFileTime((backup / file).string()), msg->date) << file;
    }
  }
}

// Message 1 throws, so only Ann is written. The mailbox is closed, archived and ends "exception",
// and the next mailbox completes.
TEST_F(BackupRunTest, FailureInsideTheFolderLoopEndsTheMailbox) {
  lib.boxes["/m/box"].folders = {{"F", {Msg("Ann"), Msg("Bob"), Msg("Cid")}}};
  lib.boxes["/m/next"].folders = {{"G", {Msg("Dan")}}};
  lib.beforeData = [](int32_t f, int32_t m, int32_t) {
    if (f == 0 && m == 1) throw std::bad_alloc();
  };
  options.AddDateTimeToFolderName = false;
  options.ZIPExtractedObjects = true;
  BackupRun &r = Run({{"Box", "/m/box", 1}, {"Next", "/m/next", 1}});

  EXPECT_EQ(report.exceptions, (std::vector<std::string>{"Box|/m/box|Out of memory.|F"}));
  auto rows = report.With("row 0");
  EXPECT_EQ(rows.back(), "row 0 exception");
  EXPECT_EQ(report.With("image 0").back(), "image 0 3");
  EXPECT_EQ(report.With("row 1").back(), "row 1 complete");
  EXPECT_EQ(r.FailedMailboxes(), 1);
  // The mailbox is closed and its archive holds what was written before.
  EXPECT_EQ(std::count(lib.calls.begin(), lib.calls.end(), "close"), 4);
  // Only archives remain: the loose files of both mailboxes were deleted once archived.
  EXPECT_EQ(Files(), (std::vector<std::string>{"Box 21.03.2007.zip", "Next 21.03.2007.zip"}));
  zip_t *za = zip_open((backup / "Box 21.03.2007.zip").c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(za, nullptr);
  EXPECT_EQ(zip_get_num_entries(za, 0), 1);
  EXPECT_STREQ(zip_get_name(za, 0, 0), MailboxArchive::EntryName((backup / "Box/F/1 Ann.eml").string()).c_str());
  zip_discard(za);
}

// stop is set before attachment 101, the second of message 1. That message's third attachment is
// still written, and message 2 of F is never visited.
TEST_F(BackupRunTest, CancelDuringAMessageFinishesItsAttachments) {
  lib.boxes["/m/box"].folders = {
      {"F", {WithAttachments({{"a1", "1"}}), WithAttachments({{"b1", "1"}, {"b2", "2"}, {"b3", "3"}}),
             WithAttachments({{"c1", "1"}})}},
      {"G", {WithAttachments({{"d1", "1"}})}}};
  lib.boxes["/m/next"].folders = {{"H", {WithAttachments({{"e1", "1"}})}}};
  lib.beforeData = [this](int32_t f, int32_t m, int32_t number) {
    if (f == 0 && m == 1 && number == 101) stop = true;  // the user presses Cancel
  };
  options.BackupEmailType = kBackupAttachments;
  options.AddDateTimeToFolderName = false;
  options.ZIPExtractedObjects = true;
  BackupRun &r = Run({{"Box", "/m/box", 1}, {"Next", "/m/next", 1}});

  // The message in progress is finished with all its attachments, then
  // nothing more is visited; the mailbox still ends "complete" and archived.
  EXPECT_EQ(r.Counters().MessagesVisited, 2);
  EXPECT_EQ(r.Counters().EmailsTotal, 2);
  EXPECT_EQ(report.With("row 0").back(), "row 0 complete");
  EXPECT_TRUE(report.With("select 1").empty());
  EXPECT_EQ(std::count(lib.calls.begin(), lib.calls.end(), "open /m/next"), 1);  // checking pass only
  EXPECT_EQ(report.calls.back(), "end");
  // Only Box has an archive; Next is never backed up.
  EXPECT_EQ(Files(), (std::vector<std::string>{"Box 21.03.2007.zip"}));
  zip_t *za = zip_open((backup / "Box 21.03.2007.zip").c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(za, nullptr);
  std::set<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
    names.insert(fs::path(zip_get_name(za, i, 0)).filename().string());
  zip_discard(za);
  EXPECT_EQ(names, (std::set<std::string>{"a1", "b1", "b2", "b3"}));
}

TEST_F(BackupRunTest, AMailboxThatDoesNotOpenIsListedOnce) {
  lib.boxes["/m/box"].folders = {{"F", {Msg("Ann")}}};
  lib.boxes["/m/late"].folders = {{"F", {Msg("Bob")}}};
  int lateOpens = 0;
  // lateOpens counts only "/m/late": its first open, in the checking pass, succeeds, and its
  // second, in the backup pass, fails.
  lib.openFails = [&lateOpens](const std::string &path) -> uint32_t {
    return path == "/m/late" && ++lateOpens == 2 ? OMS_UNDEFINEDSTORAGEFILE : 0;  // opens only in the checking pass
  };
  options.AddDateTimeToFolderName = false;
  BackupRun &r = Run({{"Gone", "/m/gone", 1}, {"Box", "/m/box", 1}, {"Late", "/m/late", 1}});
  // Both passes fail to open "Gone": one entry. "Late" fails only in the
  // backup pass: its entry comes from there.
  EXPECT_EQ(report.exceptions,
            (std::vector<std::string>{std::string("Gone|/m/gone|") + ResultText(OMS_FILENOTEXISTS) + "|",
                                      std::string("Late|/m/late|") + ResultText(OMS_UNDEFINEDSTORAGEFILE) + "|"}));
  // Row 0 ("Gone") and row 2 ("Late") both end "Fail", while row 1 is backed up.
  EXPECT_EQ(report.With("row 0").back(), "row 0 Fail");
  EXPECT_EQ(report.With("row 2").back(), "row 2 Fail");
  EXPECT_EQ(r.FailedMailboxes(), 2);
  // One email is saved, and "Gone" and "Late" are the two unread mailboxes.
  EXPECT_EQ(report.With("status").back(), "status Backup complete: 1 emails saved, 0 failed. Mailboxes not read: 2.");
}

TEST_F(BackupRunTest, ADanglingLinkTakesItsNoNameNumber) {
  // A link that points nowhere stands where "NoName 1" would go: the name
  // search passes over it, as the run's own existence test does.
  FakeMessage m = Msg("x/y");  // a sender no file name can hold
  // "" and "a?b" both end as NoName names, as does the message file of sender "x/y".
  m.attachments = {{"", "first"}, {"a?b", "second"}};
  lib.boxes["/m/box"].folders = {{"Inbox", {m}}};
  options.AddDateTimeToFolderName = false;
  const fs::path dir = backup / "Box/Inbox";
  fs::create_directories(dir);
  // Dangling links sit at the first NoName names; fs::exists is false for them, but they still
  // take the name.
  fs::create_symlink(root / "nowhere", dir / "NoName 1");
  fs::create_symlink(root / "nowhere", dir / "NoName 1.eml");
  // The attachments run gives NoName 2 and NoName 3, and the message run gives NoName 2.eml;
  // neither replaces a link.
  for (int type : {kBackupAttachments, kBackupMessageSource}) {
    options.BackupEmailType = type;
    BackupRun &r = Run({{"Box", "/m/box", 1}});
    EXPECT_TRUE(report.exceptions.empty()) << type;
    EXPECT_EQ(r.FailedFiles(), 0) << type;
  }
  // ListFiles leaves out the dangling links, so the links are checked separately below.
  EXPECT_EQ(Files(), (std::vector<std::string>{"Box/Inbox/NoName 2", "Box/Inbox/NoName 2.eml", "Box/Inbox/NoName 3"}));
  EXPECT_EQ(ReadFileBytes((dir / "NoName 2").string()), "first");
  EXPECT_EQ(ReadFileBytes((dir / "NoName 3").string()), "second");
  EXPECT_TRUE(fs::is_symlink(dir / "NoName 1"));
  EXPECT_TRUE(fs::is_symlink(dir / "NoName 1.eml"));
}

// With stop set before Execute, rows are added and the pass headers still show, but no mailbox is
// checked or opened, and the summary says "stopped".
TEST_F(BackupRunTest, StopBeforeTheRunStillEnds) {
  lib.boxes["/m/box"].folders = {{"F", {Msg("Ann")}}};
  stop = true;
  Run({{"Box", "/m/box", 1}});
  EXPECT_TRUE(lib.calls.empty());
  EXPECT_EQ(report.calls, (std::vector<std::string>{"add Box|/m/box|wait...|0", "status Checking Mailboxes...",
                                                    "status Backup Mailboxes...", "progress",
                                                    "status Backup stopped: 0 emails saved, 0 failed.", "end"}));
}

TEST_F(BackupRunTest, HostileNamesStayInsideTheBackupFolder) {
  FakeMessage m1 = Msg("../../../../../evil");
  // Attachment names with "..", an absolute path, "." and backslashes.
  m1.attachments = {{"../../../../up.sh", "x"}, {(root / "abs.txt").string(), "y"}, {"..", "z"}, {".", "w"},
                    {"a\\..\\..\\b", "v"}};
  FakeMessage m2 = Msg("", "/../../../../mail@evil");
  // The folder paths climb with "..", mix in "x" levels, or look absolute.
  lib.boxes["/m/box"].folders = {{"..\\..\\..\\..", {m1, m2}}, {"..\\..\\x\\..\\..\\y", {m1}}, {"/tmp", {m2}}};
  for (int type : {kBackupMessageSource, kBackupAttachments}) {
    options.BackupEmailType = type;
    // The mailbox name "../../.." climbs as well.
    Run({{"../../..", "/m/box", 1}});
    // Nothing outside the backup folder, and every message written.
    std::vector<std::string> all = Files(root);
    for (const auto &f : all) EXPECT_EQ(f.rfind("a/b/My Backup/", 0), 0u) << f;
    EXPECT_EQ(report.exceptions.size(), 0u);
    // Each run writes m1 and m2 in the first folder, m1 in the second and m2 in the third: 4
    // emails.
    EXPECT_EQ(run->Counters().EmailsTotal, 4);
  }
  std::vector<std::string> all = Files();
  // Sender and attachment names holding a separator become NoName names.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto &f) { return f.find("NoName") != std::string::npos; }),
            14);
  EXPECT_EQ(all.size(), 4u + 2 * 5);
}

TEST_F(BackupRunTest, ArchiveNameCommentEntriesAndLevel) {
  std::string big;
  // Repeating text with varying numbers gives deflate something to shrink, while keeping the
  // content checkable byte for byte.
  for (int i = 0; i < 4000; ++i) big += "line " + std::to_string(i * 7919 % 1000) + " of a long message\r\n";
  FakeMessage m = Msg("Ann");
  m.source = big;
  lib.boxes["/m/Archive.pst"].folders = {{"Top", {}}, {"Top\\Inbox", {m, Msg("Bob")}}};
  options.BackupFolder = backup.string();  // without its final separator
  options.ZIPExtractedObjects = true;
  Run({{"Archive.pst", "/m/Archive.pst", 1}});

  const fs::path zipPath = backup / "Archive.pst 21.03.2007.zip";
  EXPECT_EQ(Files(), (std::vector<std::string>{"Archive.pst 21.03.2007.zip"}));  // loose files deleted
  EXPECT_TRUE(fs::is_directory(backup / "21.03.2007/Archive.pst/Top/Inbox"));      // directories stay
  EXPECT_EQ(report.With("status ZIP backuped objects...").size(), 1u);
  int err = 0;
  zip_t *za = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr);
  int len = 0;
  // ZIP_FL_ENC_RAW returns the comment's bytes as stored, with the CRLF unchanged.
  const char *comment = zip_get_archive_comment(za, &len, ZIP_FL_ENC_RAW);
  EXPECT_EQ(std::string(comment, len), "Quarrow zip file.\r\nMailbox file: /m/Archive.pst");
  ASSERT_EQ(zip_get_num_entries(za, 0), 2);
  std::string entry = zip_get_name(za, 0, 0);
  // The entry name is the absolute path less its leading "/", so adding one back restores the
  // path.
  EXPECT_EQ("/" + entry, (backup / "21.03.2007/Archive.pst/Top/Inbox/1 Ann.eml").string());
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(za, 0, 0, &st), 0);
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  // st.size is the uncompressed size, which must equal the source.
  EXPECT_EQ(st.size, big.size());
  zip_file_t *zf = zip_fopen_index(za, 0, 0);
  ASSERT_NE(zf, nullptr);
  std::string back(big.size(), '\0');
  EXPECT_EQ(zip_fread(zf, back.data(), back.size()), static_cast<zip_int64_t>(big.size()));
  zip_fclose(zf);
  zip_discard(za);
  EXPECT_EQ(back, big);
  auto bits = DeflateOptionBits(zipPath.string());
  EXPECT_EQ(bits.size(), 2u);
  // Each entry shows 0, the normal level 6 by the helper's bits.
  for (auto &[name, level] : bits) EXPECT_EQ(level, 0) << name;
}

TEST_F(BackupRunTest, AFailedArchiveKeepsTheLooseFiles) {
  lib.boxes["/m/box"].folders = {{"F", {Msg("Ann")}}};
  options.AddDateTimeToFolderName = false;
  options.ZIPExtractedObjects = true;
  // A directory at the archive's path makes the write fail.
  fs::create_directories(backup / "Box 21.03.2007.zip");  // the archive cannot be written
  Run({{"Box", "/m/box", 1}});
  EXPECT_EQ(Files(), (std::vector<std::string>{"Box/F/1 Ann.eml"}));
  EXPECT_TRUE(report.exceptions.empty());  // not reported
}

TEST_F(BackupRunTest, ASecondZipRunKeepsAChangedMessageOfTheSameSize) {
  // The message keeps its number, sender, date and length but not its text:
  // the archive keeps its entry (the file is not newer), so the new file is
  // not in it and must stay on disk.
  FakeMessage first = Msg("Ann");
  lib.boxes["/m/box"].folders = {{"F", {first}}};
  options.AddDateTimeToFolderName = false;
  options.ZIPExtractedObjects = true;
  Run({{"Box", "/m/box", 1}});
  EXPECT_EQ(Files(), (std::vector<std::string>{"Box 21.03.2007.zip"}));
  FakeMessage second = first;
  // Every 'A' becomes 'X', so the text changes but its length does not; the sender, and so the
  // file name, and the message date, and so the file time, stay as before.
  for (char &c : second.source)
    if (c == 'A') c = 'X';
  ASSERT_EQ(second.source.size(), first.source.size());
  ASSERT_NE(second.source, first.source);
  lib.boxes["/m/box"].folders = {{"F", {second}}};
  Run({{"Box", "/m/box", 1}});
  EXPECT_EQ(Files(), (std::vector<std::string>{"Box 21.03.2007.zip", "Box/F/1 Ann.eml"}));
  EXPECT_EQ(ReadFileBytes((backup / "Box/F/1 Ann.eml").string()), second.source);
  zip_t *za = zip_open((backup / "Box 21.03.2007.zip").c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(za, nullptr);
  zip_file_t *zf = zip_fopen(za, MailboxArchive::EntryName((backup / "Box/F/1 Ann.eml").string()).c_str(), 0);
  ASSERT_NE(zf, nullptr);
  std::string stored(first.source.size(), '\0');
  EXPECT_EQ(zip_fread(zf, stored.data(), stored.size()), static_cast<zip_int64_t>(stored.size()));
  zip_fclose(zf);
  zip_discard(za);
  EXPECT_EQ(stored, first.source);
}

// t0 is a Unix time in seconds, and files are given times around it to be newer than, older than
// or as new as their archived copies.
TEST(MailboxArchive, ExistingArchiveIsUpdated) {
  fs::path dir = fs::temp_directory_path() / ("qarchive_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto write = [&](const char *name, const std::string &text, int64_t unixTime) {
    std::ofstream((dir / name).string(), std::ios::binary) << text;
    platform::SetFileModTime((dir / name).string(), unixTime);
    return (dir / name).string();
  };
  const int64_t t0 = 1300000000;
  std::string zipName = (dir / "Box 21.03.2007.zip").string();
  MailboxArchive first(zipName, "first comment");
  first.AddFile(write("newer", std::string(3000, 'a'), t0));
  first.AddFile(write("older", "old text", t0));
  first.AddFile(write("same", "same text", t0));
  first.AddFile(write("sameSize", "text one", t0));
  // All four files match their new entries, so all four are deleted.
  EXPECT_EQ(first.WriteAndDeleteFiles(), 4u);

  MailboxArchive second(zipName, "second comment");
  second.AddFile(write("newer", std::string(4000, 'b'), t0 + 3600));  // newer: replaced
  second.AddFile(write("older", "changed but older", t0 - 3600));     // older: stored copy stays
  second.AddFile(write("same", "same text", t0));                     // as new: stays
  second.AddFile(write("sameSize", "text two", t0));                  // as new, other bytes: stays
  second.AddFile(write("added", "new file", t0));                     // new entry
  second.AddFile((dir / "added").string());                           // listed twice, stored once
  // Only what the archive holds is deleted: "older" and "sameSize" differ
  // from their entries.
  EXPECT_EQ(second.Write(), (std::vector<std::string>{(dir / "newer").string(), (dir / "same").string(),
                                                      (dir / "added").string()}));

  zip_t *za = zip_open(zipName.c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(za, nullptr);
  // Five entries: the four names of the first archive plus "added".
  EXPECT_EQ(zip_get_num_entries(za, 0), 5);
  auto content = [&](const fs::path &p) {
    zip_stat_t st;
    // "?" stands for an entry the archive lacks.
    if (zip_stat(za, MailboxArchive::EntryName(p.string()).c_str(), 0, &st) != 0) return std::string("?");
    std::string out(st.size, '\0');
    zip_file_t *f = zip_fopen(za, MailboxArchive::EntryName(p.string()).c_str(), 0);
    zip_fread(f, out.data(), out.size());
    zip_fclose(f);
    return out;
  };
  EXPECT_EQ(content(dir / "newer"), std::string(4000, 'b'));
  EXPECT_EQ(content(dir / "older"), "old text");
  EXPECT_EQ(content(dir / "sameSize"), "text one");
  EXPECT_EQ(content(dir / "added"), "new file");
  int len = 0;
  const char *comment = zip_get_archive_comment(za, &len, 0);
  // The comment of the latest write replaces the first one.
  EXPECT_EQ(std::string(comment, len), "second comment");
  zip_discard(za);
  // The replaced entry keeps the normal deflate level.
  auto bits = DeflateOptionBits(zipName);
  EXPECT_EQ(bits.size(), 5u);
  EXPECT_EQ(bits[MailboxArchive::EntryName((dir / "newer").string())], 0);
  fs::remove_all(dir);
}
