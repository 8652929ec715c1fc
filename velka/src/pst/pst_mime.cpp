/*
 * Turns a MailParts record into CR LF ended RFC 822/MIME text with GMime. BuildMime first has
 * BuildBody assemble the body tree: text/plain and text/html, multipart/related for cid: pictures,
 * and multipart/mixed for the rest. It then takes one of two header paths. If MimeFreeHeaderBlock
 * leaves any field of the stored transport header, that block is kept, with From, Subject and Date
 * put in front where it lacks them, and the serialised body follows a MIME-Version line; otherwise
 * a GMimeMessage is built from the address, subject, id and date fields. On both paths
 * SetBoundaries renames every multipart boundary from a SHA-256 digest of the inputs before
 * serialising.
 */
#include "pst/pst_mime.h"

#include <gmime/gmime.h>

#include <memory>

#include "mime/encoded_words.h"
#include "mime/gmime_init.h"
#include "textutil.h"

namespace velka::pst {

namespace {

// Deleter that drops one GLib reference when a Ref goes out of scope; a null pointer is ignored,
// which matters where the parser returns no message.
struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
// A Ref holds the caller's one reference; GMime calls that store an object take their own, so the
// Ref may still release it at scope end.
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

struct FormatFree {
  void operator()(GMimeFormatOptions *o) const { g_mime_format_options_free(o); }
};

// Cloned from GMime's default options with the newline format set to DOS, so everything serialised
// with them ends lines in CR LF.
std::unique_ptr<GMimeFormatOptions, FormatFree> DosFormat() {
  GMimeFormatOptions *o = g_mime_format_options_clone(nullptr);
  g_mime_format_options_set_newline_format(o, GMIME_NEWLINE_FORMAT_DOS);
  return std::unique_ptr<GMimeFormatOptions, FormatFree>(o);
}

// Copies a g_malloc'd string and frees it; a null result from a GMime formatter becomes an empty
// string.
std::string TakeString(char *s) {
  if (!s) return {};
  std::string out(s);
  g_free(s);
  return out;
}

// The serialised object, binary-safe.
std::string ObjectText(GMimeObject *obj, GMimeFormatOptions *opts) {
  // The byte array is copied with its explicit length, so NUL bytes in binary parts are kept where
  // a C-string copy would stop at the first one.
  Ref<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(obj, opts, stream.get());
  GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char *>(bytes->data), bytes->len);
}

// The data wrapper is marked with the default (unencoded) encoding, so GMime encodes the bytes on
// output according to the part's Content-Transfer-Encoding.
void SetContent(GMimePart *part, std::string_view data) {
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data.data(), data.size()));
  Ref<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
}

// Trailing NUL bytes are dropped, so a stored body "Hi\0\0" is written as "Hi". The encoding is
// GMime's best choice under a 7-bit constraint, so pure ASCII stays 7bit and other bytes get an
// encoding that fits 7-bit transport.
GMimeObject *TextPart(const char *subtype, std::string_view text, const char *charset) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  GMimePart *part = g_mime_part_new_with_type("text", subtype);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", charset);
  SetContent(part, text);
  g_mime_part_set_content_encoding(part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
  return GMIME_OBJECT(part);
}

// Trims every leading '<' or space and every trailing '>' or space: "< <abc@x> >" gives "abc@x";
// empty input gives empty output.
std::string StripAngles(std::string_view id) {
  while (!id.empty() && (id.front() == '<' || id.front() == ' ')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == '>' || id.back() == ' ')) id.remove_suffix(1);
  return std::string(id);
}

// The stated type is used only when it parses to a media type and subtype and is neither multipart
// nor message, because this part holds raw bytes with no child structure. An empty type, one
// without '/', or an unparsable one becomes application/octet-stream.
GMimeObject *FilePart(const MimeAttachment &a, bool isInline) {
  GMimeContentType *type = nullptr;
  if (!a.mimeType.empty() && a.mimeType.find('/') != std::string::npos)
    type = g_mime_content_type_parse(nullptr, a.mimeType.c_str());
  GMimePart *part;
  if (type && g_mime_content_type_get_media_type(type) && g_mime_content_type_get_media_subtype(type) &&
      !g_mime_content_type_is_type(type, "multipart", "*") && !g_mime_content_type_is_type(type, "message", "*"))
    part = g_mime_part_new_with_type(g_mime_content_type_get_media_type(type),
                                     g_mime_content_type_get_media_subtype(type));
  else
    part = g_mime_part_new_with_type("application", "octet-stream");
  if (type) g_object_unref(type);
  g_mime_object_set_disposition(GMIME_OBJECT(part), isInline ? "inline" : "attachment");
  if (!a.name.empty()) g_mime_part_set_filename(part, a.name.c_str());
  // Stripped the same way BuildBody strips it when matching cid: references, so the HTML's
  // reference and the part's Content-ID name the same id.
  if (!a.contentId.empty()) g_mime_object_set_content_id(GMIME_OBJECT(part), StripAngles(a.contentId).c_str());
  SetContent(part, a.data);
  // File data always goes out as base64, whatever its type, so arbitrary binary bytes pass through
  // a 7-bit channel unchanged.
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  return GMIME_OBJECT(part);
}

// The attached message's RFC 822 text is parsed back into a GMimeMessage so that it can be nested
// as message/rfc822. When parsing yields no message, the bytes go out as an ordinary file
// attachment instead. The name is set both as the disposition filename and as the content-type
// name.
GMimeObject *MessagePart(const MimeAttachment &a) {
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(a.data.data(), a.data.size()));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  Ref<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!msg) return FilePart(a, false);
  GMimeMessagePart *part = g_mime_message_part_new_with_message("rfc822", msg.get());
  g_mime_object_set_disposition(GMIME_OBJECT(part), "attachment");
  if (!a.name.empty()) {
    g_mime_object_set_content_disposition_parameter(GMIME_OBJECT(part), "filename", a.name.c_str());
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "name", a.name.c_str());
  }
  return GMIME_OBJECT(part);
}

// Adds child to a multipart and drops the caller's reference.
void AddPart(GMimeMultipart *mp, GMimeObject *child) {
  // g_mime_multipart_add takes its own reference, so dropping the caller's leaves the multipart as
  // the only owner; child must be a freshly made object holding one reference.
  g_mime_multipart_add(mp, child);
  g_object_unref(child);
}

// Without a stored charset, the HTML is labelled utf-8 when ToUtf8 leaves its bytes unchanged,
// else windows-1252.
const char *HtmlCharset(const MailParts &p) {
  if (!p.htmlCharset.empty()) return p.htmlCharset.c_str();
  return ToUtf8(p.html) == p.html ? "utf-8" : "windows-1252";
}

// The MIME body: text/plain and text/html (as multipart/alternative when
// both exist), pictures the HTML refers to by cid: beside the HTML in a
// multipart/related, the other attachments around it all in multipart/mixed.
GMimeObject *BuildBody(const MailParts &p) {
  // An attachment goes to related only if there is HTML, it is not an attached message, its
  // stripped Content-ID is non-empty, and the HTML contains "cid:" plus that id. For example,
  // "<img1@x>" matches src="cid:img1@x". Everything else, including every attachment of an item
  // without HTML, goes to mixed.
  bool hasHtml = !p.html.empty();
  std::vector<const MimeAttachment *> related, mixed;
  for (const MimeAttachment &a : p.attachments) {
    std::string cid = StripAngles(a.contentId);
    if (hasHtml && !a.message && !cid.empty() && p.html.find("cid:" + cid) != std::string::npos)
      related.push_back(&a);
    else
      mixed.push_back(&a);
  }

  GMimeObject *html = nullptr;
  if (hasHtml) {
    html = TextPart("html", p.html, HtmlCharset(p));
    // The HTML comes first in the related part, then the inline pictures; the type parameter names
    // the root part's content type.
    if (!related.empty()) {
      GMimeMultipart *rel = g_mime_multipart_new_with_subtype("related");
      g_mime_object_set_content_type_parameter(GMIME_OBJECT(rel), "type", "text/html");
      AddPart(rel, html);
      for (const MimeAttachment *a : related) AddPart(rel, FilePart(*a, true));
      html = GMIME_OBJECT(rel);
    }
  }
  GMimeObject *text = nullptr;
  // A plain part is made when the item has plain text, and also when it has no HTML, so an item
  // with neither body still gets an empty text/plain part. With both, the alternative lists plain
  // before HTML, as MIME orders alternatives from simplest to richest.
  if (p.hasPlain || !hasHtml) {
    GMimeObject *plain = TextPart("plain", p.plain, "utf-8");
    if (html) {
      GMimeMultipart *alt = g_mime_multipart_new_with_subtype("alternative");
      AddPart(alt, plain);
      AddPart(alt, html);
      text = GMIME_OBJECT(alt);
    } else {
      text = plain;
    }
  } else {
    text = html;
  }
  // Without other attachments, the text structure is the whole body; otherwise mixed holds it
  // first, then each attachment in table order.
  if (mixed.empty()) return text;
  GMimeMultipart *mix = g_mime_multipart_new_with_subtype("mixed");
  AddPart(mix, text);
  for (const MimeAttachment *a : mixed) AddPart(mix, a->message ? MessagePart(*a) : FilePart(*a, false));
  return GMIME_OBJECT(mix);
}

// Printable ASCII other than space (33 to 126); the caller cuts the name at the first colon, so it
// never contains one.
bool IsFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return false;
  }
  return true;
}

// Formatted with encoding on (TRUE), so a non-ASCII display name becomes RFC 2047 encoded words.
std::string MailboxText(const Address &a, GMimeFormatOptions *opts) {
  Ref<InternetAddress> ia(internet_address_mailbox_new(a.name.c_str(), a.address.c_str()));
  return TakeString(internet_address_to_string(ia.get(), opts, TRUE));
}

// UTC seconds rendered in the local time zone; when GLib cannot build the date, the result is
// empty and the caller adds no Date field.
std::string DateText(int64_t unixSeconds) {
  GDateTime *dt = g_date_time_new_from_unix_local(unixSeconds);
  if (!dt) return {};
  std::string out = TakeString(g_mime_utils_header_format_date(dt));
  g_date_time_unref(dt);
  return out;
}

// A digest of everything the message text is made of: the header it gets
// (header, when it is the stored one; else the fields it is made from), the
// bodies and the attachments.
std::string Fingerprint(const MailParts &p, const std::string *header) {
  // Each piece goes in as its 8-byte length followed by its bytes, so ("ab","c") and ("a","bc")
  // give different digests.
  GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA256);
  auto add = [sum](std::string_view s) {
    uint64_t n = s.size();
    g_checksum_update(sum, reinterpret_cast<const guchar *>(&n), sizeof n);
    g_checksum_update(sum, reinterpret_cast<const guchar *>(s.data()), static_cast<gssize>(s.size()));
  };
  // A stored header stands for all envelope fields; otherwise each field is hashed, with date -1
  // when absent so a missing date differs from epoch 0.
  if (header) {
    add(*header);
  } else {
    add(p.from.name);
    add(p.from.address);
    for (const auto *list : {&p.to, &p.cc, &p.bcc})
      for (const Address &a : *list) add(a.name), add(a.address);
    add(p.subject);
    add(p.messageId);
    add(std::to_string(p.hasDate ? p.dateUnix : -1));
  }
  add(p.hasPlain ? p.plain : std::string_view());
  add(p.html);
  add(p.htmlCharset);
  for (const MimeAttachment &a : p.attachments) {
    add(a.name);
    add(a.mimeType);
    add(a.contentId);
    add(a.data);
    // The message flag is hashed so identical bytes sent as a file and as a nested message give
    // different boundaries.
    add(a.message ? "m" : "f");
  }
  std::string hex = g_checksum_get_string(sum);
  g_checksum_free(sum);
  // Only the first 32 of the 64 hex digits are kept for the boundary text.
  return hex.substr(0, 32);
}

// Boundaries made from the message's own content, numbered in tree order,
// so that the same message always gives the same bytes (backups of an
// unchanged mailbox stay the same; a length and a data call made apart
// agree). The digest never occurs in the parts it is made from. Attached
// messages keep the boundaries they were written with.
void SetBoundaries(GMimeObject *obj, const std::string &seed, int &next) {
  // A message/rfc822 part is not a multipart, so recursion stops there and a nested message keeps
  // the boundaries parsed from its text.
  if (!GMIME_IS_MULTIPART(obj)) return;
  GMimeMultipart *mp = GMIME_MULTIPART(obj);
  // Numbered depth-first: a mixed holding an alternative gets "=_<digest>.0" and the alternative
  // "=_<digest>.1".
  std::string b = "=_" + seed + "." + std::to_string(next++);
  g_mime_multipart_set_boundary(mp, b.c_str());
  int n = g_mime_multipart_get_count(mp);
  for (int i = 0; i < n; ++i) SetBoundaries(g_mime_multipart_get_part(mp, i), seed, next);
}

}  // namespace

// Line ends may be CR LF, lone CR or lone LF; output always uses CR LF. Blank lines before the
// first field are skipped, and the first blank line after one ends the block. A whitespace-only
// line counts as blank.
std::string MimeFreeHeaderBlock(std::string_view h) {
  std::string out;
  bool keep = false;      // the current field is kept
  bool started = false;   // a header line has been seen
  size_t pos = 0;
  while (pos < h.size()) {
    size_t end = h.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = h.size();
    std::string_view line = h.substr(pos, end - pos);
    // Past one line end: CR LF, CR or LF.
    pos = end;
    if (pos < h.size() && h[pos] == '\r') ++pos;
    if (pos < h.size() && h[pos] == '\n' && (pos == end || h[pos - 1] == '\r')) ++pos;
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
      if (started) break;  // the empty line that ends the header
      continue;
    }
    // A continuation line follows the decision made for its field, so the folded lines of a
    // dropped Content-Type are dropped too.
    if (line.front() == ' ' || line.front() == '\t') {
      if (keep) {
        out.append(line);
        out += "\r\n";
      }
      continue;
    }
    size_t colon = line.find(':');
    std::string_view name = colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
    // A line without a colon, or whose name has a space or control byte, is dropped with its
    // continuations. It does not set started, so stray text before the first field does not turn
    // the next blank line into the end of the header.
    if (!IsFieldName(name)) {
      keep = false;
      continue;
    }
    started = true;
    keep = !IStartsWith(name, "Content-") && !IEquals(name, "MIME-Version");
    if (keep) {
      out.append(line);
      out += "\r\n";
    }
  }
  return out;
}

// Splits on LF only and matches a line that starts with name, in any case, directly followed by
// ':' ("Subject :" does not match). Continuations are appended, CR and LF are removed, and the
// ends are trimmed: "Subject: a\r\n b\r\n" gives "a b". A whitespace-only value returns empty, the
// same as an absent field.
std::string HeaderFieldValue(std::string_view block, std::string_view name) {
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > name.size() && line[name.size()] == ':' && IStartsWith(line, name)) {
      std::string value(line.substr(name.size() + 1));
      // Continuation lines.
      while (pos < block.size() && (block[pos] == ' ' || block[pos] == '\t')) {
        size_t e = block.find('\n', pos);
        if (e == std::string_view::npos) e = block.size();
        value.append(block.substr(pos, e - pos));
        pos = e + 1;
      }
      std::string clean;
      for (char c : value)
        if (c != '\r' && c != '\n') clean.push_back(c);
      size_t a = clean.find_first_not_of(" \t");
      size_t b = clean.find_last_not_of(" \t");
      return a == std::string::npos ? std::string() : clean.substr(a, b - a + 1);
    }
  }
  return {};
}

// Group members are flattened into the list in order, and the group's own name is dropped; null
// names or addresses become empty strings, and a failed parse gives an empty list.
std::vector<Address> ParseAddressList(std::string_view value) {
  EnsureGMime();
  std::vector<Address> out;
  // GMime gets a run of encoded words in a name wrong: each run goes as one word.
  std::string text = rfc2047::MergeWordRuns(value);
  InternetAddressList *list = internet_address_list_parse(nullptr, text.c_str());
  if (!list) return out;
  // The lambda receives itself as self, because a generic lambda cannot name itself to recurse
  // into nested groups.
  auto walk = [&out](InternetAddressList *l, auto &self) -> void {
    int n = internet_address_list_length(l);
    for (int i = 0; i < n; ++i) {
      InternetAddress *ia = internet_address_list_get_address(l, i);
      if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
        const char *name = internet_address_get_name(ia);
        const char *addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
        out.push_back({name ? name : "", addr ? addr : ""});
      } else if (INTERNET_ADDRESS_IS_GROUP(ia)) {
        self(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), self);
      }
    }
  };
  walk(list, walk);
  g_object_unref(list);
  return out;
}

std::string BuildMime(const MailParts &p) {
  EnsureGMime();
  auto opts = DosFormat();
  Ref<GMimeObject> body(BuildBody(p));
  int next = 0;
  std::string block = p.transportHeaders.empty() ? std::string() : MimeFreeHeaderBlock(p.transportHeaders);
  if (!block.empty()) {
    // Fields a message cannot do without, from the properties when the stored header lacks them.
    std::string front;
    // From, Subject and Date are added only when the block's field is missing or empty; the
    // Subject is RFC 2047 encoded as UTF-8.
    if (HeaderFieldValue(block, "From").empty() && (!p.from.name.empty() || !p.from.address.empty()))
      front += "From: " + MailboxText(p.from, opts.get()) + "\r\n";
    if (HeaderFieldValue(block, "Subject").empty() && !p.subject.empty())
      front += "Subject: " + TakeString(g_mime_utils_header_encode_text(opts.get(), p.subject.c_str(), "utf-8")) +
               "\r\n";
    if (HeaderFieldValue(block, "Date").empty() && p.hasDate) {
      std::string d = DateText(p.dateUnix);
      if (!d.empty()) front += "Date: " + d + "\r\n";
    }
    std::string header = front + block;
    // The digest covers the final header, including the added fields, so the boundaries change
    // when any of them does.
    SetBoundaries(body.get(), Fingerprint(p, &header), next);
    // The block and front both end in CR LF, so MIME-Version follows the last stored field; the
    // body's serialisation then supplies its own Content-* fields.
    return header + "MIME-Version: 1.0\r\n" + ObjectText(body.get(), opts.get());
  }
  // No stored header field survived, so the whole header is built from the property fields.
  SetBoundaries(body.get(), Fingerprint(p, nullptr), next);

  Ref<GMimeMessage> msg(g_mime_message_new(TRUE));
  if (p.hasDate) {
    GDateTime *dt = g_date_time_new_from_unix_local(p.dateUnix);
    if (dt) {
      g_mime_message_set_date(msg.get(), dt);
      g_date_time_unref(dt);
    }
  }
  if (!p.from.name.empty() || !p.from.address.empty())
    g_mime_message_add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_FROM, p.from.name.c_str(), p.from.address.c_str());
  auto add = [&](GMimeAddressType type, const std::vector<Address> &list) {
    for (const Address &a : list)
      g_mime_message_add_mailbox(msg.get(), type, a.name.c_str(), a.address.c_str());
  };
  add(GMIME_ADDRESS_TYPE_TO, p.to);
  add(GMIME_ADDRESS_TYPE_CC, p.cc);
  add(GMIME_ADDRESS_TYPE_BCC, p.bcc);
  // The subject is set even when empty.
  g_mime_message_set_subject(msg.get(), p.subject.c_str(), "utf-8");
  std::string id = StripAngles(p.messageId);
  if (!id.empty()) g_mime_message_set_message_id(msg.get(), id.c_str());
  // set_mime_part takes its own reference to the body; body's Ref drops the caller's at return.
  g_mime_message_set_mime_part(msg.get(), body.get());
  return ObjectText(GMIME_OBJECT(msg.get()), opts.get());
}

}  // namespace velka::pst
