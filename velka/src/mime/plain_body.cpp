#include "plain_body.h"

#include <gmime/gmime.h>

#include <cstring>
#include <utility>
#include <vector>

#include "textutil.h"

namespace velka::rfc822 {

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t kMaxFieldBytes = 4096;  // a content field longer than this is left to the full parse
constexpr size_t kMaxNesting = 16;

// The content fields of one header block, unfolded, not yet parsed.
struct PartHeader {
  std::string type, disposition, encoding;
  bool hasType = false, hasDisposition = false, hasEncoding = false;
};

// Reads the header block starting at pos: every line a field ("Name: value")
// or the continuation of one, ended by an empty line. bodyStart is where the
// content starts. false for anything else: a line that is no field, a first
// line that continues nothing, a zero byte or a lone CR, a content field
// given twice, no empty line at all.
bool ReadHeader(std::string_view m, size_t pos, PartHeader &h, size_t &bodyStart) {
  std::string *cur = nullptr;
  bool first = true;
  while (pos < m.size()) {
    const size_t nl = m.find('\n', pos);
    if (nl == npos) return false;
    std::string_view line = m.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      bodyStart = pos;
      return true;
    }
    if (std::memchr(line.data(), '\0', line.size()) || std::memchr(line.data(), '\r', line.size())) return false;
    if (line.front() == ' ' || line.front() == '\t') {
      if (first || line.find_first_not_of(" \t") == npos) return false;
      if (cur) {
        if (cur->size() + line.size() > kMaxFieldBytes) return false;
        cur->append(line);
      }
      continue;
    }
    first = false;
    cur = nullptr;
    if (line.size() >= 2 && line[0] == '-' && line[1] == '-') return false;  // a boundary line, maybe
    size_t colon = npos;
    for (size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == ':') {
        colon = i;
        break;
      }
      if (c <= ' ' || c >= 0x7F) return false;
    }
    if (colon == npos || colon == 0) return false;
    const std::string_view name = line.substr(0, colon);
    std::string *field = nullptr;
    bool *seen = nullptr;
    if (IEquals(name, "Content-Type")) field = &h.type, seen = &h.hasType;
    else if (IEquals(name, "Content-Disposition")) field = &h.disposition, seen = &h.hasDisposition;
    else if (IEquals(name, "Content-Transfer-Encoding")) field = &h.encoding, seen = &h.hasEncoding;
    if (!field) continue;
    if (*seen) return false;
    *seen = true;
    const std::string_view value = line.substr(colon + 1);
    if (value.size() > kMaxFieldBytes) return false;
    field->assign(value);
    cur = field;
  }
  return false;
}

bool IsTokenChar(unsigned char c) {
  return c > ' ' && c < 0x7F && !std::strchr("()<>@,;:\\\"/[]?=", c);
}

void SkipSpace(std::string_view s, size_t &i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

bool Token(std::string_view s, size_t &i, std::string_view &out) {
  const size_t start = i;
  while (i < s.size() && IsTokenChar(static_cast<unsigned char>(s[i]))) ++i;
  out = s.substr(start, i - start);
  return i > start;
}

// A field value "main[/sub] *(; name=value) [;]" in its plain form: tokens,
// values as tokens or quoted strings without escapes, no parameter in RFC
// 2231 form, no encoded words, no parameter twice, no comments.
struct FieldValue {
  std::string_view main, sub;
  std::vector<std::pair<std::string_view, std::string_view>> params;
  const std::string_view *Param(std::string_view name) const {
    for (const auto &p : params)
      if (IEquals(p.first, name)) return &p.second;
    return nullptr;
  }
};

bool ParseValue(std::string_view s, bool withSubtype, FieldValue &v) {
  size_t i = 0;
  SkipSpace(s, i);
  if (!Token(s, i, v.main)) return false;
  if (withSubtype) {
    if (i >= s.size() || s[i] != '/') return false;
    ++i;
    if (!Token(s, i, v.sub)) return false;
  }
  while (true) {
    SkipSpace(s, i);
    if (i == s.size()) return true;
    if (s[i] != ';') return false;
    ++i;
    SkipSpace(s, i);
    if (i == s.size()) return true;
    std::string_view name, value;
    if (!Token(s, i, name) || name.find('*') != npos || v.Param(name)) return false;
    if (i >= s.size() || s[i] != '=') return false;
    ++i;
    if (i < s.size() && s[i] == '"') {
      const size_t start = ++i;
      while (i < s.size() && s[i] != '"') {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\' || c < ' ' || c >= 0x7F) return false;
        ++i;
      }
      if (i == s.size()) return false;
      value = s.substr(start, i - start);
      ++i;
    } else if (!Token(s, i, value)) {
      return false;
    }
    if (value.empty() || value.find("=?") != npos) return false;
    v.params.emplace_back(name, value);
  }
}

// What a part is, with what its reading needs.
struct Part {
  enum Kind { kText, kOther, kMultipart } kind = kOther;
  bool html = false;
  bool message = false;  // an attached message: GMime reads its header too
  std::string charset;
  bool hasCharset = false;
  GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_DEFAULT;
  std::string boundary;
};

bool Classify(const PartHeader &h, bool top, Part &p) {
  FieldValue type;
  if (h.hasType) {
    if (!ParseValue(h.type, true, type)) return false;
  } else {
    type.main = "text";
    type.sub = "plain";
  }
  if (IEquals(type.main, "multipart")) {
    const std::string_view *b = type.Param("boundary");
    // A digest's parts default to attached messages; left to the full parse.
    if (!b || IEquals(type.sub, "digest")) return false;
    p.kind = Part::kMultipart;
    p.boundary.assign(*b);
    return true;
  }
  if (IEquals(type.main, "message")) {
    if (top) return false;
    p.message = true;
  }
  if (h.hasDisposition) {
    FieldValue d;
    if (!ParseValue(h.disposition, false, d)) return false;
    if (IEquals(d.main, "attachment")) {
      p.kind = Part::kOther;
      return true;
    }
  }
  if (h.hasEncoding) {
    std::string_view e = h.encoding;
    size_t i = 0;
    SkipSpace(e, i);
    e.remove_prefix(i);
    while (!e.empty() && (e.back() == ' ' || e.back() == '\t')) e.remove_suffix(1);
    if (IEquals(e, "7bit")) p.encoding = GMIME_CONTENT_ENCODING_7BIT;
    else if (IEquals(e, "8bit")) p.encoding = GMIME_CONTENT_ENCODING_8BIT;
    else if (IEquals(e, "binary")) p.encoding = GMIME_CONTENT_ENCODING_BINARY;
    else if (IEquals(e, "base64")) p.encoding = GMIME_CONTENT_ENCODING_BASE64;
    else if (IEquals(e, "quoted-printable")) p.encoding = GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    else return false;
  }
  const bool text = IEquals(type.main, "text");
  if (text && (IEquals(type.sub, "plain") || IEquals(type.sub, "html"))) {
    p.kind = Part::kText;
    p.html = IEquals(type.sub, "html");
    if (const std::string_view *c = type.Param("charset")) {
      p.charset.assign(*c);
      p.hasCharset = true;
    }
  }
  return true;
}

// The text of a part: transfer encoding undone with GMime's own decoders,
// then read as UTF-8 the way the full parse's caller does.
std::string Decode(std::string_view content, const Part &p) {
  std::string bytes;
  switch (p.encoding) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: {
      GMimeEncoding state;
      g_mime_encoding_init_decode(&state, p.encoding);
      bytes.resize(g_mime_encoding_outlen(&state, content.size()) + 16);
      size_t n = g_mime_encoding_step(&state, content.data(), content.size(), bytes.data());
      n += g_mime_encoding_flush(&state, nullptr, 0, bytes.data() + n);
      bytes.resize(n);
      break;
    }
    default: bytes.assign(content); break;
  }
  return ToUtf8(bytes, p.hasCharset ? p.charset.c_str() : nullptr);
}

enum class Line { kContent, kNext, kEnd, kUnsure };

// What a line starting with "--" is to the open multiparts (innermost
// last): a boundary line of the innermost ("--b", "--b--"), plain content
// (no boundary, or one followed by more text: not a boundary line), or
// anything else (a boundary line of an outer one, a boundary followed by
// white space only).
Line Classify(std::string_view line, const std::vector<std::string> &open) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string_view rest = line.substr(2);
  for (size_t k = open.size(); k-- > 0;) {
    const std::string &b = open[k];
    if (rest.size() < b.size() || rest.compare(0, b.size(), b) != 0) continue;
    const std::string_view tail = rest.substr(b.size());
    const std::string_view afterEnd = tail.substr(0, 2) == "--" ? tail.substr(2) : tail;
    bool text = false;
    for (char c : afterEnd) text = text || static_cast<unsigned char>(c) > ' ';
    if (text) continue;
    if (k + 1 != open.size()) return Line::kUnsure;
    if (tail.empty()) return Line::kNext;
    if (tail == "--") return Line::kEnd;
    return Line::kUnsure;
  }
  return Line::kContent;
}

// Content of a part up to a boundary line: the line end before it belongs to
// the boundary, and GMime takes it as long as the boundary line's own line
// end (two bytes after "--b\r", else one). false where those bytes are not a
// line end.
bool ContentBefore(std::string_view m, size_t start, size_t boundaryLine, bool crlf, std::string_view &out) {
  const std::string_view content = m.substr(start, boundaryLine - start);
  const std::string_view end = crlf ? "\r\n" : "\n";
  if (content.empty()) {
    out = content;
    return true;
  }
  if (content.size() < end.size() || content.substr(content.size() - end.size()) != end) return false;
  out = content.substr(0, content.size() - end.size());
  return true;
}

}  // namespace

bool PlainBody(std::string_view m, std::string &out) {
  // A message starting with an empty line or white space: where its header
  // starts is the full parse's affair.
  if (m.empty() || m[0] == '\n' || m[0] == '\r') return false;
  PartHeader top;
  size_t pos = 0;
  if (!ReadHeader(m, 0, top, pos)) return false;
  Part part;
  if (!Classify(top, true, part)) return false;
  if (part.kind != Part::kMultipart) {
    out = part.kind == Part::kText ? Decode(m.substr(pos), part) : std::string();
    return true;
  }
  // Walk the parts in order: the first plain text wins; the first HTML text
  // is kept for when there is none.
  std::vector<std::string> open{part.boundary};
  bool haveHtml = false;
  Part html;
  std::string_view htmlContent;
  // The part whose content runs until the next boundary line, if any.
  bool inPart = false;
  Part cur;
  size_t contentStart = pos;
  while (true) {
    if (pos >= m.size()) return false;  // never closed
    const size_t at = m.compare(pos, 2, "--") == 0 ? pos : FindLineStartingWith(m, pos, '-');
    if (at == npos) return false;  // never closed
    const size_t nl = m.find('\n', at);
    const bool last = nl == npos;  // a line without a line end ends the message
    pos = last ? m.size() : nl + 1;
    const std::string_view line = m.substr(at, pos - at - !last);
    if (line.size() < 2 || line[1] != '-') continue;
    const Line kind = Classify(line, open);
    if (kind == Line::kUnsure || (last && kind == Line::kNext)) return false;
    if (kind == Line::kContent) continue;
    if (inPart && cur.kind == Part::kText) {
      std::string_view content;
      if (!ContentBefore(m, contentStart, at, line.back() == '\r', content)) return false;
      if (!cur.html) {
        out = Decode(content, cur);
        return true;
      }
      if (!haveHtml) {
        haveHtml = true;
        html = cur;
        htmlContent = content;
      }
    }
    inPart = false;
    if (kind == Line::kEnd) {
      open.pop_back();
      if (open.empty()) break;  // the rest is the epilogue
      continue;  // the inner epilogue runs to the outer multipart's next boundary line
    }
    PartHeader h;
    if (!ReadHeader(m, pos, h, contentStart)) return false;
    cur = Part{};
    if (!Classify(h, false, cur)) return false;
    if (cur.kind == Part::kMultipart) {
      if (open.size() >= kMaxNesting) return false;
      for (const std::string &b : open)
        if (b.compare(0, cur.boundary.size(), cur.boundary) == 0 ||
            cur.boundary.compare(0, b.size(), b) == 0)
          return false;  // one boundary the start of another
      open.push_back(cur.boundary);
    } else {
      inPart = true;
      // An attached message's own header block must read plainly as well.
      PartHeader inner;
      size_t innerBody = 0;
      if (cur.message && !ReadHeader(m, contentStart, inner, innerBody)) return false;
    }
    pos = contentStart;
  }
  out = haveHtml ? Decode(htmlContent, html) : std::string();
  return true;
}

}  // namespace velka::rfc822
