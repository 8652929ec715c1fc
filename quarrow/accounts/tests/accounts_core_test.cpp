// The mirror's UI-free pieces without a server: folder names, fingerprints,
// the accounts file, password files, Maildir delivery and state, keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "folders.h"
#include "imap_account.h"
#include "imap_sync.h"
#include "maildir_mirror.h"
#include "mutf7.h"
#include "text.h"

namespace fs = std::filesystem;
using namespace quarrow::imap;

namespace {

// Each test gets an empty folder named after the pid and the test, removed before use and again on
// destruction, so leftovers of an earlier run do not leak in.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("quarrow-accounts-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }
  // dir / "name" gives a std::string path, for the functions under test that take strings.
  std::string operator/(const std::string &name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Listing sorted by name, and empty when the folder is missing, so comparisons do not depend on
// the order of directory entries.
std::vector<std::string> Names(const fs::path &dir) {
  std::vector<std::string> names;
  if (fs::exists(dir))
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ModifiedUtf7, EncodesAndDecodesBothWays) {
  const struct {
    const char *utf8, *mutf7;
  } cases[] = {
      {"INBOX", "INBOX"},
      {"Entwürfe", "Entw&APw-rfe"},
      {"日本語", "&ZeVnLIqe-"},
      {"A&B", "A&-B"},
      {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"📧 Post", "&2D3c5w- Post"},  // outside the BMP: a surrogate pair
      {"Été 2024", "&AMk-t&AOk- 2024"},
      {"", ""},
  };
  // Every pair must convert both ways. "A&B" checks that '&' is written as "&-", the emoji checks
  // a surrogate pair, and "" checks that empty stays empty.
  for (const auto &c : cases) {
    EXPECT_EQ(EncodeModifiedUtf7(c.utf8), c.mutf7) << c.utf8;
    EXPECT_EQ(DecodeModifiedUtf7(c.mutf7).value_or("<invalid>"), c.utf8) << c.mutf7;
  }
  // With "./" shifted, '.' is U+002E, bits 0000000000101110, which give "AC4"; '/' gets its own
  // shift because the direct "team" ends the first run.
  EXPECT_EQ(EncodeModifiedUtf7("dev.team/x", "./"), "dev&AC4-team&AC8-x");
  EXPECT_EQ(DecodeModifiedUtf7("dev&AC4-team&AC8-x").value_or(""), "dev.team/x");
}

TEST(ModifiedUtf7, RefusesWhatIsNotModifiedUtf7) {
  // Each input hits a different refusal: an unclosed shift, a byte above 0x7E, a lone high or low
  // surrogate, no full unit, non-zero left-over bits, a byte outside the alphabet.
  for (const char *bad : {"&ZeVnLIqe",   // never closed
                          "caf\xc3\xa9",  // raw 8-bit bytes
                          "&2D0-",        // a high surrogate alone
                          "&3,c-",        // a low surrogate alone
                          "&A-",          // too few bits for a character
                          "&AP,-",        // left-over bits that are not zero
                          "&AP*-"})       // not base64
    EXPECT_FALSE(DecodeModifiedUtf7(bad).has_value()) << bad;
}

TEST(ModifiedUtf7, ServerFoldersBecomeMaildirPlusPlusNames) {
  const struct {
    const char *server;
    char delimiter;
    const char *maildir, *shown;
  } cases[] = {
      {"INBOX", '/', "", "INBOX"},
      {"inbox", '.', "", "inbox"},
      {"Sent", '/', ".Sent", "Sent"},
      {"Lists/dev.team", '/', ".Lists.dev&AC4-team", "Lists/dev.team"},
      {"Entw&APw-rfe/&AMk-t&AOk- 2024", '/', ".Entw&APw-rfe.&AMk-t&AOk- 2024", "Entwürfe/Été 2024"},
      {"Lists.dev", '.', ".Lists.dev", "Lists/dev"},
      {"a/b", 0, ".a&AC8-b", "a/b"},  // no hierarchy: "/" belongs to the name
      {"Bad&-Name\xff", '/', ".Bad&--Name&AP8-", "Bad&-Name\xc3\xbf"},  // not mUTF-7: taken as text
  };
  // Both names are checked for each case; "inbox" maps to the root but is shown as the server
  // spells it.
  for (const auto &c : cases) {
    EXPECT_EQ(MaildirFolderName(c.server, c.delimiter), c.maildir) << c.server;
    EXPECT_EQ(DisplayFolderName(c.server, c.delimiter), c.shown) << c.server;
  }
}

// The formatted form starts "SHA256:" with colon-separated pairs. Every spelling listed normalizes
// to the lower-case hex, while a wrong length, another algorithm or a non-hex digit gives nothing.
TEST(Fingerprint, ReadsAnySpellingOfASha256) {
  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string shown = FormatFingerprint(hex);
  EXPECT_EQ(shown.substr(0, 16), "SHA256:01:23:45:");
  for (const std::string &text : {hex, quarrow::AsciiUpper(hex), shown, "sha256:" + hex, "  " + shown + " "})
    EXPECT_EQ(NormalizeFingerprint(text).value_or("<none>"), hex) << text;
  for (const std::string &bad : {std::string(""), hex.substr(2), hex + "00", "SHA1:" + hex, hex.substr(1) + "g"})
    EXPECT_FALSE(NormalizeFingerprint(bad).has_value()) << bad;
}

// Names that would break a path or an INI section are refused: dot names, slashes, brackets, '=',
// a leading space, a tab, 81 characters, invalid UTF-8. Cyrillic, '@' and an inner space pass.
TEST(Accounts, NamesThatCannotBeAFolderOrASectionAreRefused) {
  for (const char *good : {"work", "Почта", "me@example.org", "a b"}) EXPECT_EQ(AccountNameProblem(good), "") << good;
  for (const std::string &bad : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "[x]", "a=b", " lead",
                                                         "tab\there", std::string(81, 'x'), "bad\xff"})
    EXPECT_NE(AccountNameProblem(bad), "") << bad;
}

// Two accounts are saved and loaded back. The first keeps every field, and the second, with only
// name, host and user set, gets port 993, Tls and the folder mask "*".
TEST(Accounts, FileKeepsEverythingButThePassword) {
  TempDir dir;
  Account a;
  a.name = "Работа";
  a.host = "imap.example.test";
  a.port = 1993;
  a.security = Security::StartTls;
  a.user = "me@example.test";
  a.folders = {"INBOX", "Lists/*"};
  a.skipFolders = {"Lists/spam*"};
  a.mirror = "/srv/mail/work";
  a.fingerprint = std::string(64, 'a');
  a.passwordFile = "/home/me/.imap-pw";
  Account b;
  b.name = "home";
  b.host = "mail.home.test";
  b.user = "me";
  const std::string file = dir / "imap-accounts.ini";
  SaveAccounts(file, {a, b});
  const std::vector<Account> back = LoadAccounts(file);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, a.name);
  EXPECT_EQ(back[0].host, a.host);
  EXPECT_EQ(back[0].port, 1993);
  EXPECT_EQ(back[0].security, Security::StartTls);
  EXPECT_EQ(back[0].user, a.user);
  EXPECT_EQ(back[0].folders, a.folders);
  EXPECT_EQ(back[0].skipFolders, a.skipFolders);
  EXPECT_EQ(back[0].mirror, a.mirror);
  EXPECT_EQ(back[0].fingerprint, a.fingerprint);
  EXPECT_EQ(back[0].passwordFile, a.passwordFile);
  EXPECT_EQ(back[1].port, 993);
  EXPECT_EQ(back[1].security, Security::Tls);
  EXPECT_EQ(back[1].folders, std::vector<std::string>{"*"});
  // A mirror path with a trailing slash still finds its account; a parent folder or an unknown
  // path finds none and gets an empty suffix.
  EXPECT_EQ(AccountOfMirror(back, "/srv/mail/work/")->name, a.name);
  EXPECT_EQ(MirrorSuffix(back, "/srv/mail/work"), " (IMAP me@example.test@imap.example.test)");
  EXPECT_EQ(MirrorSuffix(back, "/srv/mail/other"), "");
  EXPECT_FALSE(AccountOfMirror(back, "/srv/mail").has_value());
  EXPECT_TRUE(LoadAccounts(dir / "missing.ini").empty());
}

TEST(Accounts, FoldersAreChosenByMasks) {
  Account a;
  a.folders = {"INBOX", "Lists/*"};
  a.skipFolders = {"*/spam*"};
  const struct {
    const char *folder;
    bool selected;
  } cases[] = {{"INBOX", true}, {"inbox", true}, {"Lists/dev", true}, {"Lists/Spam-filtered", false},
               {"Sent", false}, {"Lists", false}};
  for (const auto &c : cases) EXPECT_EQ(FolderSelected(a, c.folder), c.selected) << c.folder;
  // Masks are trimmed and empty pieces between semicolons are dropped.
  EXPECT_EQ(SplitMasks(" INBOX ; Lists/* ;; "), (std::vector<std::string>{"INBOX", "Lists/*"}));
  EXPECT_EQ(JoinMasks({"INBOX", "Lists/*"}), "INBOX;Lists/*");
}

// Without a mirror set, the mirror lies under the data folder at imap/<name>; a given mirror loses
// its trailing slash.
TEST(Accounts, DefaultMirrorIsUnderTheDataFolder) {
  TempDir dir;
  quarrow::SetProgramFolder(dir.path().string());
  Account a;
  a.name = "work";
  EXPECT_EQ(MirrorFolder(a), (fs::path(quarrow::DataFolder()) / "imap" / "work").lexically_normal().string());
  a.mirror = "/x/y/";
  EXPECT_EQ(MirrorFolder(a), "/x/y");
}

// Only the first line is the password. Read access for group or others, write access for group or
// others, a missing file and a directory each throw.
TEST(PasswordFile, OnlyAPrivateFileOfThisUserIsRead) {
  TempDir dir;
  const std::string file = dir / "pw";
  std::ofstream(file) << "s3cret word\nsecond line\n";
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(ReadPasswordFile(file), "s3cret word");
  for (mode_t mode : {0640, 0604, 0620, 0666}) {
    ::chmod(file.c_str(), mode);
    EXPECT_THROW(ReadPasswordFile(file), PasswordFileError) << std::oct << mode;
  }
  EXPECT_THROW(ReadPasswordFile(dir / "missing"), PasswordFileError);
  EXPECT_THROW(ReadPasswordFile(dir.path().string()), PasswordFileError);
}

TEST(MaildirMirror, FlagsAndMessageKeys) {
  // Input order, \Recent and keywords do not matter; the output always follows "DFRST".
  EXPECT_EQ(MaildirFlags({"\\Seen", "\\Flagged", "$Label1", "\\Answered", "\\Recent", "\\Draft", "\\Deleted"}), "DFRST");
  EXPECT_EQ(MaildirFlags({"\\seen"}), "S");
  EXPECT_EQ(MaildirFlags({}), "");

  EXPECT_EQ(MessageIdOf("Subject: x\r\nMessage-ID: <a@b>\r\n\r\nbody"), "<a@b>");
  EXPECT_EQ(MessageIdOf("message-id:\r\n  <folded@b>\r\nX: y\r\n\r\n"), "<folded@b>");
  EXPECT_EQ(MessageIdOf("Subject: x\n\nMessage-ID: <in-body@b>\n"), "");
  EXPECT_EQ(MessageIdOf(""), "");
  // The SHA-256 of "abc" is the well-known test vector.
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(KeyOf("Message-ID: <a@b>\n\nx"), KeyOf("Message-ID: <a@b>\n\nx"));
  EXPECT_FALSE(KeyOf("Message-ID: <a@b>\n\nx") == KeyOf("Message-ID: <a@b>\n\ny"));
}

TEST(MaildirMirror, DeliversWholeMessagesIntoCurNamedByUid) {
  TempDir dir;
  MaildirFolder folder((dir.path() / "box").string());
  for (const char *sub : {"cur", "new", "tmp"}) EXPECT_TRUE(fs::is_directory(dir.path() / "box" / sub));
  const std::string m1 = "Message-ID: <1@x>\r\n\r\none", m2 = "Message-ID: <2@x>\r\n\r\ntwo";
  // Two messages under UIDVALIDITY 100 with UIDs 7 and 9; only the first gets the flag S.
  const std::string p1 = folder.Deliver(m1, 7, 100, "S");
  folder.Deliver(m2, 9, 100, "");
  EXPECT_EQ(quarrow::ReadFileBytes(p1), m1);
  EXPECT_EQ(p1.substr(p1.size() - 4), ":2,S");
  EXPECT_TRUE(Names(dir.path() / "box" / "tmp").empty());
  EXPECT_EQ(folder.UidsPresent(100), (std::set<uint32_t>{7, 9}));
  EXPECT_TRUE(folder.UidsPresent(101).empty());
  // Copies from another UIDVALIDITY, and a file put there by hand, are known by content.
  std::ofstream(dir.path() / "box" / "cur" / "hand-made:2,") << "Message-ID: <3@x>\r\n\r\nthree";
  // Under 101 all three files are read, because both deliveries carry V=100 and the hand-made name
  // has no tags; under 100 only the hand-made file is read.
  const std::set<MessageKey> others = folder.KeysOfOthers(101);
  EXPECT_EQ(others.size(), 3u);
  EXPECT_TRUE(others.count(KeyOf(m1)));
  EXPECT_EQ(folder.KeysOfOthers(100).size(), 1u);

  uint32_t uid = 0, v = 0;
  // A UIDVALIDITY above 2^31 still fits 32 bits; a name without U= fails, and so does an
  // eleven-digit UID.
  EXPECT_TRUE(ParseMirrorFileName("1.M2P3Q4.host,S=10,U=42,V=4000000000:2,S", uid, v));
  EXPECT_EQ(uid, 42u);
  EXPECT_EQ(v, 4000000000u);
  EXPECT_FALSE(ParseMirrorFileName("1.M2P3Q4.host,S=10:2,S", uid, v));
  EXPECT_FALSE(ParseMirrorFileName("1.host,U=99999999999,V=1", uid, v));
}

TEST(MaildirMirror, AFailedDeliveryLeavesNothingBehind) {
  TempDir dir;
  MaildirFolder folder((dir.path() / "box").string());
  // cur/ is gone and a file stands in its place: the rename cannot succeed.
  fs::remove(dir.path() / "box" / "cur");
  std::ofstream(dir.path() / "box" / "cur") << "";
  EXPECT_THROW(folder.Deliver("Subject: x\r\n\r\nbody", 1, 1, ""), quarrow::FileError);
  EXPECT_TRUE(Names(dir.path() / "box" / "tmp").empty());
  // Pieces left in tmp/ by a run that was killed are cleared; other files stay.
  fs::remove(dir.path() / "box" / "cur");
  fs::create_directories(dir.path() / "box" / "cur");
  // This name carries U= and V= and is removed; "foreign" has no tags and stays.
  std::ofstream(dir.path() / "box" / "tmp" / "1.M1P1Q1.h,S=5,U=3,V=1") << "half";
  std::ofstream(dir.path() / "box" / "tmp" / "foreign") << "other program";
  folder.ClearTmp();
  EXPECT_EQ(Names(dir.path() / "box" / "tmp"), std::vector<std::string>{"foreign"});
}

TEST(MaildirMirror, StateSurvivesAndDamageReadsAsNothingFetched) {
  TempDir dir;
  const std::string file = dir / MirrorState::kFileName;
  MirrorState s;
  // Round-trips the largest 32-bit UIDVALIDITY and a server name with a space.
  s.Folder("INBOX") = {1700000000, 42};
  s.Folder("Entw&APw-rfe/a b") = {4294967295u, 7};
  s.Save(file);
  MirrorState back;
  back.Load(file);
  EXPECT_EQ(back.Folders().size(), 2u);
  EXPECT_EQ(back.Folder("INBOX").highestUid, 42u);
  EXPECT_EQ(back.Folder("Entw&APw-rfe/a b").uidValidity, 4294967295u);

  // CRLF lines: only "Good" survives, since "x" is no number and 99999999999 does not fit 32 bits.
  std::ofstream(file, std::ios::binary) << "quarrow imap mirror 1\r\n5 6 Good\r\nx 1 Bad\r\n5 99999999999 Big\r\n";
  back.Load(file);
  EXPECT_EQ(back.Folders().size(), 1u);
  EXPECT_EQ(back.Folder("Good").highestUid, 6u);
  // A wrong first line discards every line after it.
  std::ofstream(file, std::ios::binary) << "something else\r\n5 6 Good\r\n";
  back.Load(file);
  EXPECT_TRUE(back.Folders().empty());
}

TEST(MaildirMirror, OneRunAtATimePerMirror) {
  TempDir dir;
  auto first = std::make_unique<MirrorLock>(dir.path().string());
  EXPECT_TRUE(first->Held());
  // A second lock on the same folder is refused while the first lives, even within this process;
  // once the first is reset the lock can be taken again.
  EXPECT_FALSE(MirrorLock(dir.path().string()).Held());
  first.reset();
  EXPECT_TRUE(MirrorLock(dir.path().string()).Held());
}

TEST(SyncBatches, SplitByCountAndBytesALargeMessageAlone) {
  // Turns batches into their message sizes so the expected splits read plainly.
  auto sizes = [](const std::vector<std::vector<ServerMessage>> &batches) {
    std::vector<std::vector<uint32_t>> out;
    for (const auto &b : batches) {
      out.emplace_back();
      for (const ServerMessage &m : b) out.back().push_back(m.size);
    }
    return out;
  };
  std::vector<ServerMessage> ms;
  for (uint32_t size : {10u, 10u, 10u, 100u, 10u, 10u}) ms.push_back({static_cast<uint32_t>(ms.size() + 1), size, {}});
  // Two messages per batch and bytes far below the limit: pairs in order.
  EXPECT_EQ(sizes(Batches(ms, {2, 1000})), (std::vector<std::vector<uint32_t>>{{10, 10}, {10, 100}, {10, 10}}));
  // With 50 bytes, 10+10+10 = 30 fits, and adding 100 would pass the limit, so 100 starts a batch
  // and goes alone. Adding 10 to that would give 110, so the last two form a batch of their own.
  EXPECT_EQ(sizes(Batches(ms, {10, 50})), (std::vector<std::vector<uint32_t>>{{10, 10, 10}, {100}, {10, 10}}));
  EXPECT_TRUE(Batches({}, {}).empty());
}
