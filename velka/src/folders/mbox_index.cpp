#include "mbox_index.h"

#include <algorithm>
#include <cstring>
#include <string>


#include "platform.h"
#include "textutil.h"

namespace velka::mbox {

namespace {

constexpr std::string_view kFrom = "From ";

std::string_view LineAt(std::string_view data, size_t pos) {
  if (pos >= data.size()) return {};
  const char *nl = static_cast<const char *>(std::memchr(data.data() + pos, '\n', data.size() - pos));
  size_t end = nl ? static_cast<size_t>(nl - data.data()) : data.size();
  std::string_view line = data.substr(pos, end - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

size_t NextLineStart(std::string_view data, size_t pos) {
  if (pos >= data.size()) return data.size();
  const char *nl = static_cast<const char *>(std::memchr(data.data() + pos, '\n', data.size() - pos));
  return nl ? static_cast<size_t>(nl - data.data()) + 1 : data.size();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits on blanks; at most max tokens (the rest is ignored).
size_t Tokens(std::string_view s, std::string_view *out, size_t max) {
  size_t n = 0, i = 0;
  while (i < s.size() && n < max) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > b) out[n++] = s.substr(b, i - b);
  }
  return n;
}

bool IsTime(std::string_view t, int &h, int &m, int &s) {
  // h:mm, hh:mm, h:mm:ss, hh:mm:ss
  size_t c = t.find(':');
  if (c == 0 || c == std::string_view::npos || c > 2) return false;
  h = 0;
  for (size_t i = 0; i < c; ++i) {
    if (!IsDigit(t[i])) return false;
    h = h * 10 + (t[i] - '0');
  }
  std::string_view rest = t.substr(c + 1);
  if (rest.size() != 2 && rest.size() != 5) return false;
  if (!IsDigit(rest[0]) || !IsDigit(rest[1])) return false;
  m = (rest[0] - '0') * 10 + (rest[1] - '0');
  s = 0;
  if (rest.size() == 5) {
    if (rest[2] != ':' || !IsDigit(rest[3]) || !IsDigit(rest[4])) return false;
    s = (rest[3] - '0') * 10 + (rest[4] - '0');
  }
  return h < 24 && m < 60 && s < 61;
}

int MonthOf(std::string_view t) {
  static const char *months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  if (t.size() < 3) return 0;
  for (int i = 0; i < 12; ++i)
    if (IStartsWith(t, months[i])) return i + 1;
  return 0;
}

bool IsNumber(std::string_view t, int &v) {
  if (t.empty() || t.size() > 4) return false;
  v = 0;
  for (char c : t) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

struct DateParts {
  int year = 0, month = 0, day = 0, hour = -1, minute = 0, second = 0;
};

// Reads "Mon Dec 13 18:45:29 2010" (and the order variants writers use)
// from the tokens after "From " and the sender.
bool ReadDate(std::string_view rest, DateParts &d) {
  std::string_view tok[16];
  size_t n = Tokens(rest, tok, 16);
  // The first token is the sender ("MAILER-DAEMON", "???@???", "-") unless
  // the line is too short to hold one besides a date.
  for (size_t i = n >= 5 ? 1 : 0; i < n; ++i) {
    int v = 0, h, m, s;
    if (!d.month && tok[i].size() == 3 && MonthOf(tok[i])) {
      d.month = MonthOf(tok[i]);
    } else if (d.hour < 0 && IsTime(tok[i], h, m, s)) {
      d.hour = h, d.minute = m, d.second = s;
    } else if (IsNumber(tok[i], v)) {
      if (tok[i].size() == 4 && !d.year && v >= 1601) d.year = v;
      else if (tok[i].size() <= 2 && !d.day && v >= 1 && v <= 31) d.day = v;
    }
  }
  return d.year && d.month && d.day && d.hour >= 0;
}

bool HasDateShape(std::string_view rest) {
  DateParts d;
  return ReadDate(rest, d);
}

bool IsBlankLine(std::string_view data, size_t lineStart) {
  // The line before lineStart is empty ("\n" or "\r\n" alone) or there is none.
  if (lineStart == 0) return true;
  size_t p = lineStart - 1;  // data[p] == '\n'
  if (p > 0 && data[p - 1] == '\r') --p;
  return p == 0 || data[p - 1] == '\n';
}

// Whether the "From " line at pos (start of a line) is a separator.
bool IsSeparatorAt(std::string_view data, size_t pos, bool first) {
  std::string_view line = LineAt(data, pos);
  if (line.size() > 1000) return false;
  std::string_view rest = line.substr(kFrom.size());
  bool next = IsHeaderLine(LineAt(data, NextLineStart(data, pos)));
  bool dated = HasDateShape(rest);
  if (first) return next || dated;
  if (!next) return false;
  if (dated) return true;
  // "From " and "From -" (Thunderbird without a date), or a lone sender
  // after an empty line.
  std::string_view tok[2];
  size_t n = Tokens(rest, tok, 2);
  return n == 0 || (n == 1 && (tok[0] == "-" || IsBlankLine(data, pos)));
}

}  // namespace

bool IsHeaderLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && i < 100) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == ':') return i > 0;
    if (c <= 32 || c >= 127) return false;
    ++i;
  }
  return false;
}

size_t FirstSeparator(std::string_view data) {
  size_t pos = 0;
  if (data.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  // Blank lines before the first separator (some writers leave them).
  size_t lineStart = pos;
  for (size_t i = pos; i < data.size() && i < 4096; ++i) {
    char c = data[i];
    if (c == '\n') lineStart = i + 1;
    else if (c != ' ' && c != '\t' && c != '\r') break;
  }
  pos = lineStart;
  if (data.substr(pos, kFrom.size()) != kFrom) return std::string_view::npos;
  return IsSeparatorAt(data, pos, true) ? pos : std::string_view::npos;
}

size_t Indexer::Feed(std::string_view data, uint64_t base, bool eof) {
  // Every decision below looks at most kContext bytes past the line start it
  // is about (a separator line is at most 1000 bytes, the field test looks at
  // 100 bytes of the next line) and three bytes before it, so piece by piece
  // the result is the one of the whole file.
  constexpr size_t kContext = 1200, kBehind = 8;
  const size_t n = data.size();
  auto keepFrom = [&](uint64_t filePos) -> size_t {
    size_t at = static_cast<size_t>(filePos - base);
    return at > kBehind ? at - kBehind : 0;
  };
  if (done_) return n;
  if (!started_) {
    if (!eof && n < 4096 + kContext) return 0;
    size_t first = FirstSeparator(data);
    if (first == std::string_view::npos) {
      done_ = true;
      return n;
    }
    index_.starts.push_back(first);
    pos_ = first + 1;
    started_ = true;
  }
  for (;;) {
    size_t from = static_cast<size_t>(pos_ - base);
    size_t at = from < n ? FindLineStartingWith(data, from, 'F', '>') : std::string_view::npos;
    if (at == std::string_view::npos) {
      if (eof) {
        done_ = true;
        return n;
      }
      pos_ = base + std::max(n, from);
      return keepFrom(pos_);
    }
    if (!eof && n - at < kContext) {
      pos_ = base + at;
      return keepFrom(pos_);
    }
    if (data[at] == 'F') {
      if (data.compare(at, kFrom.size(), kFrom) == 0 && IsSeparatorAt(data, at, false))
        index_.starts.push_back(base + at);
    } else {
      size_t k = at;
      while (k < n && data[k] == '>') ++k;
      if (!eof && k + kFrom.size() > n) {  // a very long run of '>': wait for the rest
        pos_ = base + at;
        return keepFrom(pos_);
      }
      if (data.compare(k, kFrom.size(), kFrom) == 0) {
        uint32_t message = static_cast<uint32_t>(index_.starts.size() - 1);
        if (index_.quoted.empty() || index_.quoted.back().first != message) index_.quoted.emplace_back(message, 0);
        ++index_.quoted.back().second;
      }
    }
    pos_ = base + at + 1;
  }
}

Index Indexer::Finish() {
  Index out = std::move(index_);
  out.starts.shrink_to_fit();
  out.quoted.shrink_to_fit();
  index_ = Index();
  return out;
}

Index IndexMbox(std::string_view data) {
  Indexer indexer;
  indexer.Feed(data, 0, true);
  return indexer.Finish();
}

uint32_t QuotedLines(const Index &index, size_t i) {
  auto it = std::lower_bound(index.quoted.begin(), index.quoted.end(), std::make_pair(static_cast<uint32_t>(i), 0u));
  return it != index.quoted.end() && it->first == i ? it->second : 0;
}

std::string_view MessageIn(std::string_view piece) {
  std::string_view m = piece.substr(std::min(NextLineStart(piece, 0), piece.size()));
  // Drop the empty line that precedes the next separator (or ends the file).
  if (m.size() >= 4 && m.substr(m.size() - 4) == "\r\n\r\n")
    m.remove_suffix(2);
  else if (m.size() >= 2 && m.substr(m.size() - 2) == "\n\n")
    m.remove_suffix(1);
  else if (m.size() >= 3 && m.substr(m.size() - 3) == "\n\r\n")
    m.remove_suffix(2);
  return m;
}

std::string_view MessageAt(std::string_view data, const std::vector<uint64_t> &starts, size_t i) {
  size_t begin = std::min(static_cast<size_t>(starts[i]), data.size());
  size_t end = i + 1 < starts.size() ? static_cast<size_t>(starts[i + 1]) : data.size();
  if (end < begin) end = begin;
  return MessageIn(data.substr(begin, end - begin));
}

std::string_view SeparatorLine(std::string_view data, uint64_t offset) {
  return LineAt(data, static_cast<size_t>(offset));
}

int64_t SeparatorDate(std::string_view line) {
  if (line.substr(0, kFrom.size()) != kFrom) return 0;
  DateParts d;
  if (!ReadDate(line.substr(kFrom.size()), d)) return 0;
  platform::DateTimeParts p;
  p.year = d.year;
  p.month = d.month;
  p.day = d.day;
  p.hour = d.hour;
  p.minute = d.minute;
  p.second = d.second > 59 ? 59 : d.second;
  return platform::JoinFileTime(p);
}

}  // namespace velka::mbox
