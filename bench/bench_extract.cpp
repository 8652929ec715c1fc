// Address extraction against grep | sort -u and rg | sort -u, measured in the
// same run.
//
//   bench_extract [--dir D] [--messages N] [--distinct N] [--size BYTES] [--keep] [--generate-only]
//   bench_extract --file MBOX...   (given files only, e.g. bench_mbox's)
//
// Generates (once, under D, default /tmp/quarrow-bench) an mbox of N messages
// and about BYTES bytes holding `distinct` different addresses, and a second
// one of the same size and message count with twice the distinct addresses.
// For each file it times the extraction run (libvelka's mbox store, header
// fields and bodies, the scanner and the lists), the same run with the
// library building every message's whole MIME tree for its body, as it did
// before it read plainly built messages without it (its lists must come out
// the same), and the peers
//   grep -aoE '[[:alnum:]._-]+@[[:alnum:].-]+' FILE | sort -u
//   rg -aoN '[[:alnum:]._-]+@[[:alnum:].-]+' FILE | sort -u
// and prints the ratios: speed (grep's time / ours, above 1 wanted; ours /
// rg's, at most 2 wanted),
// memory (bytes held for the lists and peak anonymous memory growth of the
// process, against the bytes of the distinct addresses, under 3 wanted), and
// the time of the doubled file against the first (at most 2 wanted). Then the
// lists alone: a million and two million addresses straight into
// AddAddrToList, against a std::unordered_set<std::string> holding the same.
// Data files are removed at the end unless --keep is given; --generate-only
// makes them and stops (so the timed part can run while the machine is quiet).
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "addresslists.h"
#include "extractrun.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// ---- the generated mailbox ----

const char *const kFirst[] = {"anna", "boris", "carla", "dmitri", "elena", "felix", "greta", "hugo", "irina", "jonas",
                              "katja", "leon", "maria", "nils", "olga", "pavel", "quinn", "rosa", "sven", "tanja",
                              "ulf", "vera", "walter", "xenia", "yuri", "zora", "adam", "bella", "chris", "dora"};
const char *const kLast[] = {"smith", "novak", "berg", "keller", "lund", "moreau", "petrov", "rossi", "schmidt",
                             "tanaka", "varga", "weber", "young", "zeller", "olsen", "hansen", "dubois", "fischer",
                             "garcia", "ivanov", "jensen", "kowalski", "larsen", "meyer", "nagy", "orlov", "price",
                             "quint", "richter", "stone", "turner", "ulrich", "vogel", "wolf", "xu", "yilmaz",
                             "ziegler", "brandt", "costa", "diaz"};
constexpr size_t kFirstN = std::size(kFirst), kLastN = std::size(kLast);

// Distinct for every i below 30 * 40 * 1,000,000: "anna.smith17@mail42.test".
std::string Address(uint64_t i) {
  const uint64_t f = i % kFirstN, l = (i / kFirstN) % kLastN, n = i / (kFirstN * kLastN);
  const uint64_t d = (i * 2654435761u) % 997;
  return std::string(kFirst[f]) + "." + kLast[l] + std::to_string(n) + "@mail" + std::to_string(d) + ".test";
}

const char *const kWords[] = {"the", "meeting", "report", "quarter", "please", "review", "attached", "budget",
                              "figures", "before", "friday", "thanks", "regards", "project", "update", "team",
                              "schedule", "we", "will", "discuss", "next", "steps", "and", "open", "questions"};

void Generate(const std::string &path, uint64_t messages, uint64_t distinct, uint64_t size) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(2);
  }
  std::mt19937_64 rng(42);
  const uint64_t perMessage = 12;  // address occurrences per message, new ones first
  const uint64_t target = size / messages;
  uint64_t next = 0;
  std::string m;
  for (uint64_t k = 0; k < messages; ++k) {
    // New addresses of this message: an even share of the distinct ones.
    const uint64_t newEnd = (k + 1) * distinct / messages;
    std::vector<std::string> addrs;
    while (next < newEnd && addrs.size() < perMessage) addrs.push_back(Address(next++));
    while (addrs.size() < perMessage) addrs.push_back(Address(next ? rng() % next : 0));
    m.clear();
    m += "From " + addrs[0] + " Mon Jan  5 10:00:00 2026\n";
    m += "From: " + addrs[0] + "\nTo: " + addrs[1] + "\nCc: " + addrs[2] + "\n";
    m += "Subject: project update " + std::to_string(k) + "\nDate: Mon, 5 Jan 2026 10:00:00 +0000\n";
    m += "Message-ID: <" + std::to_string(k) + "@bench.test>\nMIME-Version: 1.0\n";
    m += "Content-Type: text/plain; charset=us-ascii\n\n";
    size_t nextAddr = 3;
    while (m.size() + 80 < target || nextAddr < addrs.size()) {
      std::string line;
      while (line.size() < 64) {
        line += kWords[rng() % std::size(kWords)];
        line += ' ';
      }
      if (nextAddr < addrs.size() && rng() % 3 == 0) {
        line += (rng() % 2) ? "write to " + addrs[nextAddr++] + ", thanks" : "<" + addrs[nextAddr++] + ">";
      }
      m += line + "\n";
    }
    m += "\n";
    std::fwrite(m.data(), 1, m.size(), f);
  }
  std::fclose(f);
}

// ---- measuring ----

long AnonKb() {
  std::ifstream s("/proc/self/status");
  std::string line;
  while (std::getline(s, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return 0;
}

// Peak of the process's anonymous memory while f runs, less where it started.
template <class F>
long PeakAnonGrowthKb(F &&f) {
  std::atomic<bool> done{false};
  const long base = AnonKb();
  std::atomic<long> peak{base};
  std::thread sampler([&] {
    while (!done) {
      const long now = AnonKb();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  f();
  done = true;
  sampler.join();
  const long now = AnonKb();
  return std::max<long>(peak, now) - base;
}

struct NoSwitches : quarrow::ExtractSwitches {
  bool ExtractFromHeader() override { return true; }
  bool ExtractFromBody() override { return true; }
};
struct Quiet : quarrow::ExtractReporter {
  void Progress(const std::string &) override {}
};

struct RunFigures {
  double seconds = 0;
  size_t rows = 0, addrBytes = 0, listBytes = 0;
  long anonKb = 0;
  uint64_t messages = 0;
  uint64_t digest = 0;  // of both lists' rows in order, to check two runs found the same
};

// One extraction in a child process of its own, so its memory figures start
// clean. fullParse: the library builds every message's whole MIME tree for
// its body (VELKA_FULL_PARSE), the way it read bodies before.
RunFigures RunOurs(const std::string &path, bool fullParse) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  const pid_t child = fork();
  if (child == 0) {
    if (fullParse) setenv("VELKA_FULL_PARSE", "1", 1);
    RunFigures c;
    quarrow::AddressLists lists;
    NoSwitches sw;
    Quiet quiet;
    c.anonKb = PeakAnonGrowthKb([&] {
      quarrow::ExtractRun run(lists, sw, quiet);
      const auto t0 = Clock::now();
      run.Run({path});
      c.seconds = Seconds(t0, Clock::now());
      c.messages = run.ProcessedCount();
    });
    c.rows = lists.SourceRowCount();
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const std::string &a) {
      for (unsigned char ch : a) h = (h ^ ch) * 1099511628211ull;
      h = (h ^ 0xff) * 1099511628211ull;
    };
    for (const std::string &a : lists.SourceRows()) {
      c.addrBytes += a.size();
      mix(a);
    }
    for (const std::string &a : lists.ResultCaptions()) mix(a);
    h ^= lists.ExtractedCount() * 0x9e3779b97f4a7c15ull;
    c.digest = h;
    c.listBytes = lists.MemoryBytes();
    if (write(fds[1], &c, sizeof c) != sizeof c) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  RunFigures r;
  if (read(fds[0], &r, sizeof r) != sizeof r) {
    std::fprintf(stderr, "extraction failed\n");
    std::exit(1);
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return r;
}

double TimeShell(const std::string &command) {
  const auto t0 = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return Seconds(t0, Clock::now());
}

struct FileFigures {
  RunFigures ours, today;
  double grep = 0, rg = 0;
};

const char *const kPattern = "'[[:alnum:]._-]+@[[:alnum:].-]+'";

FileFigures Measure(const std::string &path) {
  FileFigures r;
  // Warm the page cache so every contestant reads from memory.
  std::system(("cat '" + path + "' > /dev/null").c_str());
  r.ours = RunOurs(path, false);
  r.today = RunOurs(path, true);
  r.grep = TimeShell(std::string("grep -aoE ") + kPattern + " '" + path + "' | sort -u > /dev/null");
  r.rg = TimeShell(std::string("rg -aoN ") + kPattern + " '" + path + "' | sort -u > /dev/null");
  return r;
}

void Print(const std::string &name, const FileFigures &f) {
  struct stat st {};
  stat(name.c_str(), &st);
  const RunFigures &o = f.ours;
  std::printf("%s: %.0f MB, %llu messages, %zu distinct addresses (%zu bytes)\n", name.c_str(), st.st_size / 1e6,
              (unsigned long long)o.messages, o.rows, o.addrBytes);
  std::printf("  extraction %.2f s (%.0f MB/s); with the full parse of every body %.2f s (%.2f x); results %s\n", o.seconds,
              st.st_size / 1e6 / o.seconds, f.today.seconds, f.today.seconds / o.seconds,
              o.digest == f.today.digest && o.rows == f.today.rows ? "the same" : "DIFFERENT");
  std::printf("  grep | sort -u %.2f s: speed ratio %.2f (want > 1); rg | sort -u %.2f s: our time / rg's %.2f (want <= 2)\n",
              f.grep, f.grep / o.seconds, f.rg, o.seconds / f.rg);
  std::printf("  lists %.1f MB = %.2f x address bytes; peak anonymous growth %.1f MB = %.2f x (want < 3)\n",
              o.listBytes / 1e6, double(o.listBytes) / o.addrBytes, o.anonKb / 1e3, o.anonKb * 1024.0 / o.addrBytes);
}

size_t HeapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

struct ListsFigures {
  double ours = 0, peer = 0;
  size_t ourBytes = 0, peerBytes = 0, addrBytes = 0;
};

// n candidates (scattered, about a third of them repeats) into the lists, and
// into the plain peer: a hash set of strings plus the order of acceptance.
ListsFigures ListsAlone(uint64_t n) {
  ListsFigures r;
  std::vector<std::string> addrs;
  addrs.reserve(n);
  for (uint64_t i = 0; i < n; ++i) addrs.push_back(Address(i * 7919 % (n * 2 / 3 + 1)));
  {
    const size_t heap0 = HeapInUse();
    quarrow::AddressLists lists;
    const auto t0 = Clock::now();
    for (const std::string &a : addrs) lists.AddAddrToList(a);
    r.ours = Seconds(t0, Clock::now());
    r.ourBytes = HeapInUse() - heap0;
    for (const std::string &a : lists.SourceRows()) r.addrBytes += a.size();
  }
  {
    const size_t heap0 = HeapInUse();
    std::unordered_set<std::string> seen;
    std::vector<const std::string *> order;
    const auto t0 = Clock::now();
    for (const std::string &a : addrs) {
      std::string s = a;
      if (!quarrow::CheckAndClearAddr(s)) continue;
      auto [it, fresh] = seen.insert(std::move(s));
      if (fresh) order.push_back(&*it);
    }
    r.peer = Seconds(t0, Clock::now());
    r.peerBytes = HeapInUse() - heap0;
  }
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = "/tmp/quarrow-bench";
  uint64_t messages = 200000, distinct = 1000000, size = 1ull << 30;
  bool keep = false, generateOnly = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--dir") dir = value();
    else if (a == "--messages") messages = std::stoull(value());
    else if (a == "--distinct") distinct = std::stoull(value());
    else if (a == "--size") size = std::stoull(value());
    else if (a == "--keep") keep = true;
    else if (a == "--generate-only") generateOnly = true;
    else if (a == "--file") files.push_back(value());
    else {
      std::fprintf(stderr, "usage: bench_extract [--dir D] [--messages N] [--distinct N] [--size BYTES] [--keep] [--generate-only] [--file MBOX]...\n");
      return 2;
    }
  }
  const char *lang = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : std::getenv("LANG");
  std::printf("peers: grep -aoE %s FILE | sort -u, and rg -aoN with the same pattern   (locale %s)\n\n", kPattern,
              lang ? lang : "C");
  if (!files.empty()) {
    // Given files only: the extraction and its peers, nothing generated.
    for (const std::string &f : files) Print(f, Measure(f));
    return 0;
  }
  mkdir(dir.c_str(), 0755);
  const std::string one = dir + "/extract-" + std::to_string(distinct) + ".mbox";
  const std::string two = dir + "/extract-" + std::to_string(2 * distinct) + ".mbox";
  struct stat st;
  for (const auto &[path, n] : {std::pair{one, distinct}, std::pair{two, 2 * distinct}})
    if (stat(path.c_str(), &st) != 0) {
      std::printf("generating %s ...\n", path.c_str());
      std::fflush(stdout);
      Generate(path, messages, n, size);
    }
  if (generateOnly) return 0;

  FileFigures f1 = Measure(one), f2 = Measure(two);
  Print(one, f1);
  Print(two, f2);
  std::printf("doubled distinct addresses: time ratio %.2f (want <= 2), grep %.2f\n\n",
              f2.ours.seconds / f1.ours.seconds, f2.grep / f1.grep);

  const ListsFigures l1 = ListsAlone(distinct), l2 = ListsAlone(2 * distinct);
  for (const auto &[n, l] : {std::pair{distinct, l1}, std::pair{2 * distinct, l2}})
    std::printf("lists alone, %llu candidates, %zu address bytes: %.2f s vs hash set of strings %.2f s (speed ratio "
                "%.2f); heap %.2f x address bytes vs %.2f x\n",
                (unsigned long long)n, l.addrBytes, l.ours, l.peer, l.peer / l.ours, double(l.ourBytes) / l.addrBytes,
                double(l.peerBytes) / l.addrBytes);
  std::printf("lists alone, doubled: time ratio %.2f (want <= 2), hash set of strings %.2f\n", l2.ours / l1.ours,
              l2.peer / l1.peer);

  if (!keep) {
    std::remove(one.c_str());
    std::remove(two.c_str());
  }
  return 0;
}
