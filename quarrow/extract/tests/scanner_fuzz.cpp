// libFuzzer target: the address scanner and the two address files on any
// bytes. The input is a Filters.txt text, a form feed, then text that is
// both scanned for addresses and read as an AddList.txt (one candidate a line).
// - The scanner gives what its step-by-step reference (literal_scan.h) gives.
// - Filter lines read back as written: parse, write, parse again, write again.
// - Every row the add list enters has the shape of an address, and clean
//   rows written out and read into a fresh list come back the same.
// A broken rule aborts.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "addressfiles.h"
#include "addresslists.h"
#include "literal_scan.h"
#include "text.h"

namespace {

void AddLines(quarrow::AddressLists &lists, const std::vector<std::string> &lines) {
  for (const std::string &line : lines) {
    try {
      lists.AddAddrToList(line);
    } catch (const std::exception &) {
      // An invalid filter mask: the address stays in the source list.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const size_t ff = input.find('\f');
  const std::string_view filterText = ff == std::string_view::npos ? std::string_view() : input.substr(0, ff);
  const std::string_view text = ff == std::string_view::npos ? input : input.substr(ff + 1);

  const std::vector<std::string> lines = quarrow::SplitLines(text);
  std::vector<std::string> mine = lines, theirs = lines;
  {
    quarrow::AddressLists a, b;
    a.ScanForAddresses(mine);
    quarrow::test::LiteralScan(b, theirs);
    if (a.SourceRows() != b.SourceRows() || mine != theirs) __builtin_trap();
  }

  const std::vector<quarrow::AddrFilter> filters = quarrow::ParseFilterLines(quarrow::SplitLines(filterText));
  const std::vector<std::string> written = quarrow::FilterFileLines(filters);
  if (quarrow::ParseFilterLines(written) != filters) __builtin_trap();
  if (quarrow::FilterFileLines(quarrow::ParseFilterLines(written)) != written) __builtin_trap();

  quarrow::AddressLists added;
  added.SetFilters(filters);
  added.SetUseFilters(true);
  AddLines(added, lines);
  // Every row has the shape of an address: 2 to 34 characters, lower-case
  // letters, digits and "-._", one "@" with text on both sides. A row whose
  // first and last characters are a letter or a digit is clean as it is, so
  // it comes back unchanged when the saved AddList.txt is read again (a "."
  // or "-" at an end was kept inside the candidate and goes on a second
  // reading, which is the check's rule).
  const std::vector<std::string> rows = added.SourceRows();
  std::vector<std::string> stable;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (const std::string &row : rows) {
    if (row.size() < 2 || row.size() > 34) __builtin_trap();
    for (char c : row)
      if (!alnum(c) && c != '-' && c != '.' && c != '_' && c != '@') __builtin_trap();
    const size_t at = row.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == row.size() || row.find('@', at + 1) != std::string::npos)
      __builtin_trap();
    if (alnum(row.front()) && alnum(row.back())) {
      std::string again = row;
      if (!quarrow::CheckAndClearAddr(again) || again != row) __builtin_trap();
      stable.push_back(row);
    }
  }
  const std::vector<std::string> saved = quarrow::SplitLines(quarrow::JoinLinesCrlf(stable));
  quarrow::AddressLists reloaded;
  reloaded.SetFilters(filters);
  reloaded.SetUseFilters(true);
  AddLines(reloaded, saved);
  if (reloaded.SourceRows() != stable) __builtin_trap();
  return 0;
}
