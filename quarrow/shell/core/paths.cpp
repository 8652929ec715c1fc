/*
 * Helpers for file names: collapsing repeated separators, testing whether a name is allowed as one
 * path component and can be created, picking a free "NoName n" name when it cannot, replacing
 * separators inside a name, and reading integers written with thousands commas.
 */
#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform.h"
#include "text.h"

namespace quarrow {

// Only repeats of sep are removed, keeping the first: with '/', "a//b" gives "a/b" and a leading
// "//" gives "/".
std::string CollapseBackslashes(std::string_view path, char sep) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == sep && !out.empty() && out.back() == sep) continue;
    out.push_back(c);
  }
  return out;
}

bool IsUsableFileComponent(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (unsigned char c : name) {
    // Control characters and DEL are refused, as are the characters in the switch below.
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default: break;
    }
  }
  // A trailing dot or space is refused.
  if (name.back() == '.' || name.back() == ' ') return false;
  // The probe: create the name in the temp folder with O_EXCL so an existing
  // file is never touched; a name that exists there already is a usable name.
  std::string probe = platform::TempFolder() + "/" + std::string(name);
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
  }
  // Any error other than EEXIST from open makes the name unusable.
  return errno == EEXIST;
}

bool PathTaken(const std::string &path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symlink still counts as taken.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string MakeUsableFileName(const std::string &path, long maxNumber) {
  std::string result = path;
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  // A usable last component keeps the path unchanged; only its folder may be created.
  if (!IsUsableFileComponent(last)) {
    auto dot = last.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : last.substr(dot);
    // The extension is dropped when it alone makes the names unusable.
    if (!IsUsableFileComponent("NoName 1" + ext)) ext.clear();
    std::string prefix = folder.empty() ? std::string("NoName ") : folder + "/NoName ";
    // Numbers run from 1 to maxNumber; with "NoName 1.txt" taken and "NoName 2.txt" free, the
    // result is folder + "/NoName 2.txt".
    for (long n = 1;; ++n) {
      if (n > maxNumber)
        throw FileError("No free file name for \"" + path + "\": \"NoName 1" + ext + "\" to \"NoName " +
                        std::to_string(maxNumber) + ext + "\" are taken.");
      result = prefix + std::to_string(n) + ext;
      if (!PathTaken(result)) break;
    }
  }
  if (!folder.empty() && !DirectoryExists(folder)) ForceDirectories(folder);
  return result;
}

std::string SafeFileComponent(std::string_view name) {
  std::string out(name);
  for (char &c : out)
    if (c == '/' || c == '\\') c = '_';
  // Only "." and ".." need replacing as whole names.
  if (out == "." || out == "..") out = "_";
  return out;
}

int64_t ParseGroupedInt(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text)
    if (c != ',') digits.push_back(c);
  if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // An empty text, any character other than digits (after the commas and one leading "+" are
  // removed), or a value beyond int64 yields 0: "1,234" gives 1234, "+5" gives 5, "12a" gives 0.
  if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty()) return 0;
  return value;
}

}  // namespace quarrow
