/*
 * Reads typed values out of one libpff record set. Find looks an entry up by its property id
 * alone, and Bytes, Size, Text, Int32 and Time each go through it, so a missing entry or a failed
 * libpff call comes back as the empty string, 0 or nullopt. Text decodes UTF-16LE itself and hands
 * 8-bit strings to ToUtf8 with the charset CodepageCharset gives for the record set's code page.
 * ItemProps binds an item's record set to a code page, and StripSubjectMarker removes the marker
 * that comes before a subject's text.
 */
#include "pst/pff.h"

#include <algorithm>
#include <cstring>

#include "textutil.h"

namespace velka::pst {

namespace {

constexpr uint32_t kTypeString8 = 0x001E;
constexpr uint32_t kTypeUnicode = 0x001F;

// Encodes one code point as 1 to 4 UTF-8 bytes. Utf16ToUtf8 never passes more than 0x10FFFF.
// Example: U+00E9 goes down the second branch as 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string &out, uint32_t cp) {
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
}

// UTF-16LE to UTF-8; an unpaired surrogate becomes U+FFFD, a zero unit ends the text.
std::string Utf16ToUtf8(const std::string &bytes) {
  std::string out;
  out.reserve(bytes.size() / 2 + 8);
  // An odd trailing byte is not part of any unit and is ignored.
  size_t n = bytes.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8;
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = unit(i);
    if (u == 0) break;
    // The i + 1 < n check keeps unit() inside the buffer when a high surrogate is the last unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      uint32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both
        // units are consumed.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // Reached by a lone low surrogate, or by a high surrogate that is not followed by a low one.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  return out;
}

}  // namespace

// A nullptr answer is how callers such as ItemCodepage tell that a code page number is unknown.
// The three ISO-2022-JP code pages share one name.
const char *CodepageCharset(uint32_t cp) {
  switch (cp) {
    case 437: return "ibm437";
    case 850: return "ibm850";
    case 874: return "windows-874";
    case 932: return "shift_jis";
    case 936: return "gbk";
    case 949: return "ks_c_5601-1987";
    case 950: return "big5";
    case 1200: return "utf-16le";
    case 1201: return "utf-16be";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1252: return "windows-1252";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 1361: return "johab";
    case 10000: return "macintosh";
    case 20127: return "us-ascii";
    case 20866: return "koi8-r";
    case 21866: return "koi8-u";
    case 28591: return "iso-8859-1";
    case 28592: return "iso-8859-2";
    case 28593: return "iso-8859-3";
    case 28594: return "iso-8859-4";
    case 28595: return "iso-8859-5";
    case 28596: return "iso-8859-6";
    case 28597: return "iso-8859-7";
    case 28598: return "iso-8859-8";
    case 28599: return "iso-8859-9";
    case 28603: return "iso-8859-13";
    case 28605: return "iso-8859-15";
    case 50220:
    case 50221:
    case 50222: return "iso-2022-jp";
    case 50225: return "iso-2022-kr";
    case 51932: return "euc-jp";
    case 51936: return "gb2312";
    case 51949: return "euc-kr";
    case 52936: return "hz-gb-2312";
    case 54936: return "gb18030";
    case 65000: return "utf-7";
    case 65001: return "utf-8";
    default: return nullptr;
  }
}

Entry Props::Find(uint32_t t) const {
  if (!set_) return nullptr;
  libpff_record_entry_t *e = nullptr;
  // Value type 0 together with the match-any flag makes the lookup depend on the id in t alone. A
  // "not found" answer (0) and an error (-1) both become nullptr.
  if (libpff_record_set_get_entry_by_type(set_.get(), t, 0, &e, LIBPFF_ENTRY_VALUE_FLAG_MATCH_ANY_VALUE_TYPE,
                                          nullptr) != 1)
    return nullptr;
  return Entry(e);
}

namespace {
std::string EntryBytes(libpff_record_entry_t *e) {
  size_t size = 0;
  // A zero-size entry answers the same empty string as a failed read, so Bytes cannot tell empty
  // data from an absent property.
  if (libpff_record_entry_get_data_size(e, &size, nullptr) != 1 || size == 0) return {};
  std::string out(size, '\0');
  // A failed read gives an empty string rather than a partly filled buffer.
  if (libpff_record_entry_get_data(e, reinterpret_cast<uint8_t *>(out.data()), size, nullptr) != 1) return {};
  return out;
}
}  // namespace

std::string Props::Bytes(uint32_t t) const {
  Entry e = Find(t);
  return e ? EntryBytes(e.get()) : std::string();
}

uint64_t Props::Size(uint32_t t) const {
  Entry e = Find(t);
  size_t size = 0;
  // Only the data size is asked for, without reading the data. ReadBodies uses this to bound the
  // RTF body.
  if (!e || libpff_record_entry_get_data_size(e.get(), &size, nullptr) != 1) return 0;
  return size;
}

std::string Props::Text(uint32_t t) const {
  Entry e = Find(t);
  if (!e) return {};
  uint32_t type = 0;
  // The return value is not checked. If the call fails, type stays 0 and Text falls through to the
  // empty answer.
  libpff_record_entry_get_value_type(e.get(), &type, nullptr);
  std::string raw = EntryBytes(e.get());
  if (type == kTypeUnicode) return Utf16ToUtf8(raw);
  if (type == kTypeString8) {
    // 8-bit strings are cut at their first NUL. UTF-16 strings stop at a zero unit inside
    // Utf16ToUtf8.
    size_t z = raw.find('\0');
    if (z != std::string::npos) raw.resize(z);
    return ToUtf8(raw, CodepageCharset(codepage_));
  }
  // Types that are not strings, binary data among them, give "" here; Bytes gives their raw data.
  return {};
}

std::optional<uint32_t> Props::Int32(uint32_t t) const {
  Entry e = Find(t);
  if (!e) return std::nullopt;
  uint32_t v = 0;
  if (libpff_record_entry_get_data_as_32bit_integer(e.get(), &v, nullptr) != 1) return std::nullopt;
  return v;
}

uint64_t Props::Time(uint32_t t) const {
  Entry e = Find(t);
  if (!e) return 0;
  uint64_t v = 0;
  // 0 also stands for "absent", which is why callers test the result as a boolean.
  if (libpff_record_entry_get_data_as_filetime(e.get(), &v, nullptr) != 1) return 0;
  return v;
}

Props ItemProps(libpff_item_t *item, int index, uint32_t codepage) {
  libpff_record_set_t *set = nullptr;
  // A null item, or an index the item does not have, gives a default Props whose Valid() is false.
  if (!item || libpff_item_get_record_set_by_index(item, index, &set, nullptr) != 1) return Props();
  return Props(RecordSet(set), codepage);
}

// The byte after 0x01 is the prefix length as one character. After Text's conversion to UTF-8 that
// character may take several bytes, so the UTF-8 continuation bytes that follow it are skipped
// too. Example: "\x01\xC2\x85RE: x" stops at n = 3 and leaves "RE: x".
std::string StripSubjectMarker(std::string subject) {
  if (subject.empty() || subject[0] != '\x01') return subject;
  // The length is one character, which may take more than one UTF-8 byte.
  size_t n = 2;
  while (n < subject.size() && (static_cast<unsigned char>(subject[n]) & 0xC0) == 0x80) ++n;
  // The min covers a subject that is only "\x01", which becomes empty.
  subject.erase(0, std::min(n, subject.size()));
  return subject;
}

}  // namespace velka::pst
