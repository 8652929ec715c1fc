#include "textutil.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velka.h"

namespace velka {

size_t Utf8CutLength(std::string_view s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t n = max;
  // Step back over continuation bytes to the start of the cut character.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

void CopyField(char *field, std::string_view s) {
  size_t cut = s.find('\0');
  if (cut != std::string_view::npos) s = s.substr(0, cut);
  size_t n = Utf8CutLength(s, VELKA_TEXT_FIELD - 1);
  std::memcpy(field, s.data(), n);
  std::memset(field + n, 0, VELKA_TEXT_FIELD - n);
}

namespace {
bool Convert(std::string_view s, const char *from, std::string &out) {
  gsize written = 0;
  GError *err = nullptr;
  gchar *res = g_convert(s.data(), static_cast<gssize>(s.size()), "UTF-8", from, nullptr, &written, &err);
  if (!res) {
    if (err) g_error_free(err);
    return false;
  }
  out.assign(res, written);
  g_free(res);
  return true;
}

// Whether s is UTF-8, zero bytes allowed (bodies may hold them; GLib's
// validator refuses them). Mail text is mostly ASCII: runs of it are passed
// over eight bytes at a time, and each other character is left to GLib.
bool ValidUtf8(std::string_view s) {
  const char *p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The character's length as its first byte says; a zero byte or a cut
    // inside it fails, as does a byte that starts no character.
    const size_t len = std::min<size_t>(c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1, n - i);
    if (!g_utf8_validate(p + i, static_cast<gssize>(len), nullptr)) return false;
    i += len;
  }
  return true;
}

std::string FromLatin1(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

bool IsAsciiName(std::string_view cs) {
  std::string l = AsciiLower(cs);
  return l == "us-ascii" || l == "ascii" || l == "us_ascii" || l == "ansi_x3.4-1968" || l == "iso646-us";
}
}  // namespace

std::string ToUtf8(std::string_view s, const char *charset) {
  std::string out;
  bool valid = ValidUtf8(s);
  if (charset && *charset && !IsAsciiName(charset)) {
    std::string l = AsciiLower(charset);
    if (l == "utf-8" || l == "utf8") {
      if (valid) return std::string(s);
    } else if (Convert(s, charset, out) && ValidUtf8(out)) {
      return out;
    }
  }
  // Undeclared, ASCII-declared (8-bit bytes are common there) or unusable.
  if (valid) return std::string(s);
  if (Convert(s, "WINDOWS-1252", out)) return out;
  return FromLatin1(s);
}

std::string OneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
  }
  size_t b = out.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = out.find_last_not_of(' ');
  return out.substr(b, e - b + 1);
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IStartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && g_ascii_strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

size_t FindLineStartingWith(std::string_view data, size_t from, char c, char c2) {
  const char *base = data.data();
  size_t n = data.size();
  size_t p = from == 0 ? 1 : from;  // p - 1 must be inside the data
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n'), want = _mm_set1_epi8(c), want2 = _mm_set1_epi8(c2);
  while (p + 16 <= n) {
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + p - 1));
    __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + p));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(prev, nl),
                                        _mm_or_si128(_mm_cmpeq_epi8(cur, want), _mm_cmpeq_epi8(cur, want2)))));
    if (mask) return p + static_cast<size_t>(__builtin_ctz(mask));
    p += 16;
  }
#endif
  for (; p < n; ++p) {
    if ((base[p] == c || base[p] == c2) && base[p - 1] == '\n') return p;
    if (base[p - 1] != '\n') {
      const void *nlp = std::memchr(base + p, '\n', n - p);
      if (!nlp) break;
      p = static_cast<size_t>(static_cast<const char *>(nlp) - base);  // loop steps past it
    }
  }
  return std::string_view::npos;
}

}  // namespace velka
