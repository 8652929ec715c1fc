// Exports every message of the largest PST of the test data as .eml files:
// through libvelka (open, GetMail for each message, write the file), with
// `readpst -e` (one job) and with `pffexport`, in the same run. Each export
// runs as a process of its own, timed from start to exit, its peak memory
// taken from the kernel (wait4). Then the same with the file opened and
// exported 50 times in a row.
//
//   bench_pst [file.pst] [rounds]          (defaults: the largest test PST, 5)
//   bench_pst --export FILE DIR [TIMES]    (the libvelka side, run by the above)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"
#include "velka.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using Run = bench::ProcessRun;

// Opens the file and writes every message as DIR/<folder>_<message>.eml.
// Answers the number of messages written, -1 when the open fails.
long Export(const char *file, const fs::path &dir) {
  MailboxHandle h = OpenMailbox(file);
  if (!IsMailboxHandle(h)) return -1;
  long count = 0;
  std::string buf;
  const int32_t folders = GetFolderCount(h);
  for (int32_t f = 0; f < folders; ++f) {
    FolderInfo fi;
    if (GetFolderProp(h, f, &fi) != OMS_OK) continue;
    for (int32_t m = 0; m < fi.MessageCount; ++m) {
      uint32_t len = 0;
      if (GetMailLength(h, f, m, &len) != OMS_OK) continue;
      buf.resize(len);
      if (GetMail(h, f, m, buf.data()) != OMS_OK) continue;
      std::string name = (dir / (std::to_string(f) + "_" + std::to_string(m) + ".eml")).string();
      FILE *out = std::fopen(name.c_str(), "wb");
      if (!out) continue;
      std::fwrite(buf.data(), 1, buf.size(), out);
      std::fclose(out);
      ++count;
    }
  }
  CloseMailbox(h);
  return count;
}

struct Contestant {
  const char *name;
  bool loopsItself;  // does `times` exports in one process
  // The command for one export of `times` runs into dir (velka does them in one process).
  std::vector<std::string> (*command)(const std::string &self, const std::string &pst, const fs::path &dir, int times);
};

std::vector<std::string> VelkaCommand(const std::string &self, const std::string &pst, const fs::path &dir,
                                      int times) {
  return {self, "--export", pst, dir.string(), std::to_string(times)};
}
std::vector<std::string> ReadpstCommand(const std::string &, const std::string &pst, const fs::path &dir, int) {
  return {"readpst", "-e", "-q", "-j", "1", "-o", dir.string(), pst};
}
std::vector<std::string> PffexportCommand(const std::string &, const std::string &pst, const fs::path &dir, int) {
  return {"pffexport", "-q", "-t", (dir / "x").string(), pst};
}

// One round of `times` exports (velka in one process, the peers one
// process per export): summed wall and CPU time, highest peak memory.
Run Round(const Contestant &c, const std::string &self, const std::string &pst, const fs::path &base, int times) {
  Run total;
  total.ok = true;
  int processes = c.loopsItself ? 1 : times;
  for (int p = 0; p < processes; ++p) {
    fs::path dir = base / c.name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    Run r = bench::Spawn(c.command(self, pst, dir, times), true);
    total.ok &= r.ok;
    total.peakKb = std::max(total.peakKb, r.peakKb);
    total.seconds += r.seconds;
    total.cpu += r.cpu;
  }
  return total;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--export") == 0) {
    int times = argc > 4 ? std::atoi(argv[4]) : 1;
    for (int i = 0; i < times; ++i) {
      fs::remove_all(argv[3]);
      fs::create_directories(argv[3]);
      if (Export(argv[2], argv[3]) < 0) return 1;
    }
    return 0;
  }
  std::string pst = argc > 1 ? argv[1] : bench::LargestTestPst(QUARROW_TESTDATA);
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (pst.empty()) {
    std::fprintf(stderr, "no PST file (pass one, or put the test data beside the project)\n");
    return 1;
  }
  std::string self = fs::canonical("/proc/self/exe").string();
  fs::path base = fs::temp_directory_path() / ("bench_pst_" + std::to_string(getpid()));
  fs::create_directories(base);

  {  // What one export holds.
    fs::path dir = base / "count";
    fs::create_directories(dir);
    long n = Export(pst.c_str(), dir);
    std::printf("%s: %ju bytes, %ld messages exported by libvelka\n", pst.c_str(), fs::file_size(pst), n);
    if (n < 0) return 1;
  }

  std::vector<Contestant> all = {{"libvelka", true, VelkaCommand}};
  if (bench::HaveTool("readpst")) all.push_back({"readpst -e -j 1", false, ReadpstCommand});
  else std::printf("readpst (pst-utils) is not installed: left out\n");
  if (bench::HaveTool("pffexport")) all.push_back({"pffexport", false, PffexportCommand});
  else std::printf("pffexport (pff-tools) is not installed: left out\n");

  for (int times : {1, 50}) {
    std::printf("\n%s, median of %d rounds (the contestants take turns):\n",
                times == 1 ? "one export" : "50 exports in a row", rounds);
    std::vector<std::vector<double>> wall(all.size()), cpu(all.size());
    std::vector<Run> worst(all.size());
    for (int round = 0; round < rounds; ++round) {
      for (size_t i = 0; i < all.size(); ++i) {
        Run r = Round(all[i], self, pst, base, times);
        wall[i].push_back(r.seconds);
        cpu[i].push_back(r.cpu);
        worst[i].peakKb = std::max(worst[i].peakKb, r.peakKb);
        worst[i].ok = round == 0 ? r.ok : worst[i].ok && r.ok;
      }
    }
    double w0 = bench::Median(wall[0]), c0 = bench::Median(cpu[0]);
    for (size_t i = 0; i < all.size(); ++i) {
      double w = bench::Median(wall[i]), c = bench::Median(cpu[i]);
      std::printf("  %-16s wall %8.1f ms  cpu %8.1f ms  peak %7ld KB%s", all[i].name, w * 1000, c * 1000,
                  worst[i].peakKb, worst[i].ok ? "" : "  (failed)");
      if (i > 0 && w0 > 0 && c0 > 0)
        std::printf("   = %.2fx libvelka's wall time, %.2fx its cpu time, %.2fx its memory", w / w0, c / c0,
                    static_cast<double>(worst[i].peakKb) / std::max(1L, worst[0].peakKb));
      std::printf("\n");
    }
  }
  fs::remove_all(base);
  return 0;
}
