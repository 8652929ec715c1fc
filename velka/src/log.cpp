/*
 * Writes the debug log: Log formats the message, prefixes a local timestamp and a short thread
 * tag, then, under one lock, appends the line to a per-user file in the temp folder when debug
 * mode is on and to standard error when console mode is on. The file is opened and closed again
 * for every line. Both modes come from one function-local static.
 */
#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform.h"
#include "store.h"

namespace velka {

Modes &GlobalModes() {
  static Modes modes;
  return modes;
}

bool LogEnabled() {
  const Modes &m = GlobalModes();
  return m.debug.load(std::memory_order_relaxed) || m.console.load(std::memory_order_relaxed);
}

std::string LogFilePath() {
  return platform::TempFolder() + "/velka-debug-" + std::to_string(static_cast<unsigned long>(getuid())) + ".log";
}

namespace {
// The temp folder is shared with other users: never follow a link planted
// under our name and never append to a file someone else owns.
int OpenLogFile() {
  int fd = open(LogFilePath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  // Refuses anything but a regular file owned by the calling uid.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

void Log(const char *fmt, ...) {
  if (!LogEnabled()) return;
  char msg[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);

  char stamp[32];
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
  char line[2200];
  // The thread tag keeps only the low 24 bits of the id's hash: at most six hex digits.
  int n = snprintf(line, sizeof line, "%s [%zx] %s\n", stamp,
                   std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0xFFFFFF, msg);
  if (n < 0) return;
  // snprintf returns the untruncated length, so an overlong line writes only the 2199 stored
  // bytes, without its newline.
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;

  // One lock keeps lines from concurrent threads whole in both outputs.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  if (GlobalModes().debug.load()) {
    int fd = OpenLogFile();
    if (fd >= 0) {
      ssize_t w = write(fd, line, len);
      (void)w;
      close(fd);
    }
  }
  if (GlobalModes().console.load()) fwrite(line, 1, len, stderr);
}

}  // namespace velka
