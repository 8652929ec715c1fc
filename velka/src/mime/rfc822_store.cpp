#include "rfc822_store.h"

#include <gmime/gmime.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "encoded_words.h"
#include "gmime_init.h"
#include "plain_body.h"
#include "platform.h"
#include "textutil.h"

namespace velka {

namespace {

constexpr int kMaxDepth = 64;  // MIME nesting we follow; deeper parts are ignored

// Parser options shared by every store: read-only once built.
GMimeParserOptions *Options() {
  static GMimeParserOptions *opts = [] {
    EnsureGMime();
    GMimeParserOptions *o = g_mime_parser_options_new();
    static const char *fallback[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, fallback);
    g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    return o;
  }();
  return opts;
}

std::string TakeGString(char *s) {
  if (!s) return {};
  std::string out(s);
  g_free(s);
  return out;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string DecodeText(const std::string &raw) { return rfc2047::DecodeText(raw); }

struct AddressLine {
  std::string names, addresses, shown;
};

void AppendJoined(std::string &to, const char *what) {
  if (!what || !*what) return;
  if (!to.empty()) to += ", ";
  to += what;
}

void CollectAddresses(InternetAddressList *list, AddressLine &out, int depth) {
  if (!list || depth > 8) return;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress *a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      AppendJoined(out.names, internet_address_get_name(a));
      AppendJoined(out.addresses, internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
    } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
      CollectAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1);
    }
  }
}

// shown: also the line as a person reads it (costly: GMime formats each
// address, with IDN conversion), else only when nothing reads as an address.
AddressLine DecodeAddresses(const std::string &raw, bool shown) {
  AddressLine line;
  if (raw.empty()) return line;
  // GMime decodes each run of encoded words in a name itself, wrongly: it
  // gets each run as one word.
  InternetAddressList *list = internet_address_list_parse(Options(), rfc2047::MergeWordRuns(raw).c_str());
  if (list) {
    CollectAddresses(list, line, 0);
    if (shown || (line.names.empty() && line.addresses.empty()))
      line.shown = TakeGString(internet_address_list_to_string(list, nullptr, FALSE));
    g_object_unref(list);
  }
  line.names = OneLine(ToUtf8(line.names));
  line.addresses = OneLine(ToUtf8(line.addresses));
  line.shown = OneLine(ToUtf8(line.shown));
  // Nothing that reads as an address ("To: the team"): show the text itself.
  if (line.shown.empty() && line.names.empty() && line.addresses.empty()) line.shown = DecodeText(raw);
  return line;
}

int64_t DecodeDate(const std::string &raw) {
  if (raw.empty()) return 0;
  GDateTime *dt = g_mime_utils_header_decode_date(raw.c_str());
  if (!dt) return 0;
  int64_t unixSeconds = g_date_time_to_unix(dt);
  g_date_time_unref(dt);
  // g_mime answers the epoch for dates it could not read.
  if (unixSeconds == 0) return 0;
  return platform::LocalFileTimeFromUnix(unixSeconds);
}

bool IsAttachmentDisposition(GMimeObject *obj) {
  const char *d = g_mime_object_get_disposition(obj);
  return d && IEquals(d, "attachment");
}

bool IsAttachment(GMimeObject *obj) {
  if (GMIME_IS_MESSAGE_PART(obj)) return true;
  if (!GMIME_IS_PART(obj)) return false;
  return g_mime_part_get_filename(GMIME_PART(obj)) != nullptr || IsAttachmentDisposition(obj);
}

void CollectAttachments(GMimeObject *obj, std::vector<GMimeObject *> &out, int depth) {
  if (!obj || depth > kMaxDepth || out.size() >= 0xFFFF) return;
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart *mp = GMIME_MULTIPART(obj);
    int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n; ++i) CollectAttachments(g_mime_multipart_get_part(mp, i), out, depth + 1);
  } else if (IsAttachment(obj)) {
    out.push_back(obj);
  }
}

// The first part of type text/<subtype> that is not an attachment, not
// looking inside attached messages.
GMimeObject *FindText(GMimeObject *obj, const char *subtype, int depth) {
  if (!obj || depth > kMaxDepth) return nullptr;
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart *mp = GMIME_MULTIPART(obj);
    int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n; ++i)
      if (GMimeObject *found = FindText(g_mime_multipart_get_part(mp, i), subtype, depth + 1)) return found;
    return nullptr;
  }
  if (!GMIME_IS_PART(obj) || IsAttachmentDisposition(obj)) return nullptr;
  GMimeContentType *ct = g_mime_object_get_content_type(obj);
  if (ct && g_mime_content_type_is_type(ct, "text", subtype)) return obj;
  return nullptr;
}

// The decoded (transfer encoding undone) content of a leaf part.
std::string PartContent(GMimePart *part) {
  GMimeDataWrapper *content = g_mime_part_get_content(part);
  if (!content) return {};
  GMimeStream *mem = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(content, mem);
  GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  std::string out(reinterpret_cast<const char *>(bytes->data), bytes->len);
  g_object_unref(mem);
  return out;
}

GMimeMessage *ParseMessage(std::string_view bytes) {
  GMimeStream *stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser *parser = g_mime_parser_new_with_stream(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
  GMimeMessage *msg = g_mime_parser_construct_message(parser, Options());
  g_object_unref(parser);
  g_object_unref(stream);
  return msg;
}

std::string ObjectBytes(GMimeObject *obj) {
  GMimeStream *mem = g_mime_stream_mem_new();
  g_mime_object_write_to_stream(obj, nullptr, mem);
  GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  std::string out(reinterpret_cast<const char *>(bytes->data), bytes->len);
  g_object_unref(mem);
  return out;
}

// The raw (undecoded) value of the first or the last field `name` of an
// object's header; nullptr when it has none.
const char *RawField(GMimeObject *obj, const char *name, bool last) {
  GMimeHeaderList *list = g_mime_object_get_header_list(obj);
  const char *found = nullptr;
  int n = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < n; ++i) {
    GMimeHeader *h = g_mime_header_list_get_header_at(list, i);
    const char *hn = g_mime_header_get_name(h);
    if (!hn || g_ascii_strcasecmp(hn, name) != 0) continue;
    found = g_mime_header_get_raw_value(h);
    if (!last) break;
  }
  return found;
}

// A parameter of the last Content-Disposition or Content-Type field of a part,
// read again with its runs of encoded words merged (see DecodeAddresses);
// found is set when the field has that parameter at all.
std::string ReparsedParameter(GMimeObject *obj, bool disposition, const char *param, bool &found) {
  found = false;
  const char *raw = RawField(obj, disposition ? "Content-Disposition" : "Content-Type", true);
  if (!raw) return {};
  std::string merged = rfc2047::MergeWordRuns(raw);
  std::erase(merged, '\r');
  std::erase(merged, '\n');
  std::string out;
  if (disposition) {
    GMimeContentDisposition *cd = g_mime_content_disposition_parse(Options(), merged.c_str());
    if (!cd) return {};
    const char *v = g_mime_content_disposition_get_parameter(cd, param);
    if (v) found = true, out = v;
    g_object_unref(cd);
  } else {
    GMimeContentType *ct = g_mime_content_type_parse(Options(), merged.c_str());
    if (!ct) return {};
    const char *v = g_mime_content_type_get_parameter(ct, param);
    if (v) found = true, out = v;
    g_object_unref(ct);
  }
  return out;
}

std::string AttachmentName(GMimeObject *obj) {
  if (GMIME_IS_MESSAGE_PART(obj)) {
    GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
    const char *subject = inner ? RawField(GMIME_OBJECT(inner), "Subject", false) : nullptr;
    std::string name = subject ? rfc2047::DecodeText(subject) : std::string();
    return (name.empty() ? std::string("message") : name) + ".eml";
  }
  const char *file = g_mime_part_get_filename(GMIME_PART(obj));
  if (!file) return {};
  // GMime's name is the disposition's filename, else the type's name; a run
  // of encoded words in either is read again.
  const char *cd = RawField(obj, "Content-Disposition", true);
  const char *ct = RawField(obj, "Content-Type", true);
  if ((cd && rfc2047::HasWordRun(cd)) || (ct && rfc2047::HasWordRun(ct))) {
    bool found = false;
    std::string name = ReparsedParameter(obj, true, "filename", found);
    if (!found) name = ReparsedParameter(obj, false, "name", found);
    if (found) return OneLine(ToUtf8(name));
  }
  return OneLine(ToUtf8(file));
}

}  // namespace

// ---------------------------------------------------------------- pieces

namespace rfc822 {

GMimeParserOptions *ParserOptions() { return Options(); }

namespace {

bool IsWhiteLine(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r') return false;
  return true;
}

// The length of the field name of a header line ("Subject: x" -> 7), or
// npos when the line is no field line: no colon, an empty name, or a name
// with white space or control characters in it.
size_t FieldNameLength(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == ':') return i == 0 ? std::string_view::npos : i;
    if (c <= ' ' || c == 0x7F) return std::string_view::npos;
  }
  return std::string_view::npos;
}

}  // namespace

size_t HeaderStart(std::string_view m) {
  size_t pos = 0;
  if (m.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;  // a byte order mark
  while (pos < m.size()) {
    size_t nl = m.find('\n', pos);
    std::string_view line = m.substr(pos, (nl == std::string_view::npos ? m.size() : nl) - pos);
    if (!IsWhiteLine(line)) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return FieldNameLength(line) != std::string_view::npos ? pos : 0;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return 0;
}

HeaderFields ReadHeaderFields(std::string_view m) {
  HeaderFields h;
  std::string *cur = nullptr;
  const char *base = m.data();
  size_t pos = 0, n = m.size();
  h.bodyOffset = n;
  bool first = true, seenType = false, seenDisposition = false;
  while (pos < n) {
    const char *nl = static_cast<const char *>(std::memchr(base + pos, '\n', n - pos));
    size_t end = nl ? static_cast<size_t>(nl - base) : n;
    size_t next = nl ? end + 1 : n;
    std::string_view line(base + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = next;
    if (line.empty()) {
      h.bodyOffset = next;
      break;
    }
    // A zero byte ends the text for GMime's header reader, not for this one.
    if (std::memchr(line.data(), '\0', line.size())) h.malformed = true;
    if (line.front() == ' ' || line.front() == '\t') {
      if (first) h.malformed = true;  // a header starting with a continuation
      if (cur && cur->size() < 64 * 1024) cur->append(line);
      continue;
    }
    first = false;
    cur = nullptr;
    size_t colon = FieldNameLength(line);
    if (colon == std::string_view::npos) {
      h.malformed = true;
      continue;
    }
    std::string_view name = line.substr(0, colon);
    std::string *field = nullptr;
    bool content = false;  // a field that decides the MIME structure
    switch (name.size()) {
      case 2: if (IEquals(name, "To")) field = &h.to; else if (IEquals(name, "Cc")) field = &h.cc; break;
      case 3: if (IEquals(name, "Bcc")) field = &h.bcc; break;
      case 4: if (IEquals(name, "From")) field = &h.from; else if (IEquals(name, "Date")) field = &h.date; break;
      case 7: if (IEquals(name, "Subject")) field = &h.subject; break;
      case 12: if (IEquals(name, "Content-Type")) field = &h.contentType, content = true; break;
      case 19: if (IEquals(name, "Content-Disposition")) field = &h.contentDisposition, content = true; break;
      default: break;
    }
    if (!field) continue;
    if (content) {
      // Which of two content fields decides the structure is the full
      // parse's affair.
      bool &seen = field == &h.contentType ? seenType : seenDisposition;
      if (seen) h.malformed = true;
      seen = true;
    }
    if (!field->empty()) continue;  // the first occurrence counts
    field->assign(TrimLeft(line.substr(colon + 1)));
    cur = field;
  }
  return h;
}

class AddressCache {
 public:
  const AddressLine &Get(const std::string &raw, bool shown) {
    std::string key = raw;
    key.push_back(shown ? '\1' : '\0');
    auto it = lines_.find(key);
    if (it != lines_.end()) return it->second;
    if (lines_.size() >= kMaxEntries) lines_.clear();
    return lines_.emplace(std::move(key), DecodeAddresses(raw, shown)).first->second;
  }

 private:
  static constexpr size_t kMaxEntries = 4096;
  std::unordered_map<std::string, AddressLine> lines_;
};

void DecodeHeaderProps(const HeaderFields &h, MessageProps &out, AddressCache *cache) {
  auto decode = [&](const std::string &raw, bool shown) {
    return cache && raw.size() < 1024 ? cache->Get(raw, shown) : DecodeAddresses(raw, shown);
  };
  AddressLine from = decode(h.from, false);
  out.fromAddress = from.addresses;
  out.fromName = from.names;
  if (out.fromAddress.empty() && out.fromName.empty()) out.fromName = from.shown;
  AddressLine to = decode(h.to, false);
  out.toName = to.names;
  out.toAddress = to.addresses;
  if (out.toAddress.empty() && out.toName.empty()) out.toName = to.shown;
  AddressLine cc = decode(h.cc, true);
  out.ccText = cc.shown;
  out.ccAddresses = cc.addresses;
  AddressLine bcc = decode(h.bcc, true);
  out.bccText = bcc.shown;
  out.bccAddresses = bcc.addresses;
  out.subject = DecodeText(h.subject);
  out.date = DecodeDate(h.date);
}

size_t CountQuotedFromLines(std::string_view b) {
  auto quotedFrom = [&](size_t at) {  // a line ">...>From " starts at at
    size_t k = at;
    while (k < b.size() && b[k] == '>') ++k;
    return k > at && b.compare(k, 5, "From ") == 0;
  };
  size_t count = quotedFrom(0) ? 1 : 0, pos = 1;
  while (pos < b.size()) {
    size_t at = FindLineStartingWith(b, pos, '>');
    if (at == std::string_view::npos) break;
    count += quotedFrom(at);
    pos = at + 1;
  }
  return count;
}

std::string UnquoteFrom(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  size_t pos = 0;
  while (pos < b.size()) {
    size_t nl = b.find('\n', pos);
    size_t end = nl == std::string_view::npos ? b.size() : nl + 1;
    std::string_view line = b.substr(pos, end - pos);
    size_t k = 0;
    while (k < line.size() && line[k] == '>') ++k;
    if (k > 0 && line.substr(k, 5) == "From ") line.remove_prefix(1);
    out.append(line);
    pos = end;
  }
  return out;
}

namespace {

enum class PartKind { kLeaf, kAttachment, kMultipart, kUnsure };

// What a part is, by its Content-Type and Content-Disposition fields, with
// the rules of IsAttachment() and GMime's parser. inDigest: the part's
// default type is message/rfc822. kUnsure where GMime's reading is not
// plain from the fields: a multipart without a boundary, a digest part whose
// type does not parse.
PartKind Classify(const std::string &contentType, const std::string &disposition, bool inDigest,
                  std::string &boundary, bool &digest) {
  // 8-bit text, control characters or encoded words in these fields: GMime's
  // parser reads them after a conversion, an unfolding and a decoding of its
  // own (a decoded word may bring quotes and semicolons into the field).
  for (const std::string *f : {&contentType, &disposition}) {
    for (char c : *f)
      if (static_cast<unsigned char>(c) >= 0x7F || (static_cast<unsigned char>(c) < ' ' && c != '\t'))
        return PartKind::kUnsure;
    if (f->find("=?") != std::string::npos) return PartKind::kUnsure;
  }
  // GMime's parse of these fields builds objects: skip it when the text
  // cannot make a multipart or an attachment.
  std::string ctLower = AsciiLower(contentType);
  bool ctMatters = inDigest || ctLower.find("multipart") != std::string::npos ||
                   ctLower.find("message") != std::string::npos || ctLower.find("name") != std::string::npos;
  std::string cdLower = AsciiLower(disposition);
  bool cdMatters = cdLower.find("attachment") != std::string::npos || cdLower.find("filename") != std::string::npos;
  if (contentType.empty()) {
    if (inDigest) return PartKind::kAttachment;
  } else if (ctMatters) {
    GMimeContentType *ct = g_mime_content_type_parse(Options(), contentType.c_str());
    const char *type = ct ? g_mime_content_type_get_media_type(ct) : nullptr;
    const char *sub = ct ? g_mime_content_type_get_media_subtype(ct) : nullptr;
    PartKind kind = PartKind::kLeaf;
    if (!type || !*type || !sub || !*sub) {
      if (inDigest) kind = PartKind::kUnsure;
    } else if (IEquals(type, "multipart")) {
      const char *b = g_mime_content_type_get_parameter(ct, "boundary");
      if (b && *b) {
        boundary = b;
        digest = IEquals(sub, "digest");
        kind = PartKind::kMultipart;
      } else {
        kind = PartKind::kUnsure;
      }
    } else if (IEquals(type, "message") &&
               (IEquals(sub, "rfc822") || IEquals(sub, "news") || IEquals(sub, "global"))) {
      kind = PartKind::kAttachment;
    } else if (g_mime_content_type_get_parameter(ct, "name")) {
      kind = PartKind::kAttachment;
    }
    if (ct) g_object_unref(ct);
    if (kind != PartKind::kLeaf) return kind;
  }
  if (!cdMatters) return PartKind::kLeaf;
  GMimeContentDisposition *cd = g_mime_content_disposition_parse(Options(), disposition.c_str());
  if (!cd) return PartKind::kLeaf;
  const char *d = g_mime_content_disposition_get_disposition(cd);
  bool attachment = (d && IEquals(d, "attachment")) || g_mime_content_disposition_get_parameter(cd, "filename");
  g_object_unref(cd);
  return attachment ? PartKind::kAttachment : PartKind::kLeaf;
}

struct Boundary {
  std::string text;
  bool digest;
};

enum class BoundaryLine { kNone, kNext, kEnd };

// Whether a line is "--boundary" or "--boundary--" (then only white space)
// of the given boundary.
BoundaryLine Match(std::string_view line, const std::string &b) {
  if (line.size() < b.size() + 2 || line.compare(2, b.size(), b) != 0) return BoundaryLine::kNone;
  std::string_view rest = line.substr(b.size() + 2);
  BoundaryLine kind = BoundaryLine::kNext;
  if (rest.substr(0, 2) == "--") {
    rest.remove_prefix(2);
    kind = BoundaryLine::kEnd;
  }
  for (char c : rest)
    if (c != ' ' && c != '\t' && c != '\r') return BoundaryLine::kNone;
  return kind;
}

}  // namespace

Verdict HasAttachmentParts(const HeaderFields &h, std::string_view m) {
  if (h.malformed) return Verdict::kUnsure;
  std::string boundary;
  bool digest = false;
  PartKind top = Classify(h.contentType, h.contentDisposition, false, boundary, digest);
  if (top == PartKind::kUnsure) return Verdict::kUnsure;
  if (top != PartKind::kMultipart) return top == PartKind::kAttachment ? Verdict::kYes : Verdict::kNo;
  // The open multiparts, innermost last. Each boundary line must belong to
  // the innermost one: GMime's reading of a line of an outer one (a part
  // left unclosed) is its own affair, and the full parse decides then.
  std::vector<Boundary> open{{boundary, digest}};
  size_t pos = h.bodyOffset;
  while (pos < m.size()) {
    size_t at = FindLineStartingWith(m, pos, '-');
    if (at == std::string_view::npos) break;
    size_t nl = m.find('\n', at);
    size_t next = nl == std::string_view::npos ? m.size() : nl + 1;
    pos = next;
    std::string_view line = m.substr(at, (nl == std::string_view::npos ? m.size() : nl) - at);
    if (line.size() < 2 || line[1] != '-') continue;
    size_t level = open.size();
    BoundaryLine kind = BoundaryLine::kNone;
    while (level > 0 && kind == BoundaryLine::kNone) kind = Match(line, open[--level].text);
    if (kind == BoundaryLine::kNone) continue;
    if (level + 1 != open.size()) return Verdict::kUnsure;
    if (kind == BoundaryLine::kEnd) {
      open.pop_back();
      if (open.empty()) break;  // the rest is the epilogue
      continue;
    }
    HeaderFields part = ReadHeaderFields(m.substr(next));
    if (part.malformed) return Verdict::kUnsure;
    std::string inner;
    bool innerDigest = false;
    PartKind pk = Classify(part.contentType, part.contentDisposition, open.back().digest, inner, innerDigest);
    if (pk == PartKind::kAttachment) return Verdict::kYes;
    if (pk == PartKind::kUnsure) return Verdict::kUnsure;
    if (pk == PartKind::kMultipart) {
      if (open.size() >= static_cast<size_t>(kMaxDepth)) return Verdict::kUnsure;
      open.push_back({inner, innerDigest});
    }
    pos = next + part.bodyOffset;
  }
  return Verdict::kNo;
}

}  // namespace rfc822

// ---------------------------------------------------------------- the store

namespace {

// The fields of the header GMime read, as ReadHeaderFields gives them.
rfc822::HeaderFields HeaderFieldsOf(GMimeMessage *msg) {
  rfc822::HeaderFields h;
  GMimeHeaderList *list = msg ? g_mime_object_get_header_list(GMIME_OBJECT(msg)) : nullptr;
  int n = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < n; ++i) {
    GMimeHeader *hd = g_mime_header_list_get_header_at(list, i);
    const char *name = g_mime_header_get_name(hd);
    const char *raw = g_mime_header_get_raw_value(hd);
    if (!name || !raw) continue;
    std::string *field = nullptr;
    if (!g_ascii_strcasecmp(name, "From")) field = &h.from;
    else if (!g_ascii_strcasecmp(name, "To")) field = &h.to;
    else if (!g_ascii_strcasecmp(name, "Cc")) field = &h.cc;
    else if (!g_ascii_strcasecmp(name, "Bcc")) field = &h.bcc;
    else if (!g_ascii_strcasecmp(name, "Subject")) field = &h.subject;
    else if (!g_ascii_strcasecmp(name, "Date")) field = &h.date;
    if (!field || !field->empty()) continue;
    // Unfolded as ReadHeaderFields does it: line ends go, a CR inside a line stays.
    std::string value;
    for (std::string_view v = TrimLeft(raw); !v.empty(); v.remove_prefix(1)) {
      if (v.substr(0, 2) == "\r\n") v.remove_prefix(1);
      if (v.front() != '\n') value.push_back(v.front());
    }
    *field = std::move(value);
  }
  return h;
}

}  // namespace

struct Rfc822Store::Parsed {
  int32_t folder = -1, message = -1;
  GMimeMessage *msg = nullptr;
  bool attachmentsRead = false;
  std::vector<GMimeObject *> attachments;  // owned by msg
  ~Parsed() {
    if (msg) g_object_unref(msg);
  }
};

Rfc822Store::Rfc822Store() : plainReading_(std::getenv("VELKA_FULL_PARSE") == nullptr) { Options(); }
Rfc822Store::~Rfc822Store() = default;

int32_t Rfc822Store::MessageBytes(int32_t folder, int32_t message, std::string &unquoted, std::string_view &bytes) {
  Raw raw;
  int32_t r = RawMessage(folder, message, raw);
  if (r != OMS_OK) return r;
  bytes = raw.bytes;
  if (raw.fromQuoted && (raw.quotedLines > 0 || (raw.quotedLines < 0 && rfc822::CountQuotedFromLines(bytes) > 0))) {
    unquoted = rfc822::UnquoteFrom(bytes);
    bytes = unquoted;
  }
  return OMS_OK;
}

int32_t Rfc822Store::Parse(int32_t folder, int32_t message, Parsed *&out) {
  if (last_ && last_->folder == folder && last_->message == message) {
    out = last_.get();
    return OMS_OK;
  }
  last_.reset();
  std::string unquoted;
  std::string_view bytes;
  int32_t r = MessageBytes(folder, message, unquoted, bytes);
  if (r != OMS_OK) return r;
  return ParseBytes(folder, message, bytes, out);
}

int32_t Rfc822Store::ParseBytes(int32_t folder, int32_t message, std::string_view bytes, Parsed *&out) {
  bytes.remove_prefix(rfc822::HeaderStart(bytes));
  GMimeMessage *msg = ParseMessage(bytes);
  // No header block GMime accepts ("a" alone, text without fields): read
  // it all as the body of a message without headers.
  if (!msg) msg = ParseMessage("\n" + std::string(bytes));
  if (!msg) return OMS_BADMESSAGE;
  auto parsed = std::make_unique<Parsed>();
  parsed->folder = folder;
  parsed->message = message;
  parsed->msg = msg;
  last_ = std::move(parsed);
  out = last_.get();
  return OMS_OK;
}

// One reading of a message: where its header starts, which fields it has,
// where its parts are. The header reader and the boundary scan give it for
// plain messages without building the MIME tree; wherever they are unsure,
// GMime's parse gives it, and the props, the body and the attachments then
// all come from that parse.
int32_t Rfc822Store::Props(int32_t folder, int32_t message, MessageProps &out) {
  Raw raw;
  int32_t r = RawMessage(folder, message, raw);
  if (r != OMS_OK) return r;
  out = MessageProps{};
  out.size = static_cast<int64_t>(raw.bytes.size());
  if (raw.fromQuoted)
    out.size -= raw.quotedLines >= 0 ? raw.quotedLines : static_cast<int64_t>(rfc822::CountQuotedFromLines(raw.bytes));
  // The raw view ends with the next RawMessage call (the parse makes one).
  std::string_view bytes = raw.bytes.substr(rfc822::HeaderStart(raw.bytes));
  rfc822::HeaderFields h = rfc822::ReadHeaderFields(bytes);
  rfc822::Verdict v = rfc822::HasAttachmentParts(h, bytes);
  if (v == rfc822::Verdict::kUnsure) {
    Parsed *p = nullptr;
    if ((r = Parse(folder, message, p)) != OMS_OK) return r;
    if (h.malformed) h = HeaderFieldsOf(p->msg);
    std::vector<AttachmentRec> list;
    out.hasAttachments = Attachments(folder, message, list) == OMS_OK && !list.empty();
  } else {
    out.hasAttachments = v == rfc822::Verdict::kYes;
  }
  if (!addresses_) addresses_ = std::make_unique<rfc822::AddressCache>();
  rfc822::DecodeHeaderProps(h, out, addresses_.get());
  if (out.date == 0) out.date = FallbackDate(folder, message);
  return OMS_OK;
}

int32_t Rfc822Store::ParsedHeaderFields(int32_t folder, int32_t message, rfc822::HeaderFields &out) {
  Parsed *p = nullptr;
  int32_t r = Parse(folder, message, p);
  if (r == OMS_OK) out = HeaderFieldsOf(p->msg);
  return r;
}

int32_t Rfc822Store::Source(int32_t folder, int32_t message, std::string &out) {
  Raw raw;
  int32_t r = RawMessage(folder, message, raw);
  if (r != OMS_OK) return r;
  if (raw.fromQuoted)
    out = rfc822::UnquoteFrom(raw.bytes);
  else
    out.assign(raw.bytes);
  return OMS_OK;
}

int32_t Rfc822Store::Body(int32_t folder, int32_t message, std::string &out) {
  if (plainReading_ && !(last_ && last_->folder == folder && last_->message == message)) {
    // Most messages are built plainly: their text is found without the
    // MIME tree (the full parse answers the same, only slower). The parse
    // kept for another message goes, as a parse of this one would replace it:
    // that message's next call reads its file again.
    last_.reset();
    std::string unquoted;
    std::string_view bytes;
    int32_t r = MessageBytes(folder, message, unquoted, bytes);
    if (r != OMS_OK) return r;
    if (rfc822::PlainBody(bytes, out)) return OMS_OK;
    // Not plainly built: the full parse takes the bytes already read.
    Parsed *p = nullptr;
    r = ParseBytes(folder, message, bytes, p);
    if (r != OMS_OK) return r;
    return ParsedBody(p, out);
  }
  Parsed *p = nullptr;
  int32_t r = Parse(folder, message, p);
  if (r != OMS_OK) return r;
  return ParsedBody(p, out);
}

int32_t Rfc822Store::ParsedBody(Parsed *p, std::string &out) {
  out.clear();
  GMimeObject *root = g_mime_message_get_mime_part(p->msg);
  GMimeObject *text = FindText(root, "plain", 0);
  if (!text) text = FindText(root, "html", 0);
  if (!text) return OMS_OK;
  const char *charset = g_mime_object_get_content_type_parameter(text, "charset");
  out = ToUtf8(PartContent(GMIME_PART(text)), charset);
  return OMS_OK;
}

int32_t Rfc822Store::Attachments(int32_t folder, int32_t message, std::vector<AttachmentRec> &out) {
  Parsed *p = nullptr;
  int32_t r = Parse(folder, message, p);
  if (r != OMS_OK) return r;
  if (!p->attachmentsRead) {
    CollectAttachments(g_mime_message_get_mime_part(p->msg), p->attachments, 0);
    p->attachmentsRead = true;
  }
  out.clear();
  out.reserve(p->attachments.size());
  for (size_t i = 0; i < p->attachments.size(); ++i)
    out.push_back(AttachmentRec{AttachmentName(p->attachments[i]), static_cast<uint16_t>(i + 1)});
  return OMS_OK;
}

int32_t Rfc822Store::AttachmentData(int32_t folder, int32_t message, uint16_t number, std::string &out) {
  std::vector<AttachmentRec> list;
  int32_t r = Attachments(folder, message, list);
  if (r != OMS_OK) return r;
  if (number == 0 || number > last_->attachments.size()) return OMS_NOATTACH;
  GMimeObject *obj = last_->attachments[number - 1];
  if (GMIME_IS_MESSAGE_PART(obj)) {
    GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
    out = inner ? ObjectBytes(GMIME_OBJECT(inner)) : std::string();
  } else {
    out = PartContent(GMIME_PART(obj));
  }
  return OMS_OK;
}

}  // namespace velka
