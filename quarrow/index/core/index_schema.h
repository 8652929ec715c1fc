// The terms, values and metadata of the index, shared by the writer and the
// searcher. Changing any of these makes older indexes unreadable to the
// searcher: raise kSchemaVersion, and a rebuild follows.
#pragma once

#include <xapian.h>

#include <string>
#include <string_view>

namespace quarrow::index::schema {

inline constexpr const char *kSchemaVersion = "1";
inline constexpr const char *kSchemaKey = "quarrow-index-schema";
inline constexpr const char *kNextMailboxKey = "next-mailbox-id";
// Metadata key prefix of a mailbox's state (followed by a digest of its path).
inline constexpr const char *kMailboxStatePrefix = "mailbox:";

// Free-text prefixes (the query's field names map to them).
inline constexpr const char *kFrom = "F";
inline constexpr const char *kTo = "T";
inline constexpr const char *kSubject = "S";
inline constexpr const char *kAttachment = "A";
inline constexpr const char *kFolder = "XF";
inline constexpr const char *kMailbox = "XB";
// Boolean terms.
inline constexpr const char *kKey = "Q";          // the stable key: one document per key
inline constexpr const char *kMessageId = "XID";  // id:
inline constexpr const char *kHas = "K";          // has:attachment
inline constexpr const char *kMailboxMember = "XM";  // a place in mailbox number N (internal)

// Value slots.
inline constexpr Xapian::valueno kDateSlot = 0;  // sortable_serialise(seconds)

// Terms are at most 245 bytes in Xapian: long ones are cut on a character boundary.
inline std::string Term(std::string_view prefix, std::string_view text) {
  constexpr size_t kMax = 240;
  std::string t(prefix);
  t.append(text);
  if (t.size() > kMax) {
    size_t n = kMax;
    while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
    t.resize(n);
  }
  return t;
}

inline Xapian::Stem Stemmer() { return Xapian::Stem("english"); }

}  // namespace quarrow::index::schema
