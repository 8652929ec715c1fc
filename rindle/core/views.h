// The four extraction views of rindle: their tabs, the files they are saved
// to, the save dialog's filters, and the removal of script blocks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rindle {

inline constexpr int kViewCount = 4;
enum ViewIndex { kViewSource = 0, kViewHtml = 1, kViewHtmlNoScripts = 2, kViewText = 3 };

struct ViewTab {
  const char *caption;   // the tab's caption
  const char *fileName;  // preset name for Save and the name of the preview copy
  int filterIndex;       // 1-based index into SaveFilters()
};
// The tab of one view; throws std::out_of_range for an index outside 0..3.
const ViewTab &ViewTabInfo(int index);

inline constexpr char kSaveDialogTitle[] = "Save Extracted Text to File";
// The saved page that view 0 shows, in the temporary folder.
inline constexpr char kTempPageName[] = "RindleTempFile.htm";

struct SaveFilter {
  std::string name;     // as listed: "HTML Files (*.html)"
  std::string pattern;  // "*.html"
};
// "HTML Files (*.html)|*.html|Text Files (*.txt)|*.txt|All Files|*.*"
const std::vector<SaveFilter> &SaveFilters();
// A filter as a file dialog lists it: its name with the patterns that match
// on this system in brackets ("All Files (*)": here "*.*" would skip names
// without a dot).
std::string DialogNameFilter(const SaveFilter &filter);
// The dialog filter preset for a view.
std::string PresetNameFilter(int viewIndex);

// Removes every match of "<script(.*?)/script>", without regard to letter
// case, "." matching line breaks too, each match the shortest one. A "<script"
// with no later "/script>" stays.
std::string RemoveScripts(std::string_view html);

}  // namespace rindle
