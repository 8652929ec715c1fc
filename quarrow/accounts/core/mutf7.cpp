/*
 * Converts IMAP folder names between modified UTF-7 and UTF-8 and builds from them the Maildir++
 * name and the display name of a server folder. Encoding first makes the text valid UTF-8 and then
 * walks its code points. Every run of characters that cannot be written directly is collected as
 * UTF-16 units, which FlushBase64 writes as one "&...-" shift. Decoding checks each shift bit by
 * bit and pairs surrogates, giving nothing on any error. Both folder-name functions split at the
 * server's delimiter and decode each level on its own; a level that does not decode is taken as
 * text made valid UTF-8.
 */
#include "mutf7.h"

#include <cstdint>
#include <vector>

#include "text.h"

namespace quarrow::imap {

namespace {

// The base64 alphabet with ',' in place of '/'. Modified UTF-7 uses no padding.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The inverse of kBase64. Any other byte, '=' and '/' included, gives -1, and the decoder then
// refuses the whole text.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// U+00FC takes the two-byte branch and gives 0xC3 0xBC.
void AppendUtf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Code points of valid UTF-8 text.
std::vector<uint32_t> CodePoints(std::string_view s) {
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte alone and continuation bytes are not checked. 0xC3 0xBC
    // gives n = 2 and (0x03 << 6) | 0x3C = 0xFC. EncodeModifiedUtf7 passes its text through
    // ToValidUtf8 before calling this.
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    cps.push_back(cp);
    i += n;
  }
  return cps;
}

// Each unit adds 16 bits and every full six bits become one character; the 4 or 2 bits left at the
// end are padded with zeros on the right. U+00FC gives 000000 001111 1100+00, so "&APw-".
void FlushBase64(std::string &out, const std::vector<uint16_t> &units) {
  out.push_back('&');
  uint32_t bits = 0;
  int count = 0;
  for (uint16_t u : units) {
    bits = (bits << 16) | u;
    count += 16;
    while (count >= 6) {
      count -= 6;
      out.push_back(kBase64[(bits >> count) & 0x3F]);
    }
  }
  if (count > 0) out.push_back(kBase64[(bits << (6 - count)) & 0x3F]);
  out.push_back('-');
}

std::vector<std::string_view> SplitLevels(std::string_view name, char delimiter) {
  std::vector<std::string_view> levels;
  // With no delimiter the whole name is one level, so a "/" in it stays part of the name.
  if (delimiter == 0) {
    levels.push_back(name);
    return levels;
  }
  size_t start = 0;
  for (;;) {
    size_t at = name.find(delimiter, start);
    // Empty levels are kept: "a//b" gives "a", "" and "b", and a trailing delimiter adds an empty
    // last level.
    levels.push_back(name.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return levels;
}

std::string DecodedLevel(std::string_view raw) {
  std::optional<std::string> decoded = DecodeModifiedUtf7(raw);
  // A level such as "Bad&-Name\xff" does not decode and is taken as plain text instead.
  return decoded ? *decoded : ToValidUtf8(raw);
}

}  // namespace

std::optional<std::string> DecodeModifiedUtf7(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A byte outside printable ASCII makes the whole text invalid, even outside a shift.
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    if (c != '&') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A shift ends at the next '-'; without one it is unclosed. "&-" alone stands for "&".
    size_t end = text.find('-', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == i + 1) {  // "&-" is "&"
      out.push_back('&');
      i = end;
      continue;
    }
    uint32_t bits = 0;
    int count = 0;
    uint32_t high = 0;  // a high surrogate waiting for its pair
    bool any = false;
    // "&AP,-" gives 18 bits: unit 0x00FF and two left-over bits "11", which are not zero, so the
    // text is refused. "&A-" gives only 6 bits and no unit at all.
    for (size_t k = i + 1; k < end; ++k) {
      int v = Base64Value(text[k]);
      if (v < 0) return std::nullopt;
      // Each time 16 bits are gathered, their top 16 form one UTF-16 unit and are masked out of
      // bits, leaving fewer than six.
      bits = (bits << 6) | static_cast<uint32_t>(v);
      count += 6;
      if (count < 16) continue;
      count -= 16;
      const uint32_t unit = (bits >> count) & 0xFFFF;
      bits &= (1u << count) - 1;
      // A high surrogate must be followed at once by a low one in the same shift; the pair gives
      // 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00).
      if (high) {
        if (unit < 0xDC00 || unit > 0xDFFF) return std::nullopt;
        AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        high = 0;
      } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        high = unit;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return std::nullopt;
      } else {
        AppendUtf8(out, unit);
      }
      any = true;
    }
    // Left-over bits: fewer than 6, all zero; no pending surrogate.
    if (high || !any || count >= 6 || bits != 0) return std::nullopt;
    i = end;
  }
  return out;
}

std::string EncodeModifiedUtf7(std::string_view utf8, std::string_view alsoShift) {
  const std::string valid = ToValidUtf8(utf8);
  std::string out;
  std::vector<uint16_t> units;
  for (uint32_t cp : CodePoints(valid)) {
    // Printable ASCII goes out directly unless alsoShift lists it; '&' is direct but written as
    // "&-".
    const bool direct = cp >= 0x20 && cp <= 0x7E && alsoShift.find(static_cast<char>(cp)) == std::string_view::npos;
    if (direct) {
      // A direct character closes the pending run, so each unbroken run of other characters
      // becomes exactly one shift.
      if (!units.empty()) {
        FlushBase64(out, units);
        units.clear();
      }
      if (cp == '&') out += "&-";
      else out.push_back(static_cast<char>(cp));
      continue;
    }
    // Above the BMP the value minus 0x10000 is split into its top and low 10 bits, added to 0xD800
    // and 0xDC00.
    if (cp >= 0x10000) {
      units.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
  }
  if (!units.empty()) FlushBase64(out, units);
  return out;
}

std::string MaildirFolderName(std::string_view serverName, char delimiter) {
  // INBOX in any case is the Maildir root.
  if (EqualsNoCaseAscii(serverName, "INBOX")) return "";
  std::string out;
  for (std::string_view level : SplitLevels(serverName, delimiter)) {
    const std::string text = DecodedLevel(level);
    // Each level is decoded and re-encoded with "." and "/" shifted, so neither separator can
    // appear inside a level: "dev.team" gives "dev&AC4-team". An empty level becomes "_".
    const std::string encoded = EncodeModifiedUtf7(text.empty() ? std::string_view("_") : std::string_view(text), "./");
    out.push_back('.');
    out.append(encoded);
  }
  return out;
}

std::string DisplayFolderName(std::string_view serverName, char delimiter) {
  std::string out;
  bool first = true;
  for (std::string_view level : SplitLevels(serverName, delimiter)) {
    // Levels are joined with "/" whatever the server's delimiter, so "Lists.dev" with '.' shows as
    // "Lists/dev"; INBOX gets no special case here.
    if (!first) out += '/';
    out += DecodedLevel(level);
    first = false;
  }
  return out;
}

}  // namespace quarrow::imap
