// "mailbox.lst" beside boxseek: one full mailbox path per line, CR LF after
// every line. boxseek only appends: lines already there stay as they are, in
// their order, and a path is appended when no line equals it ignoring letter case.
#pragma once

#include <string>
#include <vector>

namespace boxseek {

inline constexpr const char *kMailboxListName = "mailbox.lst";

// The lines with every path appended that is not among them yet (letter case
// ignored, also among the appended paths themselves).
std::vector<std::string> MergeMailboxList(std::vector<std::string> lines, const std::vector<std::string> &paths);

// Under the file's lock (quarrow::FileLock), reads the file when it exists,
// merges the paths and replaces the file atomically (also when nothing was
// appended), so lines another process appended at the same moment stay.
// Throws quarrow::FileError.
void AppendToMailboxList(const std::string &file, const std::vector<std::string> &paths);

}  // namespace boxseek
