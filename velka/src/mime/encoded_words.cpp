#include "encoded_words.h"

#include <glib.h>

#include <vector>

#include "textutil.h"

namespace velka::rfc2047 {

namespace {

constexpr size_t kMaxCharsetName = 64;

struct Word {
  size_t begin = 0, end = 0;  // the word's bytes in the text, "=?" to "?="
  std::string charset;        // without an RFC 2231 language ("UTF-8*en")
  std::string bytes;          // the decoded payload, still in that charset
};

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One word's base64 payload: padding ends it; characters outside the
// alphabet are skipped; bits short of a byte at the end are dropped.
std::string DecodeB(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = Base64Value(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string DecodeQ(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The encoded word starting at `at` ("=?" there), if it is one:
// =?charset?B|Q?text?= where the text runs to the first "?=" and stays on
// one line.
bool ParseWord(std::string_view s, size_t at, Word &w) {
  size_t p = at + 2;
  size_t q = s.find('?', p);
  if (q == std::string_view::npos || q == p || q - p > kMaxCharsetName) return false;
  std::string_view charset = s.substr(p, q - p);
  for (char c : charset)
    if (static_cast<unsigned char>(c) <= ' ' || c == '=' || c == '"') return false;
  if (q + 2 >= s.size() || s[q + 2] != '?') return false;
  char enc = s[q + 1];
  if (enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q') return false;
  size_t textAt = q + 3;
  size_t end = s.find("?=", textAt);
  if (end == std::string_view::npos) return false;
  std::string_view text = s.substr(textAt, end - textAt);
  if (text.find_first_of("\r\n") != std::string_view::npos) return false;
  w.begin = at;
  w.end = end + 2;
  size_t star = charset.find('*');
  w.charset.assign(charset.substr(0, star));
  w.bytes = (enc == 'B' || enc == 'b') ? DecodeB(text) : DecodeQ(text);
  return true;
}

std::vector<Word> Words(std::string_view s) {
  std::vector<Word> out;
  size_t pos = 0;
  while (pos + 1 < s.size()) {
    size_t at = s.find("=?", pos);
    if (at == std::string_view::npos) break;
    Word w;
    if (ParseWord(s, at, w)) {
      pos = w.end;
      out.push_back(std::move(w));
    } else {
      pos = at + 1;
    }
  }
  return out;
}

bool OnlySpace(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// Whether word b follows word a with nothing but white space between.
bool Adjacent(std::string_view s, const Word &a, const Word &b) {
  return OnlySpace(s.substr(a.end, b.begin - a.end));
}

// Words [first, last) of one run as UTF-8: words of one charset in a row are
// joined as bytes, then converted.
std::string RunText(const std::vector<Word> &words, size_t first, size_t last) {
  std::string out;
  size_t i = first;
  while (i < last) {
    std::string bytes = words[i].bytes;
    size_t j = i + 1;
    while (j < last && IEquals(words[j].charset, words[i].charset)) bytes += words[j++].bytes;
    out += ToUtf8(bytes, words[i].charset.c_str());
    i = j;
  }
  return out;
}

// End (exclusive) of the run of adjacent words that starts at word i.
size_t RunEnd(std::string_view s, const std::vector<Word> &words, size_t i) {
  size_t j = i + 1;
  while (j < words.size() && Adjacent(s, words[j - 1], words[j])) ++j;
  return j;
}

}  // namespace

std::string DecodeText(std::string_view raw) {
  if (raw.find("=?") == std::string_view::npos) return OneLine(ToUtf8(raw));
  std::string unfolded;
  if (raw.find_first_of("\r\n") != std::string_view::npos) {
    unfolded.assign(raw);
    std::erase(unfolded, '\r');
    std::erase(unfolded, '\n');
    raw = unfolded;
  }
  std::vector<Word> words = Words(raw);
  std::string out;
  size_t pos = 0;
  for (size_t i = 0; i < words.size();) {
    out += ToUtf8(raw.substr(pos, words[i].begin - pos));
    size_t end = RunEnd(raw, words, i);
    out += RunText(words, i, end);
    pos = words[end - 1].end;
    i = end;
  }
  out += ToUtf8(raw.substr(pos));
  return OneLine(out);
}

bool HasWordRun(std::string_view raw) {
  if (raw.find("=?") == std::string_view::npos) return false;
  std::vector<Word> words = Words(raw);
  for (size_t i = 1; i < words.size(); ++i)
    if (Adjacent(raw, words[i - 1], words[i])) return true;
  return false;
}

std::string MergeWordRuns(std::string_view raw) {
  if (raw.find("=?") == std::string_view::npos) return std::string(raw);
  std::vector<Word> words = Words(raw);
  std::string out;
  size_t pos = 0;
  for (size_t i = 0; i < words.size();) {
    size_t end = RunEnd(raw, words, i);
    if (end - i < 2) {
      ++i;
      continue;
    }
    out.append(raw.substr(pos, words[i].begin - pos));
    std::string text = RunText(words, i, end);
    std::erase(text, '\0');  // the field is read as a C string
    gchar *b64 = g_base64_encode(reinterpret_cast<const guchar *>(text.data()), text.size());
    out += "=?UTF-8?B?";
    out += b64;
    out += "?=";
    g_free(b64);
    pos = words[end - 1].end;
    i = end;
  }
  out.append(raw.substr(pos));
  return out;
}

}  // namespace velka::rfc2047
