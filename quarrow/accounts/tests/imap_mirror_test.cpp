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
    if (!e.is_regular_file() || (dir != "cur" && dir != "new")) continue;
    ++ids[MessageIdOf(quarrow::ReadFileBytes(e.path().string()))];
  }
  return ids;
}

std::vector<fs::path> Files(const fs::path &dir) {
  std::vector<fs::path> files;
  if (fs::exists(dir))
    for (const auto &e : fs::directory_iterator(dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

class ImapMirror : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quarrow_test::DovecotAvailable()) GTEST_SKIP() << "Dovecot (/usr/sbin/dovecot) or openssl is not installed";
    dir_ = fs::temp_directory_path() / ("quarrow-imap-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    server_ = std::make_unique<Dovecot>(dir_ / "server");
    server_->Start();
    account_.name = "test";
    account_.host = "127.0.0.1";
    account_.port = server_->TlsPort();
    account_.security = Security::Tls;
    account_.user = server_->user;
    account_.fingerprint = server_->Fingerprint();
    account_.mirror = (dir_ / "mirror").string();
  }
  void TearDown() override {
    server_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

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
  account_.skipFolders = {"Spam"};
  const int seenBefore = Dovecot::Client(*server_).SeenCount("INBOX");

  SyncResult r = Sync();
  ASSERT_EQ(r.outcome, SyncOutcome::Done) << r.error;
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
  for (const char *name : {"Entwürfe", "Архив", "2024", "dev", "Lists"}) EXPECT_TRUE(names.count(name)) << name;

  r = Sync();
  ASSERT_EQ(r.outcome, SyncOutcome::Done) << r.error;
  EXPECT_EQ(r.counts.fetched + r.counts.present + r.counts.failed, 0u);

  Dovecot::Client(*server_).Append("Entw&APw-rfe", MakeMessage("draft2", "later"));
  r = Sync();
  EXPECT_EQ(r.counts.fetched, 1u);
  EXPECT_EQ(Files(Mirror() / ".Entw&APw-rfe" / "cur").size(), 2u);
}
