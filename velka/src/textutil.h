// Small UTF-8 helpers of the library (record fields, decoded texts).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velka {

// Length of the longest prefix of s that is at most max bytes and does not
// end inside a multi-byte character.
size_t Utf8CutLength(std::string_view s, size_t max);
// Copies s into a 262-byte record field: at most 261 bytes, whole characters,
// always terminated; the rest of the field is zeroed.
void CopyField(char *field, std::string_view s);
// s as valid UTF-8: kept when it is; otherwise read as the given charset
// (a MIME charset name; nullptr or empty: none declared), then as
// windows-1252, then as ISO-8859-1 (which always succeeds).
std::string ToUtf8(std::string_view s, const char *charset = nullptr);
// Control characters (CR, LF, TAB, ...) become spaces; leading and trailing
// spaces go; spaces inside stay as written.
std::string OneLine(std::string_view s);
// The first position p >= from, p > 0, where a line starts with c or c2
// (data[p - 1] is a line feed and data[p] is c or c2); npos when there is
// none. Looks at 16 bytes at a time.
size_t FindLineStartingWith(std::string_view data, size_t from, char c, char c2);
inline size_t FindLineStartingWith(std::string_view data, size_t from, char c) {
  return FindLineStartingWith(data, from, c, c);
}
// ASCII lower case.
std::string AsciiLower(std::string_view s);
bool IEquals(std::string_view a, std::string_view b);
bool IStartsWith(std::string_view s, std::string_view prefix);

}  // namespace velka
