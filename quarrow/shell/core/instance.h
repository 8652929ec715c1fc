// One running quarrow per user and catalog: a second start hands its command
// line to the running one over a local socket and ends. Here the parts
// without Qt: the socket's name and the bytes of a command line on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow {

// The local socket of the quarrow that keeps the catalog in dataFolder, for
// this user: "quarrow-<uid>-<16 hex digits of the folder's hash>" in the
// user's runtime folder ($XDG_RUNTIME_DIR), else in the temp folder.
std::string InstanceSocketPath(const std::string &dataFolder);

// True when path is a socket that belongs to this user (a socket of someone
// else's is never spoken to).
bool IsOwnSocket(const std::string &path);

// What a second start hands over: the folder it was started in (relative
// paths are read against it) and its arguments.
struct HandedCommandLine {
  std::string folder;
  std::vector<std::string> args;
  bool operator==(const HandedCommandLine &) const = default;
};

// "QRW1", the number of strings, then each string (the folder first) as its
// byte length and its bytes; numbers are 4 bytes, least significant first.
std::string EncodeCommandLine(const HandedCommandLine &commandLine);

// Reads a command line from the bytes received so far. The command line when
// they hold a whole one; nothing while they may still become one; damaged is
// set (and nothing returned) when they never can (another header, a string
// count or length beyond the bounds below, bytes after the end).
std::optional<HandedCommandLine> DecodeCommandLine(std::string_view bytes, bool &damaged);

// Bounds of a command line on the socket.
inline constexpr size_t kMaxHandedStrings = 1024;
inline constexpr size_t kMaxHandedBytes = size_t{1} << 20;

}  // namespace quarrow
