/*
 * Builds what the index holds for a single message: its key, its searchable fields and the compact
 * record stored as document data. ReadMessageDoc first hashes the whole raw message through
 * ReadMessageKey and MessageKey. It then reads dates, addresses, subject, body and attachment
 * names through the MailLibrary in ReadMessageFields. HTML bodies are flattened by HtmlToText and
 * cut to bodyLimit bytes. EncodeStored and DecodeStored write and read a versioned varint record,
 * which searches decode for each hit.
 */
#include "message_doc.h"

#include <gnutls/crypto.h>

#include <cstring>
#include <ctime>

#include "mail_read.h"

namespace quarrow::index {

namespace {

// ASCII only; bytes of multibyte UTF-8 pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  return true;
}

// Two lowercase digits per byte, high nibble first: a byte 0xAB gives "ab".
std::string Hex(const unsigned char *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

// Cuts text to at most limit bytes without splitting a UTF-8 character.
void CutUtf8(std::string &text, size_t limit) {
  // text[limit] exists because the size is larger than limit. Stepping back over continuation
  // bytes puts the cut before a character's lead byte: "é" (C3 A9) with limit 1 sees A9 at index 1
  // and becomes empty.
  if (text.size() <= limit) return;
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

// Entities an HTML body uses most; others are kept as written.
void AppendEntity(std::string_view entity, std::string &out) {
  struct Named {
    const char *name;
    const char *text;
  };
  static const Named named[] = {{"amp", "&"},   {"lt", "<"},          {"gt", ">"},   {"quot", "\""},
                                {"apos", "'"},  {"nbsp", " "},        {"copy", "©"}, {"reg", "®"},
                                {"mdash", "—"}, {"ndash", "–"},       {"hellip", "…"}, {"laquo", "«"},
                                {"raquo", "»"}, {"rsquo", "’"},       {"lsquo", "‘"}, {"rdquo", "”"},
                                {"ldquo", "“"}, {"euro", "€"}};
  // "#233" is read as decimal and "#xE9" as hex. Each digit is checked against the Unicode
  // maximum, so long digit runs cannot overflow cp. Code point zero, surrogates, "#", "#x" and bad
  // digits all fall through and are kept literally.
  if (!entity.empty() && entity[0] == '#') {
    unsigned long cp = 0;
    bool ok = entity.size() > 1;
    if (entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X')) {
      ok = entity.size() > 2;
      for (size_t i = 2; i < entity.size() && ok; ++i) {
        const char c = Lower(entity[i]);
        if (c >= '0' && c <= '9') cp = cp * 16 + static_cast<unsigned long>(c - '0');
        else if (c >= 'a' && c <= 'f') cp = cp * 16 + static_cast<unsigned long>(c - 'a' + 10);
        else ok = false;
        if (cp > 0x10FFFF) ok = false;
      }
    } else {
      for (size_t i = 1; i < entity.size() && ok; ++i) {
        if (entity[i] < '0' || entity[i] > '9') ok = false;
        else cp = cp * 10 + static_cast<unsigned long>(entity[i] - '0');
        if (cp > 0x10FFFF) ok = false;
      }
    }
    if (ok && cp != 0 && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      // Standard UTF-8 encoding, with 1 to 4 bytes chosen by the code point's size: 233 becomes C3
      // A9.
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
      return;
    }
  } else {
    for (const Named &n : named)
      if (entity == n.name) {
        out += n.text;
        return;
      }
  }
  // Unknown or invalid entities are put back as "&name;".
  out.push_back('&');
  out.append(entity);
  out.push_back(';');
}

// The tag's name, lower-cased, without "/" (tag starts after "<").
std::string TagName(std::string_view tag) {
  // Stops at the first character that is not a letter or digit: "br/" gives "br", "/P" gives "p"
  // and "!--" gives "".
  size_t i = 0;
  if (i < tag.size() && tag[i] == '/') ++i;
  std::string name;
  while (i < tag.size() && ((tag[i] >= 'a' && tag[i] <= 'z') || (tag[i] >= 'A' && tag[i] <= 'Z') ||
                            (tag[i] >= '0' && tag[i] <= '9')))
    name.push_back(Lower(tag[i++]));
  return name;
}

// A block tag becomes a newline and any other tag a space, so words in adjacent cells or
// paragraphs never run together.
bool IsBlockTag(const std::string &name) {
  static const char *const blocks[] = {"br", "p",  "div", "tr", "li", "h1", "h2", "h3", "h4", "h5",
                                       "h6", "td", "th",  "table", "ul", "ol", "blockquote", "pre", "hr", "title"};
  for (const char *b : blocks)
    if (name == b) return true;
  return false;
}

// Little-endian varints for the stored record.
void PutNumber(std::string &out, uint64_t v) {
  // Seven bits per byte, lowest first, with the high bit set on every byte except the last: 300 is
  // written as AC 02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
void PutText(std::string &out, std::string_view s) {
  PutNumber(out, s.size());
  out.append(s);
}
// Fails on truncated input or when a tenth byte still has its continuation bit set.
bool GetNumber(std::string_view &in, uint64_t &v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.empty()) return false;
    const auto b = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}
bool GetText(std::string_view &in, std::string &s) {
  uint64_t n = 0;
  // The length is checked against the bytes that remain, so a damaged length cannot read past the
  // end.
  if (!GetNumber(in, n) || n > in.size()) return false;
  s.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

// Written as the first byte of every record. DecodeStored refuses any other value, so Search skips
// records written in another layout.
constexpr char kStoredVersion = 1;

}  // namespace

// Scans header lines until the first empty one. It matches the name without regard to case, and
// the first Message-ID wins. "Message-ID: <a@b>" gives "a@b", and a message without the header
// gives "".
std::string HeaderMessageId(std::string_view message) {
  size_t pos = 0;
  while (pos < message.size()) {
    size_t end = message.find('\n', pos);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // end of the header part
    if (StartsWithNoCase(line, "message-id:")) {
      std::string value(line.substr(11));
      // Folded continuation lines.
      size_t next = end + 1;
      while (next < message.size() && (message[next] == ' ' || message[next] == '\t')) {
        size_t e = message.find('\n', next);
        if (e == std::string_view::npos) e = message.size();
        std::string_view more = message.substr(next, e - next);
        if (!more.empty() && more.back() == '\r') more.remove_suffix(1);
        value.append(more);
        next = e + 1;
      }
      std::string id;
      for (char c : value)
        if (c != ' ' && c != '\t' && c != '<' && c != '>') id.push_back(c);
      return id;
    }
    pos = end + 1;
  }
  return {};
}

// The SHA-256 of the exact bytes as 64 hex characters, followed by a space and the Message-ID when
// there is one. Identical bytes always give the same key, and any change in the bytes changes it.
std::string MessageKey(std::string_view messageBytes, std::string *messageId) {
  unsigned char digest[32];
  gnutls_hash_fast(GNUTLS_DIG_SHA256, messageBytes.data(), messageBytes.size(), digest);
  std::string id = HeaderMessageId(messageBytes);
  std::string key = Hex(digest, sizeof digest);
  if (!id.empty()) key += " " + id;
  if (messageId) *messageId = std::move(id);
  return key;
}

bool LooksLikeHtml(std::string_view body) {
  // Only the first 2048 bytes are looked at. "p>" and "p " make "<P>" count while "<pre>" and
  // "<param" do not.
  const std::string_view head = body.substr(0, 2048);
  for (size_t i = 0; i + 1 < head.size(); ++i) {
    if (head[i] != '<') continue;
    const std::string_view rest = head.substr(i + 1);
    for (std::string_view tag : {"html", "!doctype", "body", "head", "div", "p>", "p ", "table", "br", "meta"})
      if (StartsWithNoCase(rest, tag)) return true;
  }
  return false;
}

// Comments are dropped and the contents of script and style are skipped. Tags become a space or a
// newline, and entities are decoded. An unclosed comment or script drops the rest, and a '<' with
// no '>' ends the output there.
std::string HtmlToText(std::string_view html) {
  std::string out;
  out.reserve(html.size() / 2);
  size_t i = 0;
  const size_t n = html.size();
  while (i < n) {
    const char c = html[i];
    if (c == '<') {
      if (html.substr(i, 4) == "<!--") {
        const size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? n : end + 3;
        continue;
      }
      const size_t end = html.find('>', i + 1);
      if (end == std::string_view::npos) break;
      const std::string_view tag = html.substr(i + 1, end - i - 1);
      const std::string name = TagName(tag);
      i = end + 1;
      // Only an opening script or style starts the skip. The search for "</name" ignores case.
      if ((name == "script" || name == "style") && (tag.empty() || tag[0] != '/')) {
        // Skip to the closing tag.
        const std::string close = "</" + name;
        size_t j = i;
        while (j < n) {
          j = html.find("</", j);
          if (j == std::string_view::npos) break;
          if (StartsWithNoCase(html.substr(j), close)) break;
          j += 2;
        }
        if (j == std::string_view::npos || j >= n) {
          i = n;
        } else {
          const size_t close_end = html.find('>', j);
          i = close_end == std::string_view::npos ? n : close_end + 1;
        }
        out.push_back(' ');
        continue;
      }
      if (IsBlockTag(name)) out.push_back('\n');
      else out.push_back(' ');
      continue;
    }
    if (c == '&') {
      size_t j = i + 1;
      while (j < n && j - i <= 10 && html[j] != ';' && html[j] != '&' && html[j] != '<' && html[j] != ' ') ++j;
      if (j < n && html[j] == ';' && j > i + 1) {
        AppendEntity(html.substr(i + 1, j - i - 1), out);
        i = j + 1;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

int64_t FileTimeToSeconds(int64_t filetime) {
  // Zero stays zero, which DateText shows as no date. Any other value is divided by ten million,
  // truncating, and a fixed offset is subtracted.
  if (filetime == 0) return 0;
  return filetime / 10000000 - 11644473600LL;
}

// Formatted in UTC as "YYYY-MM-DD HH:MM". A date of zero, or one that gmtime_r cannot convert,
// gives "".
std::string DateText(int64_t date) {
  if (date == 0) return {};
  const time_t t = static_cast<time_t>(date);
  struct tm tm {};
  if (!gmtime_r(&t, &tm)) return {};
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// An empty result always means the read failed, because a successful key is at least 64
// characters. The library's reason is then stored when reason is given.
std::string ReadMessageKey(MailLibrary &library, MailboxHandle h, int32_t folder, int32_t message,
                           std::string *messageId, std::string *reason) {
  const MailResult<MailBytes> bytes = ReadMessage(library, h, folder, message);
  if (!bytes) {
    if (reason) *reason = bytes.Error().Reason();
    return {};
  }
  return MessageKey(bytes->view(), messageId);
}

// Only a failed GetMailProp makes this return false. A body that cannot be read leaves body empty,
// and attachments whose properties fail or that have no name are skipped. The lists and body are
// cleared first, so a reused doc carries nothing over from an earlier message.
bool ReadMessageFields(MailLibrary &library, MailboxHandle h, int32_t folder, int32_t message, MessageDoc &doc,
                       std::string &reason, size_t bodyLimit) {
  MessageInfo info{};
  const int32_t prop = library.GetMailProp(h, folder, message, &info);
  if (prop != OMS_OK) {
    reason = ResultText(prop);
    return false;
  }
  doc.date = FileTimeToSeconds(info.MessageDate);
  doc.from = {FieldText(info.FromName), FieldText(info.FromAddress)};
  doc.recipients.clear();
  // Each line as the library gives it: names and addresses, several joined by ", ".
  for (const auto &[name, address] : {std::pair{&info.ToName, &info.ToAddress},
                                      std::pair{&info.CcText, &info.CcAddresses},
                                      std::pair{&info.BccText, &info.BccAddresses}}) {
    Address a{FieldText(*name), FieldText(*address)};
    if (!a.name.empty() || !a.address.empty()) doc.recipients.push_back(std::move(a));
  }
  doc.subject = FieldText(info.Subject);
  doc.body.clear();
  if (MailResult<MailBytes> body = ReadBody(library, h, folder, message)) {
    const std::string_view text = body->view();
    doc.body = LooksLikeHtml(text) ? HtmlToText(text) : std::string(text);
    CutUtf8(doc.body, bodyLimit);
  }
  doc.attachments.clear();
  if (info.HasAttachments) {
    const int32_t count = library.GetAttachCount(h, folder, message);
    for (int32_t a = 0; a < count; ++a) {
      AttachInfo ai{};
      if (library.GetAttachProp(h, folder, message, a, &ai) != OMS_OK) continue;
      std::string name = FieldText(ai.AttachName);
      if (!name.empty()) doc.attachments.push_back(std::move(name));
    }
  }
  return true;
}

bool ReadMessageDoc(MailLibrary &library, MailboxHandle h, int32_t folder, int32_t message, MessageDoc &doc,
                    std::string &reason, size_t bodyLimit) {
  // The key comes first; when the raw bytes cannot be read, no fields are read at all.
  doc.key = ReadMessageKey(library, h, folder, message, &doc.messageId, &reason);
  if (doc.key.empty()) return false;
  return ReadMessageFields(library, h, folder, message, doc, reason, bodyLimit);
}

// The record holds the version byte, then the date, the four texts, the attachment flag, the place
// count and each place in field order. DecodeStored must read them in the same order.
std::string EncodeStored(const StoredMessage &m) {
  std::string out;
  out.push_back(kStoredVersion);
  // Zig-zag so that dates before 1970 stay small.
  PutNumber(out, (static_cast<uint64_t>(m.date) << 1) ^ static_cast<uint64_t>(m.date >> 63));
  PutText(out, m.from);
  PutText(out, m.to);
  PutText(out, m.subject);
  PutText(out, m.messageId);
  PutNumber(out, m.hasAttachments ? 1 : 0);
  PutNumber(out, m.places.size());
  for (const Place &p : m.places) {
    PutText(out, p.mailbox);
    PutText(out, p.folder);
    // Written as uint32 so that negative int32 values round-trip when DecodeStored casts them
    // back.
    PutNumber(out, static_cast<uint32_t>(p.folderIndex));
    PutNumber(out, static_cast<uint32_t>(p.message));
    PutNumber(out, p.mailboxId);
  }
  return out;
}

bool DecodeStored(std::string_view in, StoredMessage &m) {
  if (in.empty() || in[0] != kStoredVersion) return false;
  in.remove_prefix(1);
  uint64_t v = 0;
  if (!GetNumber(in, v)) return false;
  // Undoes the zig-zag: v=1 gives 0 XOR all ones, which is -1, and v=10 gives 5 XOR 0, which is 5.
  m.date = static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
  if (!GetText(in, m.from) || !GetText(in, m.to) || !GetText(in, m.subject) || !GetText(in, m.messageId))
    return false;
  if (!GetNumber(in, v)) return false;
  m.hasAttachments = v != 0;
  uint64_t count = 0;
  // Each place needs at least one byte, so a count larger than the remaining bytes is rejected
  // before reserve.
  if (!GetNumber(in, count) || count > in.size()) return false;
  m.places.clear();
  m.places.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    Place p;
    uint64_t f = 0, msg = 0, id = 0;
    if (!GetText(in, p.mailbox) || !GetText(in, p.folder) || !GetNumber(in, f) || !GetNumber(in, msg) ||
        !GetNumber(in, id))
      return false;
    p.folderIndex = static_cast<int32_t>(static_cast<uint32_t>(f));
    p.message = static_cast<int32_t>(static_cast<uint32_t>(msg));
    p.mailboxId = static_cast<uint32_t>(id);
    m.places.push_back(std::move(p));
  }
  // Trailing bytes make the whole record invalid.
  return in.empty();
}

}  // namespace quarrow::index
