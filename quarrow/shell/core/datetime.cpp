/*
 * Formats FILETIME values as the program's date and time texts by splitting them with
 * platform::SplitFileTime, and gives the current local time and the empty-date time in the same
 * unit.
 */
#include "datetime.h"

#include <cstdio>
#include <ctime>

#include "platform.h"

namespace quarrow {

std::string ShortDateText(int64_t ft) {
  auto p = platform::SplitFileTime(ft);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", p.day, p.month, p.year);
  return buf;
}

std::string LongTimeText(int64_t ft) {
  auto p = platform::SplitFileTime(ft);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", p.hour, p.minute, p.second);
  return buf;
}

std::string DateTimeText(int64_t ft) {
  auto p = platform::SplitFileTime(ft);
  // Midnight also needs a zero rest below whole seconds (FILETIME counts 100-ns units), so
  // 00:00:00.5 still shows its time.
  bool midnight = p.hour == 0 && p.minute == 0 && p.second == 0 && (ft % 10000000LL) == 0;
  return midnight ? ShortDateText(ft) : ShortDateText(ft) + " " + LongTimeText(ft);
}

int64_t NowLocalFileTime() { return platform::LocalFileTimeFromUnix(static_cast<int64_t>(std::time(nullptr))); }

int64_t ZeroDateFileTime() { return platform::JoinFileTime({1899, 12, 30, 0, 0, 0}); }

}  // namespace quarrow
