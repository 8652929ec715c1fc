/*
 * Reads one libpff item into a msg::MessageFile. Reader walks the item's first record set, its
 * recipient table and its attachments, and recurses into attached items up to kMaxEmbedDepth; each
 * record entry becomes a msg::Property, with strings cut at their terminator. Named properties are
 * renumbered from kFirstNamedId by their position in the file's shared name list, which Reader
 * fills as it meets them. Once everything is read, ReadItemMessage re-encodes every 8-bit string
 * as UTF-16LE if any Unicode string was found, then sets or clears the Unicode bit of the store
 * support mask to match. BuildItemMsg then passes the file to msg::WriteMessageFile.
 */
#include "pst/msg_item.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "pst/pff.h"
#include "pst/pst_item.h"
#include "textutil.h"

namespace velka::pst {

namespace {

using msg::IdOf;
using msg::Tag;
using msg::TypeOf;

constexpr uint16_t kIdSubject = 0x0037;
constexpr uint16_t kIdAttachData = 0x3701;
constexpr uint16_t kIdStoreSupportMask = 0x340D;
constexpr uint16_t kIdInternetCodepage = 0x3FDE;
constexpr uint16_t kIdMessageCodepage = 0x3FFD;
// ReadItemMessage sets this bit of the store support mask when the strings are Unicode and clears
// it otherwise.
constexpr uint32_t kStoreUnicodeOk = 0x00040000;

// Reads four bytes at `at` as little-endian; the caller must ensure at + 3 is inside s. Bytes 01
// 02 00 00 give 513.
uint32_t Le32(const std::string &s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// A string value up to its first terminator.
std::string CutString(std::string s, bool unicode) {
  if (unicode) {
    // Drops an odd trailing byte so that only whole two-byte units are tested; 5 bytes become 4.
    // The terminator is looked for only at even offsets, so a zero high byte followed by a zero
    // low byte of the next unit does not end the string.
    s.resize(s.size() / 2 * 2);
    for (size_t i = 0; i < s.size(); i += 2)
      if (s[i] == '\0' && s[i + 1] == '\0') {
        s.resize(i);
        break;
      }
  } else if (size_t z = s.find('\0'); z != std::string::npos) {
    s.resize(z);
  }
  return s;
}

// The values of a multi-valued string or binary as the PST keeps them: a
// count, the offset of every value, then the values. False when the offsets
// do not fit the data.
bool SplitValues(const std::string &raw, std::vector<std::string> &out) {
  out.clear();
  // An empty value is an empty list, not a failure.
  if (raw.empty()) return true;
  if (raw.size() < 4) return false;
  const uint32_t count = Le32(raw, 0);
  // The count is checked against the room for its offset table; dividing avoids overflowing 4 *
  // count. A 12-byte raw allows at most 2 values.
  if (count > (raw.size() - 4) / 4) return false;
  const size_t first = 4 + 4 * static_cast<size_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = Le32(raw, 4 + 4 * i);
    // Each value ends where the next one starts, and the last one runs to the end of raw. With
    // count 2, size 20 and offsets 12 and 16, the values are bytes [12,16) and [16,20).
    const size_t end = i + 1 < count ? Le32(raw, 4 + 4 * (i + 1)) : raw.size();
    // An offset must not point into the count or offset table, must not pass the next offset, and
    // must stay inside raw; one bad offset rejects the whole property.
    if (at < first || at > end || end > raw.size()) return false;
    out.push_back(raw.substr(at, end - at));
  }
  return true;
}

// The subject as the PST keeps it may start with 0x01 and the length of its
// prefix ("RE: "); a message file holds the subject alone.
void StripSubjectMarker(std::string &s, bool unicode) {
  if (unicode) {
    // In Unicode the marker is 0x01 0x00 followed by a two-byte length unit, so four bytes go; in
    // 8-bit text the marker takes two bytes.
    if (s.size() >= 4 && s[0] == '\x01' && s[1] == '\0') s.erase(0, 4);
  } else if (s.size() >= 2 && s[0] == '\x01') {
    s.erase(0, 2);
  }
}

// Invalid UTF-8 yields an empty string. The low byte is written first whatever the host's byte
// order.
std::string Utf16le(const std::string &utf8) {
  glong n = 0;
  gunichar2 *units = g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &n, nullptr);
  std::string out;
  if (!units) return out;
  out.reserve(static_cast<size_t>(n) * 2);
  for (glong i = 0; i < n; ++i) {
    out.push_back(static_cast<char>(units[i] & 0xFF));
    out.push_back(static_cast<char>(units[i] >> 8));
  }
  g_free(units);
  return out;
}

// The message codepage is tried before the internet codepage, whatever their order in props. A
// value counts only when it is four bytes long and CodepageCharset knows it; otherwise the
// fallback is returned.
uint32_t Codepage(const msg::Properties &props, uint32_t fallback) {
  for (uint16_t id : {kIdMessageCodepage, kIdInternetCodepage})
    for (const msg::Property &p : props)
      if (p.tag == Tag(id, msg::kInt32) && p.value.size() == 4 && CodepageCharset(Le32(p.value, 0)))
        return Le32(p.value, 0);
  return fallback;
}

bool HasUnicode(const msg::Properties &props) {
  for (const msg::Property &p : props)
    if ((TypeOf(p.tag) & ~msg::kMulti) == msg::kUnicode) return true;
  return false;
}

bool HasUnicode(const msg::Message &m) {
  if (HasUnicode(m.props)) return true;
  for (const msg::Properties &r : m.recipients)
    if (HasUnicode(r)) return true;
  for (const msg::Attachment &a : m.attachments)
    if (HasUnicode(a.props) || (a.message && HasUnicode(*a.message))) return true;
  return false;
}

// 8-bit strings of a file whose strings are Unicode become Unicode: a file
// that says it holds Unicode strings holds no others.
void MakeUnicode(msg::Properties &props, uint32_t codepage) {
  const char *charset = CodepageCharset(codepage);
  for (msg::Property &p : props) {
    const uint16_t type = TypeOf(p.tag);
    // Only 8-bit strings change; the new tag keeps the id and the multi flag.
    if ((type & ~msg::kMulti) != msg::kString8) continue;
    p.tag = Tag(IdOf(p.tag), static_cast<uint16_t>((type & msg::kMulti) | msg::kUnicode));
    // Each value is decoded from the codepage's charset to UTF-8, then re-encoded as UTF-16LE.
    p.value = Utf16le(ToUtf8(p.value, charset));
    for (std::string &v : p.values) v = Utf16le(ToUtf8(v, charset));
  }
}

void MakeUnicode(msg::Message &m, uint32_t codepage) {
  // Each message, attached ones included, resolves its own codepage and falls back to the one of
  // the message enclosing it; its recipients and attachments use that result.
  codepage = Codepage(m.props, codepage);
  MakeUnicode(m.props, codepage);
  for (msg::Properties &r : m.recipients) MakeUnicode(r, codepage);
  for (msg::Attachment &a : m.attachments) {
    MakeUnicode(a.props, codepage);
    if (a.message) MakeUnicode(*a.message, codepage);
  }
}

// One Reader serves a whole file, so a named property keeps the same id in the message and in
// every attached message.
class Reader {
 public:
  Reader(uint64_t maxValue, msg::MessageFile &file) : maxValue_(maxValue), file_(file) {}

  // The item's properties, recipients and attachments into out; false when
  // the item's own properties cannot be read.
  bool Message(libpff_item_t *item, msg::Message &out, int depth) {
    libpff_record_set_t *set = nullptr;
    // Only record set 0 holds the item's own properties.
    if (libpff_item_get_record_set_by_index(item, 0, &set, nullptr) != 1 || !set) return false;
    {
      RecordSet holder(set);
      Set(set, out.props, true);
    }
    libpff_item_t *recipients = nullptr;
    if (libpff_message_get_recipients(item, &recipients, nullptr) == 1 && recipients) {
      Item holder(recipients);
      int n = 0;
      // A failed count means no recipients, not a failed item.
      if (libpff_item_get_number_of_record_sets(recipients, &n, nullptr) != 1) n = 0;
      for (int i = 0; i < n; ++i) {
        libpff_record_set_t *r = nullptr;
        if (libpff_item_get_record_set_by_index(recipients, i, &r, nullptr) != 1 || !r) continue;
        RecordSet rh(r);
        msg::Properties props;
        Set(r, props, false);
        // Rows with no readable property are dropped, so positions in out.recipients can differ
        // from libpff's.
        if (!props.empty()) out.recipients.push_back(std::move(props));
      }
    }
    int count = 0;
    if (libpff_message_get_number_of_attachments(item, &count, nullptr) != 1) count = 0;
    // The attachment count is capped at 0xFFFF.
    for (int i = 0; i < count && i < 0xFFFF; ++i) {
      libpff_item_t *a = nullptr;
      if (libpff_message_get_attachment(item, i, &a, nullptr) != 1 || !a) continue;
      Item holder(a);
      libpff_record_set_t *s = nullptr;
      if (libpff_item_get_record_set_by_index(a, 0, &s, nullptr) != 1 || !s) continue;
      msg::Attachment att;
      bool object;
      {
        RecordSet sh(s);
        object = Set(s, att.props, false);
      }
      int type = 0;
      libpff_attachment_get_type(a, &type, nullptr);
      if (type == LIBPFF_ATTACHMENT_TYPE_ITEM) {
        libpff_item_t *e = nullptr;
        // Past kMaxEmbedDepth, or when the attached item cannot be read, the attachment keeps its
        // properties but gets no message.
        if (depth < kMaxEmbedDepth && libpff_attachment_get_item(a, &e, nullptr) == 1 && e) {
          Item eh(e);
          auto m = std::make_unique<msg::Message>();
          if (Message(e, *m, depth + 1)) att.message = std::move(m);
        }
      } else if (type == LIBPFF_ATTACHMENT_TYPE_DATA && object) {
        att.storage = AttachmentBytes(a);
      }
      out.attachments.push_back(std::move(att));
    }
    return true;
  }

 private:
  // The properties of one record set into out. True when it holds the data
  // of an attachment as an object (an attached item or an OLE storage).
  bool Set(libpff_record_set_t *set, msg::Properties &out, bool isMessage) {
    bool object = false;
    int n = 0;
    // With no entry count there are no properties, and the set is not reported as an object.
    if (libpff_record_set_get_number_of_entries(set, &n, nullptr) != 1) return false;
    out.reserve(out.size() + static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      libpff_record_entry_t *raw = nullptr;
      if (libpff_record_set_get_entry_by_index(set, i, &raw, nullptr) != 1 || !raw) continue;
      Entry e(raw);
      uint32_t id32 = 0, type32 = 0;
      // Ids and types above 16 bits are skipped, because a tag holds each in 16 bits.
      if (libpff_record_entry_get_entry_type(raw, &id32, nullptr) != 1 ||
          libpff_record_entry_get_value_type(raw, &type32, nullptr) != 1 || id32 > 0xFFFF || type32 > 0xFFFF)
        continue;
      auto id = static_cast<uint16_t>(id32);
      const auto type = static_cast<uint16_t>(type32);
      // The object-typed data entry is not kept; it only tells the caller to read the data as a
      // stream.
      if (id == kIdAttachData && type == msg::kObject) {
        object = true;
        continue;
      }
      // PST table bookkeeping (the row id and version), nothing of the object itself.
      if (id == 0x67F2 || id == 0x67F3) continue;
      if (!msg::Holdable(type) || type == msg::kObject) continue;
      // A named id becomes kFirstNamedId plus the name's index, so index 3 gives kFirstNamedId +
      // 3; a property whose name cannot be read is dropped.
      if (id >= msg::kFirstNamedId) {
        int index = NameIndex(raw);
        if (index < 0) continue;
        id = static_cast<uint16_t>(msg::kFirstNamedId + index);
      }
      std::string data;
      if (!Data(raw, data)) continue;
      msg::Property p;
      p.tag = Tag(id, type);
      const uint16_t base = type & ~msg::kMulti;
      if (type & msg::kMulti) {
        // Fixed-size multi-values stay packed in one value.
        if (msg::FixedSize(type)) {
          p.value = std::move(data);
        } else {
          // Bad offsets drop the property; binary values are kept whole, without cutting at a
          // terminator.
          if (!SplitValues(data, p.values)) continue;
          if (base != msg::kBinary)
            for (std::string &v : p.values) v = CutString(std::move(v), base == msg::kUnicode);
        }
      } else if (base == msg::kString8 || base == msg::kUnicode) {
        p.value = CutString(std::move(data), base == msg::kUnicode);
        // The subject marker is stripped only from the message's own subject, not from recipients
        // or attachments.
        if (isMessage && id == kIdSubject) StripSubjectMarker(p.value, base == msg::kUnicode);
      } else {
        p.value = std::move(data);
      }
      out.push_back(std::move(p));
    }
    return object;
  }

  bool Data(libpff_record_entry_t *e, std::string &out) {
    size_t size = 0;
    if (libpff_record_entry_get_data_size(e, &size, nullptr) != 1) return false;
    // The size is checked against maxValue before anything is allocated.
    if (size > maxValue_) return false;
    out.assign(size, '\0');
    // A zero-size entry needs no read.
    return size == 0 || libpff_record_entry_get_data(e, reinterpret_cast<uint8_t *>(out.data()), size, nullptr) == 1;
  }

  // The bytes of an attachment whose data libpff reads as a stream.
  std::string AttachmentBytes(libpff_item_t *a) {
    size64_t size = 0;
    // A zero size returns an empty string, the same result as a failure.
    if (libpff_attachment_get_data_size(a, &size, nullptr) != 1 || size == 0 || size > maxValue_) return {};
    std::string out(static_cast<size_t>(size), '\0');
    if (libpff_attachment_data_seek_offset(a, 0, SEEK_SET, nullptr) < 0) return {};
    size_t done = 0;
    // A read can return fewer bytes than asked; a non-positive return discards everything read so
    // far.
    while (done < out.size()) {
      ssize_t n = libpff_attachment_data_read_buffer(a, reinterpret_cast<uint8_t *>(out.data()) + done,
                                                     out.size() - done, nullptr);
      if (n <= 0) return {};
      done += static_cast<size_t>(n);
    }
    return out;
  }

  // The index of a named property's name in the file's map, added when new;
  // -1 when the name cannot be read or the map is full.
  int NameIndex(libpff_record_entry_t *e) {
    libpff_name_to_id_map_entry_t *n = nullptr;
    if (libpff_record_entry_get_name_to_id_map_entry(e, &n, nullptr) != 1 || !n) return -1;
    msg::Name name;
    uint8_t kind = 0;
    if (libpff_name_to_id_map_entry_get_type(n, &kind, nullptr) != 1 ||
        libpff_name_to_id_map_entry_get_guid(n, name.guid.data(), name.guid.size(), nullptr) != 1)
      return -1;
    if (kind == LIBPFF_NAME_TO_ID_MAP_ENTRY_TYPE_STRING) {
      size_t units = 0;
      if (libpff_name_to_id_map_entry_get_utf16_string_size(n, &units, nullptr) != 1 || units == 0 ||
          units > 0x8000)
        return -1;
      std::vector<uint16_t> text(units);
      if (libpff_name_to_id_map_entry_get_utf16_string(n, text.data(), units, nullptr) != 1) return -1;
      name.isString = true;
      for (uint16_t u : text) {
        // The name stops at its first NUL and is stored as UTF-16LE bytes.
        if (u == 0) break;
        name.utf16.push_back(static_cast<char>(u & 0xFF));
        name.utf16.push_back(static_cast<char>(u >> 8));
      }
      if (name.utf16.empty()) return -1;
    } else if (kind == LIBPFF_NAME_TO_ID_MAP_ENTRY_TYPE_NUMERIC) {
      if (libpff_name_to_id_map_entry_get_number(n, &name.number, nullptr) != 1) return -1;
    } else {
      return -1;
    }
    // The key is the GUID bytes, a kind letter, then the UTF-16 name or the decimal number, so a
    // string name and a numeric name under one GUID never collide; numeric 0x8233 gives the GUID
    // followed by "n33331".
    std::string key(reinterpret_cast<const char *>(name.guid.data()), name.guid.size());
    key += name.isString ? 's' : 'n';
    key += name.isString ? name.utf16 : std::to_string(name.number);
    auto it = index_.find(key);
    if (it != index_.end()) return it->second;
    // When the map is full the name gets no index, and the caller drops the property.
    if (file_.names.size() >= msg::kMaxNames) return -1;
    const int index = static_cast<int>(file_.names.size());
    file_.names.push_back(std::move(name));
    index_.emplace(std::move(key), index);
    return index;
  }

  uint64_t maxValue_;
  msg::MessageFile &file_;
  // Maps each name key to its position in file_.names.
  std::unordered_map<std::string, int> index_;
};

}  // namespace

bool ReadItemMessage(libpff_item_t *item, uint64_t maxValue, msg::MessageFile &file) {
  // The file is reset first, so a reused file keeps no names or properties from an earlier item.
  file = msg::MessageFile();
  Reader reader(maxValue, file);
  if (!reader.Message(item, file.message, 0)) return false;
  const bool unicode = HasUnicode(file.message);
  // 1252 is used only where no message states a known codepage.
  if (unicode) MakeUnicode(file.message, 1252);
  // Whether the strings are Unicode is told by the store support mask.
  msg::Properties &props = file.message.props;
  const uint32_t maskTag = Tag(kIdStoreSupportMask, msg::kInt32);
  auto mask = std::find_if(props.begin(), props.end(), [&](const msg::Property &p) { return p.tag == maskTag; });
  // A mask is added only when the strings are Unicode; otherwise a missing mask stays missing.
  if (mask == props.end() && unicode) {
    props.push_back(msg::Property{maskTag, std::string(4, '\0'), {}});
    mask = props.end() - 1;
  }
  if (mask != props.end()) {
    // The mask is padded or truncated to four bytes before it is read. With value 0x00000001 and
    // Unicode strings, the result is 0x00040001.
    mask->value.resize(4, '\0');
    uint32_t v = Le32(mask->value, 0);
    v = unicode ? (v | kStoreUnicodeOk) : (v & ~kStoreUnicodeOk);
    for (int k = 0; k < 4; ++k) mask->value[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  }
  return true;
}

bool BuildItemMsg(libpff_item_t *item, uint64_t maxValue, std::string &out) {
  msg::MessageFile file;
  // Writing is tried only after the item was read.
  return ReadItemMessage(item, maxValue, file) && msg::WriteMessageFile(file, out);
}

}  // namespace velka::pst
