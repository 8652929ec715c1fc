// Helpers shared by the benchmarks that time peer programs: a child process
// with its wall time, CPU time and peak memory, tool lookup, the median of
// repeated rounds, and the largest PST of the test data.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct ProcessRun {
  double seconds = 0;  // wall clock
  double cpu = 0;      // user + system
  long peakKb = 0;
  bool ok = false;
};

// Runs args as a child process; with quiet its output is thrown away.
inline ProcessRun Spawn(const std::vector<std::string> &args, bool quiet) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  ProcessRun r;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (quiet) {
      if (FILE *null = std::fopen("/dev/null", "w")) {
        dup2(fileno(null), 1);
        dup2(fileno(null), 2);
      }
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.peakKb = ru.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

inline bool HaveTool(const char *name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The largest .pst below the test data folder, or "" when there is none.
inline std::string LargestTestPst(const std::string &testdata) {
  namespace fs = std::filesystem;
  std::string best;
  uintmax_t size = 0;
  std::error_code ec;
  if (!fs::is_directory(testdata, ec)) return best;
  for (const auto &e : fs::recursive_directory_iterator(testdata, ec)) {
    if (e.path().extension() != ".pst" || !e.is_regular_file()) continue;
    if (e.file_size() > size) size = e.file_size(), best = e.path().string();
  }
  return best;
}

}  // namespace bench
