/*
 * Writes the local side of a mirror onto the disk and reads it back. Deliver makes each message
 * file name from the time, the process, a per-process counter and the host, then adds ",U=" and
 * ",V=". It writes the bytes into tmp/ and renames the file into cur/. UidsPresent, KeysOfOthers
 * and ClearTmp read those tags back through ParseMirrorFileName. MirrorState keeps one line per
 * server folder in a text file with a fixed first line, and MirrorLock holds a non-blocking flock
 * on a lock file in the mirror's root for as long as the object lives.
 */
#include "maildir_mirror.h"

#include <dirent.h>
#include <fcntl.h>
#include <gnutls/crypto.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "text.h"

namespace quarrow::imap {

namespace {

// Each byte becomes two digits, high nibble first, so 0xba gives "ba" and n bytes give 2n
// characters.
std::string Hex(const unsigned char *data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

// Names of the regular entries of a folder ("" entries skipped).
std::vector<std::string> ListNames(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = ::opendir(dir.c_str());
  // A folder that is missing or cannot be opened lists as empty, so callers see no files rather
  // than an error.
  if (!d) return names;
  while (dirent *e = ::readdir(d)) {
    // Every name starting with a dot is skipped, which drops "." and ".." as well as hidden files.
    if (e->d_name[0] == '.') continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

// The host part of a Maildir name: "/" and ":" written as octal escapes.
const std::string &HostPart() {
  // Built once per process on first use. A "/" would split the path and a ":" would start the info
  // part of a Maildir name, hence the escapes.
  static const std::string host = [] {
    char buf[256] = {};
    // gethostname gets one byte less than the zeroed buffer, so the last byte always ends the
    // string; an error or an empty name falls back to "localhost".
    if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) std::strcpy(buf, "localhost");
    std::string h;
    for (const char *p = buf; *p; ++p) {
      if (*p == '/') h += "\\057";
      else if (*p == ':') h += "\\072";
      else h += *p;
    }
    return h;
  }();
  return host;
}

// Deliveries of this process so far. Together with seconds, microseconds and pid it keeps two
// names apart even within the same microsecond.
std::atomic<uint64_t> deliveries{0};

// Reads the decimal number right after the first occurrence of tag; false when no digit follows.
bool ParseNumberAfter(std::string_view name, std::string_view tag, uint32_t &value) {
  size_t at = name.find(tag);
  if (at == std::string_view::npos) return false;
  at += tag.size();
  uint64_t v = 0;
  size_t digits = 0;
  // At most ten digits are read, so v cannot overflow 64 bits; "U=99999999999" gives 9999999999,
  // which the check below refuses as past 32 bits.
  while (at < name.size() && name[at] >= '0' && name[at] <= '9' && digits < 10) {
    v = v * 10 + static_cast<uint64_t>(name[at++] - '0');
    ++digits;
  }
  if (digits == 0 || v > 0xFFFFFFFFu) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

std::string Errno() { return std::strerror(errno); }

}  // namespace

// The 32-byte digest becomes 64 hex characters through Hex.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[32];
  gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), digest);
  return Hex(digest, sizeof digest);
}

std::string MaildirFlags(const std::vector<std::string> &imapFlags) {
  static const struct {
    const char *imap;
    char letter;
  } kMap[] = {{"\\Draft", 'D'}, {"\\Flagged", 'F'}, {"\\Answered", 'R'}, {"\\Seen", 'S'}, {"\\Deleted", 'T'}};
  std::string out;
  // The outer loop runs over the table, so letters come out in D, F, R, S, T order whatever order
  // the server used; the break keeps a flag listed twice to one letter, so {"\\Seen", "\\Flagged"}
  // gives "FS".
  for (const auto &m : kMap)
    for (const std::string &f : imapFlags)
      if (EqualsNoCaseAscii(f, m.imap)) {
        out.push_back(m.letter);
        break;
      }
  return out;
}

std::string MessageIdOf(std::string_view message) {
  size_t pos = 0;
  // Walks the header line by line, with or without a CR before the LF, and stops at the first
  // empty line, so a Message-ID in the body is never read.
  while (pos < message.size()) {
    size_t end = message.find('\n', pos);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // end of the header
    // The header name is matched ignoring ASCII case, and only the first such header counts
    // because the function returns at once.
    if (line.size() >= 11 && EqualsNoCaseAscii(line.substr(0, 11), "Message-ID:")) {
      std::string value(line.substr(11));
      // Folded continuation lines belong to the value.
      size_t next = end + 1;
      // Each following line that starts with a space or tab is appended with its leading
      // whitespace: "message-id:\r\n  <folded@b>" collects "  <folded@b>", which the trim then
      // reduces to "<folded@b>".
      while (next < message.size() && (message[next] == ' ' || message[next] == '\t')) {
        size_t e = message.find('\n', next);
        if (e == std::string_view::npos) e = message.size();
        std::string_view more = message.substr(next, e - next);
        if (!more.empty() && more.back() == '\r') more.remove_suffix(1);
        value += more;
        next = e + 1;
      }
      size_t b = value.find_first_not_of(" \t");
      size_t l = value.find_last_not_of(" \t");
      return b == std::string::npos ? "" : value.substr(b, l - b + 1);
    }
    pos = end + 1;
  }
  return "";
}

// Both parts cover the same bytes, so two copies compare equal only when their Message-ID and all
// their content match.
MessageKey KeyOf(std::string_view message) { return {MessageIdOf(message), Sha256Hex(message)}; }

void MirrorState::Load(const std::string &file) {
  // Cleared first, so an unreadable file or a wrong first line leaves the state empty, which means
  // nothing fetched.
  folders_.clear();
  std::vector<std::string> lines;
  try {
    lines = ReadLinesFile(file);
  } catch (const FileError &) {
    return;
  }
  if (lines.empty() || lines[0] != "quarrow imap mirror 1") return;
  for (size_t i = 1; i < lines.size(); ++i) {
    // "<uidvalidity> <highest uid> <server folder name>"
    const std::string &l = lines[i];
    char *end = nullptr;
    // A line is skipped when a number is missing, is not followed by a space, or does not fit in
    // 32 bits; in "x 1 Bad" the first strtoul reads nothing.
    const unsigned long v = std::strtoul(l.c_str(), &end, 10);
    if (end == l.c_str() || *end != ' ') continue;
    char *end2 = nullptr;
    const unsigned long h = std::strtoul(end + 1, &end2, 10);
    if (end2 == end + 1 || *end2 != ' ' || v > 0xFFFFFFFFul || h > 0xFFFFFFFFul) continue;
    // Everything after the second space is the name, spaces included; a name listed twice keeps
    // its last line.
    folders_[std::string(end2 + 1)] = {static_cast<uint32_t>(v), static_cast<uint32_t>(h)};
  }
}

void MirrorState::Save(const std::string &file) const {
  std::vector<std::string> lines{"quarrow imap mirror 1"};
  // The map iterates in name order, so the file lists folders sorted by server name.
  for (const auto &[name, st] : folders_)
    lines.push_back(std::to_string(st.uidValidity) + " " + std::to_string(st.highestUid) + " " + name);
  WriteLinesFile(file, lines);
}

bool ParseMirrorFileName(std::string_view name, uint32_t &uid, uint32_t &uidValidity) {
  // The part from ":2," on is cut away first, so the flags can never be read as a tag; the comma
  // before "U=" and "V=" is part of each match.
  const size_t info = name.find(":2,");
  if (info != std::string_view::npos) name = name.substr(0, info);
  return ParseNumberAfter(name, ",U=", uid) && ParseNumberAfter(name, ",V=", uidValidity);
}

MaildirFolder::MaildirFolder(std::string path) : path_(std::move(path)) {
  for (const char *sub : {"cur", "new", "tmp"})
    if (!ForceDirectories(path_ + "/" + sub))
      throw FileError("cannot create the mail folder " + path_ + "/" + sub + ": " + Errno());
}

std::set<uint32_t> MaildirFolder::UidsPresent(uint32_t uidValidity) const {
  std::set<uint32_t> uids;
  // Only cur/ and new/ are counted, since files in tmp/ may be unfinished; names without both tags
  // or with another UIDVALIDITY are left out.
  for (const char *sub : {"cur", "new"})
    for (const std::string &n : ListNames(path_ + "/" + sub)) {
      uint32_t u = 0, v = 0;
      if (ParseMirrorFileName(n, u, v) && v == uidValidity) uids.insert(u);
    }
  return uids;
}

std::set<MessageKey> MaildirFolder::KeysOfOthers(uint32_t uidValidity) const {
  std::set<MessageKey> keys;
  for (const char *sub : {"cur", "new"}) {
    const std::string dir = path_ + "/" + sub;
    for (const std::string &n : ListNames(dir)) {
      uint32_t u = 0, v = 0;
      // A file is skipped only when its name parses and carries this UIDVALIDITY, so names without
      // the tags, like a file put there by hand, are read too.
      if (ParseMirrorFileName(n, u, v) && v == uidValidity) continue;
      // Each file is read whole to hash it; one that cannot be read is left out of the set instead
      // of failing the call.
      try {
        keys.insert(KeyOf(ReadFileBytes(dir + "/" + n)));
      } catch (const FileError &) {
      }
    }
  }
  return keys;
}

std::string MaildirFolder::Deliver(std::string_view message, uint32_t uid, uint32_t uidValidity,
                                   std::string_view flags) {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  // For UID 7, UIDVALIDITY 100 and 5 bytes the name ends in ",S=5,U=7,V=100"; the counter is
  // incremented before its use.
  const std::string base = std::to_string(tv.tv_sec) + ".M" + std::to_string(tv.tv_usec) + "P" +
                           std::to_string(::getpid()) + "Q" + std::to_string(++deliveries) + "." + HostPart() +
                           ",S=" + std::to_string(message.size()) + ",U=" + std::to_string(uid) +
                           ",V=" + std::to_string(uidValidity);
  const std::string tmp = path_ + "/tmp/" + base;
  // O_EXCL refuses an existing file, so a clash of names never overwrites another message.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw FileError("cannot create " + tmp + ": " + Errno());
  size_t done = 0;
  bool ok = true;
  // write may write less than asked. The loop resumes where it stopped, retries on EINTR, and
  // counts an error or a zero-byte write as failure.
  while (done < message.size()) {
    const ssize_t n = ::write(fd, message.data() + done, message.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  std::string why;
  if (!ok) why = Errno();
  // The data reach the disk before the rename, so a file that appears in cur/ already has all its
  // bytes; SetSync(false) skips this.
  if (ok && sync_ && ::fdatasync(fd) != 0) {
    ok = false;
    why = Errno();
  }
  // close runs even after a failure so the descriptor is not leaked; its error counts only when
  // nothing failed before, keeping the first reason.
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = Errno();
  }
  const std::string cur = path_ + "/cur/" + base + ":2," + std::string(flags);
  // The rename is what makes the message visible; until it succeeds nothing of it is in cur/.
  if (ok && ::rename(tmp.c_str(), cur.c_str()) != 0) {
    ok = false;
    why = Errno();
  }
  // On any failure the piece in tmp/ is removed and the FileError names the cur/ path and the
  // first reason.
  if (!ok) {
    ::unlink(tmp.c_str());
    throw FileError("cannot write " + cur + ": " + why);
  }
  return cur;
}

void MaildirFolder::ClearTmp() const {
  const std::string dir = path_ + "/tmp";
  for (const std::string &n : ListNames(dir)) {
    uint32_t u = 0, v = 0;
    // Only names carrying both tags, as Deliver makes them, are removed; files of other programs
    // stay in tmp/.
    if (ParseMirrorFileName(n, u, v)) ::unlink((dir + "/" + n).c_str());
  }
}

MirrorLock::MirrorLock(const std::string &mirrorFolder) {
  const std::string file = mirrorFolder + "/quarrow-imap.lock";
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; fd_ then becomes -1, as
  // after a failed open, and Held() is false. The lock belongs to the open file, so a second
  // MirrorLock in the same process is refused too.
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

MirrorLock::~MirrorLock() {
  // Closing the descriptor releases the lock; the lock file itself stays.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quarrow::imap
