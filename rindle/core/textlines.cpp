/*
 * Splits text into lines and writes lines to disk with CR LF endings. NormalizeLineBreaks reuses
 * SplitLines, so both stop at the first zero byte. WriteLinesCrlf follows a symbolic link, writes
 * to a mkstemp temporary file beside the target, syncs it and renames it over the target, and
 * removes the temporary file on any failure.
 */
#include "textlines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace rindle {

std::vector<std::string> SplitLines(std::string_view text) {
  if (size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // CR LF counts as one break: skipping the LF splits "a\r\nb" into two lines rather than three
    // with an empty middle line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A trailing break leaves start at the end, so "a\n" gives just one line.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string NormalizeLineBreaks(std::string_view text) {
  std::string out;
  bool first = true;
  for (const std::string &line : SplitLines(text)) {
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

namespace {

bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // Writes interrupted by a signal are retried, and short writes move the pointer forward and
      // loop.
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The file a path finally names: a symbolic link is followed to its target.
std::string ResolveTarget(const std::string &path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;  // a dangling link: replaced by the new file
}

}  // namespace

WriteResult WriteLinesCrlf(const std::string &path, const std::vector<std::string> &lines) {
  const std::string target = ResolveTarget(path);
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return {WriteResult::CreateFailed, errno};

  // A new file gets the usual mode; a replaced one keeps its own.
  struct stat st{};
  mode_t mode;
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // The umask can only be read by setting it, so it is set to 0 and restored at once; a mask of
    // 022 gives mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);

  auto fail = [&](WriteResult::Kind kind) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return WriteResult{kind, err};
  };
  std::string chunk;
  for (const std::string &line : lines) {
    chunk += line;
    chunk += "\r\n";
    // Lines are collected and flushed at 64 KiB, which bounds the buffer and keeps write calls
    // few.
    if (chunk.size() >= (1u << 16)) {
      if (!WriteAll(fd, chunk.data(), chunk.size())) return fail(WriteResult::WriteFailed);
      chunk.clear();
    }
  }
  if (!WriteAll(fd, chunk.data(), chunk.size())) return fail(WriteResult::WriteFailed);
  if (::fsync(fd) != 0) return fail(WriteResult::WriteFailed);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return {WriteResult::WriteFailed, err};
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return {WriteResult::CreateFailed, err};
  }
  return {};
}

std::string SaveAbortedText(int error) { return "Save aborted with error: " + std::to_string(error); }

}  // namespace rindle
