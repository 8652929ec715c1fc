/*
 * Reads whole header fields out of raw RFC 822 text. MatchingFields walks the header lines,
 * unfolds continuations and keeps the fields a callback numbers; FieldValues and JoinedField use
 * it for one name, and HeaderAddresses for From, To, Cc and Bcc. Those address values go through
 * MergeWordRuns and then GMime's address parser, and CollectMailboxes flattens the result. The key
 * is a SHA-256 of the message bytes plus its Message-ID. Store gets its text from Source and
 * Rfc822Store from MessageBytes; both start field reading at HeaderStart, while the key digests
 * the whole text.
 */
#include "header_fields.h"

#include <gmime/gmime.h>

#include <cstring>

#include "encoded_words.h"
#include "rfc822_store.h"
#include "textutil.h"

namespace velka {

namespace rfc822 {

namespace {

// Only spaces and tabs are trimmed; CR and LF stay.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Where the colon of a field line is, and the length of its name; false
// when the line is no field line. The obsolete form with white space
// between the name and the colon ("Subject  : x") is a field, as GMime
// reads it.
bool FieldLine(std::string_view line, size_t &nameLength, size_t &colon) {
  // The name runs to the first colon, space or tab; a control byte or DEL before that means no
  // field, while bytes above 0x7F are kept in the name.
  size_t i = 0;
  while (i < line.size()) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == ':' || c == ' ' || c == '\t') break;
    if (c < ' ' || c == 0x7F) return false;
    ++i;
  }
  nameLength = i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  colon = i;
  return nameLength > 0 && i < line.size() && line[i] == ':';
}

void CollectMailboxes(InternetAddressList *list, MessageAddress::Kind kind, std::vector<MessageAddress> &out,
                      int depth) {
  // A null list gives nothing, and the depth cap stops recursion through groups nested more than
  // eight deep.
  if (!list || depth > 8) return;
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress *a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      const char *name = internet_address_get_name(a);
      const char *addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      MessageAddress entry;
      entry.kind = kind;
      // Name and address are copied into new strings here, so they stay valid after the list is
      // released.
      entry.name = OneLine(ToUtf8(name ? name : ""));
      entry.address = OneLine(ToUtf8(addr ? addr : ""));
      // An entry with both name and address empty is dropped.
      if (!entry.name.empty() || !entry.address.empty()) out.push_back(std::move(entry));
    } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
      CollectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), kind, out, depth + 1);
    }
  }
}

// The fields of the header block at the start of m whose name `which`
// numbers (a number >= 0), with that number, in header order: unfolded, ends
// trimmed. The block ends at the first empty line; a line that is no field
// is passed over and continues nothing.
template <typename Which>
std::vector<std::pair<int, std::string>> MatchingFields(std::string_view m, Which which) {
  std::vector<std::pair<int, std::string>> out;
  // Points at the value of the last kept field while its continuation lines may follow; null while
  // lines are to be dropped.
  std::string *cur = nullptr;
  size_t pos = 0;
  while (pos < m.size()) {
    const size_t nl = m.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? m.size() : nl;
    std::string_view line = m.substr(pos, end - pos);
    // A last line without LF still counts, so a header with no empty line ends at the end of the
    // text.
    pos = nl == std::string_view::npos ? m.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the body follows
    if (line.front() == ' ' || line.front() == '\t') {
      // The continuation is appended with its leading white space and only the line break removed;
      // after a field that was not kept, or a line that is no field, it is dropped.
      if (cur) cur->append(line);
      continue;
    }
    // Cleared before emplace_back can reallocate out, and set again only to the new element, so
    // the pointer never outlives a reallocation.
    cur = nullptr;
    size_t nameLength = 0, colon = 0;
    if (!FieldLine(line, nameLength, colon)) continue;
    // The callback's number travels with the value; a negative number skips the field.
    const int k = which(line.substr(0, nameLength));
    if (k < 0) continue;
    out.emplace_back(k, std::string(line.substr(colon + 1)));
    cur = &out.back().second;
  }
  // Trimming waits until every continuation is in, so only the ends of the whole unfolded value
  // lose white space.
  for (auto &field : out) field.second = std::string(Trimmed(field.second));
  return out;
}

}  // namespace

bool IsFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c >= 0x7F || c == ':') return false;
  }
  return true;
}

std::vector<std::string> FieldValues(std::string_view m, std::string_view name) {
  std::vector<std::string> out;
  if (!IsFieldName(name)) return out;
  // Every match is numbered 0; only the values are kept.
  for (auto &[which, value] : MatchingFields(m, [&](std::string_view n) { return IEquals(n, name) ? 0 : -1; }))
    out.push_back(std::move(value));
  return out;
}

bool JoinedField(std::string_view message, std::string_view name, bool decoded, std::string &out) {
  const std::vector<std::string> values = FieldValues(message, name);
  if (values.empty()) return false;
  out.clear();
  for (size_t i = 0; i < values.size(); ++i) {
    // Repeated fields are separated by LF: two fields "a" and "b" give "a\nb".
    if (i) out += '\n';
    out += decoded ? rfc2047::DecodeText(values[i]) : values[i];
  }
  return true;
}

void AppendAddresses(std::string_view raw, MessageAddress::Kind kind, std::vector<MessageAddress> &out) {
  // A value that is white space only is not handed to the parser.
  if (Trimmed(raw).empty()) return;
  // GMime decodes each run of encoded words in a name wrongly (as one word);
  // the runs are merged first, as GetMailProp does.
  const std::string text = rfc2047::MergeWordRuns(raw);
  InternetAddressList *list = internet_address_list_parse(ParserOptions(), text.c_str());
  // A null list from the parser adds nothing.
  if (!list) return;
  CollectMailboxes(list, kind, out, 0);
  // The list is released only after every entry has been built from it.
  g_object_unref(list);
}

std::vector<MessageAddress> HeaderAddresses(std::string_view m) {
  static constexpr std::string_view kNames[] = {"From", "To", "Cc", "Bcc"};
  static constexpr MessageAddress::Kind kKinds[] = {MessageAddress::kFrom, MessageAddress::kTo, MessageAddress::kCc,
                                                    MessageAddress::kBcc};
  std::vector<MessageAddress> out;
  // The number returned is the index into both kNames and kKinds, so the two arrays must stay in
  // the same order.
  for (const auto &[which, raw] : MatchingFields(m, [](std::string_view n) {
         for (int i = 0; i < 4; ++i)
           if (IEquals(n, kNames[i])) return i;
         return -1;
       }))
    AppendAddresses(raw, kKinds[which], out);
  return out;
}

std::string AddressListText(const std::vector<MessageAddress> &list) {
  static constexpr const char *kKinds[] = {"From", "To", "Cc", "Bcc"};
  std::string out;
  for (const MessageAddress &a : list) {
    out += kKinds[a.kind];
    out += '\t';
    out += a.name;
    out += '\t';
    out += a.address;
    out += '\n';
  }
  return out;
}

std::string MessageIdOf(std::string_view message) {
  const std::vector<std::string> values = FieldValues(message, "Message-ID");
  if (values.empty()) return {};
  std::string_view id = values.front();
  // "<a@b> (c)" gives "a@b"; without a closing bracket after the "<", the whole value is kept.
  const size_t open = id.find('<');
  if (open != std::string_view::npos) {
    const size_t close = id.find('>', open + 1);
    if (close != std::string_view::npos) id = id.substr(open + 1, close - open - 1);
  }
  return OneLine(ToUtf8(id));
}

std::string KeyText(std::string_view bytes, std::string_view messageId) {
  gchar *hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar *>(bytes.data()),
                                           bytes.size());
  // A null digest leaves the hex part empty, and the tab and Message-ID still follow.
  std::string out = hex ? hex : "";
  g_free(hex);
  out += '\t';
  out += messageId;
  return out;
}

}  // namespace rfc822

// ---------------------------------------------------------------- every store

int32_t Store::Addresses(int32_t folder, int32_t message, std::vector<MessageAddress> &out) {
  std::string text;
  const int32_t r = Source(folder, message, text);
  if (r != OMS_OK) return r;
  std::string_view m = text;
  // Only the header from HeaderStart on is searched for addresses.
  out = rfc822::HeaderAddresses(m.substr(rfc822::HeaderStart(m)));
  return OMS_OK;
}

int32_t Store::HeaderField(int32_t folder, int32_t message, std::string_view name, bool decoded, std::string &out) {
  std::string text;
  const int32_t r = Source(folder, message, text);
  if (r != OMS_OK) return r;
  std::string_view m = text;
  // A missing field is reported as OMS_NOHEADERFIELD, not as success with empty text.
  return rfc822::JoinedField(m.substr(rfc822::HeaderStart(m)), name, decoded, out) ? OMS_OK : OMS_NOHEADERFIELD;
}

int32_t Store::MessageKey(int32_t folder, int32_t message, std::string &out) {
  std::string text;
  const int32_t r = Source(folder, message, text);
  if (r != OMS_OK) return r;
  std::string_view m = text;
  // The digest covers the whole text, including anything before HeaderStart; only the Message-ID
  // search starts there.
  out = rfc822::KeyText(m, rfc822::MessageIdOf(m.substr(rfc822::HeaderStart(m))));
  return OMS_OK;
}

// ---------------------------------------------------------------- stored RFC 822 text

// The stored bytes with mbox quoting undone, read without the copy Source
// makes: the key digests exactly what GetMail gives.

int32_t Rfc822Store::Addresses(int32_t folder, int32_t message, std::vector<MessageAddress> &out) {
  // Declared here so it lives for the whole call, which keeps bytes usable whenever it refers into
  // this string.
  std::string unquoted;
  std::string_view bytes;
  const int32_t r = MessageBytes(folder, message, unquoted, bytes);
  if (r != OMS_OK) return r;
  out = rfc822::HeaderAddresses(bytes.substr(rfc822::HeaderStart(bytes)));
  return OMS_OK;
}

int32_t Rfc822Store::HeaderField(int32_t folder, int32_t message, std::string_view name, bool decoded,
                                 std::string &out) {
  std::string unquoted;
  std::string_view bytes;
  const int32_t r = MessageBytes(folder, message, unquoted, bytes);
  if (r != OMS_OK) return r;
  return rfc822::JoinedField(bytes.substr(rfc822::HeaderStart(bytes)), name, decoded, out) ? OMS_OK
                                                                                          : OMS_NOHEADERFIELD;
}

int32_t Rfc822Store::MessageKey(int32_t folder, int32_t message, std::string &out) {
  std::string unquoted;
  std::string_view bytes;
  const int32_t r = MessageBytes(folder, message, unquoted, bytes);
  if (r != OMS_OK) return r;
  // As with Store, the digest takes all the bytes, and the Message-ID is read from HeaderStart on.
  out = rfc822::KeyText(bytes, rfc822::MessageIdOf(bytes.substr(rfc822::HeaderStart(bytes))));
  return OMS_OK;
}

}  // namespace velka
