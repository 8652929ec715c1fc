// Path and number helpers of the backup run and the list windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarrow {

// Replaces every doubled separator by one, until none is left.
std::string CollapseBackslashes(std::string_view path, char sep = '/');

// True when name can be a file name here and on Windows file systems: not
// empty, not "." or "..", no \ / : * ? " < > | or control characters, no
// trailing dot or space, at most 255 bytes, and a file of that name can be
// created in the temp folder (the probe never touches an existing file).
bool IsUsableFileComponent(std::string_view name);

// True when anything stands at path: a file, a directory, or a link, dangling
// or not. The one test of whether a name is free, wherever a free name is sought.
bool PathTaken(const std::string &path);

// The highest number a search for a free name tries ("NoName n", "(n) name").
constexpr long kMaxFreeNameNumber = 100000;

// Returns path unchanged when its last component is usable; otherwise
// folder + "/NoName " + n + extension with the first n not taken (PathTaken).
// Creates the folder (with its parents) when missing. Throws FileError when
// every number up to maxNumber is taken.
std::string MakeUsableFileName(const std::string &path, long maxNumber = kMaxFreeNameNumber);

// Turns a name that comes from mail data into one path component that cannot
// leave its folder: separators become "_", "." and ".." become "_".
// Other characters are left for MakeUsableFileName to judge.
std::string SafeFileComponent(std::string_view name);

// Drops every "," and converts the rest; not an integer in the 64-bit range gives 0.
int64_t ParseGroupedInt(std::string_view text);

}  // namespace quarrow
