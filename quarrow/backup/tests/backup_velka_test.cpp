// The backup run through libvelka itself, over mbox and Maildir mailboxes the
// tests write, and over the real mailboxes of the shared test data.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "backup_fakes.h"
#include "backup_run.h"
#include "mail_shapes.h"
#include "mailbox_archive.h"
#include "platform.h"
#include "text.h"

using namespace quarrow;
using namespace quarrow::test;
namespace fs = std::filesystem;

namespace {

// One mbox message: the separator line, then the message as GetMail gives it
// back once the mbox quoting (">From ") is undone.
struct MboxMessage {
  std::string separator;
  std::string text;
};

std::string Multipart(const std::string &from, const std::string &subject, const std::string &date,
                      const std::vector<std::pair<std::string, std::string>> &attachments) {
  std::string m = "From: " + from + "\nTo: you@example.com\nSubject: " + subject + "\nDate: " + date +
                  "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
                  "Content-Type: text/plain\n\nbody of " + subject + "\n";
  for (const auto &[name, base64] : attachments) {
    m += "--b1\nContent-Type: application/octet-stream\nContent-Disposition: attachment";
    if (!name.empty()) m += "; filename=\"" + name + "\"";
    m += "\nContent-Transfer-Encoding: base64\n\n" + base64 + "\n";
  }
  return m + "--b1--\n";
}

// Four messages: a plain sender with three attachments (one with a hostile
// name, one without a name), a hostile sender, a second and third "a.pdf",
// and a sender known only by address.
std::vector<MboxMessage> HostileMbox() {
  return {
      {"From help@example.com Thu May  4 03:02:10 2006",
       Multipart("\"Help Desk\" <help@example.com>", "one", "Thu, 04 May 2006 03:02:10 +0000",
                 {{"a.pdf", "QUFB"}, {"../../../../x.sh", "eA=="}, {"", "Tk4="}})},
      {"From evil@example.com Fri May  5 10:00:00 2006",
       "From: \"../../../evil\" <evil@example.com>\nSubject: two\nDate: Fri, 05 May 2006 10:00:00 +0000\n\n"
       "plain\nFrom here on\n"},
      {"From t@example.com Sat May  6 10:00:00 2006",
       Multipart("Third <t@example.com>", "three", "Sat, 06 May 2006 10:00:00 +0000",
                 {{"a.pdf", "QjE="}, {"a.pdf", "QjI="}})},
      {"From bare@example.com Sun May  7 10:00:00 2006",
       "From: bare@example.com\nSubject: four\nDate: Sun, 07 May 2006 10:00:00 +0000\n\nfour\n"},
  };
}

void WriteMbox(const fs::path &file, const std::vector<MboxMessage> &messages) {
  std::string out;
  for (const auto &m : messages) {
    out += m.separator + "\n";
    for (const std::string &line : SplitLines(m.text))
      out += (line.rfind("From ", 0) == 0 ? ">" : "") + line + "\n";
    out += "\n";
  }
  std::ofstream(file, std::ios::binary) << out;
}

void WriteFile(const fs::path &file, const std::string &text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class BackupVelkaTest : public BackupFixture<MailLibrary> {
 protected:
  BackupVelkaTest() : BackupFixture("out/backup") { options.AddDateTimeToFolderName = false; }
};

}  // namespace

TEST_F(BackupVelkaTest, MboxSourcesAttachmentsAndHostileNames) {
  const fs::path mbox = root / "in" / "Inbox.mbox";
  fs::create_directories(mbox.parent_path());
  const auto messages = HostileMbox();
  WriteMbox(mbox, messages);

  BackupRun &r = Run({{"Inbox.mbox", mbox.string(), static_cast<int64_t>(fs::file_size(mbox))}});
  const std::string d = "Inbox.mbox/Inbox/";  // one folder: its last level only
  EXPECT_EQ(Files(), (std::vector<std::string>{d + "1 Help Desk.eml", d + "3 Third.eml",
                                               d + "4 bare@example.com.eml", d + "NoName 1.eml"}));
  EXPECT_TRUE(report.exceptions.empty());
  EXPECT_EQ(r.Counters().EmailsTotal, 4);
  EXPECT_EQ(r.Counters().MessagesTotal, 4);
  // The files hold the messages, the mbox quoting undone.
  EXPECT_EQ(ReadFileBytes((backup / d / "1 Help Desk.eml").string()), messages[0].text);
  EXPECT_EQ(ReadFileBytes((backup / d / "NoName 1.eml").string()), messages[1].text);
  // The file time is the message's date, as local time.
  EXPECT_EQ(platform::FileModLocalFileTime((backup / d / "1 Help Desk.eml").string()),
            platform::LocalFileTimeFromUnix(1146711730));

  options.BackupEmailType = kBackupAttachments;
  fs::remove_all(backup);
  Run({{"Inbox.mbox", mbox.string(), -1}});
  EXPECT_EQ(Files(), (std::vector<std::string>{d + "(1) a.pdf", d + "(2) a.pdf", d + "NoName 1", d + "NoName 1.sh",
                                               d + "a.pdf"}));
  EXPECT_EQ(ReadFileBytes((backup / d / "a.pdf").string()), "AAA");
  EXPECT_EQ(ReadFileBytes((backup / d / "NoName 1.sh").string()), "x");
  EXPECT_EQ(ReadFileBytes((backup / d / "NoName 1").string()), "NN");
  EXPECT_EQ(ReadFileBytes((backup / d / "(2) a.pdf").string()), "B2");
  EXPECT_EQ(run->Counters().EmailsTotal, 4);
  EXPECT_EQ(run->Counters().BytesTotal, 3 + 1 + 2 + 2 + 2);
  // Nothing outside the backup folder.
  for (const std::string &f : ListFiles(root)) EXPECT_TRUE(f.rfind("out/backup/", 0) == 0 || f.rfind("in/", 0) == 0) << f;
}

// The text and HTML backups read bodies the quick way (without the MIME tree
// where a message is plainly built); with the library parsing every message
// whole (VELKA_FULL_PARSE) they write the same files, byte for byte, and
// report the same.
TEST_F(BackupVelkaTest, QuickBodyReadingWritesWhatTheFullParseWrites) {
  fs::create_directories(root / "in");
  uint64_t messages = 0;
  const std::vector<std::string> paths = quarrow::testing::WriteShapesMailboxes(root / "in", messages);
  std::ofstream(root / "in" / "other.mbox", std::ios::binary) << quarrow::testing::Mbox({"From: x@other.test\n\nx\n"});
  clock = [] { return int64_t{133000000000000000}; };
  struct Written {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> calls;
  };
  auto backUp = [&](int type, bool fullParse) {
    // The library hands the last mailbox closed out again as it was opened:
    // another one closed after it makes the run open its mailboxes anew.
    MailLibrary &velka = Velka();
    velka.CloseMailbox(velka.OpenMailbox((root / "in" / "other.mbox").c_str()));
    if (fullParse) setenv("VELKA_FULL_PARSE", "1", 1);
    options.BackupEmailType = type;
    fs::remove_all(backup);
    std::vector<BackupMailbox> boxes;
    for (const std::string &p : paths) boxes.push_back({fs::path(p).filename().string(), p, -1});
    BackupRun &r = Run(boxes);
    unsetenv("VELKA_FULL_PARSE");
    EXPECT_EQ(r.Counters().EmailsTotal, static_cast<int64_t>(messages));
    Written w;
    for (const std::string &f : Files()) w.files.emplace_back(f, ReadFileBytes((backup / f).string()));
    w.calls = report.calls;
    w.calls.insert(w.calls.end(), report.logs.begin(), report.logs.end());
    w.calls.insert(w.calls.end(), report.exceptions.begin(), report.exceptions.end());
    return w;
  };
  for (int type : {kBackupText, kBackupHtml}) {
    const Written quick = backUp(type, false), full = backUp(type, true);
    EXPECT_EQ(quick.files.size(), messages) << type;
    EXPECT_EQ(quick.files, full.files) << type;
    EXPECT_EQ(quick.calls, full.calls) << type;
  }
}

TEST_F(BackupVelkaTest, MaildirTreeIsMirrored) {
  const fs::path md = root / "in" / "md";
  for (const char *sub : {"cur", "new", "tmp", ".Empty/cur", ".Sent/cur"}) fs::create_directories(md / sub);
  WriteFile(md / "cur/1:2,S", "From: \"Help Desk\" <help@example.com>\nSubject: one\n\nbody\n");
  WriteFile(md / ".Sent/cur/2:2,S", "From: s@example.com\nSubject: sent\n\nbody\n");
  // Folder names from mail data: ".." and "x/y" (IMAP UTF-7 in Maildir++ names).
  WriteFile(md / ".&AC4ALg-/cur/3:2,S", "From: d@example.com\nSubject: dots\n\nbody\n");
  WriteFile(md / ".x&AC8-y/cur/4:2,S", "From: e@example.com\nSubject: slash\n\nbody\n");

  BackupRun &r = Run({{"md", md.string(), -1}});
  EXPECT_EQ(Files(), (std::vector<std::string>{"md/md/1 Help Desk.eml", "md/md/Sent/1 s@example.com.eml",
                                               "md/md/_/1 d@example.com.eml", "md/md/x_y/1 e@example.com.eml"}));
  EXPECT_FALSE(fs::exists(backup / "md/md/Empty"));
  EXPECT_EQ(r.Counters().FoldersDone, 5);
  EXPECT_EQ(r.Counters().EmailsTotal, 4);
}

TEST_F(BackupVelkaTest, ArchiveIsUpdatedBySecondRun) {
  const fs::path mbox = root / "in" / "Inbox.mbox";
  fs::create_directories(mbox.parent_path());
  auto messages = HostileMbox();
  WriteMbox(mbox, {messages[0], messages[1]});
  options.ZIPExtractedObjects = true;
  Run({{"Inbox.mbox", mbox.string(), -1}});
  ASSERT_EQ(Files().size(), 1u);
  const fs::path zipFile = backup / Files()[0];

  WriteMbox(mbox, messages);  // two messages more
  Run({{"Inbox.mbox", mbox.string(), -1}});
  EXPECT_EQ(Files(), (std::vector<std::string>{zipFile.filename().string()}));  // the same archive; loose files gone
  zip_t *za = zip_open(zipFile.c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(za, nullptr);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
    names.push_back(fs::path(zip_get_name(za, i, 0)).filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1 Help Desk.eml", "3 Third.eml", "4 bare@example.com.eml", "NoName 1.eml"}));
  int len = 0;
  const char *comment = zip_get_archive_comment(za, &len, 0);
  EXPECT_EQ(std::string(comment, len), "Quarrow zip file.\r\nMailbox file: " + mbox.string());
  zip_discard(za);
}

TEST_F(BackupVelkaTest, MissingMailboxFailsInBothPassesAndIsListedOnce) {
  Run({{"Gone", (root / "nothing.mbox").string(), -1}});
  const std::string failed = "Gone|" + (root / "nothing.mbox").string() + "|" + ResultText(OMS_FILENOTEXISTS) + "|";
  EXPECT_EQ(report.exceptions, (std::vector<std::string>{failed}));
  EXPECT_EQ(run->FailedMailboxes(), 1);
  EXPECT_TRUE(Files().empty());
}

// The real mailboxes of the shared test data: every message that the checking
// pass counts is written (as source), every attachment file lands inside the
// backup folder, and nothing is reported.
TEST_F(BackupVelkaTest, RealMailboxes) {
  const fs::path data = QUARROW_TESTDATA;
  if (!fs::exists(data)) GTEST_SKIP() << "no test data at " << data;
  std::vector<BackupMailbox> boxes;
  for (const char *rel : {"mimekit/content-length.mbox.txt", "eudora2unix/Windows Eudora 7.1 Folder",
                          "notmuch-maildir/default", "thunderbird-testdata", "dbx-outlookexpress"}) {
    fs::path p = data / rel;
    if (fs::exists(p)) boxes.push_back({p.filename().string(), p.string(), -1});
  }
  ASSERT_FALSE(boxes.empty());
  for (int type : {kBackupMessageSource, kBackupAttachments}) {
    options.BackupEmailType = type;
    fs::remove_all(backup);
    BackupRun &r = Run(boxes);
    EXPECT_TRUE(report.exceptions.empty()) << report.exceptions.front();
    EXPECT_GT(r.Counters().MessagesTotal, 50);
    EXPECT_EQ(r.Counters().MessagesVisited, r.Counters().MessagesTotal);
    EXPECT_EQ(r.Counters().EmailsTotal, r.Counters().MessagesTotal);
    std::vector<std::string> files = Files();
    if (type == kBackupMessageSource) {
      EXPECT_EQ(static_cast<int64_t>(files.size()), r.Counters().EmailsTotal);
    }
    int64_t bytes = 0;
    for (const std::string &f : files) bytes += static_cast<int64_t>(fs::file_size(backup / f));
    EXPECT_EQ(bytes, r.Counters().BytesTotal) << type;
    for (const std::string &f : ListFiles(root)) EXPECT_EQ(f.rfind("out/backup/", 0), 0u) << f;
  }
}

// PSTs and OSTs backed up with the RFC format
// off give ".msg" files that are Outlook message files, byte for byte what
// the library gives with the RFC format off; with it on, ".eml" files of
// RFC 822 text.
TEST_F(BackupVelkaTest, PstSourcesAsMessageFiles) {
  const fs::path data = QUARROW_TESTDATA;
  std::vector<BackupMailbox> boxes;
  for (const char *rel : {"go-pst/support.pst", "pstsdk/submessage.pst", "go-pst/test-from-aspose.ost"}) {
    fs::path p = data / rel;
    if (fs::exists(p)) boxes.push_back({p.filename().string(), p.string(), -1});
  }
  if (boxes.empty()) GTEST_SKIP() << "no PST test data at " << data;
  const std::string signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  // What the library gives with the RFC format off, read on a thread of its own.
  std::multiset<std::string> library;
  std::thread([&] {
    GetMailInEMLFormat(0);
    for (const BackupMailbox &b : boxes) {
      MailboxHandle h = OpenMailbox(b.Path.c_str());
      ASSERT_TRUE(IsMailboxHandle(h));
      for (int32_t f = 0; f < GetFolderCount(h); ++f) {
        FolderInfo fi{};
        ASSERT_EQ(GetFolderProp(h, f, &fi), 0);
        for (int32_t m = 0; m < fi.MessageCount; ++m) {
          uint32_t len = 0;
          ASSERT_EQ(GetMailLength(h, f, m, &len), 0);
          std::string bytes(len, '\0');
          ASSERT_EQ(GetMail(h, f, m, bytes.data()), 0);
          library.insert(bytes);
        }
      }
      CloseMailbox(h);
    }
  }).join();
  ASSERT_GT(library.size(), 30u);

  options.BackupEmailType = kBackupMessageSource;
  for (bool rfc : {false, true}) {
    SCOPED_TRACE(rfc ? "RFC format on" : "RFC format off");
    options.EnableRFCEmailFormat = rfc;
    fs::remove_all(backup);
    BackupRun &r = Run(boxes);
    EXPECT_TRUE(report.exceptions.empty()) << report.exceptions.front();
    EXPECT_EQ(r.Counters().EmailsTotal, static_cast<int64_t>(library.size()));
    std::multiset<std::string> written;
    for (const std::string &f : Files()) {
      EXPECT_EQ(fs::path(f).extension(), rfc ? ".eml" : ".msg") << f;
      std::string bytes = ReadFileBytes((backup / f).string());
      EXPECT_EQ(bytes.compare(0, 8, signature) == 0, !rfc) << f;
      written.insert(std::move(bytes));
    }
    if (!rfc) {
      EXPECT_TRUE(written == library);
    } else {
      EXPECT_EQ(written.size(), library.size());
    }
  }
}
