/*
 * Turns catalog entries into list rows with display texts and sort keys, sorts them, and carries
 * check-box changes back into the entries under the catalog's lock. Size keys are read back from
 * the size text and date keys come from the millisecond-rounded FILETIME behind the date text. The
 * sort state is read from and written to settings, with exceptions turned into defaults or false.
 * Two process-wide flags drive the searches started at activation.
 */
#include "mailboxrows.h"

#include <algorithm>
#include <exception>

#include "datetime.h"
#include "keyvalue.h"
#include "paths.h"
#include "rowsort.h"
#include "settings.h"
#include "text.h"
#include "velka.h"

namespace quarrow {

std::string MailboxSizeText(int64_t size) { return size == -1 ? std::string("-") : GroupDigits(size); }

int64_t CatalogDateFileTime(double date) {
  constexpr int64_t kTicksPerMs = 10000;
  const int64_t ft = FileTimeFromCatalogDate(date);
  const int64_t rest = ((ft % kTicksPerMs) + kTicksPerMs) % kTicksPerMs;
  // Rounds to the nearest millisecond of 10,000 ticks; the double modulo keeps rest within 0 to
  // 9,999 for negative values too. For example 123,459,999 has rest 9,999, which is at least
  // 5,000, and becomes 123,460,000; -3 has rest 9,997 and becomes 0.
  return rest >= kTicksPerMs / 2 ? ft - rest + kTicksPerMs : ft - rest;
}

std::string MailboxDateText(double date) {
  return date == 0 ? std::string("-") : DateTimeText(CatalogDateFileTime(date));
}

NameColour MailboxNameColour(const MailboxEntry &e) {
  // A favourite is red before its path is looked at; the MAPI entry is green without any disk
  // test.
  if (e.Favorite) return NameColour::Red;
  const std::string path = e.Path.Text();
  if (path == kDefaultMapiMailbox) return NameColour::Green;
  try {
    // The directory test comes before the file test, and an exception from either falls through to
    // grey.
    if (DirectoryExists(path)) return NameColour::Green;
    if (FileExists(path)) return NameColour::Black;
  } catch (const std::exception &) {
  }
  return NameColour::Grey;
}

MailboxRow MakeMailboxRow(MailboxEntry &e) {
  MailboxRow r;
  r.entry = &e;
  r.checked = e.Checked != 0;
  r.name = e.Name.Text();
  r.path = e.Path.Text();
  r.image = MailboxImageIndex(r.path);
  r.sizeText = MailboxSizeText(e.Size);
  // The key is read back from the text, so the unknown size "-" keys as 0.
  r.sizeKey = ParseGroupedInt(r.sizeText);
  r.dateText = MailboxDateText(e.Date);
  // With no date the key stays empty, which the date comparison puts last.
  if (e.Date != 0) r.dateKey = DateKeyOf(CatalogDateFileTime(e.Date));
  r.nameColour = MailboxNameColour(e);
  return r;
}

std::vector<MailboxRow> MakeMailboxRows(MailboxCatalog &catalog) {
  std::vector<MailboxRow> rows;
  // The lock is held across the whole loop so Count, At and Unsaved see one unchanging catalog.
  auto lock = catalog.Lock();
  rows.reserve(catalog.Count());
  for (size_t i = 0; i < catalog.Count(); ++i) {
    rows.push_back(MakeMailboxRow(catalog.At(i)));
    rows.back().unsaved = catalog.Unsaved(&catalog.At(i));
  }
  return rows;
}

int CompareMailboxRows(const MailboxRow &a, const MailboxRow &b, int column, int32_t order) {
  int cmp = 0;
  switch (column) {
    case kTypeColumn: cmp = CompareDescending(a.image, b.image); break;
    case kNameColumn: cmp = CompareTextNoCase(a.name, b.name); break;
    case kSizeColumn: cmp = CompareDescending(a.sizeKey, b.sizeKey); break;
    case kPathColumn: cmp = CompareTextNoCase(a.path, b.path); break;
    case kDateColumn: cmp = CompareDateKeys(a.dateKey, b.dateKey); break;
    // An unknown column compares equal, so the stable sort keeps the rows' previous order.
    default: break;
  }
  return ApplySortOrder(order, cmp);
}

void SortMailboxRows(std::vector<MailboxRow> &rows, int column, int32_t order) {
  // stable_sort keeps rows with equal keys in their previous order.
  std::stable_sort(rows.begin(), rows.end(), [column, order](const MailboxRow &a, const MailboxRow &b) {
    return CompareMailboxRows(a, b, column, order) < 0;
  });
}

void CopyChecksToEntries(const std::vector<MailboxRow> &rows, MailboxCatalog &catalog) {
  auto lock = catalog.Lock();
  for (const MailboxRow &r : rows)
    if (r.entry) r.entry->Checked = r.checked ? 1 : 0;
}

void ApplyCheckCommand(std::vector<MailboxRow> &rows, CheckCommand command, const std::vector<bool> &selected,
                       MailboxCatalog &catalog) {
  for (size_t i = 0; i < rows.size(); ++i) {
    switch (command) {
      case CheckCommand::CheckAll: rows[i].checked = true; break;
      case CheckCommand::UndoCheck: rows[i].checked = !rows[i].checked; break;
      // Rows past the end of selected count as unselected and are unchecked.
      case CheckCommand::CheckSelected: rows[i].checked = i < selected.size() && selected[i]; break;
    }
  }
  CopyChecksToEntries(rows, catalog);
}

void MailboxSortState::ColumnClick(int clicked) {
  // The order is complemented on every click, also when a different column is clicked.
  order = ComplementSortOrder(order);
  column = clicked;
}

MailboxSortState ReadMailboxSortState() {
  MailboxSortState s;
  try {
    // An exception keeps the defaults for whatever was not read yet, so an order already read can
    // pair with the default column.
    s.order = ParseSettingInt(ReadSetting(kMailboxSortOrderKey), 1);
    s.column = ParseSettingInt(ReadSetting(kMailboxSortedColumnKey), kSizeColumn);
  } catch (const std::exception &) {
  }
  // Only the column is range-checked; the order is taken as read.
  if (s.column < 0 || s.column >= kMailboxColumns) s.column = kSizeColumn;
  return s;
}

bool WriteMailboxSortState(const MailboxSortState &state) {
  try {
    WriteSetting(kMailboxSortOrderKey, std::to_string(state.order));
    // When this second write fails, false is returned with the order already written.
    WriteSetting(kMailboxSortedColumnKey, std::to_string(state.column));
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

bool &SearchOnCommandLine() {
  // A function-local static gives one flag per process, handed out by reference so callers can set
  // and clear it.
  static bool flag = true;
  return flag;
}

bool &SearchRequested() {
  static bool flag = false;
  return flag;
}

}  // namespace quarrow
