// The backup run (message sources, one file per message) against plain
// splitters doing the same work, measured in the same run:
//   - a generated mbox of about 1 GB and 200,000 messages, against awk writing
//     one file per message;
//   - its first 2,000 messages, against `formail -s` (procmail) starting one
//     writer per message;
//   - the largest PST of the test data, against `readpst -e`.
// Every contestant runs as a process of its own, timed from start to exit,
// its peak memory taken from the kernel (wait4); the contestants take turns
// and the median of the rounds counts.
//
//   bench_backup [--dir D] [--messages N] [--size BYTES] [--rounds R] [--keep]
//   bench_backup --bodies MBOX [--rounds R]
//   bench_backup --run TYPE MAILBOX OUTDIR     (the backup side, run by the above)
//
// --bodies: the backup of message texts (as text files, then as HTML files)
// of the given mailbox (e.g. bench_mbox's), against the same run with
// libvelka building every message's whole MIME tree for its body
// (VELKA_FULL_PARSE, the way it read bodies before).
//
// The mbox is generated once under D (default /tmp/quarrow-bench-backup) and
// removed at the end unless --keep is given.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "backup_run.h"
#include "bench_common.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class SilentReport final : public quarrow::BackupReport {
 public:
  int exceptions = 0;
  void AddMailboxRow(const std::string &, const std::string &, const std::string &, int) override {}
  void SetRowStatus(int, const std::string &) override {}
  void SetRowImage(int, int) override {}
  void SelectRow(int) override {}
  void SetStatus(const std::string &) override {}
  void ShowCheckTotals(int64_t, int32_t, int64_t) override {}
  void SetMailboxFileField(const std::string &) override {}
  void SetBackupFolderField(const std::string &) override {}
  void ShowProgress(const quarrow::BackupProgress &) override {}
  void LogMessage(const std::string &, const std::string &, const std::string &, const MessageInfo &,
                  int64_t) override {}
  void ReportException(const std::string &, const std::string &path, const std::string &error,
                       const std::string &) override {
    if (++exceptions <= 5) std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
  }
  void RunEnded() override {}
};

// The child side: one backup run of the mailbox into outDir.
int RunBackup(int type, const std::string &mailbox, const std::string &outDir) {
  quarrow::BackupOptions options;
  options.BackupFolder = outDir;
  options.BackupEmailType = type;
  options.AddDateTimeToFolderName = false;
  SilentReport report;
  quarrow::MailLibrary library;
  std::atomic<bool> stop{false};
  quarrow::BackupRun run({{fs::path(mailbox).filename().string(), mailbox, -1}}, options, report, library, stop);
  run.Execute();
  return report.exceptions == 0 && run.FailedMailboxes() == 0 ? 0 : 1;
}

const char *const kNames[] = {"Anna Smith", "Boris Novak", "Carla Berg", "Dmitri Keller", "Elena Lund",
                              "Felix Moreau", "Greta Petrov", "Hugo Rossi", "Irina Schmidt", "Jonas Tanaka"};
const char *const kWords[] = {"the", "meeting", "report", "quarter", "please", "review", "attached", "budget",
                              "figures", "before", "friday", "thanks", "regards", "project", "update", "team"};

// An mbox of `messages` messages and about `size` bytes; some body lines
// begin with "From " (quoted as ">From ").
void Generate(const std::string &path, uint64_t messages, uint64_t size, uint64_t sliceMessages,
              const std::string &slicePath) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  std::FILE *slice = std::fopen(slicePath.c_str(), "wb");
  if (!f || !slice) {
    std::perror(path.c_str());
    std::exit(2);
  }
  std::mt19937_64 rng(7);
  const uint64_t target = size / messages;
  std::string m;
  for (uint64_t k = 0; k < messages; ++k) {
    const char *name = kNames[k % std::size(kNames)];
    m = "From sender" + std::to_string(k % 977) + "@example.com Mon Jan  1 10:00:00 2007\n";
    m += "From: \"" + std::string(name) + "\" <sender" + std::to_string(k % 977) + "@example.com>\n";
    m += "To: \"Team\" <team@example.com>\nSubject: report " + std::to_string(k) + "\n";
    m += "Date: Mon, 01 Jan 2007 10:" + std::to_string(10 + k % 50) + ":00 +0000\n";
    m += "Message-ID: <" + std::to_string(k) + "@example.com>\n\n";
    while (m.size() + 80 < target) {
      if (rng() % 40 == 0) m += ">From the desk of the team\n";
      std::string line;
      while (line.size() < 70) line += std::string(kWords[rng() % std::size(kWords)]) + " ";
      m += line + "\n";
    }
    m += "\n";
    std::fwrite(m.data(), 1, m.size(), f);
    if (k < sliceMessages) std::fwrite(m.data(), 1, m.size(), slice);
  }
  std::fclose(f);
  std::fclose(slice);
}

size_t CountFiles(const fs::path &dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) ++n;
  return n;
}

struct Contestant {
  std::string name;
  std::vector<std::string> (*command)(const std::string &self, const std::string &input, const fs::path &out);
};

std::vector<std::string> OurBackup(const std::string &self, const std::string &in, const fs::path &out) {
  return {self, "--run", "0", in, out.string()};
}
std::vector<std::string> TextBackup(const std::string &self, const std::string &in, const fs::path &out) {
  return {self, "--run", std::to_string(quarrow::kBackupText), in, out.string()};
}
std::vector<std::string> TextBackupFullParse(const std::string &self, const std::string &in, const fs::path &out) {
  return {"env", "VELKA_FULL_PARSE=1", self, "--run", std::to_string(quarrow::kBackupText), in, out.string()};
}
std::vector<std::string> HtmlBackup(const std::string &self, const std::string &in, const fs::path &out) {
  return {self, "--run", std::to_string(quarrow::kBackupHtml), in, out.string()};
}
std::vector<std::string> HtmlBackupFullParse(const std::string &self, const std::string &in, const fs::path &out) {
  return {"env", "VELKA_FULL_PARSE=1", self, "--run", std::to_string(quarrow::kBackupHtml), in, out.string()};
}
std::vector<std::string> AwkSplit(const std::string &, const std::string &in, const fs::path &out) {
  return {"awk", "-v", "dir=" + out.string(),
          "/^From /{ if (f) close(f); f = sprintf(\"%s/%d.eml\", dir, ++n); next } { print > f }", in};
}
std::vector<std::string> FormailSplit(const std::string &, const std::string &in, const fs::path &out) {
  return {"sh", "-c", "cd '" + out.string() + "' && formail -ds sh -c 'cat > \"$FILENO.eml\"' < '" + in + "'"};
}
std::vector<std::string> Readpst(const std::string &, const std::string &in, const fs::path &out) {
  return {"sh", "-c", "readpst -e -q -j 1 -o '" + out.string() + "' '" + in + "' >/dev/null 2>&1"};
}

// Runs the pair in turns; prints times, peak memory, files written and the ratio.
void Pair(const char *title, const std::string &input, const Contestant &ours, const Contestant &peer,
          const std::string &self, const fs::path &base, int rounds) {
  std::printf("\n%s (%s, %ju bytes), median of %d rounds:\n", title, input.c_str(), fs::file_size(input), rounds);
  std::system(("cat '" + input + "' > /dev/null").c_str());  // both start with the file in the page cache
  const Contestant *both[] = {&ours, &peer};
  std::vector<double> wall[2];
  long peak[2] = {0, 0};
  size_t files[2] = {0, 0};
  bool ok[2] = {true, true};
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < 2; ++i) {
      fs::path out = base / ("out" + std::to_string(i));
      fs::remove_all(out);
      fs::create_directories(out);
      ::sync();
      bench::ProcessRun r = bench::Spawn(both[i]->command(self, input, out), false);
      wall[i].push_back(r.seconds);
      peak[i] = std::max(peak[i], r.peakKb);
      ok[i] = ok[i] && r.ok;
      if (round == 0) files[i] = CountFiles(out);
      fs::remove_all(out);
    }
  }
  for (int i = 0; i < 2; ++i)
    std::printf("  %-28s %8.2f s  peak %7ld KB  %8zu files%s\n", both[i]->name.c_str(), bench::Median(wall[i]), peak[i],
                files[i], ok[i] ? "" : "  (FAILED)");
  std::printf("  speed ratio (peer time / backup time): %.2f   memory ratio (backup / peer): %.2f\n",
              bench::Median(wall[1]) / bench::Median(wall[0]), static_cast<double>(peak[0]) / std::max(1L, peak[1]));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::strcmp(argv[1], "--run") == 0) return RunBackup(std::atoi(argv[2]), argv[3], argv[4]);

  fs::path dir = "/tmp/quarrow-bench-backup";
  uint64_t messages = 200000, size = 1000ull * 1000 * 1000;
  int rounds = 3;
  bool keep = false;
  std::string bodies;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--dir") dir = next();
    else if (a == "--messages") messages = std::stoull(next());
    else if (a == "--size") size = std::stoull(next());
    else if (a == "--rounds") rounds = std::max(1, std::stoi(next()));
    else if (a == "--keep") keep = true;
    else if (a == "--bodies") bodies = next();
    else {
      std::fprintf(stderr, "usage: bench_backup [--dir D] [--messages N] [--size BYTES] [--rounds R] [--keep]\n"
                           "       bench_backup --bodies MBOX [--rounds R]\n");
      return 2;
    }
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  fs::create_directories(dir);
  if (!bodies.empty()) {
    const fs::path work = dir / "work";
    Pair("message texts as text files, vs the full parse of every body", bodies, {"text backup", TextBackup},
         {"text backup, full parse", TextBackupFullParse}, self, work, rounds);
    Pair("message texts as HTML files, vs the full parse of every body", bodies, {"HTML backup", HtmlBackup},
         {"HTML backup, full parse", HtmlBackupFullParse}, self, work, rounds);
    fs::remove_all(work);
    std::error_code ec;
    fs::remove(dir, ec);
    return 0;
  }
  const uint64_t sliceMessages = std::min<uint64_t>(2000, messages);
  const std::string big = (dir / "big.mbox").string(), slice = (dir / "slice.mbox").string();
  if (!fs::exists(big) || !fs::exists(slice) || fs::file_size(big) < size * 9 / 10) {
    std::printf("generating %ju messages, about %ju bytes, in %s ...\n", static_cast<uintmax_t>(messages),
                static_cast<uintmax_t>(size), big.c_str());
    Generate(big, messages, size, sliceMessages, slice);
  }
  const fs::path work = dir / "work";

  Pair("mbox as message sources vs awk", big, {"backup run (libvelka)", OurBackup},
       {"awk, one file per message", AwkSplit}, self, work, rounds);
  if (bench::HaveTool("formail"))
    Pair("first messages vs formail -s", slice, {"backup run (libvelka)", OurBackup},
         {"formail -s, one writer each", FormailSplit}, self, work, rounds);
  else
    std::printf("formail (procmail) is not installed: left out\n");
  std::string pst = bench::LargestTestPst(QUARROW_TESTDATA);
  if (pst.empty())
    std::printf("no PST in the test data: left out\n");
  else if (!bench::HaveTool("readpst"))
    std::printf("readpst (pst-utils) is not installed: left out\n");
  else
    Pair("largest test PST vs readpst -e", pst, {"backup run (libvelka)", OurBackup}, {"readpst -e -j 1", Readpst},
         self, work, std::max(rounds, 5));

  fs::remove_all(work);
  if (!keep) {
    fs::remove(big);
    fs::remove(slice);
    std::error_code ec;
    fs::remove(dir, ec);  // only when nothing else is in it
  }
  return 0;
}
