#include "mailbox_list.h"

#include <unordered_set>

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
  std::vector<std::string> lines;
  if (quarrow::FileExists(file)) lines = quarrow::ReadLinesFile(file);
  quarrow::WriteLinesFile(file, MergeMailboxList(std::move(lines), paths));
}

}  // namespace boxseek
