// The program's date texts: short date "dd.mm.yyyy"; date-and-time is the
// short date plus, unless the time is exactly midnight, a space and the long
// time format ("hh:mm:ss").
#pragma once

#include <cstdint>
#include <string>

namespace quarrow {

// From a FILETIME, without any time-zone conversion.
std::string ShortDateText(int64_t fileTime);
std::string DateTimeText(int64_t fileTime);
std::string LongTimeText(int64_t fileTime);
// The current local time as a local FILETIME.
int64_t NowLocalFileTime();

// The date that an empty date value (0 as a Delphi-style day count) stands for:
// 30.12.1899, as a FILETIME.
int64_t ZeroDateFileTime();

}  // namespace quarrow
