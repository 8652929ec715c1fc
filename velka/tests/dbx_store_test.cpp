// Outlook Express stores through the C interface, as quarrow and boxseek call
// it: the real store and files of the test data first, then stores made by
// the test writer (folder trees of every shape, damage, attachments).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dbx_writer.h"
#include "platform.h"
#include "velka.h"

namespace fs = std::filesystem;

namespace {

// Root of the test data, taken from the QUARROW_TESTDATA macro. NEED_TESTDATA skips a test when
// this is not a directory, so the real-store tests pass without it.
fs::path Testdata() { return fs::path(QUARROW_TESTDATA); }

// Expands to a bare if statement, so it must be used as a statement with its own semicolon.
// GTEST_SKIP returns from the test body, so nothing after it runs when the data is missing.
#define NEED_TESTDATA() \
  if (!fs::is_directory(Testdata())) GTEST_SKIP() << "no test data at " << Testdata()

// Wraps one handle from OpenMailbox. The handle is closed on destruction only when IsMailboxHandle
// accepts it. When the open fails, the same value carries the result code instead.
class Box {
 public:
  // The tests pass OpenMailbox a Folders.dbx file, the directory holding it, or a single folder
  // file. All three give a handle.
  explicit Box(const fs::path &path) : h_(OpenMailbox(path.c_str())) {}
  ~Box() {
    if (IsMailboxHandle(h_)) CloseMailbox(h_);
  }
  bool ok() const { return IsMailboxHandle(h_); }
  // This is only useful when ok() is false: the handle value, cast to int32_t, is then a result
  // code such as OMS_INVALIDSTORAGEVERSION.
  int32_t code() const { return int32_t(h_); }
  MailboxHandle h() const { return h_; }

  // Asks for the count, then one FolderInfo per index. A failing GetFolderProp is only a non-fatal
  // expectation, and its zeroed FolderInfo is still pushed, so vector positions stay equal to
  // folder indexes.
  std::vector<FolderInfo> Folders() const {
    std::vector<FolderInfo> out;
    const int32_t n = GetFolderCount(h_);
    for (int32_t i = 0; i < n; ++i) {
      FolderInfo fi{};
      EXPECT_EQ(GetFolderProp(h_, i, &fi), OMS_OK) << "folder " << i;
      out.push_back(fi);
    }
    return out;
  }
  // The folder index of a folder path; -1 when there is none.
  int32_t Find(const std::string &path) const {
    // The local name fs hides the namespace alias inside this method. Each call re-reads the whole
    // folder list, so one Find costs one GetFolderProp per folder.
    auto fs = Folders();
    for (size_t i = 0; i < fs.size(); ++i)
      if (FieldText(fs[i].FolderPath) == path) return int32_t(i);
    return -1;
  }
  // Two calls: the length call sizes the buffer, then GetMail fills exactly len bytes. If the
  // length call fails, its code is returned and out is left untouched.
  int32_t Mail(int32_t folder, int32_t message, std::string &out) const {
    uint32_t len = 0;
    int32_t rc = GetMailLength(h_, folder, message, &len);
    if (rc != OMS_OK) return rc;
    out.assign(len, '\0');
    return GetMail(h_, folder, message, out.data());
  }
  // Same two-step read as Mail, but for the body text that GetMailBody returns instead of the raw
  // message.
  int32_t Body(int32_t folder, int32_t message, std::string &out) const {
    uint32_t len = 0;
    int32_t rc = GetMailBodyLength(h_, folder, message, &len);
    if (rc != OMS_OK) return rc;
    out.assign(len, '\0');
    return GetMailBody(h_, folder, message, out.data());
  }

 private:
  MailboxHandle h_;
};

// The name is unique per process and per instance, from the pid plus a static counter: for example
// dbx_store_test_4242_1, then dbx_store_test_4242_2. The directory and everything written into it
// are removed on destruction.
struct TempDir {
  fs::path path;
  TempDir() {
    static int n = 0;
    path = fs::temp_directory_path() / ("dbx_store_test_" + std::to_string(getpid()) + "_" + std::to_string(++n));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Every folder's parent comes before it, and FolderNumber is its index.
void ExpectTreeOrder(const std::vector<FolderInfo> &folders) {
  // Maps each FolderId to its index. A folder's ParentId must already be a key when it is reached,
  // so one pass checks both the order and duplicate ids. Index 0, the top folder, is exempt from
  // the parent check.
  std::map<int32_t, size_t> seen;
  for (size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(folders[i].FolderNumber, int32_t(i));
    if (i > 0) {
      EXPECT_TRUE(seen.count(folders[i].ParentId)) << FieldText(folders[i].FolderPath);
    }
    // The second field of emplace's result is false when the id is already present. The written
    // store lists id 8 twice, so the reader must hand out distinct FolderIds for this to hold.
    EXPECT_TRUE(seen.emplace(folders[i].FolderId, i).second) << "FolderId used twice";
  }
}

// ---- the real store ----

TEST(DbxStoreReal, FoldersDbxOpensTheWholeStore) {
  NEED_TESTDATA();
  const fs::path dir = Testdata() / "dbx-outlookexpress";
  // The Folders.dbx file and the directory that holds it must both give the same store.
  for (const fs::path &path : {dir / "Folders.dbx", dir}) {
    SCOPED_TRACE(path.string());
    Box box(path);
    ASSERT_TRUE(box.ok()) << ResultText(box.code());
    auto folders = box.Folders();
    struct Want {
      const char *path;
      int32_t messages;
    } want[] = {
        {"Outlook Express", 0},
        {"Outlook Express\\Local Folders", 0},
        {"Outlook Express\\Local Folders\\Inbox", 1},
        {"Outlook Express\\Local Folders\\Outbox", 0},
        {"Outlook Express\\Local Folders\\Sent Items", 0},  // no file of its own
        {"Outlook Express\\Local Folders\\Deleted Items", 0},
        {"Outlook Express\\Local Folders\\Drafts", 0},
        {"Outlook Express\\Hotmail", 0},
    };
    // This is an ASSERT rather than an EXPECT, so the indexed loop below cannot read past the end
    // of want.
    ASSERT_EQ(folders.size(), std::size(want));
    for (size_t i = 0; i < folders.size(); ++i) {
      EXPECT_EQ(FieldText(folders[i].FolderPath), want[i].path);
      EXPECT_EQ(folders[i].MessageCount, want[i].messages) << want[i].path;
    }
    EXPECT_EQ(FieldText(folders[2].FolderName), "Inbox");
    // Inbox must hang under Local Folders, the folder before it.
    EXPECT_EQ(folders[2].ParentId, folders[1].FolderId);
    ExpectTreeOrder(folders);

    // Folder 2 is the Inbox, the only folder here with a message.
    MessageInfo mi{};
    ASSERT_EQ(GetMailProp(box.h(), 2, 0, &mi), OMS_OK);
    EXPECT_EQ(FieldText(mi.Subject), "Welcome to Outlook Express 6");
    EXPECT_EQ(FieldText(mi.FromName), "Microsoft Outlook Express Team");
    EXPECT_EQ(FieldText(mi.FromAddress), "msoe@microsoft.com");
    // MessageSize is the byte length of the raw text; Mail's size is checked against the same
    // number below.
    EXPECT_EQ(mi.MessageSize, 10139);
    EXPECT_NE(mi.MessageDate, 0);
    std::string mail, body;
    ASSERT_EQ(box.Mail(2, 0, mail), OMS_OK);
    EXPECT_EQ(mail.size(), 10139u);
    // The From header may open the text or follow a CRLF further into the headers.
    EXPECT_EQ(mail.rfind("From: ", 0) == 0 || mail.find("\r\nFrom: ") != std::string::npos, true);
    ASSERT_EQ(box.Body(2, 0, body), OMS_OK);
    EXPECT_NE(body.find("Outlook Express"), std::string::npos);
    // Message 1 is past the Inbox's single message, and folder 3 has none. Folder 8 is one past
    // the last of eight folders, so it gives a different code.
    EXPECT_EQ(GetMailProp(box.h(), 2, 1, &mi), OMS_BADMESSAGE);
    EXPECT_EQ(GetMailProp(box.h(), 3, 0, &mi), OMS_BADMESSAGE);
    EXPECT_EQ(GetMailProp(box.h(), 8, 0, &mi), OMS_FOLDERNOTFOUND);
  }
}

TEST(DbxStoreReal, OtherFilesOpenAsOneFolder) {
  NEED_TESTDATA();
  struct Case {
    const char *path;
    int32_t code;  // OMS_OK: opens
    const char *name;
    int32_t messages;
    const char *subject;
  } cases[] = {
      {"mail-transport-dbx/test.dbx", OMS_OK, "test", 1, "Please read you won't be sorry........"},
      {"mail-transport-dbx/test1.dbx", OMS_OK, "test1", 1, nullptr},
      {"dbx-outlookexpress/Inbox.dbx", OMS_OK, "Inbox", 1, "Welcome to Outlook Express 6"},
      {"dbx-outlookexpress/Outbox.dbx", OMS_OK, "Outbox", 0, nullptr},
      {"dbx-outlookexpress/Offline.dbx", OMS_UNDEFINEDSTORAGEFILE, nullptr, 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    Box box(Testdata() / c.path);
    // Any code other than OMS_OK is the exact result expected from the failed open. The rest of
    // that row is unused.
    if (c.code != OMS_OK) {
      EXPECT_EQ(box.code(), c.code);
      continue;
    }
    ASSERT_TRUE(box.ok()) << ResultText(box.code());
    auto folders = box.Folders();
    // A lone folder file opens as a store of one folder; its name and path are the file name
    // without .dbx, for example test.dbx gives "test".
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(FieldText(folders[0].FolderName), c.name);
    EXPECT_EQ(FieldText(folders[0].FolderPath), c.name);
    EXPECT_EQ(folders[0].MessageCount, c.messages);
    for (int32_t m = 0; m < c.messages; ++m) {
      MessageInfo mi{};
      ASSERT_EQ(GetMailProp(box.h(), 0, m, &mi), OMS_OK);
      std::string mail;
      ASSERT_EQ(box.Mail(0, m, mail), OMS_OK);
      // The size in the properties must match the text that is actually read.
      EXPECT_EQ(mi.MessageSize, int64_t(mail.size()));
      if (c.subject) {
        EXPECT_EQ(FieldText(mi.Subject), c.subject);
      }
    }
  }
}

// ---- stores of the test writer ----

dbxtest::Message Mail(const std::string &subject, const std::string &body = "Hello\r\n") {
  dbxtest::Message m;
  m.subject = subject;
  // The later test expects the FromName "Sender" to be parsed out of this From value.
  m.text = dbxtest::MailText("Sender <sender@example.org>", "to@example.org", subject, body);
  return m;
}

// Writes n messages with subjects prefix 0 to prefix n-1; for n = 3 and prefix "In" these are In
// 0, In 1 and In 2.
void WriteFolder(const fs::path &file, int n, const std::string &prefix) {
  std::vector<dbxtest::Message> ms;
  for (int i = 0; i < n; ++i) ms.push_back(Mail(prefix + " " + std::to_string(i)));
  dbxtest::WriteBytes(file.string(), dbxtest::MessageFile(ms));
}

TEST(DbxStoreWritten, FolderTreesOfEveryShapeLoseNoFolder) {
  TempDir dir;
  // The reader must put these in tree order and keep every one of them: the size check below wants
  // as many folders back as went in, orphan, loop and duplicate included.
  std::vector<dbxtest::Folder> folders = {
      {7, 0, true, "Local Folders", ""},      // listed before the top folder
      {0, -1, true, "Store", ""},             // the top folder
      {8, 7, true, "Posteingang", "INBOX.DBX"},  // file present in another letter case
      {9, 7, true, "Gel\xF6scht", "Gel\xF6scht.dbx"},  // windows-1252 names
      {10, 8, true, "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", "utf8.dbx"},  // UTF-8 name, file missing
      {11, 7, true, "Escape", "../outside.dbx"},  // not a plain name: never followed
      {12, 99, true, "Orphan", "orphan.dbx"},     // parent unknown
      {13, 14, true, "Loop A", ""},               // parents in a loop
      {14, 13, true, "Loop B", ""},
      {8, 7, true, "Same id again", ""},          // an id used twice
      {15, 7, true, "Offline", "Offline.dbx"},    // a file of another kind
  };
  // 300 more folders, nested 30 deep in ten chains.
  for (int i = 0; i < 300; ++i) {
    const int id = 100 + i;
    // Every thirtieth folder (i = 0, 30, ..., 270) hangs under Local Folders, id 7, and every
    // other folder under the previous id. So F0 to F29 form one chain 30 deep, then F30 to F59,
    // and so on.
    folders.push_back({id, i % 30 == 0 ? 7 : id - 1, true, "F" + std::to_string(i), ""});
  }
  dbxtest::WriteBytes((dir.path / "Folders.dbx").string(), dbxtest::FolderFile(folders, nullptr, 4));
  // The file is lower case on disk while the record says INBOX.DBX; Posteingang must still count
  // its 3 messages.
  WriteFolder(dir.path / "inbox.dbx", 3, "In");
  WriteFolder(dir.path / "Gel\xC3\xB6scht.dbx", 2, "Del");  // the name as a copy to this system leaves it
  WriteFolder(dir.path / "orphan.dbx", 1, "Orphan");
  // outside.dbx does exist inside the directory, yet Escape is expected to show 0 messages.
  WriteFolder(dir.path / "outside.dbx", 4, "Outside");
  // Builds an empty message file and overwrites the 32-bit word at offset 4. The folder Offline is
  // then expected to list with 0 messages.
  dbxtest::WriteBytes((dir.path / "Offline.dbx").string(), [] {
    std::string b = dbxtest::MessageFile({});
    dbxtest::Put32(b, 4, 0x26FE9D30);
    return b;
  }());

  Box box(dir.path / "Folders.dbx");
  ASSERT_TRUE(box.ok()) << ResultText(box.code());
  auto got = box.Folders();
  ASSERT_EQ(got.size(), folders.size());
  ExpectTreeOrder(got);
  EXPECT_EQ(FieldText(got[0].FolderPath), "Store");
  // The orphan and the second use of id 8 are expected directly under the top folder. The UTF-8
  // name sits under Posteingang with 0 messages, since its file is absent.
  struct Want {
    const char *path;
    int32_t messages;
  } want[] = {
      {"Store\\Local Folders\\Posteingang", 3},
      {"Store\\Local Folders\\Gel\xC3\xB6scht", 2},
      {"Store\\Local Folders\\Posteingang\\\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", 0},
      {"Store\\Local Folders\\Escape", 0},
      {"Store\\Orphan", 1},
      {"Store\\Local Folders\\Offline", 0},
      {"Store\\Same id again", 0},
      {"Store\\Local Folders\\F30", 0},
      {"Store\\Local Folders\\F270\\F271\\F272", 0},
  };
  for (const auto &w : want) {
    const int32_t i = box.Find(w.path);
    ASSERT_GE(i, 0) << w.path;
    EXPECT_EQ(got[size_t(i)].MessageCount, w.messages) << w.path;
  }
  // The loop hangs under the top folder, one of its two folders above the other.
  const int32_t a = box.Find("Store\\Loop A"), b = box.Find("Store\\Loop A\\Loop B");
  EXPECT_GE(a, 0);
  // B is found under A, so it comes after A in tree order.
  EXPECT_GT(b, a);
  // The deepest chain keeps every level in its path.
  int32_t deep = box.Find("Store\\Local Folders\\F0\\F1\\F2\\F3\\F4\\F5\\F6\\F7\\F8\\F9\\F10\\F11\\F12\\F13\\F14\\F15"
                          "\\F16\\F17\\F18\\F19\\F20\\F21\\F22\\F23\\F24\\F25\\F26\\F27\\F28\\F29");
  EXPECT_GE(deep, 0);

  MessageInfo mi{};
  // No -1 check is needed here: the loop above has already asserted that this path is found.
  const int32_t inbox = box.Find("Store\\Local Folders\\Posteingang");
  ASSERT_EQ(GetMailProp(box.h(), inbox, 2, &mi), OMS_OK);
  // Index 2 is the third message written, so its subject is In 2.
  EXPECT_EQ(FieldText(mi.Subject), "In 2");
  EXPECT_EQ(FieldText(mi.FromName), "Sender");
}

TEST(DbxStoreWritten, FoldersFileInAnyLetterCaseAndItsDirectory) {
  TempDir dir;
  // Only an upper-case FOLDERS.DBX exists, and it must still be found when just the directory is
  // passed.
  dbxtest::WriteBytes((dir.path / "FOLDERS.DBX").string(),
                      dbxtest::FolderFile({{0, -1, true, "Top", ""}, {4, 0, true, "Inbox", "Inbox.dbx"}}));
  WriteFolder(dir.path / "Inbox.dbx", 5, "M");
  for (const fs::path &p : {dir.path / "FOLDERS.DBX", dir.path}) {
    SCOPED_TRACE(p.string());
    Box box(p);
    ASSERT_TRUE(box.ok()) << ResultText(box.code());
    auto got = box.Folders();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(FieldText(got[1].FolderPath), "Top\\Inbox");
    EXPECT_EQ(got[1].MessageCount, 5);
  }
  // The folder's own file alone is a store of one folder.
  Box one(dir.path / "Inbox.dbx");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.Folders().size(), 1u);
  EXPECT_EQ(one.Folders()[0].MessageCount, 5);
}

TEST(DbxStoreWritten, DamageIsConfinedToWhatIsDamaged) {
  TempDir dir;
  dbxtest::WriteBytes((dir.path / "Folders.dbx").string(),
                      dbxtest::FolderFile({{0, -1, true, "Top", ""},
                                           {1, 0, true, "Good", "Good.dbx"},
                                           {2, 0, true, "Broken", "Broken.dbx"},
                                           {3, 0, true, "Chains", "Chains.dbx"}}));
  WriteFolder(dir.path / "Good.dbx", 2, "G");
  // 100 bytes of 'x' are not a message file. Its folder must still be listed, with 0 messages.
  dbxtest::WriteBytes((dir.path / "Broken.dbx").string(), std::string(100, 'x'));
  std::vector<dbxtest::Message> ms = {Mail("one"), Mail("two", std::string(3000, 'b')), Mail("three")};
  dbxtest::Layout lay;
  std::string chains = dbxtest::MessageFile(ms, &lay);
  // The word 12 bytes into message two's block is set to that block's own offset. Only this
  // message should fail.
  dbxtest::Put32(chains, lay.blocks[1] + 12, lay.blocks[1]);  // message "two" loops
  dbxtest::WriteBytes((dir.path / "Chains.dbx").string(), chains);

  Box box(dir.path / "Folders.dbx");
  ASSERT_TRUE(box.ok()) << ResultText(box.code());
  auto got = box.Folders();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].MessageCount, 2);
  EXPECT_EQ(got[2].MessageCount, 0);
  // The count stays 3 while message 1 answers OMS_BADMESSAGE. Messages 0 and 2 of the same file
  // must still read whole.
  EXPECT_EQ(got[3].MessageCount, 3);
  MessageInfo mi{};
  std::string text;
  EXPECT_EQ(GetMailProp(box.h(), 3, 1, &mi), OMS_BADMESSAGE);
  EXPECT_EQ(box.Mail(3, 1, text), OMS_BADMESSAGE);
  for (int32_t m : {0, 2}) {
    ASSERT_EQ(GetMailProp(box.h(), 3, m, &mi), OMS_OK);
    EXPECT_EQ(FieldText(mi.Subject), ms[size_t(m)].subject);
    ASSERT_EQ(box.Mail(3, m, text), OMS_OK);
    EXPECT_EQ(text, ms[size_t(m)].text);
  }

  // A damaged Folders.dbx, or a damaged single file, refuses the open.
  std::string folders = dbxtest::ReadBytes((dir.path / "Folders.dbx").string());
  // Writes the file's own size at offset 0xE4 of Folders.dbx, and only that word. The next open
  // must then be refused.
  dbxtest::Put32(folders, 0xE4, uint32_t(folders.size()));
  dbxtest::WriteBytes((dir.path / "Folders.dbx").string(), folders);
  EXPECT_EQ(Box(dir.path / "Folders.dbx").code(), OMS_INVALIDSTORAGEVERSION);
  EXPECT_EQ(Box(dir.path / "Broken.dbx").code(), OMS_INVALIDSTORAGEVERSION);
  dbxtest::WriteBytes((dir.path / "Empty.dbx").string(), "");
  // An empty file gets the same code as a damaged one.
  EXPECT_EQ(Box(dir.path / "Empty.dbx").code(), OMS_INVALIDSTORAGEVERSION);
}

// Another program shortens the file while it is open (or the volume it sits
// on goes away): what can no longer be read answers a code, the process
// lives on (a mapped file would have ended it with SIGBUS).
TEST(DbxStoreWritten, AFileShortenedWhileOpenGivesCodes) {
  TempDir dir;
  std::vector<dbxtest::Message> ms;
  const int32_t n = 200;
  // 200 messages of about 4 KB each. Each body is one letter repeated, cycling a to z, so a piece
  // read from the wrong place fails the text comparison.
  for (int i = 0; i < n; ++i) ms.push_back(Mail("m" + std::to_string(i), std::string(4000, char('a' + i % 26)) + "\r\n"));
  const fs::path file = dir.path / "Inbox.dbx";
  const std::string bytes = dbxtest::MessageFile(ms);
  ASSERT_GT(bytes.size(), 800000u);  // more than the reader keeps of a file
  // Cut the file to half, then to 20000 bytes, then to nothing. Each round rewrites the whole file
  // and opens a new Box.
  for (size_t keep : {bytes.size() / 2, size_t(20000), size_t(0)}) {
    SCOPED_TRACE(keep);
    dbxtest::WriteBytes(file.string(), bytes);
    Box box(file);
    ASSERT_TRUE(box.ok()) << ResultText(box.code());
    MessageInfo mi{};
    std::string text;
    // One read succeeds while the file is still whole, before the cut.
    ASSERT_EQ(GetMailProp(box.h(), 0, 0, &mi), OMS_OK);
    // The file is shortened with POSIX truncate while the handle stays open.
    ASSERT_EQ(truncate(file.c_str(), off_t(keep)), 0);
    int read = 0, failed = 0;
    for (int32_t m = 0; m < n; ++m) {
      int32_t rc = box.Mail(0, m, text);
      if (rc == OMS_OK) {
        EXPECT_EQ(text, ms[size_t(m)].text);  // what is read is whole
        ++read;
      } else {
        EXPECT_EQ(rc, OMS_BADMESSAGE);
        ++failed;
      }
      rc = GetMailProp(box.h(), 0, m, &mi);
      EXPECT_TRUE(rc == OMS_OK || rc == OMS_BADMESSAGE) << rc;
      rc = box.Body(0, m, text);
      EXPECT_TRUE(rc == OMS_OK || rc == OMS_BADMESSAGE) << rc;
    }
    // With nothing left, more than 100 of the 200 reads must fail; after a partial cut, at least
    // one must fail.
    EXPECT_GT(failed, keep == 0 ? n / 2 : 0);  // pieces read before the cut may still serve some
  }
}

TEST(DbxStoreWritten, MessagesTakeTheMimePath) {
  TempDir dir;
  const std::string attachment = "PDF-ish \x01\x02\x03 bytes";
  dbxtest::Message withFile;
  withFile.subject = "Report";
  withFile.text =
      "From: =?ISO-8859-1?Q?J=F6rg?= <joerg@example.de>\r\nTo: Ann <ann@example.org>, bob@example.org\r\n"
      "Cc: Carl <carl@example.org>\r\nSubject: Report\r\nDate: Tue, 02 Apr 2002 10:20:30 +0000\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
      "--XX\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Gr=FC=DFe\r\n--XX\r\nContent-Type: application/octet-stream; name=\"r.pdf\"\r\n"
      "Content-Disposition: attachment; filename=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "UERGLWlzaCABAgMgYnl0ZXM=\r\n--XX--\r\n";
  withFile.bytesPerBlock = 17;  // a chain of many blocks
  dbxtest::Message noDate = Mail("No date");
  noDate.text = "From: a@example.org\r\nSubject: No date\r\n\r\nbody\r\n";
  const int64_t unixTime = 1017742830;  // 2002-04-02 10:20:30 UTC
  // The record's creation time, in the form platform::FileTimeFromUnix gives. The message has no
  // Date header, so this is the only date it carries.
  noDate.created = uint64_t(platform::FileTimeFromUnix(unixTime));
  dbxtest::WriteBytes((dir.path / "Mail.dbx").string(), dbxtest::MessageFile({withFile, noDate}));

  Box box(dir.path / "Mail.dbx");
  ASSERT_TRUE(box.ok()) << ResultText(box.code());
  MessageInfo mi{};
  ASSERT_EQ(GetMailProp(box.h(), 0, 0, &mi), OMS_OK);
  // The encoded-word From name comes back as UTF-8 bytes.
  EXPECT_EQ(FieldText(mi.FromName), "J\xC3\xB6rg");
  EXPECT_EQ(FieldText(mi.FromAddress), "joerg@example.de");
  EXPECT_NE(FieldText(mi.ToAddress).find("bob@example.org"), std::string::npos);
  // CcAddresses holds only the address, without the display name.
  EXPECT_EQ(FieldText(mi.CcAddresses), "carl@example.org");
  EXPECT_NE(mi.HasAttachments, 0);
  EXPECT_EQ(mi.MessageSize, int64_t(withFile.text.size()));
  std::string text, body;
  ASSERT_EQ(box.Mail(0, 0, text), OMS_OK);
  EXPECT_EQ(text, withFile.text);
  ASSERT_EQ(box.Body(0, 0, body), OMS_OK);
  // The quoted-printable ISO-8859-1 part is decoded and returned as UTF-8.
  EXPECT_NE(body.find("Gr\xC3\xBC\xC3\x9F" "e"), std::string::npos);
  ASSERT_EQ(GetAttachCount(box.h(), 0, 0), 1);
  AttachInfo ai{};
  ASSERT_EQ(GetAttachProp(box.h(), 0, 0, 0, &ai), OMS_OK);
  EXPECT_EQ(FieldText(ai.AttachName), "r.pdf");
  uint32_t len = 0;
  // The attachment is addressed by the AttachNumber from its properties, not by the list index 0.
  ASSERT_EQ(GetAttachLength(box.h(), 0, 0, ai.AttachNumber, &len), OMS_OK);
  std::string data(len, '\0');
  ASSERT_EQ(GetAttach(box.h(), 0, 0, ai.AttachNumber, data.data()), OMS_OK);
  // The base64 part must decode back to the exact bytes, control bytes included.
  EXPECT_EQ(data, attachment);

  // Without a Date header the date comes from the record, as local wall-clock time.
  ASSERT_EQ(GetMailProp(box.h(), 0, 1, &mi), OMS_OK);
  EXPECT_EQ(mi.MessageDate, platform::LocalFileTimeFromUnix(unixTime));
  // The text is not multipart, so no attachment is reported.
  EXPECT_EQ(mi.HasAttachments, 0);
}

}  // namespace
