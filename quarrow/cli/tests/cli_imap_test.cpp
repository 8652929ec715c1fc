// quarrow-cli imap against a Dovecot the test starts on 127.0.0.1: accounts
// added, listed and removed; sync's exit codes and reasons; the password
// found nowhere but where the user put it.
#include <sys/stat.h>

#include "cli_harness.h"
#include "dovecot_fixture.h"
#include "imap_account.h"

namespace {

class CliImap : public Cli {
 protected:
  void SetUp() override {
    // The base SetUp runs first so dir_ exists. Unsetting QUARROW_IMAP_PASSWORD leaves every
    // password source under the test's control.
    Cli::SetUp();
    ::unsetenv("QUARROW_IMAP_PASSWORD");
    // A copy of the program in a folder of the test's own: its settings and
    // catalog are kept beside it.
    bin_ = dir_ / "bin";
    fs::create_directories(bin_);
    fs::copy_file(QUARROW_CLI, bin_ / "quarrow-cli");
    fs::copy_file(fs::path(QUARROW_CLI).parent_path() / VELKA_SONAME, bin_ / VELKA_SONAME);
  }
  // Prefixes "imap", runs the copy, and keeps every output so the end of a test can check that the
  // password was never printed.
  Result Imap(std::vector<std::string> args) {
    args.insert(args.begin(), "imap");
    Result r = Run(args, "", (bin_ / "quarrow-cli").string());
    outputs_ += r.out + r.err;
    return r;
  }
  // Writes the password with a newline. The default mode 0600 is one ReadPasswordFile accepts;
  // other modes exercise refusal.
  std::string PasswordFile(const std::string &password, mode_t mode = 0600) {
    const std::string f = Write("pw", password + "\n");
    ::chmod(f.c_str(), mode);
    return f;
  }
  fs::path bin_;
  std::string outputs_;
};

}  // namespace

TEST_F(CliImap, AccountsAreAddedListedAndRemovedWithoutAServer) {
  const std::string pw = PasswordFile("pw-never-shown");
  // No --port with tls gives 993, and with no --to the mirror goes to bin/imap/work.
  Result r = Imap({"add", "work", "--host", "imap.example.test", "--user", "me", "--password-file", pw,
                   "--trust-fingerprint", "SHA256:" + std::string(64, 'A')});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "added work: me@imap.example.test:993 (tls), mirror " + (bin_ / "imap" / "work").string() + "\n");
  EXPECT_TRUE(fs::is_directory(bin_ / "imap" / "work" / "cur"));
  r = Imap({"add", "plain", "--host", "h.test", "--user", "u", "--security", "insecure", "--to",
            (dir_ / "plain-mirror").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("unencrypted"), std::string::npos);  // shown as what it is

  r = Imap({"list"});
  EXPECT_EQ(r.out, "work\tme@imap.example.test:993\ttls (pinned certificate)\t" + (bin_ / "imap" / "work").string() +
                       "\nplain\tu@h.test:143\tinsecure\t" + (dir_ / "plain-mirror").string() + "\n");
  // Both mirrors joined the catalog.
  const std::string catalog = quarrow_cli_test::Slurp(bin_ / "mailboxlist.txt");
  EXPECT_NE(catalog.find((bin_ / "imap" / "work").string()), std::string::npos);
  EXPECT_NE(catalog.find((dir_ / "plain-mirror").string()), std::string::npos);

  // Adding again changes what is given and keeps the rest.
  r = Imap({"add", "work", "--port", "1993"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 40), "updated work: me@imap.example.test:1993 ");

  r = Imap({"remove", "work"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "removed work; the mirror stays in " + (bin_ / "imap" / "work").string() + "\n");
  // Removing the account leaves its mirror in place.
  EXPECT_TRUE(fs::is_directory(bin_ / "imap" / "work" / "cur"));
  EXPECT_EQ(Imap({"list"}).out.find("work"), std::string::npos);

  // A file others can read, expected to be refused with "chmod 600".
  const std::string open = Write("open-pw", "x\n");
  ::chmod(open.c_str(), 0644);
  // Each case pairs arguments with text expected on standard error, and every one must exit 2.
  const struct {
    std::vector<std::string> args;
    const char *err;
  } bad[] = {
      {{"add"}, "needs an account name"},
      {{"add", "x/y", "--host", "h", "--user", "u"}, "cannot hold /"},
      {{"add", "n", "--user", "u"}, "needs --host"},
      {{"add", "n", "--host", "h"}, "needs --user"},
      {{"add", "n", "--host", "h", "--user", "u", "--security", "ssl"}, "unknown security 'ssl'"},
      {{"add", "n", "--host", "h", "--user", "u", "--port", "70000"}, "not a port"},
      {{"add", "n", "--host", "h", "--user", "u", "--trust-fingerprint", "SHA256:12:34"}, "not a SHA-256"},
      {{"add", "n", "--host", "h", "--user", "u", "--password-file", open}, "chmod 600"},
      {{"add", "n", "--host", "h", "--user", "u", "--to", (dir_ / "plain-mirror").string()}, "mirror of the account plain"},
      {{"add", "n", "--host", "h", "--user", "u", "--password", "x"}, "unknown option '--password'"},
      {{"remove", "nobody"}, "no account named 'nobody'"},
      {{"sync", "nobody"}, "no account named 'nobody'"},
      {{"frob"}, "unknown imap command"},
  };
  for (const auto &c : bad) {
    r = Imap(c.args);
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // No password anywhere for a sync without a terminal: refused before connecting.
  r = Imap({"sync", "plain"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("QUARROW_IMAP_PASSWORD"), std::string::npos) << r.err;
}

TEST_F(CliImap, SyncExitsZeroOnlyWhenEveryFolderWasMirrored) {
  // Skipped when the test server or openssl is not installed.
  if (!quarrow_test::DovecotAvailable()) GTEST_SKIP() << "Dovecot (/usr/sbin/dovecot) or openssl is not installed";
  quarrow_test::Dovecot server(dir_ / "server");
  server.Start();
  {
    // The client is scoped so it disconnects before syncing. It leaves two folders with one
    // message each.
    quarrow_test::Dovecot::Client c(server);
    c.Append("INBOX", quarrow_test::MakeMessage("a", "one"));
    c.Create("Work");
    c.Append("Work", quarrow_test::MakeMessage("b", "two"));
  }
  const std::string port = std::to_string(server.TlsPort());
  const std::string pw = PasswordFile(server.password);
  // The certificate is self-signed: refused until its fingerprint is pinned.
  Result r = Imap({"add", "mine", "--host", "127.0.0.1", "--port", port, "--user", server.user, "--password-file", pw});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Imap({"sync", "mine"});
  EXPECT_EQ(r.code, 1);
  const std::string shown = quarrow::imap::FormatFingerprint(server.Fingerprint());
  EXPECT_NE(r.err.find("is not trusted"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--trust-fingerprint " + shown), std::string::npos) << r.err;
  // A refused certificate mirrors nothing; no Work folder appears.
  EXPECT_FALSE(fs::exists(bin_ / "imap" / "mine" / ".Work"));

  // Pins the fingerprint in the printed form that --trust-fingerprint accepts.
  r = Imap({"add", "mine", "--trust-fingerprint", shown});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Imap({"sync", "mine"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "mine: 2 of 2 folders mirrored; fetched 2, already present 0, failed 0\n");
  r = Imap({"sync"});
  EXPECT_EQ(r.code, 0) << r.err;
  // A second sync, here of every account, fetches nothing new.
  EXPECT_EQ(r.out, "mine: 2 of 2 folders mirrored; fetched 0, already present 0, failed 0\n");

  // The environment's password comes before the account's file.
  ::setenv("QUARROW_IMAP_PASSWORD", "wrong-one", 1);
  r = Imap({"sync", "mine"});
  ::unsetenv("QUARROW_IMAP_PASSWORD");
  EXPECT_EQ(r.code, 1);
  // The wrong environment password wins over the file, so the login is refused and the exit code
  // is 1.
  EXPECT_NE(r.err.find("refused the login of " + server.user), std::string::npos) << r.err;

  // With the server stopped, the connection fails and the exit code is 1.
  server.Stop();
  r = Imap({"sync", "mine"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot connect to 127.0.0.1:" + port), std::string::npos) << r.err;

  // The password is in the file the user made and nowhere else: not in the
  // settings, the catalog, the mirror or anything printed.
  EXPECT_EQ(outputs_.find(server.password), std::string::npos);
  for (const auto &e : fs::recursive_directory_iterator(dir_)) {
    // Skips non-files, the password file itself and everything under the server's folder.
    if (!e.is_regular_file() || e.path() == pw || e.path().string().find(dir_ / "server") == 0) continue;
    EXPECT_EQ(quarrow_cli_test::Slurp(e.path()).find(server.password), std::string::npos) << e.path();
  }
}
