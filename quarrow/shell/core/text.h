// Text lines, whole-file reads and atomic CR LF writes, and UTF-8 helpers
// shared by every file reader and writer of the suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow {

// A file that cannot be read, created or written.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits text into lines: a line ends at CR, LF or CR LF; the first zero byte
// ends the text. A final line break does not start another (empty) line.
std::vector<std::string> SplitLines(std::string_view text);

// Every line, the last included, followed by CR LF.
std::string JoinLinesCrlf(const std::vector<std::string> &lines);

// Whole file as bytes. Throws FileError when it cannot be read.
std::string ReadFileBytes(const std::string &path);
// Reads the file's lines (SplitLines). Throws FileError.
std::vector<std::string> ReadLinesFile(const std::string &path);

// How WriteFileVia puts the new file in place.
struct WriteOptions {
  bool replace = true;    // an existing file (or link) of that name is replaced; else the name must be free
  bool sync = false;      // flushed to the disk before the rename
  bool keepMode = false;  // takes the permissions of the file it replaces
  std::optional<int64_t> modTime;  // Unix time of the last modification
};

// Writes the bytes to a hidden temporary file beside path, then renames it to
// path. Throws FileError (with the system's reason, naming path) when it
// cannot; the temporary file is gone then and whatever was at path stays as
// it was. A link at path is replaced, never written through.
void WriteFileVia(const std::string &path, const char *data, size_t size, const WriteOptions &options);

// The file a path names after following symbolic links (the path itself when
// it is no link; the target of a link to nowhere). Throws FileError for a
// link that cannot be read or a loop.
std::string LinkTarget(const std::string &path);

// Replaces a file atomically: writes a temporary file beside it, flushes it,
// then renames it over the target. A symbolic link stays a link: the file it
// leads to is the one replaced. Keeps the replaced file's permissions. Throws
// FileError (with the system's reason) and leaves the old file untouched on
// failure.
void WriteFileAtomic(const std::string &path, std::string_view bytes);
// WriteFileAtomic of JoinLinesCrlf(lines): the one writer of text files.
void WriteLinesFile(const std::string &path, const std::vector<std::string> &lines);

bool FileExists(const std::string &path);      // a regular file (or link to one)
bool DirectoryExists(const std::string &path);
// Creates a directory and all its missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string &path);

// UTF-8: the longest prefix of at most maxBytes bytes that does not cut a
// character in half.
std::string_view Utf8Prefix(std::string_view s, size_t maxBytes);
// The first maxChars characters (code points) of s.
std::string_view Utf8FirstChars(std::string_view s, size_t maxChars);
size_t Utf8Length(std::string_view s);
// Makes any byte string valid UTF-8: invalid bytes are read as windows-1252.
std::string ToValidUtf8(std::string_view s);
bool IsValidUtf8(std::string_view s);

// ASCII letter case only (the case rules of masks and keys).
char AsciiUpper(char c);
char AsciiLower(char c);
std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);
// Upper case of UTF-8 text over the full Unicode case tables (for duplicate tests).
std::string Utf8Upper(std::string_view s);

}  // namespace quarrow
