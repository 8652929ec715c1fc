// The mirror against a real IMAP server: a Dovecot started by the test on
// 127.0.0.1 with its own certificate and user (skipped when Dovecot is not
// installed).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "dovecot_fixture.h"
#include "imap_sync.h"
#include "maildir_mirror.h"
#include "text.h"
#include "velka.h"

namespace fs = std::filesystem;
using namespace quarrow::imap;
using quarrow_test::Dovecot;
using quarrow_test::MakeMessage;

namespace {

// Every message file under a mirror, by Message-ID; counts copies.
std::map<std::string, int> MessageIds(const fs::path &mirror) {
  std::map<std::string, int> ids;
  for (const auto &e : fs::recursive_directory_iterator(mirror)) {
    const std::string dir = e.path().parent_path().filename().string();
    // Only files directly inside cur or new count; a partial file left in tmp would not show up as
    // a message.
    if (!e.is_regular_file() || (dir != "cur" && dir != "new")) continue;
    // A message stored twice gives its Message-ID a count of 2, which the tests use to detect
    // duplicates.
    ++ids[MessageIdOf(quarrow::ReadFileBytes(e.path().string()))];
  }
  return ids;
}

std::vector<fs::path> Files(const fs::path &dir) {
  std::vector<fs::path> files;
  // A missing directory gives an empty list rather than an exception.
  if (fs::exists(dir))
    for (const auto &e : fs::directory_iterator(dir)) files.push_back(e.path());
  // Sorted, so the order does not depend on how the file system lists entries.
  std::sort(files.begin(), files.end());
  return files;
}

class ImapMirror : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp stops the test body too; dir_ stays empty, which TearDown checks.
    if (!quarrow_test::DovecotAvailable()) GTEST_SKIP() << "Dovecot (/usr/sbin/dovecot) or openssl is not installed";
    // Process id plus test name keeps parallel runs and different tests out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("quarrow-imap-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes anything left under the same name by an earlier run before the server starts in it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    server_ = std::make_unique<Dovecot>(dir_ / "server");
    server_->Start();
    account_.name = "test";
    account_.host = "127.0.0.1";
    account_.port = server_->TlsPort();
    account_.security = Security::Tls;
    account_.user = server_->user;
    // The account pins the server's own certificate fingerprint, so syncs are accepted unless a
    // test changes it.
    account_.fingerprint = server_->Fingerprint();
    account_.mirror = (dir_ / "mirror").string();
  }
  void TearDown() override {
    // The server is destroyed before the directory under dir_ that holds its files is removed.
    server_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Each call builds a new SyncRun from the current account_, so changes a test makes to account_
  // apply to the next Sync.
  SyncResult Sync(SyncReporter *reporter = nullptr, BatchLimits limits = {}) {
    SyncRun run(account_, server_->password, reporter);
    run.SetBatchLimits(limits);
    run.SetTimeout(10);
    return run.Run();
  }

  fs::path Mirror() const { return account_.mirror; }

  fs::path dir_;
  std::unique_ptr<Dovecot> server_;
  Account account_;
};

}  // namespace

TEST_F(ImapMirror, NestedAndNonAsciiFoldersAndASecondRunFetchesNothing) {
  {
    Dovecot::Client c(*server_);
    c.Append("INBOX", MakeMessage("in1", "first"), /*seen=*/true);
    c.Append("INBOX", MakeMessage("in2", "second"), false, /*flagged=*/true);
    c.Create("Lists/dev");
    c.Append("Lists/dev", MakeMessage("dev1", "dev"));
    c.Create("Entw&APw-rfe");                 // Entwürfe
    c.Append("Entw&APw-rfe", MakeMessage("draft1", "draft"));
    c.Create("&BBAEQARFBDgEMg-/2024");        // Архив/2024
    c.Append("&BBAEQARFBDgEMg-/2024", MakeMessage("arch1", "archived"));
    c.Create("Spam");
    c.Append("Spam", MakeMessage("spam1", "spam"));
  }
  // Set after the messages are added and before the first sync, so spam1 exists on the server but
  // is never mirrored.
  account_.skipFolders = {"Spam"};
  // A separate client counts the read messages before the sync, to be compared afterward.
  const int seenBefore = Dovecot::Client(*server_).SeenCount("INBOX");

  SyncResult r = Sync();
  ASSERT_EQ(r.outcome, SyncOutcome::Done) << r.error;
  // Five messages: in1, in2, dev1, draft1 and arch1; spam1 is left out.
  EXPECT_EQ(r.counts.fetched, 5u);
  EXPECT_EQ(r.counts.present + r.counts.failed, 0u);
  EXPECT_EQ(r.folders, 4);  // INBOX, Lists/dev, Entwürfe, Архив/2024 (the parents hold no mail; Spam is left out)
  EXPECT_EQ(MessageIds(Mirror()).count("<spam1@example.test>"), 0u);

  // Maildir++ folders named from the server's names, flags in the file names.
  EXPECT_EQ(Files(Mirror() / ".Lists.dev" / "cur").size(), 1u);
  EXPECT_EQ(Files(Mirror() / ".Entw&APw-rfe" / "cur").size(), 1u);
  EXPECT_EQ(Files(Mirror() / ".&BBAEQARFBDgEMg-.2024" / "cur").size(), 1u);
  std::multiset<std::string> flags;
  for (const fs::path &p : Files(Mirror() / "cur")) {
    const std::string n = p.filename().string();
    // The flags are what follows ":2," in the file name: in1 was appended seen ("S"), in2 flagged
    // ("F").
    flags.insert(n.substr(n.find(":2,") + 3));
  }
  EXPECT_EQ(flags, (std::multiset<std::string>{"S", "F"}));
  // Fetched with BODY.PEEK[]: nothing became read on the server.
  EXPECT_EQ(Dovecot::Client(*server_).SeenCount("INBOX"), seenBefore);

  // The mailbox library reads the mirror with the folder names as the server shows them.
  MailboxHandle h = OpenMailbox(Mirror().c_str());
  ASSERT_TRUE(IsMailboxHandle(h));
  std::set<std::string> names;
  const int32_t n = GetFolderCount(h);
  for (int32_t i = 0; i < n; ++i) {
    FolderInfo info{};
    if (GetFolderProp(h, i, &info) == 0) names.insert(info.FolderName);
  }
  CloseMailbox(h);
  // Each level of a nested name shows up as its own folder name in the mailbox library.
  for (const char *name : {"Entwürfe", "Архив", "2024", "dev", "Lists"}) EXPECT_TRUE(names.count(name)) << name;

  r = Sync();
  ASSERT_EQ(r.outcome, SyncOutcome::Done) << r.error;
  // A second run with nothing new on the server neither fetches nor reports anything as present or
  // failed.
  EXPECT_EQ(r.counts.fetched + r.counts.present + r.counts.failed, 0u);

  // Only the newly appended message is fetched; the folder then holds two files.
  Dovecot::Client(*server_).Append("Entw&APw-rfe", MakeMessage("draft2", "later"));
  r = Sync();
  EXPECT_EQ(r.counts.fetched, 1u);
  EXPECT_EQ(Files(Mirror() / ".Entw&APw-rfe" / "cur").size(), 2u);
}

TEST_F(ImapMirror, DeletedOnTheServerStaysInTheMirror) {
  {
    Dovecot::Client c(*server_);
    for (int i = 1; i <= 3; ++i) c.Append("INBOX", MakeMessage("keep" + std::to_string(i), "m"));
  }
  ASSERT_EQ(Sync().counts.fetched, 3u);
  {
    Dovecot::Client c(*server_);
    // Removes one of the three messages on the server; the next run must neither fetch it again
    // nor delete its mirrored copy.
    c.Expunge("INBOX", 2);
    c.Append("INBOX", MakeMessage("keep4", "m"));
  }
  SyncResult r = Sync();
  ASSERT_EQ(r.outcome, SyncOutcome::Done) << r.error;
  EXPECT_EQ(r.counts.fetched, 1u);
  const auto ids = MessageIds(Mirror());
  // Four Message-IDs: the three from the first run, kept even after keep2 was expunged, plus
  // keep4.
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.count("<keep2@example.test>"), 1u);
}

TEST_F(ImapMirror, AUidValidityChangeKeepsOldCopiesAndFetchesNothingTwice) {
  {
    Dovecot::Client c(*server_);
    c.Create("Box");
    for (int i = 1; i <= 3; ++i) c.Append("Box", MakeMessage("box" + std::to_string(i), "m"));
  }
  ASSERT_EQ(Sync().counts.fetched, 3u);
  uint32_t before = 0, after = 0;
  {
    // The folder is deleted and made again: the server numbers it anew.
    before = Dovecot::Client(*server_).UidValidity("Box");
    Dovecot::Client c(*server_);
    c.Delete("Box");
    c.Create("Box");
    // box3 and box1 return under new UIDs, box4 is new, and box2 exists only in the old mirror
    // copy.
    c.Append("Box", MakeMessage("box3", "m"));
    c.Append("Box", MakeMessage("box4", "m"));
    c.Append("Box", MakeMessage("box1", "m"));
  }
  after = Dovecot::Client(*server_).UidValidity("Box");
  ASSERT_NE(before, after);
  SyncResult r = Sync();
  ASSERT_EQ(r.outcome, SyncOutcome::Done) << r.error;
  EXPECT_EQ(r.counts.fetched, 1u);
  // box3 and box1 are matched to the copies already mirrored instead of being fetched again; only
  // box4 is fetched.
  EXPECT_EQ(r.counts.present, 2u);
  const auto ids = MessageIds(Mirror() / ".Box");
  EXPECT_EQ(ids, (std::map<std::string, int>{{"<box1@example.test>", 1},
                                             {"<box2@example.test>", 1},
                                             {"<box3@example.test>", 1},
                                             {"<box4@example.test>", 1}}));
  // A third run after the change fetches nothing.
  EXPECT_EQ(Sync().counts.fetched, 0u);
}

namespace {

// Calls a function once, when the run reports the given message of a folder.
class AtMessage : public SyncReporter {
 public:
  AtMessage(uint64_t n, std::function<void()> f) : n_(n), f_(std::move(f)) {}
  void Progress(const SyncProgress &p) override {
    // last keeps every report, not just the one that triggers f_.
    last = p;
    // done_ makes f_ run only once, even if the same message number is reported again.
    if (!done_ && p.message == n_) {
      done_ = true;
      f_();
    }
  }
  SyncProgress last;

 private:
  uint64_t n_;
  std::function<void()> f_;
  bool done_ = false;
};

}  // namespace

TEST_F(ImapMirror, ServerKilledMidFetchThenAResumedRunLosesNothingAndDoublesNothing) {
  {
    Dovecot::Client c(*server_);
    for (int i = 1; i <= 40; ++i) c.Append("INBOX", MakeMessage("k" + std::to_string(i), "m", 2000));
  }
  // The server is killed from inside the run, at the moment the 15th message is reported.
  AtMessage killer(15, [&] { server_->Kill(); });
  // Batches of 10 messages per command (the second limit is 1u << 20 = 1048576), so the kill falls
  // inside the second batch.
  SyncResult r = Sync(&killer, {10, 1u << 20});
  EXPECT_EQ(r.outcome, SyncOutcome::ConnectionLost) << r.error;
  EXPECT_NE(r.error.find("lost"), std::string::npos) << r.error;
  EXPECT_GE(r.counts.fetched, 15u);
  EXPECT_LT(r.counts.fetched, 40u);
  // The interrupted run leaves no partial file in tmp.
  EXPECT_TRUE(Files(Mirror() / "tmp").empty());

  server_->Start();
  r = Sync(nullptr, {10, 1u << 20});
  ASSERT_EQ(r.outcome, SyncOutcome::Done) << r.error;
  const auto ids = MessageIds(Mirror());
  EXPECT_EQ(ids.size(), 40u);
  // Every one of the 40 messages is present exactly once after the resumed run.
  for (const auto &[id, copies] : ids) EXPECT_EQ(copies, 1) << id;
}

TEST_F(ImapMirror, AWrongPasswordIsAClearErrorAndWritesNothing) {
  Dovecot::Client(*server_).Append("INBOX", MakeMessage("x", "m"));
  SyncRun run(account_, "not-the-password");
  run.SetTimeout(10);
  const SyncResult r = run.Run();
  EXPECT_EQ(r.outcome, SyncOutcome::LoginFailed);
  EXPECT_NE(r.error.find("refused the login of " + server_->user), std::string::npos) << r.error;
  // The error names the user but never contains the password.
  EXPECT_EQ(r.error.find("not-the-password"), std::string::npos);
  // A refused login creates no mirror directory.
  EXPECT_FALSE(fs::exists(Mirror()));
}

TEST_F(ImapMirror, AnUnconfirmedCertificateIsRefusedAndAcceptedOncePinned) {
  Dovecot::Client(*server_).Append("INBOX", MakeMessage("x", "m"));
  const std::string pinned = account_.fingerprint;
  for (const std::string &pin : {std::string(), std::string(64, '0')}) {
    account_.fingerprint = pin;
    const SyncResult r = Sync();
    EXPECT_EQ(r.outcome, SyncOutcome::CertificateRefused) << r.error;
    ASSERT_TRUE(r.certificate.has_value());
    // The refused result still carries the server's real fingerprint, so it can be offered for
    // pinning.
    EXPECT_EQ(r.certificate->fingerprint, pinned);
    EXPECT_FALSE(r.certificate->trustedBySystem);
    EXPECT_NE(r.certificate->subject.find("localhost"), std::string::npos) << r.certificate->subject;
    EXPECT_NE(r.error.find(FormatFingerprint(pinned)), std::string::npos) << r.error;
    EXPECT_FALSE(fs::exists(Mirror()));
  }
  // STARTTLS checks the same way.
  account_.security = Security::StartTls;
  // STARTTLS starts on the plain port and upgrades there.
  account_.port = server_->PlainPort();
  EXPECT_EQ(Sync().outcome, SyncOutcome::CertificateRefused);
  // With the real fingerprint pinned, the same STARTTLS account syncs the one message.
  account_.fingerprint = pinned;
  const SyncResult r = Sync();
  EXPECT_EQ(r.outcome, SyncOutcome::Done) << r.error;
  EXPECT_EQ(r.counts.fetched, 1u);
}

TEST_F(ImapMirror, TestConnectionSaysWhatTheServerAnswered) {
  const struct {
    Security security;
    bool tlsPort;
  } cases[] = {{Security::Tls, true}, {Security::StartTls, false}, {Security::Insecure, false}};
  for (const auto &c : cases) {
    account_.security = c.security;
    account_.port = c.tlsPort ? server_->TlsPort() : server_->PlainPort();
    ConnectionTest t = TestConnection(account_, server_->password, 10);
    EXPECT_TRUE(t.ok) << SecurityName(c.security) << ": " << t.error;
    EXPECT_NE(t.greeting.find("ready"), std::string::npos) << t.greeting;
    EXPECT_NE(std::find(t.capabilities.begin(), t.capabilities.end(), "IMAP4rev1"), t.capabilities.end());
    // The server in this test holds only INBOX.
    EXPECT_EQ(t.folders, 1);
    // A certificate is reported for both encrypted modes and for neither when unencrypted.
    EXPECT_EQ(t.certificate.has_value(), c.security != Security::Insecure);
  }
  account_.security = Security::Tls;
  account_.port = server_->TlsPort();
  // Without a pinned fingerprint the test certificate is refused, but it is still returned for
  // confirmation.
  account_.fingerprint.clear();
  ConnectionTest t = TestConnection(account_, server_->password, 10);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.failure, ErrorKind::Certificate);
  ASSERT_TRUE(t.certificate.has_value());
  EXPECT_EQ(t.certificate->fingerprint, server_->Fingerprint());

  // A port with no listener produces a Connect failure instead of a certificate or login failure.
  account_.port = quarrow_test::FreePort();  // nothing listens there
  t = TestConnection(account_, server_->password, 10);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.failure, ErrorKind::Connect);
  EXPECT_NE(t.error.find("cannot connect to 127.0.0.1:"), std::string::npos) << t.error;
}

TEST_F(ImapMirror, AThirtyMegabyteMessageArrivesWhole) {
  // 30u << 20 is 31457280 bytes requested for the message.
  std::string big = MakeMessage("big", "large", 30u << 20);
  Dovecot::Client(*server_).Append("INBOX", big);
  // ~0ull is the largest uint64_t, a message number this run does not reach, so the reporter
  // serves only to record the last progress.
  AtMessage seen(~0ull, [] {});
  const SyncResult r = Sync(&seen);
  ASSERT_EQ(r.outcome, SyncOutcome::Done) << r.error;
  const std::vector<fs::path> files = Files(Mirror() / "cur");
  ASSERT_EQ(files.size(), 1u);
  // Both the size and the SHA-256 hash must match, so the whole message arrived unchanged.
  EXPECT_EQ(fs::file_size(files[0]), big.size());
  EXPECT_EQ(Sha256Hex(quarrow::ReadFileBytes(files[0].string())), Sha256Hex(big));
  EXPECT_EQ(seen.last.bytes, big.size());
}

TEST_F(ImapMirror, CancelFromAnotherThread) {
  {
    Dovecot::Client c(*server_);
    for (int i = 1; i <= 30; ++i) c.Append("INBOX", MakeMessage("c" + std::to_string(i), "m", 1000));
  }
  std::unique_ptr<SyncRun> run;
  // Atomic because the reporter sets it on the worker thread while the test thread polls it.
  std::atomic<bool> reached{false};
  AtMessage signal(5, [&] { reached = true; });
  run = std::make_unique<SyncRun>(account_, server_->password, &signal);
  run->SetBatchLimits({1, 1u << 20});  // one message per command: the run waits on the network often
  SyncResult r;
  std::thread worker([&] { r = run->Run(); });
  while (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Cancel is called from the test thread while Run is still working on the worker thread.
  run->Cancel();
  worker.join();
  EXPECT_EQ(r.outcome, SyncOutcome::Cancelled) << r.error;
  EXPECT_LT(r.counts.fetched, 30u);
  // What came is whole and is not fetched again.
  const SyncResult again = Sync();
  EXPECT_EQ(again.outcome, SyncOutcome::Done) << again.error;
  // The two runs together fetch exactly 30, so nothing the cancelled run stored was fetched again.
  EXPECT_EQ(r.counts.fetched + again.counts.fetched, 30u);
  EXPECT_EQ(MessageIds(Mirror()).size(), 30u);
}
