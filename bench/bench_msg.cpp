// Outlook message files against RFC 822 text: every message of a PST read
// through libvelka as a message file (the thread turned the RFC format off)
// and as RFC 822 text (the default), the same messages many rounds in one
// process per format (a new handle every round). Each side runs as a process
// of its own (this program with --side), which times its rounds after the
// first open and reports the bytes it got; its peak memory comes from the kernel (wait4). The two sides
// alternate, and the medians are compared.
//
//   bench_msg [rounds] [file.pst ...]   (defaults: 100 rounds; support.pst and the largest test PST)
//   bench_msg --side msg|rfc FILE ROUNDS
#include <unistd.h>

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

// One side: opens the file, reads every message `rounds` times in the chosen
// form, prints "seconds messages bytes".
int Side(bool msg, const char *file, long rounds) {
  if (msg) GetMailInEMLFormat(0);
  MailboxHandle h = OpenMailbox(file);
  if (!IsMailboxHandle(h)) return 1;
  std::vector<std::pair<int32_t, int32_t>> messages;
  for (int32_t f = 0; f < GetFolderCount(h); ++f) {
    FolderInfo fi;
    if (GetFolderProp(h, f, &fi) != OMS_OK) continue;
    for (int32_t m = 0; m < fi.MessageCount; ++m) messages.emplace_back(f, m);
  }
  std::string buf;
  long count = 0;
  unsigned long long bytes = 0;
  const auto start = Clock::now();
  for (long r = 0; r < rounds; ++r) {
    // A new handle a round: a handle keeps the last message it produced, and
    // a file of one message would otherwise be produced once. The file stays
    // open in the library (a closed mailbox is kept), so this costs little.
    if (r > 0) {
      CloseMailbox(h);
      h = OpenMailbox(file);
      if (!IsMailboxHandle(h)) return 1;
    }
    for (auto [f, m] : messages) {
      uint32_t len = 0;
      if (GetMailLength(h, f, m, &len) != OMS_OK) continue;
      buf.resize(len);
      if (GetMail(h, f, m, buf.data()) != OMS_OK) continue;
      ++count;
      bytes += len;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  CloseMailbox(h);
  std::printf("%.6f %ld %llu\n", seconds, count, bytes);
  return 0;
}

struct Result {
  double seconds = 0;
  long messages = 0;
  unsigned long long bytes = 0;
  long peakKb = 0;
  bool ok = false;
};

Result RunSide(const std::string &self, const char *side, const std::string &file, long rounds) {
  Result out;
  char tmpl[] = "/tmp/bench_msg_XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return out;
  close(fd);
  // The child's standard output goes to a file, read back after it ended.
  bench::ProcessRun run = bench::Spawn(
      {"/bin/sh", "-c", "exec \"$0\" --side \"$1\" \"$2\" \"$3\" > \"$4\"", self, side, file, std::to_string(rounds),
       tmpl},
      false);
  if (FILE *f = std::fopen(tmpl, "r")) {
    out.ok = run.ok && std::fscanf(f, "%lf %ld %llu", &out.seconds, &out.messages, &out.bytes) == 3;
    std::fclose(f);
  }
  std::remove(tmpl);
  out.peakKb = run.peakKb;
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::strcmp(argv[1], "--side") == 0)
    return Side(std::strcmp(argv[2], "msg") == 0, argv[3], std::atol(argv[4]));
  long rounds = argc > 1 ? std::atol(argv[1]) : 100;
  if (rounds <= 0) rounds = 100;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) files.push_back(argv[i]);
  if (files.empty()) {
    const std::string support = std::string(QUARROW_TESTDATA) + "/go-pst/support.pst";
    if (fs::exists(support)) files.push_back(support);
    std::string largest = bench::LargestTestPst(QUARROW_TESTDATA);
    if (!largest.empty() && largest != support) files.push_back(largest);
  }
  if (files.empty()) {
    std::fprintf(stderr, "no PST given and none in %s\n", QUARROW_TESTDATA);
    return 2;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  constexpr int kAlternations = 5;
  int worst = 0;
  for (const std::string &file : files) {
    std::vector<double> msgTimes, rfcTimes;
    long msgPeak = 0, rfcPeak = 0;
    Result msg, rfc;
    for (int i = 0; i < kAlternations; ++i) {
      // Alternate which side goes first, so neither always meets a warm cache.
      for (int k = 0; k < 2; ++k) {
        const bool msgSide = (i + k) % 2 == 0;
        Result r = RunSide(self, msgSide ? "msg" : "rfc", file, rounds);
        if (!r.ok) {
          std::fprintf(stderr, "the %s side failed on %s\n", msgSide ? "msg" : "rfc", file.c_str());
          return 1;
        }
        (msgSide ? msgTimes : rfcTimes).push_back(r.seconds);
        long &peak = msgSide ? msgPeak : rfcPeak;
        peak = std::max(peak, r.peakKb);
        (msgSide ? msg : rfc) = r;
      }
    }
    const double m = bench::Median(msgTimes), t = bench::Median(rfcTimes);
    const double ratio = m / t;
    std::printf("%s: %ld rounds of %ld messages, medians of %d runs each\n", fs::path(file).filename().c_str(),
                rounds, msg.messages / rounds, kAlternations);
    std::printf("  message files: %.3f s (%.3f ms a message), %.1f MB written a round, peak %.1f MB\n", m,
                1000 * m / static_cast<double>(msg.messages), msg.bytes / 1e6 / static_cast<double>(rounds),
                msgPeak / 1024.0);
    std::printf("  RFC 822 text:  %.3f s (%.3f ms a message), %.1f MB written a round, peak %.1f MB\n", t,
                1000 * t / static_cast<double>(rfc.messages), rfc.bytes / 1e6 / static_cast<double>(rounds),
                rfcPeak / 1024.0);
    std::printf("  message files cost %.2fx the RFC 822 text (target: at most 1.5x)%s\n", ratio,
                ratio <= 1.5 ? "" : "  ** over the target **");
    if (ratio > 1.5) worst = 3;
  }
  return worst;
}
