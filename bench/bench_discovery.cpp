// The disk-search walk over a generated tree of 300,000 entries holding 1,000
// mailbox candidates (".pst", ".mbx", "Folders.dbx", Thunderbird folders
// beside their ".msf" index and Maildirs), against
//   find TREE \( \( -name '*.pst' -o -name '*.mbx' -o -iname folders.dbx \) -size +0 \)
//        -o -name '*.msf' -o \( -type d -name tmp \)
// measured in the same run on the same (warm) tree: find prints one line per
// candidate (the index of a Thunderbird folder, the "tmp" of a Maildir). The
// confirmation opens are left out of both: the walk's probe takes every
// candidate without opening it.
// Target: the walk takes at most 1.5 times as long as find.
//
// The tree is generated once under the temp folder and kept for later runs
// (delete it or pass --regenerate to build it anew).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "discovery.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEntries = 300000;
constexpr int kCandidates = 1000;

// 300,000 entries: folders of 15 files each, three levels deep; every 275th
// file a candidate (".pst", ".mbx" or "Folders.dbx", one byte long, a
// Thunderbird folder with its ".msf", or a Maildir with one message); some
// empty candidates and look-alikes ("Inbox.dbx", an ".msf" of an empty
// folder, a folder with "cur" and "new" only) that are not.
void Generate(const fs::path &root) {
  fs::remove_all(root);
  fs::create_directories(root);
  int entries = 0, candidates = 0, file = 0;
  for (int a = 0; entries < kEntries; ++a) {
    fs::path da = root / ("a" + std::to_string(a));
    fs::create_directory(da);
    ++entries;
    for (int b = 0; b < 20 && entries < kEntries; ++b) {
      fs::path db = da / ("Mail Folder " + std::to_string(b));
      fs::create_directory(db);
      ++entries;
      for (int f = 0; f < 15 && entries < kEntries; ++f, ++file) {
        std::string name;
        bool content = false;
        if (file % 275 == 7 && candidates < kCandidates) {
          static const char *kinds[] = {".pst", ".mbx", "Folders.dbx"};
          int k = candidates % 5;
          if (k == 3) {  // a Thunderbird folder: "Inbox" and "Inbox.msf"
            name = "Inbox" + std::to_string(file);
            std::ofstream(db / (name + ".msf")) << "//";
            ++entries;
          } else if (k == 4) {  // a Maildir holding one message
            name = "Maildir" + std::to_string(file);
            for (const char *sub : {"cur", "new", "tmp"}) fs::create_directories(db / name / sub);
            std::ofstream(db / name / "cur" / "1.host:2,S") << 'x';
            entries += 5;
            ++candidates;
            continue;
          } else {
            name = k == 2 ? std::string(kinds[2]) : "box" + std::to_string(file) + kinds[k];
          }
          content = true;
          ++candidates;
        } else if (file % 275 == 149) {
          fs::create_directories(db / ("half" + std::to_string(file)) / "cur");  // no "new", no "tmp"
          fs::create_directories(db / ("half" + std::to_string(file)) / "new");
          entries += 3;
          continue;
        } else if (file % 275 == 152) {
          name = "Trash" + std::to_string(file);  // empty, with an (empty) index: not a candidate
          std::ofstream(db / (name + ".msf"));
          ++entries;
        } else if (file % 275 == 150) {
          name = "empty" + std::to_string(file) + ".pst";  // size 0: not a candidate
        } else if (file % 275 == 151) {
          name = "Inbox.dbx";
          content = true;
        } else {
          name = "message" + std::to_string(file) + ".eml";
        }
        std::ofstream out(db / name, std::ios::binary);
        if (content) out << 'x';
        ++entries;
      }
    }
  }
  std::ofstream(root / ".complete") << entries << " " << candidates << "\n";
}

class CountingProbe : public quarrow::MailboxProbe {
 public:
  uint32_t Open(const std::string &) override { return 0xF01; }
  void Close(uint32_t) override {}
};
class CountingReport : public quarrow::ScanReport {
 public:
  void FolderShown(const std::string &) override { ++shown; }
  void MailboxConfirmed(const quarrow::FoundMailbox &) override { ++found; }
  long shown = 0, found = 0;
};

double WalkMs(const fs::path &root, long &found) {
  CountingProbe probe;
  CountingReport report;
  std::atomic<bool> stopped{false};
  auto t0 = Clock::now();
  quarrow::MailboxWalker walker(probe, report, stopped);
  walker.WalkRoots({root.string()});
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  found = report.found;
  return ms;
}

double FindMs(const fs::path &root, long &found) {
  std::string cmd = "find '" + root.string() +
                    "' \\( \\( -name '*.pst' -o -name '*.mbx' -o -iname folders.dbx \\) -size +0 \\)"
                    " -o \\( -name '*.msf' -size +0 \\) -o \\( -type d -name tmp \\)";
  auto t0 = Clock::now();
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char line[4096];
  long n = 0;
  while (std::fgets(line, sizeof line, p)) ++n;
  pclose(p);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  found = n;
  return ms;
}

}  // namespace

int main(int argc, char **argv) {
  fs::path root = fs::temp_directory_path() / "quarrow_bench_discovery_tree_v2";
  bool regenerate = argc > 1 && std::strcmp(argv[1], "--regenerate") == 0;
  if (regenerate || !fs::exists(root / ".complete")) {
    std::printf("generating %d entries under %s ...\n", kEntries, root.c_str());
    Generate(root);
  }
  long walkFound = 0, findFound = 0;
  WalkMs(root, walkFound);  // warm the caches for both
  FindMs(root, findFound);
  std::vector<double> walk, find;
  for (int i = 0; i < 7; ++i) {
    walk.push_back(WalkMs(root, walkFound));
    find.push_back(FindMs(root, findFound));
  }
  double w = bench::Median(walk), f = bench::Median(find);
  std::printf("walk: %.1f ms, %ld candidates; find: %.1f ms, %ld candidates (median of 7)\n", w, walkFound, f,
              findFound);
  std::printf("ratio walk/find: %.2f (target <= 1.50)\n", w / f);
  long entries = 0, generated = 0;
  std::ifstream(root / ".complete") >> entries >> generated;
  if (walkFound != findFound || walkFound != generated) {
    std::printf("candidate counts differ\n");
    return 2;
  }
  return w / f <= 1.5 ? 0 : 1;
}
