// What the sorted lists of the manager and the viewer share: the order value
// a header click flips, the text comparison and the keys read back from the
// size and date texts.
//
// The order value is a signed integer multiplied into every comparison; its
// sign alone gives the direction (a value of 0 makes every pair equal, so the
// list keeps its own order). A header click replaces it by its bitwise
// complement: 1, -2, 1, ...; a complement of 0 becomes 1.
//
// Comparisons answer 0 for equal keys, and the lists sort stably, so rows with
// equal keys keep their order and a sort is always a consistent order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarrow {

int32_t ComplementSortOrder(int32_t order);

// -1, 0 or +1: the two texts compared byte by byte with ASCII letters folded.
int CompareTextNoCase(std::string_view a, std::string_view b);

// -1 when a is greater (first), +1 when smaller, 0 when equal: the size and
// date columns put the largest and newest first with the order value 1.
int CompareDescending(int64_t a, int64_t b);

// The date key of a date text: the whole second it shows. Rows without a
// date (the "-" cells) have none and count as older than every date.
int CompareDateKeys(const std::optional<int64_t> &a, const std::optional<int64_t> &b);
// The whole second of a FILETIME (what its date-and-time text shows).
int64_t DateKeyOf(int64_t fileTime);

// order * cmp, by the sign of order (no overflow for any order value).
inline int ApplySortOrder(int32_t order, int cmp) {
  if (order == 0 || cmp == 0) return 0;
  return (order > 0) == (cmp > 0) ? 1 : -1;
}

}  // namespace quarrow
