// The pictures of the extraction window and the filter editor, drawn once in code.
#pragma once

#include <QIcon>

namespace quarrow::ui {

// Tool bar and menu pictures of the extraction window. UseFiltersOn and
// UseFiltersOff are the images 4 and 6 the filter toggle switches between.
enum class ExtractImage {
  Extract,
  Web,
  UseFiltersOn,
  UseFiltersOff,
  Copy,
  EditFilters,
  Sort,
  Delete,
  Clear,
  ExportText,
  ExportCsv,
  Close,
  MailboxManager,
  Add,
  Edit,
};
QIcon ExtractToolImage(ExtractImage image);

// Row images of the filter editor: 0 a deny filter, 1 an allow filter.
QIcon FilterRowImage(int index);

}  // namespace quarrow::ui
