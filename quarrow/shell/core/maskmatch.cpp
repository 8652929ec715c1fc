/*
 * Compiles a wildcard mask into a list of steps (literal, any one, any run, set) over code points
 * decoded from UTF-8, then matches whole texts against it while remembering a single star
 * position. Case folding covers ASCII letters only; it is done once on the mask and per character
 * on the text. MaskMatch parses the mask anew on every call, while a Mask object keeps its steps
 * for repeated matching.
 */
#include "maskmatch.h"

#include <cstdio>

namespace quarrow {

namespace {
std::string FormatMaskError(const std::string &mask, int position) {
  return "'" + mask + "' is an invalid mask at (" + std::to_string(position) + ")";
}

// Decodes one character; an invalid byte counts as one character of its own value.
uint32_t NextChar(std::string_view s, size_t &i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Sequence length from the lead byte as UTF-8 defines it; continuation bytes and invalid leads
  // give 0 and are taken as one raw byte.
  size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  // A sequence cut short by the end of s yields its lead byte alone; the bytes after it are
  // decoded on later calls.
  if (len <= 1 || i + len > s.size()) {
    ++i;
    return c;
  }
  uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    // A byte that is not a continuation ends decoding here: only the lead byte is consumed and
    // returned as its own value.
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

// Only a to z are folded; every other character compares exactly.
uint32_t Fold(uint32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

std::vector<uint32_t> Decode(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(NextChar(s, i));
  return out;
}
}  // namespace

MaskError::MaskError(const std::string &mask, int pos) : std::runtime_error(FormatMaskError(mask, pos)), position(pos) {}

Mask::Mask(std::string_view mask) {
  const std::vector<uint32_t> m = Decode(mask);
  size_t i = 0;
  while (i < m.size()) {
    uint32_t c = m[i];
    Step s;
    if (c == '*') {
      s.kind = Kind::AnyRun;
      ++i;
      // A star right after a star adds no step; the loop continues without pushing.
      if (!steps_.empty() && steps_.back().kind == Kind::AnyRun) continue;  // "**" is "*"
    } else if (c == '?') {
      s.kind = Kind::AnyOne;
      ++i;
    } else if (c == '[') {
      s.kind = Kind::Set;
      ++i;
      // A "!" directly after "[" negates the set; anywhere else inside it is a member.
      if (i < m.size() && m[i] == '!') {
        s.negate = true;
        ++i;
      }
      while (i < m.size() && m[i] != ']') {
        uint32_t lo = Fold(m[i]);
        ++i;
        // A "-" forms a range only when a character other than "]" follows; "[a-]" holds "a" and
        // "-".
        if (i + 1 < m.size() && m[i] == '-' && m[i + 1] != ']') {
          uint32_t hi = Fold(m[i + 1]);
          i += 2;
          s.ranges.push_back({lo, hi});
        } else {
          s.ranges.push_back({lo, lo});
        }
      }
      // Unclosed set, or an empty one: the position is where reading stopped.
      if (i >= m.size() || s.ranges.empty()) throw MaskError(std::string(mask), static_cast<int>(i) + 1);
      ++i;  // past "]"
    } else {
      s.kind = Kind::Literal;
      s.ch = Fold(c);
      ++i;
    }
    steps_.push_back(std::move(s));
  }
}

bool Mask::StepMatches(const Step &s, uint32_t cp) const {
  switch (s.kind) {
    case Kind::Literal: return Fold(cp) == s.ch;
    case Kind::AnyOne: return true;
    case Kind::Set: {
      uint32_t f = Fold(cp);
      bool in = false;
      for (const auto &r : s.ranges)
        if (f >= r.lo && f <= r.hi) {
          in = true;
          break;
        }
      // The result is membership flipped when the set is negated.
      return in != s.negate;
    }
    // AnyRun steps are handled in Matches before StepMatches is reached.
    case Kind::AnyRun: return true;
  }
  return false;
}

bool Mask::Matches(std::string_view textBytes) const {
  // Single-star backtracking: linear in practice, never exponential.
  std::vector<uint32_t> text;
  text.reserve(textBytes.size());
  for (size_t i = 0; i < textBytes.size();) text.push_back(NextChar(textBytes, i));
  size_t t = 0, m = 0;
  // starM at SIZE_MAX means no star has been seen yet, so a mismatch fails at once.
  size_t starM = SIZE_MAX, starT = 0;
  while (t < text.size()) {
    if (m < steps_.size() && steps_[m].kind == Kind::AnyRun) {
      starM = m++;
      starT = t;
      continue;
    }
    if (m < steps_.size() && StepMatches(steps_[m], text[t])) {
      ++m;
      ++t;
      continue;
    }
    if (starM == SIZE_MAX) return false;
    // After a mismatch the last star takes one more character and matching resumes at the step
    // after it; "*b" on "ab" fails on "a", then retries from "b" and matches.
    m = starM + 1;
    t = ++starT;
  }
  while (m < steps_.size() && steps_[m].kind == Kind::AnyRun) ++m;
  // Trailing stars match the empty rest; any other step left unmatched fails.
  return m == steps_.size();
}

bool MaskMatch(std::string_view text, std::string_view mask) { return Mask(mask).Matches(text); }

}  // namespace quarrow
