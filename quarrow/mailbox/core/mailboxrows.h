// The rows of the mailbox manager's list: one per catalog entry, each keeping
// the entry's address, the row's own check box, and the texts and keys of
// its five columns (type, name, size, path, date). Also the manager's sort
// state and its two one-shot search triggers.
//
// A row's check box is the row's alone: it reaches the entry's Checked flag
// only through CopyChecksToEntries (Check all, Undo check, Check selected,
// closing the window, Backup, Extract). Rebuilding the rows takes the check
// boxes from the entries again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog.h"

namespace quarrow {

// Colour of the name cell.
enum class NameColour {
  Green,  // the MAPI entry or an existing directory
  Black,  // an existing file
  Grey,   // names nothing (or could not be tested)
  Red,    // a favourite, whatever its path
};

struct MailboxRow {
  MailboxEntry *entry = nullptr;  // the catalog's own entry
  bool checked = false;           // the row's check box
  int image = 2;                  // MailboxImageIndex of the path
  std::string name, sizeText, path, dateText;
  int64_t sizeKey = 0;              // the size text read back ("-" counts 0)
  std::optional<int64_t> dateKey;   // none for "-"
  NameColour nameColour = NameColour::Grey;
  bool unsaved = false;  // added since the catalog file was last written (MailboxCatalog::Unsaved)
};

// "-" for an unknown size (-1), else the grouped decimal size.
std::string MailboxSizeText(int64_t size);
// "-" for no date (0), else the program's date-and-time text.
std::string MailboxDateText(double date);
// A catalog date as a FILETIME rounded to the millisecond: the day count
// carries a few microseconds of noise, which must not turn 7:08:09 into 7:08:08.
int64_t CatalogDateFileTime(double date);
// The name colour for an entry's path and favourite mark. Tests the path on
// disk; a failing test leaves grey.
NameColour MailboxNameColour(const MailboxEntry &e);

// A row for the entry (the caller holds the catalog's lock or is the main
// thread between edits).
MailboxRow MakeMailboxRow(MailboxEntry &e);
// Rows for every entry of the catalog, in catalog order, with their unsaved marks.
std::vector<MailboxRow> MakeMailboxRows(MailboxCatalog &catalog);

// Columns of the list.
enum MailboxColumn { kTypeColumn = 0, kNameColumn, kSizeColumn, kPathColumn, kDateColumn, kMailboxColumns };

// <0: a goes before b. Column 0 by image index (higher first), 1 and 3 by
// text with ASCII letters folded (A to Z), 2 by size (largest first), 4 by
// date (newest first, rows without a date last); times the order's sign.
int CompareMailboxRows(const MailboxRow &a, const MailboxRow &b, int column, int32_t order);
// Stable sort by CompareMailboxRows.
void SortMailboxRows(std::vector<MailboxRow> &rows, int column, int32_t order);

// Check-box commands: every row's box set (all on; each inverted; equal to
// the row's selection), then copied into the entries under the catalog's lock.
enum class CheckCommand { CheckAll, UndoCheck, CheckSelected };
void ApplyCheckCommand(std::vector<MailboxRow> &rows, CheckCommand command, const std::vector<bool> &selected,
                       MailboxCatalog &catalog);
// Every row's box into its entry's Checked, under the catalog's lock.
void CopyChecksToEntries(const std::vector<MailboxRow> &rows, MailboxCatalog &catalog);

// The sort state of the manager, kept for the whole process and stored in
// main.ini under "MailboxSortOrder" and "MailboxSortedColumn".
struct MailboxSortState {
  int32_t order = 1;
  int column = kSizeColumn;
  // A header click: order complemented (0 becomes 1), the clicked column sorted.
  void ColumnClick(int clicked);
};
inline constexpr const char *kMailboxSortOrderKey = "MailboxSortOrder";
inline constexpr const char *kMailboxSortedColumnKey = "MailboxSortedColumn";
// Read with the defaults 1 and 2 for a missing value, text that is not a
// number, a main.ini that cannot be read, or a column outside 0 to 4.
MailboxSortState ReadMailboxSortState();
// Writes both as decimal text; false when main.ini cannot be written.
bool WriteMailboxSortState(const MailboxSortState &state);

// The manager's two one-shot triggers of a disk search at its activation.
// SearchOnCommandLine starts set and is cleared by the first activation that
// sees "/SearchMailbox"; SearchRequested is set by start-up when the user
// answers the empty-catalog prompt with "Search Mailboxes".
bool &SearchOnCommandLine();
bool &SearchRequested();

}  // namespace quarrow
