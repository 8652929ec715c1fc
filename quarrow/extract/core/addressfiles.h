// The line formats of the address files: the filter list (Filters.txt) and the
// text and CSV exports of the result list.
#pragma once

#include <string>
#include <vector>

#include "addresslists.h"

namespace quarrow {

// One filter per line: character 1 "+" = enabled, character 2 "+" = allow,
// the rest the mask, cut to 80 characters. Any other first or second
// character (or none) means disabled or deny.
AddrFilter ParseFilterLine(std::string_view line);
std::vector<AddrFilter> ParseFilterLines(const std::vector<std::string> &lines);
// "+" or "-" for Enabled, "+" or "-" for Allow, then the mask.
std::vector<std::string> FilterFileLines(const std::vector<AddrFilter> &filters);

// Lines of an export: the address alone (text) or the address and ";" (CSV).
std::vector<std::string> ExportLines(const std::vector<std::string> &captions, bool csv);

}  // namespace quarrow
