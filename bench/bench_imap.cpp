// bench_imap: mirroring an IMAP account of 20,000 messages in 10 folders from
// a local Dovecot (started here on 127.0.0.1, filled straight into its
// Maildir) against mbsync mirroring the same account into a Maildir in the
// same run; then a re-run of each with nothing new.
//
//   build/bin/bench_imap [--messages N] [--folders N] [--rounds N]
//
// The target: the mirror takes at most mbsync's time; a re-run with nothing
// new takes under 1 s.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dovecot_fixture.h"
#include "imap_sync.h"

namespace fs = std::filesystem;
using namespace quarrow::imap;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock, so a change of the system clock during a run cannot move a measured time.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A message of a few kilobytes: headers and wrapped text.
std::string Message(std::mt19937 &rng, int folder, int n) {
  // Each body gets 10 to 120 lines, both ends included.
  std::uniform_int_distribution<int> lines(10, 120);
  std::string m = "From: Person " + std::to_string(rng() % 5000) + " <p" + std::to_string(rng() % 5000) +
                  "@example.test>\r\nTo: tester@example.test\r\nSubject: Message " + std::to_string(n) +
                  " of folder " + std::to_string(folder) + "\r\nMessage-ID: <" + std::to_string(folder) + "." +
                  std::to_string(n) + "@bench.test>\r\nDate: Mon, 4 Mar 2024 10:00:00 +0000\r\n" +
                  "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  const int count = lines(rng);
  // Each line gets words of 6 to 8 characters until it reaches at least 70, so a line runs to
  // about 76 bytes with its CRLF.
  for (int i = 0; i < count; ++i) {
    std::string line;
    while (line.size() < 70) line += "word" + std::to_string(rng() % 1000) + " ";
    m += line + "\r\n";
  }
  return m;
}

// Returns std::system's raw status. Any nonzero value means the shell or the command failed.
int Run(const std::string &command) { return std::system(command.c_str()); }

// Counts only regular files whose direct parent folder is cur or new. This matches messages in
// both Maildir trees and leaves tmp and sync-state files out.
size_t CountFiles(const fs::path &root) {
  size_t n = 0;
  for (const auto &e : fs::recursive_directory_iterator(root)) {
    const std::string dir = e.path().parent_path().filename().string();
    if (e.is_regular_file() && (dir == "cur" || dir == "new")) ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  // Options are read in pairs. An unknown option skips its value too, and a last option without a
  // value is ignored.
  int messages = 20000, folders = 10, rounds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string o = argv[i];
    if (o == "--messages") messages = std::atoi(argv[i + 1]);
    else if (o == "--folders") folders = std::atoi(argv[i + 1]);
    else if (o == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  // Both contenders must be present. Exit code 2 tells a missing tool apart from a failed run.
  if (!quarrow_test::DovecotAvailable() || ::access("/usr/bin/mbsync", X_OK) != 0) {
    std::fprintf(stderr, "bench_imap needs /usr/sbin/dovecot, openssl and /usr/bin/mbsync (isync)\n");
    return 2;
  }
  const fs::path dir = "/tmp/quarrow-bench-imap";
  // Clearing the fixed folder first keeps files from an earlier, interrupted run out of the
  // counts.
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  quarrow_test::Dovecot server(dir / "server");
  // The fixed seed makes every run generate the same messages, so results of different runs
  // compare.
  std::mt19937 rng(7);
  uint64_t bytes = 0;
  for (int f = 0; f < folders; ++f) {
    std::vector<std::string> ms;
    // The remainder of the division is dropped: 20,005 messages in 10 folders give 2,000 per
    // folder.
    for (int n = 0; n < messages / folders; ++n) {
      ms.push_back(Message(rng, f, n));
      bytes += ms.back().size();
    }
    server.FillDirect(f == 0 ? "" : "Folder" + std::to_string(f), ms);
  }
  server.Start();
  std::printf("%d messages in %d folders, %.1f MB, Dovecot on 127.0.0.1:%d (TLS)\n", messages, folders, bytes / 1e6,
              server.TlsPort());

  Account account;
  account.name = "bench";
  account.host = "127.0.0.1";
  account.port = server.TlsPort();
  account.user = server.user;
  account.fingerprint = server.Fingerprint();

  // Dovecot builds its indexes at the first look into a folder: one listing
  // of every folder first, so that neither timed run pays for it.
  {
    ImapSession s;
    s.Connect(account.host, account.port, account.security, account.fingerprint);
    s.Login(account.user, server.password);
    for (const ServerFolder &f : s.ListFolders()) {
      s.Examine(f.name);
      s.ListFrom(1);
    }
    s.Logout();
  }

  const fs::path mbsyncConf = dir / "mbsyncrc";
  // The config pulls every folder (Patterns *) and creates them on the near side. It checks the
  // server against the fixture's certificate file.
  std::ofstream(mbsyncConf) << "IMAPAccount bench\nHost localhost\nPort " << server.TlsPort() << "\nUser "
                            << server.user << "\nPass " << server.password
                            << "\nSSLType IMAPS\nCertificateFile " << (dir / "server" / "cert.pem").string()
                            << "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nInbox " << (dir / "mbsync").string()
                            << "\nSubFolders Maildir++\n\nChannel bench\nFar :remote:\nNear :local:\nPatterns *\n"
                               "Create Near\nSync Pull\nSyncState *\n";

  // Each figure is the minimum over all rounds. The large start value lets the first round set it.
  double bestPeer = 1e9, bestOurs = 1e9, peerAgain = 1e9, oursAgain = 1e9;
  size_t peerFiles = 0, ourFiles = 0;
  SyncResult last;
  for (int round = 0; round < rounds; ++round) {
    // Emptying mbsync's Maildir makes each round's first run a full mirror. The second run in the
    // same round then finds nothing new.
    fs::remove_all(dir / "mbsync");
    fs::create_directories(dir / "mbsync");
    auto t = Clock::now();
    if (Run("mbsync -q -c " + mbsyncConf.string() + " -a") != 0) std::fprintf(stderr, "mbsync failed\n");
    bestPeer = std::min(bestPeer, Seconds(t));
    t = Clock::now();
    Run("mbsync -q -c " + mbsyncConf.string() + " -a");
    peerAgain = std::min(peerAgain, Seconds(t));
    peerFiles = CountFiles(dir / "mbsync");

    account.mirror = (dir / "quarrow").string();
    // The same applies to this mirror: a full run, then an idle re-run.
    fs::remove_all(account.mirror);
    t = Clock::now();
    // last keeps the full run's result of the final round. Its counts and outcome are what get
    // reported.
    last = SyncRun(account, server.password).Run();
    bestOurs = std::min(bestOurs, Seconds(t));
    t = Clock::now();
    const SyncResult again = SyncRun(account, server.password).Run();
    oursAgain = std::min(oursAgain, Seconds(t));
    // A re-run with nothing new must fetch nothing, otherwise its time would not measure the idle
    // case.
    if (again.counts.fetched != 0) std::fprintf(stderr, "the re-run fetched %llu\n", (unsigned long long)again.counts.fetched);
    ourFiles = CountFiles(account.mirror);
  }
  if (last.outcome != SyncOutcome::Done) std::fprintf(stderr, "mirror: %s\n", last.error.c_str());
  std::printf("mbsync:  %.2f s (%zu files), re-run %.3f s\n", bestPeer, peerFiles, peerAgain);
  std::printf("quarrow: %.2f s (%zu files, %s), re-run %.3f s\n", bestOurs, ourFiles, CountsLine(last.counts).c_str(),
              oursAgain);
  // A ratio below 1 means this mirror finished before mbsync.
  std::printf("ratio quarrow/mbsync: %.2f (target at most 1); re-run %.3f s (target under 1 s)\n", bestOurs / bestPeer,
              oursAgain);
  // The server stops before its folder is removed beneath it.
  server.Stop();
  fs::remove_all(dir);
  return 0;
}
