// An advisory lock between processes that read a shared file, change it and
// write it back (the mailbox catalog, boxseek's list): whoever holds the lock
// of a file reads it and replaces it before anyone else may read it. The
// lock is an flock on "<file>.lock" beside the file, a file of its own that
// stays (the file itself is replaced by a rename on every write, so a lock on
// it would lock a file that is gone).
#pragma once

#include <string>

namespace quarrow {

class FileLock {
 public:
  // Waits for the lock of file, at most wait milliseconds. When the lock file
  // cannot be created (a folder that cannot be written) or another process
  // holds the lock longer, it goes on without it: Held() tells which.
  explicit FileLock(const std::string &file, int waitMs = 10000);
  ~FileLock();
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;

  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// The lock file of a file: file + ".lock".
std::string LockFileOf(const std::string &file);

}  // namespace quarrow
