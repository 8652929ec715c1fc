// The C interface as the suite calls it: handles, codes and records.
#include <gtest/gtest.h>

#include <cstring>

#include "velka.h"

// OpenMailbox answers a failure by returning the result code itself, cast to the handle type. A
// missing path, an empty string and a null pointer must all come back as OMS_FILENOTEXISTS rather
// than crashing on the path.
TEST(Api, MissingAndUnknownPaths) {
  EXPECT_EQ(OpenMailbox("/nonexistent/velka/box"), static_cast<MailboxHandle>(OMS_FILENOTEXISTS));
  EXPECT_EQ(OpenMailbox(""), static_cast<MailboxHandle>(OMS_FILENOTEXISTS));
  EXPECT_EQ(OpenMailbox(nullptr), static_cast<MailboxHandle>(OMS_FILENOTEXISTS));
}

// None of these values came from OpenMailbox, so every entry point must refuse them with
// OMS_BADSTORAGEHANDLE before touching any store. The loop covers zero, small numbers, values near
// 3840 and the largest 32-bit values.
TEST(Api, BadHandlesAnswerCodesEverywhere) {
  for (MailboxHandle h : {0u, 5u, 3840u, 3841u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    FolderInfo fi;
    MessageInfo mi;
    AttachInfo ai;
    uint32_t len = 0;
    char buf[4];
    // GetFolderCount returns a count on success, so a failure comes back as the code negated.
    // Streaming h names the failing handle in the report.
    EXPECT_EQ(GetFolderCount(h), -OMS_BADSTORAGEHANDLE) << h;
    EXPECT_EQ(GetFolderProp(h, 0, &fi), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMailProp(h, 0, 0, &mi), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMailLength(h, 0, 0, &len), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMailBodyLength(h, 0, 0, &len), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMail(h, 0, 0, buf), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMailBody(h, 0, 0, buf), OMS_BADSTORAGEHANDLE);
    // GetAttachCount also answers with a count, so only a result of zero or less is required here.
    EXPECT_LE(GetAttachCount(h, 0, 0), 0);
    EXPECT_EQ(GetAttachProp(h, 0, 0, 0, &ai), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetAttachLength(h, 0, 0, 1, &len), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetAttach(h, 0, 0, 1, buf), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(CloseMailbox(h), OMS_BADSTORAGEHANDLE);
  }
}

// ---------------------------------------------------------------- over generated mailboxes

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "mail_fixtures.h"

namespace {

// One GetFolderProp record copied into owned strings. id and parent let Folders check the tree
// order, and count holds MessageCount.
struct Folder {
  std::string name, path;
  int32_t id, parent, count;
};

// Reads every folder record of an open handle, in index order. If GetFolderCount returns a
// negative code, the loop never runs and the result is empty.
std::vector<Folder> Folders(MailboxHandle h) {
  std::vector<Folder> out;
  int32_t n = GetFolderCount(h);
  for (int32_t i = 0; i < n; ++i) {
    FolderInfo fi;
    // Filling the record with 0xAB first means a field the library leaves unwritten shows up as
    // garbage. It cannot pass by chance on zeroed stack memory.
    std::memset(&fi, 0xAB, sizeof fi);
    EXPECT_EQ(GetFolderProp(h, i, &fi), OMS_OK);
    EXPECT_EQ(fi.FolderNumber, i);
    out.push_back({FieldText(fi.FolderName), FieldText(fi.FolderPath), fi.FolderId, fi.ParentId, fi.MessageCount});
  }
  // Every folder's parent comes before it; folder 0 has none among them.
  for (size_t i = 0; i < out.size(); ++i) {
    bool parentBefore = false;
    // Quadratic scan over the earlier rows. For example, with ids 0 and 1 where row 1 has parent
    // 0, row 1 finds its parent at j = 0.
    for (size_t j = 0; j < i; ++j) parentBefore |= out[j].id == out[i].parent;
    // Row 0 has no earlier rows, so its flag is always false. Every later row must find its parent
    // above it, which means a parent listed after its child fails.
    EXPECT_EQ(parentBefore, i != 0) << out[i].path;
  }
  return out;
}

// The two-call protocol every data fetch follows: a length call, then a data call into a buffer of
// exactly that size. If the length call fails, len stays 0 and the result is empty.
std::string Bytes(int32_t (*lengthOf)(MailboxHandle, int32_t, int32_t, uint32_t *),
                  int32_t (*data)(MailboxHandle, int32_t, int32_t, void *), MailboxHandle h, int32_t f, int32_t m) {
  uint32_t len = 0;
  EXPECT_EQ(lengthOf(h, f, m, &len), OMS_OK);
  std::string buf(len, '\0');
  EXPECT_EQ(data(h, f, m, buf.data()), OMS_OK);
  return buf;
}
// Whole message text, as its length call reports it.
std::string Source(MailboxHandle h, int32_t f, int32_t m) { return Bytes(GetMailLength, GetMail, h, f, m); }
// The body only, fetched through the same two-call protocol.
std::string Body(MailboxHandle h, int32_t f, int32_t m) { return Bytes(GetMailBodyLength, GetMailBody, h, f, m); }

// Builds n messages with the subject "tag i". Each body holds a line starting with "From ", so any
// mbox written from them exercises From-line quoting and its removal.
std::vector<std::string> Messages(int n, const std::string &tag) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    fixtures::Message m;
    m.subject = tag + " " + std::to_string(i);
    m.body = "Body of " + tag + " " + std::to_string(i) + "\nFrom the desk of nobody\n";
    out.push_back(fixtures::Render(m));
  }
  return out;
}

// One mboxrd file with two messages, walked in the order a caller uses the interface. The steps
// are open, folders, message records, source and body, attachments, bad indexes, close, and use
// after close.
TEST(Api, MboxThroughTheCallingOrder) {
  fixtures::TempDir dir;
  fixtures::Message m;
  // The display name holds a comma inside quotes, so CcAddresses must not split there. Only the
  // two addresses are expected back.
  m.cc = "\"Doe, John\" <john@doe.com>, jane@doe.com";
  // mboxrd adds one '>' to both the "From" and the ">From" lines when writing. Reading must strip
  // exactly one, which the check on source below confirms.
  m.body = "From the start\n>From once\nend\n";
  m.attachments = {{"a.bin", "application/octet-stream", std::string("\0\1\2\3", 4)}, {"b.txt", "text/plain", "bee"}};
  std::string first = fixtures::Render(m);
  std::vector<std::string> messages = {first, Messages(1, "second")[0]};
  fixtures::WriteFile(dir / "box", fixtures::MboxOf(messages, fixtures::MboxStyle::kMboxrd));

  MailboxHandle h = OpenMailbox((dir / "box").c_str());
  // On failure, h holds the result code, and ResultText turns it into readable text.
  ASSERT_TRUE(IsMailboxHandle(h)) << ResultText(static_cast<int32_t>(h));
  std::vector<Folder> folders = Folders(h);
  ASSERT_EQ(folders.size(), 1u);
  // A single mbox file gives one folder, named after the file.
  EXPECT_EQ(folders[0].name, "box");
  EXPECT_EQ(folders[0].path, "box");
  EXPECT_EQ(folders[0].count, 2);

  MessageInfo mi;
  std::memset(&mi, 0xAB, sizeof mi);
  ASSERT_EQ(GetMailProp(h, 0, 0, &mi), OMS_OK);
  // Only cc, body and attachments were set on m, so the sender, recipient and subject come from
  // the defaults of fixtures::Message.
  EXPECT_EQ(FieldText(mi.FromName), "Alice Example");
  EXPECT_EQ(FieldText(mi.FromAddress), "alice@example.com");
  EXPECT_EQ(FieldText(mi.ToAddress), "bob@example.org");
  EXPECT_EQ(FieldText(mi.CcText), "\"Doe, John\" <john@doe.com>, jane@doe.com");
  EXPECT_EQ(FieldText(mi.CcAddresses), "john@doe.com, jane@doe.com");
  EXPECT_EQ(FieldText(mi.Subject), "Hello");
  EXPECT_NE(mi.HasAttachments, 0);

  std::string source = Source(h, 0, 0);
  EXPECT_EQ(source, first);  // separator gone, quoting undone
  // MessageSize counts the text after unquoting, which is the same length GetMailLength reports.
  EXPECT_EQ(mi.MessageSize, static_cast<int64_t>(source.size()));
  EXPECT_EQ(Body(h, 0, 0), m.body);

  ASSERT_EQ(GetAttachCount(h, 0, 0), 2);
  AttachInfo ai[2];
  // Records are read by position a, but the length and data calls below take each record's
  // AttachNumber instead.
  for (int a = 0; a < 2; ++a) ASSERT_EQ(GetAttachProp(h, 0, 0, a, &ai[a]), OMS_OK);
  EXPECT_EQ(FieldText(ai[0].AttachName), "a.bin");
  EXPECT_EQ(FieldText(ai[1].AttachName), "b.txt");
  // Fetch in the other order: the number selects, not the position of the call.
  for (int a : {1, 0}) {
    uint32_t len = 0;
    ASSERT_EQ(GetAttachLength(h, 0, 0, ai[a].AttachNumber, &len), OMS_OK);
    std::string buf(len, '\0');
    ASSERT_EQ(GetAttach(h, 0, 0, ai[a].AttachNumber, buf.data()), OMS_OK);
    // a.bin holds a NUL byte, so the expected value is built with an explicit length of 4.
    EXPECT_EQ(buf, a == 0 ? std::string("\0\1\2\3", 4) : "bee");
  }

  ASSERT_EQ(GetMailProp(h, 0, 1, &mi), OMS_OK);
  EXPECT_EQ(FieldText(mi.Subject), "second 0");
  // Messages builds its bodies without attachments, so the count must be exactly 0.
  EXPECT_EQ(mi.HasAttachments, 0);
  EXPECT_EQ(GetAttachCount(h, 0, 1), 0);
  EXPECT_EQ(Source(h, 0, 1), messages[1]);

  // Indexes out of range.
  uint32_t len;
  // Folder indexes are checked before message indexes. A bad folder gives OMS_FOLDERNOTFOUND even
  // when the message index is also bad (folder 3 below), a bad message index gives OMS_BADMESSAGE,
  // and a bad attachment gives OMS_NOATTACH.
  AttachInfo none;
  FolderInfo fi;
  EXPECT_EQ(GetFolderProp(h, 1, &fi), OMS_FOLDERNOTFOUND);
  EXPECT_EQ(GetFolderProp(h, -1, &fi), OMS_FOLDERNOTFOUND);
  EXPECT_EQ(GetMailProp(h, 1, 0, &mi), OMS_FOLDERNOTFOUND);
  EXPECT_EQ(GetMailProp(h, 0, 2, &mi), OMS_BADMESSAGE);
  EXPECT_EQ(GetMailProp(h, 0, -1, &mi), OMS_BADMESSAGE);
  EXPECT_EQ(GetMailLength(h, 0, 2, &len), OMS_BADMESSAGE);
  EXPECT_EQ(GetMailBodyLength(h, 3, 0, &len), OMS_FOLDERNOTFOUND);
  EXPECT_EQ(GetAttachProp(h, 0, 0, 2, &none), OMS_NOATTACH);
  EXPECT_EQ(GetAttachLength(h, 0, 0, 9, &len), OMS_NOATTACH);
  // For a missing message, GetAttachCount is held to the same rule as for a bad handle: no
  // positive count.
  EXPECT_LE(GetAttachCount(h, 0, 5), 0);

  // After close, the handle is dead. Every call on it answers OMS_BADSTORAGEHANDLE, and so does a
  // second close.
  EXPECT_EQ(CloseMailbox(h), OMS_OK);
  EXPECT_EQ(GetFolderCount(h), -OMS_BADSTORAGEHANDLE);
  EXPECT_EQ(GetMailProp(h, 0, 0, &mi), OMS_BADSTORAGEHANDLE);
  EXPECT_EQ(CloseMailbox(h), OMS_BADSTORAGEHANDLE);
}

// An mbox larger than the library's read window, with a message larger than
// it: every message reads the same in file order, backwards and at random,
// and a file cut short while open gives shorter messages, not a crash.
TEST(Api, LargeMboxReadsTheSameInEveryOrder) {
  // 300 messages in an mboxo file, with one oversized message in the middle.
  fixtures::TempDir dir;
  std::vector<std::string> messages;
  for (int i = 0; i < 300; ++i) {
    fixtures::Message m;
    m.subject = "n" + std::to_string(i);
    // Body sizes cycle through 0 to 480 lines. For example, message 27 gets 27 % 13 = 1, so 40
    // lines.
    size_t lines = i == 150 ? 40000 : static_cast<size_t>(i % 13) * 40;  // number 150: about 2.8 MB
    for (size_t k = 0; k < lines; ++k) m.body += "line " + std::to_string(k) + " of message " + std::to_string(i) + "\n";
    messages.push_back(fixtures::Render(m));
  }
  std::string path = dir / "big";
  // mboxo quotes the "From " lines of each body; none of these bodies has a ">From" line to lose.
  fixtures::WriteFile(path, fixtures::MboxOf(messages, fixtures::MboxStyle::kMboxo));
  MailboxHandle h = OpenMailbox(path.c_str());
  ASSERT_TRUE(IsMailboxHandle(h)) << ResultText(static_cast<int32_t>(h));
  ASSERT_EQ(Folders(h).at(0).count, 300);
  std::vector<int> order;
  for (int i = 0; i < 300; ++i) order.push_back(i);
  // Second pass: backwards, from message 299 down to 0.
  for (int i = 299; i >= 0; --i) order.push_back(i);
  // 7919 has no common factor with 300, so i*7919 mod 300 visits every index once in a scattered
  // order. For example, i = 1, 2, 3 give 119, 238, 57.
  for (int i = 0; i < 300; ++i) order.push_back((i * 7919) % 300);
  // The first mismatch stops the test, and the index is printed.
  for (int i : order) ASSERT_EQ(Source(h, 0, i), messages[static_cast<size_t>(i)]) << i;

  // Cut the file in the middle of message 200.
  std::string text = fixtures::MboxOf(messages, fixtures::MboxStyle::kMboxo);
  // The text is built the same way as the written file, so an offset found in it is the cut
  // position in the file.
  size_t cut = text.find("Subject: n200\n");
  ASSERT_NE(cut, std::string::npos);
  // The file shrinks while the handle stays open. Message 10 lies wholly before the cut, message
  // 200 is cut at its Subject line, and message 299 lies wholly past the new end.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
  EXPECT_EQ(Source(h, 0, 10), messages[10]);
  std::string shortened = Source(h, 0, 200);
  EXPECT_LT(shortened.size(), messages[200].size());
  // A cut message must read as a true prefix of its original, with no bytes invented or taken from
  // elsewhere.
  EXPECT_EQ(shortened, messages[200].substr(0, shortened.size()));
  MessageInfo mi;
  EXPECT_EQ(GetMailProp(h, 0, 299, &mi), OMS_OK);
  // A message that now lies wholly past the end still answers OMS_OK, with empty fields.
  EXPECT_EQ(FieldText(mi.Subject), "");
  EXPECT_EQ(CloseMailbox(h), OMS_OK);
}

// Thunderbird layout: mbox files have no extension, .msf files sit beside them, and the
// sub-folders of X live in X.sbd. Index files and filter rules are not folders. Archives exists
// only as a .sbd directory, yet it is still listed.
TEST(Api, ThunderbirdTreeWithSbdFolders) {
  fixtures::TempDir dir;
  std::string root = dir / "Local Folders";
  fixtures::WriteFile(root + "/Inbox", fixtures::MboxOf(Messages(3, "inbox")));
  fixtures::WriteFile(root + "/Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
  fixtures::WriteFile(root + "/Inbox.sbd/Work", fixtures::MboxOf(Messages(2, "work")));
  fixtures::WriteFile(root + "/Inbox.sbd/Work.msf", "");
  fixtures::WriteFile(root + "/Inbox.sbd/Work.sbd/Old", fixtures::MboxOf(Messages(1, "old")));
  fixtures::WriteFile(root + "/Trash", "");  // empty, known by its index file
  fixtures::WriteFile(root + "/Trash.msf", "");
  fixtures::WriteFile(root + "/msgFilterRules.dat", "version=\"9\"\n");
  fixtures::WriteFile(root + "/Archives.sbd/2023", fixtures::MboxOf(Messages(4, "2023")));

  MailboxHandle h = OpenMailbox(root.c_str());
  ASSERT_TRUE(IsMailboxHandle(h)) << ResultText(static_cast<int32_t>(h));
  std::vector<Folder> f = Folders(h);
  std::vector<std::pair<std::string, int32_t>> got;
  for (const Folder &x : f) got.emplace_back(x.path, x.count);
  // The expected tree is depth-first and sorted by name at each level, with paths joined by
  // backslashes under the root directory's name. This order fixes the indexes used below: 4 is
  // Inbox\Work and 5 is Inbox\Work\Old.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int32_t>>{
                     {"Local Folders", 0},
                     {"Local Folders\\Archives", 0},
                     {"Local Folders\\Archives\\2023", 4},
                     {"Local Folders\\Inbox", 3},
                     {"Local Folders\\Inbox\\Work", 2},
                     {"Local Folders\\Inbox\\Work\\Old", 1},
                     {"Local Folders\\Trash", 0},
                 }));
  MessageInfo mi;
  ASSERT_EQ(GetMailProp(h, 5, 0, &mi), OMS_OK);
  EXPECT_EQ(FieldText(mi.Subject), "old 0");
  EXPECT_EQ(Body(h, 4, 1), "Body of work 1\nFrom the desk of nobody\n");
  CloseMailbox(h);

  // The mbox file itself brings its .sbd children too.
  h = OpenMailbox((root + "/Inbox").c_str());
  ASSERT_TRUE(IsMailboxHandle(h));
  f = Folders(h);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[2].path, "Inbox\\Work\\Old");
  CloseMailbox(h);
}

// Maildir++ layout: a directory .A.B is folder B under A. The on-disk name "Entw&APw-rfe" is read
// as IMAP's modified UTF-7 and is expected back as Entwürfe. The dovecot-uidlist and maildirfolder
// files are neither folders nor messages.
TEST(Api, MaildirWithMaildirPlusPlusFolders) {
  fixtures::TempDir dir;
  std::string md = dir / "Maildir";
  fixtures::WriteMaildir(md, Messages(3, "inbox"));
  fixtures::WriteMaildir(md + "/.Sent", Messages(1, "sent"));
  // Lists is listed anyway, with 0 messages, so that dev has a parent that appears before it.
  fixtures::WriteMaildir(md + "/.Lists.dev", Messages(2, "dev"));  // parent ".Lists" does not exist
  fixtures::WriteMaildir(md + "/.Entw&APw-rfe", {});
  fixtures::WriteFile(md + "/dovecot-uidlist", "3 V1 N5\n");
  fixtures::WriteFile(md + "/maildirfolder", "");
  mkfifo((md + "/cur/1700000099.M1P1.host:2,S").c_str(), 0600);  // not a message file: skipped, never read

  MailboxHandle h = OpenMailbox(md.c_str());
  ASSERT_TRUE(IsMailboxHandle(h)) << ResultText(static_cast<int32_t>(h));
  std::vector<Folder> f = Folders(h);
  std::vector<std::pair<std::string, int32_t>> got;
  for (const Folder &x : f) got.emplace_back(x.path, x.count);
  // The expected list is sorted by decoded name, so Entwürfe comes before Lists and Sent.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int32_t>>{
                     {"Maildir", 3}, {"Maildir\\Entwürfe", 0}, {"Maildir\\Lists", 0}, {"Maildir\\Lists\\dev", 2},
                     {"Maildir\\Sent", 1}}));
  // cur/ and new/ together, in delivery order; tmp/ ignored.
  for (int i = 0; i < 3; ++i) {
    MessageInfo mi;
    ASSERT_EQ(GetMailProp(h, 0, i, &mi), OMS_OK);
    // Subjects must come back as 0, 1, 2, the order in which WriteMaildir wrote the messages.
    EXPECT_EQ(FieldText(mi.Subject), "inbox " + std::to_string(i));
  }
  CloseMailbox(h);
}

// KMail's local store: one Maildir per folder, the sub-folders of "X" in
// the hidden ".X.directory" beside it; older versions keep mbox files.
TEST(Api, KMailLocalStoreWithDirectoryFolders) {
  // Each KMail folder is a Maildir, or an mbox for archive, and X's children live in .X.directory.
  // The stray mbox inside .inbox.directory becomes inbox\stray, and the .directory entries
  // themselves are never listed.
  fixtures::TempDir dir;
  std::string root = dir / "local-mail";
  fixtures::WriteMaildir(root + "/inbox", Messages(2, "inbox"));
  fixtures::WriteMaildir(root + "/outbox", {});
  fixtures::WriteMaildir(root + "/sent-mail", Messages(1, "sent"));
  fixtures::WriteMaildir(root + "/.inbox.directory/lists", Messages(3, "lists"));
  fixtures::WriteMaildir(root + "/.inbox.directory/.lists.directory/dev", Messages(1, "dev"));
  fixtures::WriteFile(root + "/.inbox.directory/stray", fixtures::MboxOf(Messages(1, "stray")));
  fixtures::WriteFile(root + "/archive", fixtures::MboxOf(Messages(1, "archive")));  // an mbox folder
  fixtures::WriteMaildir(root + "/.archive.directory/2020", Messages(2, "2020"));

  MailboxHandle h = OpenMailbox(root.c_str());
  ASSERT_TRUE(IsMailboxHandle(h)) << ResultText(static_cast<int32_t>(h));
  std::vector<std::pair<std::string, int32_t>> got;
  for (const Folder &x : Folders(h)) got.emplace_back(x.path, x.count);
  // The root is a plain directory and holds no messages itself. Everything else is sorted by name
  // at each level.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int32_t>>{
                     {"local-mail", 0},
                     {"local-mail\\archive", 1},
                     {"local-mail\\archive\\2020", 2},
                     {"local-mail\\inbox", 2},
                     {"local-mail\\inbox\\lists", 3},
                     {"local-mail\\inbox\\lists\\dev", 1},
                     {"local-mail\\inbox\\stray", 1},
                     {"local-mail\\outbox", 0},
                     {"local-mail\\sent-mail", 1},
                 }));
  CloseMailbox(h);
}

// Each path is opened and its expected result compared. A text file and a binary file that contain
// "From " not at the start must be refused, as must an empty file without a mailbox extension and
// a directory holding no mail. An empty .mbx file and a single .eml message do open.
TEST(Api, OpenResults) {
  fixtures::TempDir dir;
  fixtures::WriteFile(dir / "notes.txt", "Dear diary,\nFrom here on...\n");
  fixtures::WriteFile(dir / "binary", std::string("\x00\x01\x02From \xff", 9));
  fixtures::WriteFile(dir / "empty", "");
  fixtures::WriteFile(dir / "In.mbx", "");  // an empty Eudora mailbox is a mailbox
  fixtures::WriteFile(dir / "msg.eml", fixtures::Render(fixtures::Message{}));
  std::filesystem::create_directories(dir / "nothing/here");
  fixtures::WriteFile(dir / "nothing/here/readme", "hello\n");
  // A FIFO named .mbx must be refused without being opened, since opening it would block the test.
  mkfifo((dir / "pipe.mbx").c_str(), 0600);  // never opened: it would block
  fixtures::WriteFile(dir / "locked", fixtures::MboxOf(Messages(1, "x")));
  // With mode 0 the file cannot be read, and the open must answer OMS_MAPINOTOPENSTORAGE.
  chmod((dir / "locked").c_str(), 0);
  // root reads files regardless of their mode, so for root the locked file opens.
  bool root = geteuid() == 0;

  struct Case {
    std::string path;
    int32_t code;  // OMS_OK: opens
  } cases[] = {
      {dir / "notes.txt", OMS_UNDEFINEDSTORAGEFILE},
      {dir / "binary", OMS_UNDEFINEDSTORAGEFILE},
      {dir / "empty", OMS_UNDEFINEDSTORAGEFILE},
      {dir / "missing", OMS_FILENOTEXISTS},
      {dir / "pipe.mbx", OMS_UNDEFINEDSTORAGEFILE},
      {dir / "In.mbx", OMS_OK},
      {dir / "msg.eml", OMS_OK},
      {dir / "nothing", OMS_UNDEFINEDSTORAGEFILE},
      {dir / "locked", root ? OMS_OK : OMS_MAPINOTOPENSTORAGE},
  };
  // Every handle that opens must differ from all others still open. All of them are closed at the
  // end.
  std::set<MailboxHandle> open;
  for (const Case &c : cases) {
    MailboxHandle h = OpenMailbox(c.path.c_str());
    if (c.code == OMS_OK) {
      EXPECT_TRUE(IsMailboxHandle(h)) << c.path << ": " << ResultText(static_cast<int32_t>(h));
      EXPECT_TRUE(open.insert(h).second) << "handle reused while open";
    } else {
      // A failed open returns the code itself as the handle value.
      EXPECT_EQ(h, static_cast<MailboxHandle>(c.code)) << c.path;
    }
  }
  for (MailboxHandle h : open) EXPECT_EQ(CloseMailbox(h), OMS_OK);
}

// VELKA_DEFAULT_MAILBOX picks the mailbox from the environment. With an empty HOME and no MAIL,
// the result is OMS_NOPROFILEOPEN. With MAIL set, the spool file opens. Once $HOME/Maildir exists,
// it is chosen even though MAIL is still set.
TEST(Api, DefaultMailboxFollowsHomeAndMail) {
  fixtures::TempDir home;
  // Copies are taken because a pointer returned by getenv can be invalidated by a later setenv.
  std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  const char *mailEnv = getenv("MAIL");
  std::string savedMail = mailEnv ? mailEnv : "";
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("MAIL");
  EXPECT_EQ(OpenMailbox(VELKA_DEFAULT_MAILBOX), static_cast<MailboxHandle>(OMS_NOPROFILEOPEN));

  fixtures::WriteFile(home / "spool", fixtures::MboxOf(Messages(2, "spool")));
  setenv("MAIL", (home / "spool").c_str(), 1);
  MailboxHandle h = OpenMailbox(VELKA_DEFAULT_MAILBOX);
  ASSERT_TRUE(IsMailboxHandle(h));
  EXPECT_EQ(Folders(h).at(0).count, 2);
  CloseMailbox(h);

  // MAIL still points at the 2-message spool, so a count of 5 proves that the Maildir in HOME
  // wins.
  fixtures::WriteMaildir(home / "Maildir", Messages(5, "md"));
  h = OpenMailbox(VELKA_DEFAULT_MAILBOX);
  ASSERT_TRUE(IsMailboxHandle(h));
  EXPECT_EQ(Folders(h).at(0).count, 5);
  CloseMailbox(h);

  setenv("HOME", savedHome.c_str(), 1);
  if (mailEnv) setenv("MAIL", savedMail.c_str(), 1);
  else unsetenv("MAIL");
}

// Each thread opens its own mailbox and walks it; meanwhile handles open and
// close. Results must be the ones a lone thread sees.
TEST(Api, ThreadsOnSeveralHandles) {
  fixtures::TempDir dir;
  const int kThreads = 4, kMessages = 40;
  for (int t = 0; t < kThreads; ++t)
    fixtures::WriteFile(dir / ("box" + std::to_string(t)), fixtures::MboxOf(Messages(kMessages, "t" + std::to_string(t))));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        MailboxHandle h = OpenMailbox((dir / ("box" + std::to_string(t))).c_str());
        if (!IsMailboxHandle(h)) {
          ++failures;
          // A failed open ends that thread's remaining rounds and counts one failure.
          return;
        }
        for (int m = 0; m < kMessages; ++m) {
          MessageInfo mi;
          uint32_t len = 0;
          // The || short-circuit means the subject in mi is read only when the call succeeded.
          if (GetMailProp(h, 0, m, &mi) != OMS_OK ||
              FieldText(mi.Subject) != "t" + std::to_string(t) + " " + std::to_string(m))
            ++failures;
          if (GetMailBodyLength(h, 0, m, &len) != OMS_OK) ++failures;
          std::string body(len, '\0');
          // Each body contains "Body of t<t> m", so finding "t<t> " proves the body came from this
          // thread's own mailbox.
          if (GetMailBody(h, 0, m, body.data()) != OMS_OK || body.find("t" + std::to_string(t) + " ") == std::string::npos)
            ++failures;
        }
        if (CloseMailbox(h) != OMS_OK) ++failures;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// A handle shared (against the rules) by two threads still gives whole answers:
// calls on one handle are serialised.
TEST(Api, OneHandleTwoThreadsStaysConsistent) {
  // Thirty messages, shared by two threads through one handle.
  fixtures::TempDir dir;
  fixtures::WriteFile(dir / "box", fixtures::MboxOf(Messages(30, "s")));
  MailboxHandle h = OpenMailbox((dir / "box").c_str());
  ASSERT_TRUE(IsMailboxHandle(h));
  std::atomic<int> failures{0};
  auto walk = [&](int from) {
    for (int i = 0; i < 200; ++i) {
      // The walks start 7 apart, so at each step the two threads ask for different messages. For
      // example, at i = 0 thread a asks for 0 and thread b for 7. Their length and data calls
      // therefore interleave across messages.
      int m = (from + i) % 30;
      // The other thread's calls may come between this length and data
      // call; the data call still gives this message, whole.
      std::string src = Source(h, 0, m);
      // Each text must carry its own Subject line, which proves the data call returned message m
      // and not the other thread's message.
      if (src.find("Subject: s " + std::to_string(m) + "\n") == std::string::npos) ++failures;
    }
  };
  std::thread a(walk, 0), b(walk, 7);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  CloseMailbox(h);
}

// A data call writes the length its length call reported, or nothing: a
// message file rewritten between the two (while another call on the handle
// made the library produce the data again) answers a code instead of
// overrunning the caller's buffer. A data call without a length call has no
// buffer size to go by.
TEST(Api, DataCallsWriteNoMoreThanTheReportedLength) {
  // A Maildir of two messages. The first message's file is rewritten between calls to change what
  // the library would produce.
  fixtures::TempDir dir;
  fixtures::Message m;
  m.body = "short body\n";
  m.attachments = {{"a.bin", "application/octet-stream", "1234"}};
  fixtures::WriteMaildir(dir / "md", {fixtures::Render(m), Messages(1, "other")[0]}, false);
  // The first message's file in cur/; the ASSERT confirms WriteMaildir laid it out under this
  // name.
  const std::string file = dir / "md/cur/1700000000.M1P1.host:2,S";
  ASSERT_TRUE(std::filesystem::exists(file));
  // longer grows both the body and the attachment to 5000 bytes, so the reported lengths no longer
  // fit.
  fixtures::Message longer = m;
  longer.body = std::string(5000, 'x') + "\n";
  longer.attachments[0].data = std::string(5000, 'y');
  // sameSize changes bytes but not lengths: "short body\n" and "SHORT BODY\n" are both 11 bytes,
  // and "1234" and "5678" are both 4.
  fixtures::Message sameSize = m;
  sameSize.body = "SHORT BODY\n";
  sameSize.attachments[0].data = "5678";

  MailboxHandle h = OpenMailbox((dir / "md").c_str());
  ASSERT_TRUE(IsMailboxHandle(h));
  char scratch[8];
  // No length call was made for message 1, so the data call has no size to bound its write and
  // must refuse.
  EXPECT_EQ(GetMail(h, 0, 1, scratch), OMS_BADMESSAGE);  // no length asked for

  struct Call {
    const char *name;
    std::function<int32_t(uint32_t *)> length;
    std::function<int32_t(void *)> data;
    std::string sameSizeData;  // what the data call gives after the same-size rewrite
  } calls[] = {
      {"GetMail", [&](uint32_t *l) { return GetMailLength(h, 0, 0, l); },
       [&](void *b) { return GetMail(h, 0, 0, b); }, fixtures::Render(sameSize)},
      {"GetMailBody", [&](uint32_t *l) { return GetMailBodyLength(h, 0, 0, l); },
       [&](void *b) { return GetMailBody(h, 0, 0, b); }, "SHORT BODY\n"},
      {"GetAttach", [&](uint32_t *l) { return GetAttachLength(h, 0, 0, 1, l); },
       [&](void *b) { return GetAttach(h, 0, 0, 1, b); }, "5678"},
  };
  // For each of the three data calls: reset the file to m, ask for the length, read another
  // message, then grow the file. The data call must then refuse and leave the buffer untouched.
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    fixtures::WriteFile(file, fixtures::Render(m));
    uint32_t len = 0;
    ASSERT_EQ(c.length(&len), OMS_OK);
    uint32_t other = 0;
    ASSERT_EQ(GetMailBodyLength(h, 0, 1, &other), OMS_OK);  // the library reads another message meanwhile
    fixtures::WriteFile(file, fixtures::Render(longer));
    // The buffer gets 64 guard bytes past the reported length, all set to 0xEE. Any write at all,
    // even one within len, shows up in the comparison below.
    std::string buf(len + 64, '\xEE');
    EXPECT_EQ(c.data(buf.data()), OMS_BADMESSAGE);
    EXPECT_EQ(buf, std::string(len + 64, '\xEE'));  // nothing written

    // A new length call for the new content, then the data.
    ASSERT_EQ(c.length(&len), OMS_OK);
    buf.assign(len, '\0');
    EXPECT_EQ(c.data(buf.data()), OMS_OK);
    // The fresh length call sees the 5000-byte content, and a buffer of that size receives it.
    EXPECT_GE(len, 5000u);

    // Rewritten with the same length: the new bytes fit the buffer.
    ASSERT_EQ(GetMailBodyLength(h, 0, 1, &other), OMS_OK);
    fixtures::WriteFile(file, fixtures::Render(sameSize));
    EXPECT_EQ(c.data(buf.data()), OMS_BADMESSAGE);  // the longer one was reported last
    fixtures::WriteFile(file, fixtures::Render(m));
    // The file is back to m, whose length is now the last one reported.
    ASSERT_EQ(c.length(&len), OMS_OK);
    ASSERT_EQ(GetMailBodyLength(h, 0, 1, &other), OMS_OK);
    fixtures::WriteFile(file, fixtures::Render(sameSize));
    buf.assign(len, '\0');
    // After the same-size rewrite, the new bytes still match the reported length, so the data call
    // succeeds and returns the rewritten content.
    EXPECT_EQ(c.data(buf.data()), OMS_OK);
    // For GetMail, this is the whole rendered sameSize message; for the others, the new body or
    // attachment.
    EXPECT_EQ(buf, c.sameSizeData);
  }
  CloseMailbox(h);
}

// A mailbox closed and opened again is not read again while its file is
// unchanged; any change to the file (appended mail, a rewrite of the same
// size and time) is seen. Stores that read more than their one file (mail
// folders, an mbox with sub-mailboxes) are always read again.
TEST(Api, ReopeningAnUnchangedFileKeepsItsStore) {
  // Whether a store was kept is read from the debug log. The log is the file velka-debug-<uid>.log
  // inside TMPDIR, which is pointed at the temporary directory here.
  fixtures::TempDir tmp;
  const char *t = getenv("TMPDIR");
  std::string saved = t ? t : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  std::string logPath = tmp / ("velka-debug-" + std::to_string(getuid()) + ".log");
  // -1 turns logging on, and 0 turns it off later.
  SetDebugMode(-1);
  // Records the log's length first, then opens, counts folder 0's messages (-1 if the open failed)
  // and closes. It returns true if the log lines written during this round say the store was kept.
  auto reopenKept = [&](const std::string &path, int32_t &count) {
    size_t before = fixtures::ReadFile(logPath).size();
    MailboxHandle h = OpenMailbox(path.c_str());
    count = IsMailboxHandle(h) ? Folders(h).at(0).count : -1;
    CloseMailbox(h);
    return fixtures::ReadFile(logPath).substr(before).find("(kept since it was closed)") != std::string::npos;
  };
  std::string box = tmp / "box";
  fixtures::WriteFile(box, fixtures::MboxOf(Messages(3, "a")));
  int32_t count = 0;
  // The first open must read the file. The second, with the file untouched, must reuse the store.
  EXPECT_FALSE(reopenKept(box, count));
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(reopenKept(box, count));
  EXPECT_EQ(count, 3);

  fixtures::WriteFile(box, fixtures::MboxOf(Messages(4, "a")));
  // Four messages change the file's size, so the file is read again.
  EXPECT_FALSE(reopenKept(box, count));
  EXPECT_EQ(count, 4);

  // Same size, same modification time, other content.
  struct stat st;
  ASSERT_EQ(stat(box.c_str(), &st), 0);
  std::string other = fixtures::MboxOf(Messages(4, "b"));
  // The "a" and "b" subjects have the same length, and the ASSERT confirms the whole file does
  // too.
  ASSERT_EQ(other.size(), static_cast<size_t>(st.st_size));
  fixtures::WriteFile(box, other);
  timespec times[2] = {st.st_atim, st.st_mtim};
  // Putting back the old access and modification times leaves size and time equal to the kept
  // store's. The new subject must still be seen.
  ASSERT_EQ(utimensat(AT_FDCWD, box.c_str(), times, 0), 0);
  MailboxHandle h = OpenMailbox(box.c_str());
  ASSERT_TRUE(IsMailboxHandle(h));
  MessageInfo mi;
  ASSERT_EQ(GetMailProp(h, 0, 0, &mi), OMS_OK);
  EXPECT_EQ(FieldText(mi.Subject), "b 0");
  CloseMailbox(h);

  // Gone: the kept store is not handed out for a missing file.
  std::filesystem::remove(box);
  // Once the file is removed, the open must fail instead of returning the kept store.
  EXPECT_FALSE(IsMailboxHandle(OpenMailbox(box.c_str())));

  fixtures::WriteMaildir(tmp / "md", {"Subject: x\n\n"});
  // A Maildir spans many files, so it is read again on every open and never reported as kept.
  EXPECT_FALSE(reopenKept(tmp / "md", count));
  EXPECT_FALSE(reopenKept(tmp / "md", count));
  EXPECT_EQ(count, 1);

  SetDebugMode(0);
  if (t) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

// Logging is switched on and two failing calls are made, then logging is switched off and one more
// is made. The log must hold only the first two.
TEST(Api, DebugModeLogsCallsAndFailures) {
  fixtures::TempDir tmp;
  const char *t = getenv("TMPDIR");
  std::string saved = t ? t : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  SetDebugMode(-1);
  OpenMailbox((tmp / "nowhere").c_str());
  // 0xF001 is never a handle that was opened, and the log records it in decimal as 61441.
  GetFolderCount(0xF001);
  SetDebugMode(0);
  GetFolderCount(0xF002);  // not logged
  if (t) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");

  // TMPDIR is already restored, so the log path is built from tmp directly.
  std::string log = fixtures::ReadFile(tmp / ("velka-debug-" + std::to_string(getuid()) + ".log"));
  EXPECT_NE(log.find("OpenMailbox('" + (tmp / "nowhere") + "') failed: 2"), std::string::npos) << log;
  // The bad-handle call is logged with its arguments and the numeric code it returned.
  EXPECT_NE(log.find("GetFolderCount(61441, 0, 0) failed: 8"), std::string::npos) << log;
  EXPECT_EQ(log.find("61442"), std::string::npos) << log;
}

}  // namespace
