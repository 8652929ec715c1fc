/*
 * Builds the per-user socket path of a running quarrow from a hash of its data folder, checks that
 * a socket there is this user's, and turns a handed-over command line into length-prefixed bytes
 * and back. EncodeCommandLine writes exactly what DecodeCommandLine reads. The decoder is meant to
 * be called again as bytes arrive: it tells input that is only incomplete from input that can
 * never become a command line.
 */
#include "instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace quarrow {

namespace {

constexpr std::string_view kMagic = "QRW1";

// Only the low 32 bits of n are written, least significant byte first.
void PutNumber(std::string &out, size_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

// The number at pos, or nothing when the bytes end before it.
std::optional<size_t> TakeNumber(std::string_view bytes, size_t &pos) {
  // Fewer than four bytes left means the number has not fully arrived yet.
  if (bytes.size() - pos < 4) return std::nullopt;
  size_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<size_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
  pos += 4;
  return n;
}

}  // namespace

std::string InstanceSocketPath(const std::string &dataFolder) {
  // FNV-1a, 64 bits: the name has to tell folders apart, not keep secrets.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : dataFolder) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  std::string folder;
  // Only an absolute runtime folder that exists as a folder is used; anything else falls back to
  // the temp folder.
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    struct stat st {};
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) folder = runtime;
  }
  if (folder.empty()) folder = platform::TempFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  char name[64];
  std::snprintf(name, sizeof name, "quarrow-%lu-%016llx", static_cast<unsigned long>(::getuid()),
                static_cast<unsigned long long>(hash));
  // Avoids a double slash when the folder is the root: "/" gives "/quarrow-…".
  return (folder == "/" ? "" : folder) + "/" + name;
}

bool IsOwnSocket(const std::string &path) {
  struct stat st {};
  // lstat does not follow a symlink, so only a socket itself, owned by this uid, passes.
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

std::string EncodeCommandLine(const HandedCommandLine &commandLine) {
  std::string out(kMagic);
  // The count includes the folder; e.g. folder "/h" with args {"x"} encodes "QRW1", 2, 2, "/h", 1,
  // "x", which is 19 bytes.
  PutNumber(out, commandLine.args.size() + 1);
  PutNumber(out, commandLine.folder.size());
  out += commandLine.folder;
  for (const std::string &a : commandLine.args) {
    PutNumber(out, a.size());
    out += a;
  }
  return out;
}

std::optional<HandedCommandLine> DecodeCommandLine(std::string_view bytes, bool &damaged) {
  damaged = false;
  // Only the header bytes received so far are compared: "QR" may still become valid, while "QX" is
  // damaged at once.
  const size_t head = std::min(bytes.size(), kMagic.size());
  if (bytes.substr(0, head) != kMagic.substr(0, head) || bytes.size() > kMaxHandedBytes) {
    damaged = true;
    return std::nullopt;
  }
  size_t pos = kMagic.size();
  if (bytes.size() < pos) return std::nullopt;
  const std::optional<size_t> count = TakeNumber(bytes, pos);
  if (!count) return std::nullopt;
  // A count of zero could never carry the folder, so it is damaged rather than incomplete.
  if (*count == 0 || *count > kMaxHandedStrings) {
    damaged = true;
    return std::nullopt;
  }
  std::vector<std::string> strings;
  for (size_t i = 0; i < *count; ++i) {
    const std::optional<size_t> length = TakeNumber(bytes, pos);
    if (!length) return std::nullopt;
    if (*length > kMaxHandedBytes) {
      damaged = true;
      return std::nullopt;
    }
    // The length is known but its bytes have not all arrived: incomplete, not damaged.
    if (bytes.size() - pos < *length) return std::nullopt;
    strings.emplace_back(bytes.substr(pos, *length));
    pos += *length;
  }
  if (pos != bytes.size()) {
    damaged = true;
    return std::nullopt;
  }
  HandedCommandLine out;
  // front() exists because the count is at least 1.
  out.folder = std::move(strings.front());
  out.args.assign(std::make_move_iterator(strings.begin() + 1), std::make_move_iterator(strings.end()));
  return out;
}

}  // namespace quarrow
