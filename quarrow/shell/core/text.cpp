/*
 * Reads files whole and writes them through a temporary file that gets the target's name only once
 * fully written, plus line splitting and UTF-8 helpers. WriteFileAtomic resolves links with
 * LinkTarget, then WriteFileVia tries an unnamed O_TMPFILE file linked into place through
 * /proc/self/fd, falling back to WriteViaNamedTemp, a hidden named file renamed into place; both
 * fill the file with FillFile and report errors as FileError through Fail. The UTF-8 functions
 * share SeqLen's test of one well-formed sequence, and an invalid byte counts as one character.
 */
#include "text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <random>

namespace quarrow {

std::vector<std::string> SplitLines(std::string_view text) {
  // Bytes after a zero byte are dropped, so "a\0b" gives the one line "a".
  if (auto z = text.find('\0'); z != std::string_view::npos) text = text.substr(0, z);
  std::vector<std::string> lines;
  size_t start = 0;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // Example: "a\r\nb\n\nc" gives "a", "b", "", "c"; a CR LF pair is one break, a lone CR or LF
      // each one.
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      start = ++i;
      continue;
    }
    ++i;
  }
  // Text without a final break keeps its last line; empty text gives no lines.
  if (start < n) lines.emplace_back(text.substr(start));
  return lines;
}

std::string JoinLinesCrlf(const std::vector<std::string> &lines) {
  size_t total = 0;
  for (const auto &l : lines) total += l.size() + 2;
  std::string out;
  out.reserve(total);
  for (const auto &l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

std::string ReadFileBytes(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  std::string out;
  struct stat st {};
  // The size is only a reservation hint; the loop reads to end of file, so a file reporting size 0
  // is still read whole.
  if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int e = errno;
      ::close(fd);
      throw FileError("Cannot read file \"" + path + "\". " + std::strerror(e));
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return out;
}

std::vector<std::string> ReadLinesFile(const std::string &path) { return SplitLines(ReadFileBytes(path)); }

namespace {

std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void Fail(const char *what, const std::string &path, int error) {
  throw FileError(std::string(what) + " \"" + path + "\". " + std::strerror(error));
}

// Moves the written temporary file to path without replacing anything
// there: EEXIST when the name is taken.
int RenameNoReplace(const std::string &tmp, const std::string &path) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only errors meaning the flag or call is unsupported fall through; EEXIST and any other failure
  // are returned as they are.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system that cannot rename that way: a hard link fails on a taken
  // name just as well.
  if (::link(tmp.c_str(), path.c_str()) == 0) {
    ::unlink(tmp.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // No hard links either (FAT): test, then rename.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return EEXIST;
  return ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string LinkTarget(const std::string &path) {
  std::string p = path;
  // At most 40 links are followed; a longer chain fails with ELOOP just as a loop does.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A path that cannot be stat'ed is returned as is, which is how a link to nowhere yields its
    // target's path.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    // One byte beyond the link's stated length lets a truncated readlink show as n equal to the
    // buffer size; a stated size of 0 gets 4096 bytes.
    std::string target(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096, '\0');
    const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    if (n < 0) Fail("Cannot read the link", p, errno);
    if (static_cast<size_t>(n) >= target.size()) Fail("Cannot read the link", p, ENAMETOOLONG);
    target.resize(static_cast<size_t>(n));
    if (target.empty()) Fail("Cannot read the link", p, ENOENT);
    // A relative target is resolved against the link's own folder: link "/a/b" to "c/d" gives
    // "/a/c/d".
    p = target.front() == '/' ? target : FolderOf(p) + "/" + target;
  }
  Fail("Cannot follow the link", path, ELOOP);
}

namespace {

// A hidden name beside path that nothing has yet, short enough for any name
// path may have.
std::string TempNameBeside(const std::string &path) {
  // One generator per thread, seeded once, so threads share no state and need no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // The base is cut to 200 bytes without splitting a character: 1 + 200 + 4 + at most 9 digits
  // makes 214 bytes at most.
  return folder + "." + std::string(Utf8Prefix(base, 200)) + ".tmp" + std::to_string(rng() % 1000000000ULL);
}

// Writes the bytes into the open file, then its date and its permissions,
// and flushes it when asked. 0, or the errno of the call that failed.
int FillFile(int fd, const std::string &path, const char *data, size_t size, const WriteOptions &options) {
  if (options.keepMode) {
    struct stat st {};
    // The mode comes from whatever is at path before it is replaced; with nothing there the file
    // keeps its creation mode 0644 less the umask.
    if (::stat(path.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes would loop forever, so it is reported as EIO.
    if (w <= 0) return w < 0 ? errno : EIO;
    done += static_cast<size_t>(w);
  }
  if (options.modTime) {
    timespec ts[2];
    // Access and modification time both get modTime, with no fraction of a second.
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(*options.modTime);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    (void)::futimens(fd, ts);
  }
  // EINVAL means the file type cannot be synced, so it does not count as a failure.
  if (options.sync && ::fsync(fd) != 0 && errno != EINVAL) return errno;
  return 0;
}

// Through a hidden temporary file beside path, renamed to it once written.
void WriteViaNamedTemp(const std::string &path, const char *data, size_t size, const WriteOptions &options) {
  std::string tmp;
  int fd = -1;
  // Up to 16 names are tried; only a name clash (EEXIST) tries another, any other error stops at
  // once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = TempNameBeside(path);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) Fail("Cannot create file", path, errno);
  // From here on a failure removes the temporary file; the target is untouched.
  int e = FillFile(fd, path, data, size, options);
  // close can report a delayed write error, so its errno counts when nothing failed before.
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) {
    ::unlink(tmp.c_str());
    Fail("Cannot write file", path, e);
  }
  // With replace a plain rename puts the new file over any old one in one step; without it
  // RenameNoReplace requires the name to be free.
  const int moved = options.replace ? (::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno) : RenameNoReplace(tmp, path);
  if (moved != 0) {
    ::unlink(tmp.c_str());
    Fail("Cannot create file", path, moved);
  }
}

}  // namespace

void WriteFileVia(const std::string &path, const char *data, size_t size, const WriteOptions &options) {
  // A file without a name in the target's folder (O_TMPFILE), given its name
  // once written: a failed write, or a crash, leaves nothing behind, and a new
  // name costs no rename. File systems without such files take a named one.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // O_TMPFILE opens the folder itself, which places the file on the target's file system so linkat
  // can name it there.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    // EOPNOTSUPP means the file system has no unnamed files, EISDIR a kernel without O_TMPFILE;
    // both take the named way.
    if (errno == EOPNOTSUPP || errno == EISDIR) return WriteViaNamedTemp(path, data, size, options);
    Fail("Cannot create file", path, errno);
  }
  const int filled = FillFile(fd, path, data, size, options);
  if (filled != 0) {
    ::close(fd);
    Fail("Cannot write file", path, filled);
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  auto linkTo = [&self](const std::string &name) {
    // AT_SYMLINK_FOLLOW makes linkat name the file the /proc entry refers to rather than the /proc
    // link itself.
    return ::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  };
  int e = linkTo(path);
  // linkat never overwrites, so an existing target gives EEXIST; without replace that EEXIST ends
  // the call as a failure.
  if (e == EEXIST && options.replace) {
    // Named beside the old file first, then renamed over it.
    std::string tmp;
    for (int attempt = 0; attempt < 16 && e == EEXIST; ++attempt) e = linkTo(tmp = TempNameBeside(path));
    // rename replaces the old name in one step; if it fails, the extra name is removed and close
    // drops the unnamed file.
    if (e == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) {
      e = errno;
      ::unlink(tmp.c_str());
    }
  }
  // With no /proc the file could not be named at all; close discards it and nothing was written at
  // path.
  if (e == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    // No /proc to name the file through: the named way, from the start.
    ::close(fd);
    return WriteViaNamedTemp(path, data, size, options);
  }
  if (e != 0) {
    ::close(fd);
    Fail("Cannot create file", path, e);
  }
  if (::close(fd) != 0) Fail("Cannot write file", path, errno);
}

void WriteFileAtomic(const std::string &path, std::string_view bytes) {
  WriteOptions options;
  options.sync = true;
  options.keepMode = true;
  // LinkTarget runs first because WriteFileVia itself would replace a link at path with a plain
  // file.
  WriteFileVia(LinkTarget(path), bytes.data(), bytes.size(), options);
}

void WriteLinesFile(const std::string &path, const std::vector<std::string> &lines) {
  WriteFileAtomic(path, JoinLinesCrlf(lines));
}

bool FileExists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string &path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  // slash > 0 stops at the root: for "/x" the parent "/" is not recursed into.
  if (slash != std::string::npos && slash > 0) {
    if (!ForceDirectories(p.substr(0, slash))) return false;
  }
  if (::mkdir(p.c_str(), 0755) == 0) return true;
  // Another process may create the folder between the test and mkdir; EEXIST still counts when a
  // directory stands there.
  return errno == EEXIST && DirectoryExists(p);
}

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one.
size_t SeqLen(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len;
  uint32_t cp;
  if (c < 0x80) return 1;
  // C0, C1 and F5-FF never start a sequence, since they could only give overlong forms or code
  // points beyond U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, UTF-16 surrogates and code points above U+10FFFF:
  // "\xE0\x80\x80" gives 0.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}
}  // namespace

std::string_view Utf8Prefix(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t end = maxBytes;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string_view Utf8FirstChars(std::string_view s, size_t maxChars) {
  size_t i = 0, n = 0;
  while (i < s.size() && n < maxChars) {
    size_t l = SeqLen(s, i);
    // An invalid byte counts as one character and moves on by one byte, so the loop always
    // advances.
    i += l ? l : 1;
    ++n;
  }
  return s.substr(0, i);
}

size_t Utf8Length(std::string_view s) {
  size_t i = 0, n = 0;
  while (i < s.size()) {
    size_t l = SeqLen(s, i);
    i += l ? l : 1;
    ++n;
  }
  return n;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t l = SeqLen(s, i);
    if (!l) return false;
    i += l;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  // windows-1252 for 0x80..0x9F; Latin-1 elsewhere.
  static const uint16_t cp1252[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t l = SeqLen(s, i);
    if (l) {
      out.append(s.substr(i, l));
      i += l;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i++]);
    // The table's values fit in 16 bits, so two or three bytes always suffice. Example: "\xE9A" is
    // no sequence, so 0xE9 becomes C3 A9.
    uint32_t cp = (c >= 0x80 && c < 0xA0) ? cp1252[c - 0x80] : c;
    if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string AsciiUpper(std::string_view s) {
  std::string o(s);
  for (char &c : o) c = AsciiUpper(c);
  return o;
}
std::string AsciiLower(std::string_view s) {
  std::string o(s);
  for (char &c : o) c = AsciiLower(c);
  return o;
}
// Only the 26 ASCII letters fold; "É" and "é" stay different.
bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

std::string Utf8Upper(std::string_view s) {
  // towupper needs a UTF-8 aware locale for its case tables; C.UTF-8 is always there.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t l = SeqLen(s, i);
    if (l <= 1) {
      // ASCII goes through AsciiUpper; an invalid byte is copied as it is.
      out.push_back(l == 1 ? AsciiUpper(s[i]) : s[i]);
      ++i;
      continue;
    }
    uint32_t cp = static_cast<unsigned char>(s[i]) & (l == 2 ? 0x1F : l == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < l; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // The upper case may need a different number of bytes than the input, so it is encoded from
    // its own value below.
    uint32_t up = loc ? static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), loc)) : cp;
    if (up < 0x80) out.push_back(static_cast<char>(up));
    else if (up < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (up >> 6)));
      out.push_back(static_cast<char>(0x80 | (up & 0x3F)));
    } else if (up < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (up >> 12)));
      out.push_back(static_cast<char>(0x80 | ((up >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (up & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (up >> 18)));
      out.push_back(static_cast<char>(0x80 | ((up >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((up >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (up & 0x3F)));
    }
    i += l;
  }
  return out;
}

}  // namespace quarrow
