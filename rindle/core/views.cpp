/*
 * Holds the fixed tables for the four extraction views and the save dialog, plus removal of script
 * blocks without regard to case. A view's filterIndex picks one of SaveFilters (counting from 1),
 * which DialogNameFilter turns into the text a dialog shows.
 */
#include "views.h"

#include <stdexcept>

namespace rindle {
namespace {

constexpr ViewTab kTabs[kViewCount] = {
    {"HTML Source", "ExtractedSource.html", 1},
    {"Extracted HTML", "ExtractedHTML.html", 1},
    {"Extracted HTML without Scripts", "ExtractedHTMLNoScripts.html", 1},
    {"Extracted Text", "ExtractedText.txt", 2},
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// First position at or after from where needle (lower case) occurs, ignoring case.
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && Lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

const ViewTab &ViewTabInfo(int index) {
  if (index < 0 || index >= kViewCount) throw std::out_of_range("no such view");
  return kTabs[index];
}

const std::vector<SaveFilter> &SaveFilters() {
  static const std::vector<SaveFilter> filters = {
      {"HTML Files (*.html)", "*.html"},
      {"Text Files (*.txt)", "*.txt"},
      {"All Files", "*.*"},
  };
  return filters;
}

std::string DialogNameFilter(const SaveFilter &filter) {
  // A name that already lists patterns passes through unchanged; others get the pattern appended,
  // so {"All Files", "*.*"} gives "All Files (*)".
  if (filter.name.find('(') != std::string::npos) return filter.name;
  return filter.name + " (" + (filter.pattern == "*.*" ? std::string("*") : filter.pattern) + ")";
}

std::string PresetNameFilter(int viewIndex) {
  // View 3 has filterIndex 2, which presets "Text Files (*.txt)". An index outside 0..3 throws
  // from ViewTabInfo.
  return DialogNameFilter(SaveFilters().at(static_cast<size_t>(ViewTabInfo(viewIndex).filterIndex - 1)));
}

std::string RemoveScripts(std::string_view html) {
  // The leftmost match starts at the first "<script" that has a "/script>"
  // after it; if the first "<script" has none, no later one has either.
  static constexpr std::string_view kOpen = "<script";
  static constexpr std::string_view kClose = "/script>";
  std::string out;
  out.reserve(html.size());
  size_t pos = 0;
  for (;;) {
    const size_t open = FindNoCase(html, kOpen, pos);
    if (open == std::string_view::npos) break;
    const size_t close = FindNoCase(html, kClose, open + kOpen.size());
    if (close == std::string_view::npos) break;
    out.append(html.substr(pos, open - pos));
    // Scanning resumes after "/script>", so "<script>a</script>b<script>c</script>" leaves only
    // "b".
    pos = close + kClose.size();
  }
  out.append(html.substr(pos));
  return out;
}

}  // namespace rindle
