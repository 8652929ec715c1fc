// A full disk for the length of a scope, on any file system and without
// privileges: the process may not write past a given file size
// (RLIMIT_FSIZE), so a write that would go further writes up to the limit and
// the next one fails with EFBIG. SIGXFSZ is ignored meanwhile, so the write
// fails instead of ending the process.
#pragma once

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quarrow::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error(std::string("getrlimit: ") + std::strerror(errno));
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      std::signal(SIGXFSZ, old_signal_);
      throw std::runtime_error(std::string("setrlimit: ") + std::strerror(errno));
    }
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = SIG_DFL;
};

}  // namespace quarrow::test
