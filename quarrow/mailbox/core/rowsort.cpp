/*
 * Implements the comparisons shared by the sorted lists: flipping the order value, a byte
 * comparison with ASCII case folded, a descending integer comparison, and the whole-second date
 * key of a FILETIME.
 */
#include "rowsort.h"

#include "text.h"

namespace quarrow {

int32_t ComplementSortOrder(int32_t order) {
  // ~1 is -2 and ~-2 is 1, so clicks alternate. ~-1 is 0, which would make every pair equal, so it
  // becomes 1.
  const int32_t next = ~order;
  return next == 0 ? 1 : next;
}

int CompareTextNoCase(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int CompareDescending(int64_t a, int64_t b) {
  if (a == b) return 0;
  return a > b ? -1 : 1;
}

int CompareDateKeys(const std::optional<int64_t> &a, const std::optional<int64_t> &b) {
  if (a && b) return CompareDescending(*a, *b);
  if (a.has_value() == b.has_value()) return 0;
  return a ? -1 : 1;  // a dated row is newer than one without a date
}

int64_t DateKeyOf(int64_t fileTime) {
  constexpr int64_t kTicksPerSecond = 10000000;
  int64_t s = fileTime / kTicksPerSecond;
  // Division truncates toward zero; stepping down on a negative remainder floors instead, so -1
  // tick gives second -1 and 15,000,000 ticks give 1.
  if (fileTime % kTicksPerSecond < 0) --s;
  return s;
}

}  // namespace quarrow
