#include "mailbox_list.h"

#include <unordered_set>

#include "filelock.h"
#include "text.h"

namespace boxseek {

std::vector<std::string> MergeMailboxList(std::vector<std::string> lines, const std::vector<std::string> &paths) {
  std::unordered_set<std::string> present;
  for (const auto &l : lines) present.insert(quarrow::Utf8Upper(l));
  for (const auto &p : paths)
    if (present.insert(quarrow::Utf8Upper(p)).second) lines.push_back(p);
  return lines;
}

void AppendToMailboxList(const std::string &file, const std::vector<std::string> &paths) {
  // Read and replaced under the file's lock, so that two boxseeks (or any
  // other writer that takes it) never write over each other's lines.
  const quarrow::FileLock lock(file);
  std::vector<std::string> lines;
  if (quarrow::FileExists(file)) lines = quarrow::ReadLinesFile(file);
  quarrow::WriteLinesFile(file, MergeMailboxList(std::move(lines), paths));
}

}  // namespace boxseek
