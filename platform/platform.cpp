/*
 * Answers the system questions for Linux. Folders come from environment variables, with the
 * password database and /proc/self/exe as fallbacks. Mounted volumes come from
 * /proc/self/mountinfo, and times convert between Unix seconds and FILETIME ticks. The folder
 * helpers strip trailing separators through StripTrailingSep, and the XDG folders build on
 * HomeFolder. SplitFileTime and JoinFileTime go through Unix seconds and a day-count calendar, and
 * the local conversions add the zone offset on top; ExpandEnvPath alone keeps state, in two
 * thread-local buffers.
 */
#include "platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {

namespace {
// An empty variable counts as unset, so HOME="" falls back just as a missing HOME does.
std::string EnvOr(const char *name, const std::string &fallback) {
  const char *v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}
// A lone "/" is kept, so the root never turns into an empty string.
std::string StripTrailingSep(std::string s) {
  while (s.size() > 1 && s.back() == kSep) s.pop_back();
  return s;
}
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
}  // namespace

std::string ExecutableFolder() {
  char buf[4096];
  // readlink does not terminate the text, so the length n alone bounds the string; a failure or
  // empty result gives ".".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  auto pos = p.rfind(kSep);
  if (pos == std::string::npos) return ".";
  // A program directly under the root, such as "/prog", gives "/" rather than an empty folder.
  if (pos == 0) return "/";
  return p.substr(0, pos);
}

std::string TempFolder() { return StripTrailingSep(EnvOr("TMPDIR", "/tmp")); }

std::string HomeFolder() {
  std::string h = EnvOr("HOME", "");
  // The password database entry of the real user is used when HOME is unset or empty; if that is
  // empty too the result is "/".
  if (h.empty()) {
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  return StripTrailingSep(h.empty() ? std::string("/") : h);
}

namespace {
// A base-folder variable counts only when it holds an absolute path.
std::string XdgFolder(const char *name, const char *underHome) {
  const char *v = std::getenv(name);
  // An empty or relative value fails this first-character test and falls back to the home-based
  // path.
  if (v && v[0] == kSep) return StripTrailingSep(v);
  std::string home = HomeFolder();
  // With HOME "/" the result is "/.config" rather than "//.config".
  if (home == "/") home.clear();
  return home + underHome;
}
}  // namespace

std::string ConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }
std::string DataFolder() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }
std::string CacheFolder() { return XdgFolder("XDG_CACHE_HOME", "/.cache"); }

std::string ExpandEnvPath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '%') {
      // The test end > i + 1 rejects an empty name, so "%%" is copied through one '%' at a time.
      size_t end = text.find('%', i + 1);
      if (end != std::string_view::npos && end > i + 1) {
        std::string name(text.substr(i + 1, end - i - 1));
        // Windows names are case-insensitive: try as written, then upper case.
        const char *v = std::getenv(name.c_str());
        if (!v) {
          std::string upper = name;
          for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
          // When the name as written is unset, TEMP and TMP in any letter case map to TempFolder
          // and USERPROFILE to HomeFolder, without looking up their upper-case variables; other
          // names retry in upper case.
          if (upper == "TEMP" || upper == "TMP") {
            // The value lives in a thread-local string so the pointer v stays valid after this
            // block; each expansion overwrites it.
            static thread_local std::string temp;
            temp = TempFolder();
            v = temp.c_str();
          } else if (upper == "USERPROFILE") {
            static thread_local std::string home;
            home = HomeFolder();
            v = home.c_str();
          } else {
            v = std::getenv(upper.c_str());
          }
        }
        if (v) {
          out += v;
          i = end + 1;
          continue;
        }
      }
      // An unmatched or unknown '%' is copied and scanning resumes right after it, so "100%" stays
      // as written.
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '$' && i + 1 < text.size()) {
      size_t start, end, next;
      // "${" needs a closing brace; without one the '$' is copied and the rest is scanned as plain
      // text.
      if (text[i + 1] == '{') {
        start = i + 2;
        end = text.find('}', start);
        if (end == std::string_view::npos) {
          out.push_back(c);
          ++i;
          continue;
        }
        next = end + 1;
      } else {
        start = i + 1;
        end = start;
        while (end < text.size() && IsNameChar(text[end])) ++end;
        next = end;
      }
      std::string name(text.substr(start, end - start));
      const char *v = name.empty() ? nullptr : std::getenv(name.c_str());
      if (v) {
        out += v;
        i = next;
        continue;
      }
      // An unset or empty name keeps its whole original text, braces included, as "${QTEST_NONE}"
      // shows.
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  // The limit applies to the expanded output, so a short input that expands past 1024 bytes comes
  // back unexpanded.
  if (out.size() > 1024) return std::string(text);
  return out;
}

bool IsPseudoFileSystem(std::string_view t) {
  // Matches the fstype field exactly; tmpfs, squashfs and ramfs also count here, so MountedVolumes
  // leaves them out.
  static const std::set<std::string_view> pseudo = {
      "proc",      "sysfs",      "devtmpfs",  "devpts",     "cgroup",   "cgroup2",  "securityfs",
      "pstore",    "debugfs",    "tracefs",   "configfs",   "fusectl",  "mqueue",   "hugetlbfs",
      "bpf",       "binfmt_misc", "autofs",   "rpc_pipefs", "nsfs",     "efivarfs", "selinuxfs",
      "overlay_internal", "ramfs", "squashfs", "fuse.gvfsd-fuse", "fuse.portal", "tmpfs", "shm",
  };
  return pseudo.count(t) != 0;
}

namespace {
// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash and three octal digits become one byte, so "my\040disk" becomes "my disk"; a
    // backslash not followed by three octal digits is copied unchanged.
    if (s[i] == '\\' && i + 3 < s.size()) {
      bool ok = true;
      int v = 0;
      for (size_t k = 1; ok && k <= 3; ++k) {
        if (i + k >= s.size() || s[i + k] < '0' || s[i + k] > '7') ok = false;
        else v = v * 8 + (s[i + k] - '0');
      }
      if (ok) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}
}  // namespace

std::vector<MountedVolume> ParseMountInfo(std::string_view text) {
  std::vector<MountedVolume> out;
  std::set<std::string> seenPoints;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superopts
    std::istringstream ls(line);
    std::string id, parent, majmin, root, point;
    // Lines with fewer than five leading fields are skipped.
    if (!(ls >> id >> parent >> majmin >> root >> point)) continue;
    std::string tok, fstype;
    // The optional fields vary in number, so the loop skips to the "-" separator; the fstype is
    // the token after it, and a line without one is dropped.
    while (ls >> tok && tok != "-") {
    }
    if (!(ls >> fstype)) continue;
    if (IsPseudoFileSystem(fstype)) continue;
    unsigned maj = 0, min = 0;
    // A pair such as "8:1" becomes the device number through makedev; a pair that does not parse
    // drops the line.
    if (std::sscanf(majmin.c_str(), "%u:%u", &maj, &min) != 2) continue;
    MountedVolume v;
    v.mountPoint = Unescape(point);
    v.fsType = fstype;
    v.device = makedev(maj, min);
    // A device mounted twice (bind mounts) is walked once, at its first mount point.
    bool dupDevice = false;
    for (const auto &o : out)
      if (o.device == v.device) dupDevice = true;
    // A later line for a mount point already listed is dropped as well, even when its device is
    // new.
    if (dupDevice || !seenPoints.insert(v.mountPoint).second) continue;
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<MountedVolume> MountedVolumes() {
  std::ifstream f("/proc/self/mountinfo");
  // When mountinfo cannot be opened, or every line was filtered out, the root with an empty type
  // and device 0 is returned, so callers always get at least one volume.
  if (!f) return {{"/", "", 0}};
  std::stringstream ss;
  ss << f.rdbuf();
  auto v = ParseMountInfo(ss.str());
  if (v.empty()) v.push_back({"/", "", 0});
  return v;
}

// One second is 10,000,000 ticks of 100 ns; Unix second 0 maps to kFileTimeUnixEpoch.
int64_t FileTimeFromUnix(int64_t s) { return s * 10000000LL + kFileTimeUnixEpoch; }
int64_t UnixFromFileTime(int64_t ft) {
  int64_t d = ft - kFileTimeUnixEpoch;
  // Rounds toward negative infinity: one tick before the Unix epoch (d = -1) gives -1, not 0, so
  // SplitFileTime gets whole seconds before 1970 right.
  return d >= 0 ? d / 10000000LL : -((-d + 9999999LL) / 10000000LL);
}

int64_t LocalFileTimeFromUnix(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  std::tm tm{};
  // Falls back to the UTC FILETIME when localtime_r fails; otherwise tm_gmtoff, the zone's offset
  // east of UTC at that instant including daylight saving, is added, e.g. +10800 at UTC+3.
  if (!localtime_r(&t, &tm)) return FileTimeFromUnix(unixSeconds);
  return FileTimeFromUnix(unixSeconds + tm.tm_gmtoff);
}

int64_t UnixFromLocalFileTime(int64_t localFileTime) {
  DateTimeParts p = SplitFileTime(localFileTime);
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  // The calendar fields are read as local wall-clock time; tm_isdst -1 leaves daylight saving to
  // mktime, and a failing mktime returns -1.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

namespace {
// Days from 1970-01-01 to a civil date (proleptic Gregorian), and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March so the leap day ends the year; January and February count in the previous
  // year. Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
void CivilFromDays(int64_t z, int &y, int &m, int &d) {
  z += 719468;
  // Inverse of DaysFromCivil with the same March-based years and 146097-day eras of 400 years; the
  // era division floors for negative day counts.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}
}  // namespace

DateTimeParts SplitFileTime(int64_t ft) {
  int64_t secs = UnixFromFileTime(ft);
  // Floors, so times before 1970 land on the earlier day with a non-negative remainder. Unix
  // 1230767999 gives 14244 days and 86399 seconds, which is 23:59:59. FILETIME 0 is -11644473600
  // s, exactly -134774 days, which is 1601-01-01.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - days * 86400;
  DateTimeParts p;
  CivilFromDays(days, p.year, p.month, p.day);
  p.hour = static_cast<int>(rem / 3600);
  p.minute = static_cast<int>(rem % 3600 / 60);
  p.second = static_cast<int>(rem % 60);
  return p;
}

int64_t JoinFileTime(const DateTimeParts &p) {
  int64_t days = DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day));
  // Fields are not range-checked; an out-of-range hour or minute simply carries into the seconds
  // sum.
  return FileTimeFromUnix(days * 86400 + p.hour * 3600 + p.minute * 60 + p.second);
}

bool SetFileModTime(const std::string &path, int64_t unixSeconds) {
  timespec ts[2];
  // The access and modification times both get the given second with zero nanoseconds; flags 0
  // follow a symbolic link to its target.
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(unixSeconds);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

int64_t FileModLocalFileTime(const std::string &path) {
  struct stat st {};
  // The 0 returned on failure is also the FILETIME of 1601-01-01 00:00.
  if (stat(path.c_str(), &st) != 0) return 0;
  return LocalFileTimeFromUnix(st.st_mtime);
}

}  // namespace platform
