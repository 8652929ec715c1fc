// What differs between systems: folders of the program, temp and cache,
// mounted volumes, environment expansion and file times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr char kSep = '/';

// Folder of the running program file, without a trailing separator.
std::string ExecutableFolder();
// $TMPDIR, else /tmp; no trailing separator.
std::string TempFolder();
// The user's base folders: $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME
// when set to an absolute path, else $HOME/.config, $HOME/.local/share and
// $HOME/.cache; no trailing separator.
std::string ConfigFolder();
std::string DataFolder();
std::string CacheFolder();
// $HOME (or the password database's home); no trailing separator.
std::string HomeFolder();

// Expands %NAME% (as on Windows), $NAME and ${NAME} from the environment.
// Unknown names stay as written; a result over 1024 bytes gives the input unchanged.
std::string ExpandEnvPath(std::string_view text);

struct MountedVolume {
  std::string mountPoint;
  std::string fsType;
  uint64_t device = 0;
};
// Mounted volumes of real file systems (no proc, sysfs, devtmpfs, cgroup ...),
// each device once, in mount order.
std::vector<MountedVolume> MountedVolumes();
// Parses the text of /proc/self/mountinfo (kept apart for tests).
std::vector<MountedVolume> ParseMountInfo(std::string_view text);
bool IsPseudoFileSystem(std::string_view fsType);

// FILETIME: 100-ns intervals since 1601-01-01. "Local" FILETIMEs carry the
// wall-clock time of the local zone, as the mailbox records do.
inline constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
int64_t FileTimeFromUnix(int64_t unixSeconds);
int64_t UnixFromFileTime(int64_t fileTime);
// Wall-clock local time of a UTC instant, as a FILETIME.
int64_t LocalFileTimeFromUnix(int64_t unixSeconds);
// The UTC instant of a local FILETIME (inverse of the above; DST gaps resolved by mktime).
int64_t UnixFromLocalFileTime(int64_t localFileTime);

struct DateTimeParts {
  int year = 1601, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// Calendar fields of a FILETIME, without any time-zone conversion.
DateTimeParts SplitFileTime(int64_t fileTime);
int64_t JoinFileTime(const DateTimeParts &p);

// Sets a file's modification (and access) time. Returns false on failure.
bool SetFileModTime(const std::string &path, int64_t unixSeconds);
// Modification time of a file as a local FILETIME; 0 when it cannot be read.
int64_t FileModLocalFileTime(const std::string &path);

}  // namespace platform
