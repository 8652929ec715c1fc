/*
 * Converts between the address file line formats and the in-memory values: Filters.txt lines
 * become AddrFilter records and back, and result captions become export lines. The two flags are
 * the first two UTF-8 characters, not bytes. For example, "+-*@spam.test" parses to enabled, deny,
 * mask "*@spam.test", and writes back unchanged. An empty line gives a disabled deny filter with
 * an empty mask.
 */
#include "addressfiles.h"

#include "text.h"

namespace quarrow {

AddrFilter ParseFilterLine(std::string_view line) {
  AddrFilter f;
  const std::string_view first = Utf8FirstChars(line, 1);
  f.Enabled = first == "+";
  // The prefix is removed by the length of the character actually read, so a short or empty line
  // leaves nothing for the next read.
  line.remove_prefix(first.size());
  const std::string_view second = Utf8FirstChars(line, 1);
  f.Allow = second == "+";
  line.remove_prefix(second.size());
  f.Mask = std::string(Utf8FirstChars(line, 80));
  return f;
}

std::vector<AddrFilter> ParseFilterLines(const std::vector<std::string> &lines) {
  std::vector<AddrFilter> out;
  out.reserve(lines.size());
  for (const std::string &l : lines) out.push_back(ParseFilterLine(l));
  return out;
}

std::vector<std::string> FilterFileLines(const std::vector<AddrFilter> &filters) {
  std::vector<std::string> out;
  out.reserve(filters.size());
  for (const AddrFilter &f : filters)
    out.push_back(std::string(f.Enabled ? "+" : "-") + (f.Allow ? "+" : "-") + f.Mask);
  return out;
}

std::vector<std::string> ExportLines(const std::vector<std::string> &captions, bool csv) {
  std::vector<std::string> out;
  out.reserve(captions.size());
  for (const std::string &c : captions) out.push_back(csv ? c + ";" : c);
  return out;
}

}  // namespace quarrow
