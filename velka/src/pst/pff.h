// Thin C++ layer over libpff: owning handles for its objects and typed reads
// of the properties of one record set (an item's properties, or one row of a
// recipient table).
//
// Only the record-set calls are used; the item_get_entry_value helpers are
// deprecated, and the utf8_email_address macro reads the wrong property.
#pragma once

#include <libpff.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velka::pst {

struct ItemFree {
  void operator()(libpff_item_t *p) const { libpff_item_free(&p, nullptr); }
};
struct RecordSetFree {
  void operator()(libpff_record_set_t *p) const { libpff_record_set_free(&p, nullptr); }
};
struct EntryFree {
  void operator()(libpff_record_entry_t *p) const { libpff_record_entry_free(&p, nullptr); }
};
struct FileFree {
  void operator()(libpff_file_t *p) const {
    libpff_file_close(p, nullptr);
    libpff_file_free(&p, nullptr);
  }
};
using Item = std::unique_ptr<libpff_item_t, ItemFree>;
using RecordSet = std::unique_ptr<libpff_record_set_t, RecordSetFree>;
using Entry = std::unique_ptr<libpff_record_entry_t, EntryFree>;
using File = std::unique_ptr<libpff_file_t, FileFree>;

// Property tags (the identifier half of a MAPI property tag).
namespace tag {
inline constexpr uint32_t kMessageClass = 0x001A;
inline constexpr uint32_t kSubject = 0x0037;
inline constexpr uint32_t kClientSubmitTime = 0x0039;
inline constexpr uint32_t kSentRepresentingName = 0x0042;
inline constexpr uint32_t kSentRepresentingAddrType = 0x0064;
inline constexpr uint32_t kSentRepresentingEmail = 0x0065;
inline constexpr uint32_t kTransportHeaders = 0x007D;
inline constexpr uint32_t kRecipientType = 0x0C15;
inline constexpr uint32_t kSenderName = 0x0C1A;
inline constexpr uint32_t kSenderAddrType = 0x0C1E;
inline constexpr uint32_t kSenderEmail = 0x0C1F;
inline constexpr uint32_t kDisplayBcc = 0x0E02;
inline constexpr uint32_t kDisplayCc = 0x0E03;
inline constexpr uint32_t kDisplayTo = 0x0E04;
inline constexpr uint32_t kDeliveryTime = 0x0E06;
inline constexpr uint32_t kMessageSize = 0x0E08;
inline constexpr uint32_t kBody = 0x1000;
inline constexpr uint32_t kRtfCompressed = 0x1009;
inline constexpr uint32_t kHtml = 0x1013;
inline constexpr uint32_t kInternetMessageId = 0x1035;
inline constexpr uint32_t kDisplayName = 0x3001;
inline constexpr uint32_t kAddrType = 0x3002;
inline constexpr uint32_t kEmailAddress = 0x3003;
inline constexpr uint32_t kCreationTime = 0x3007;
inline constexpr uint32_t kAttachFilename = 0x3704;
inline constexpr uint32_t kAttachLongFilename = 0x3707;
inline constexpr uint32_t kAttachMimeTag = 0x370E;
inline constexpr uint32_t kAttachContentId = 0x3712;
inline constexpr uint32_t kSmtpAddress = 0x39FE;
inline constexpr uint32_t kInternetCodepage = 0x3FDE;
inline constexpr uint32_t kMessageCodepage = 0x3FFD;
inline constexpr uint32_t kSenderSmtpAddress = 0x5D01;
inline constexpr uint32_t kSentRepresentingSmtpAddress = 0x5D02;
// Named properties of contacts, as libpff maps them through the name-to-id map.
inline constexpr uint32_t kContactEmail1 = 0x8083;
inline constexpr uint32_t kContactEmail2 = 0x8093;
inline constexpr uint32_t kContactEmail3 = 0x80A3;
}  // namespace tag

// A MIME charset name for a Windows code page number; nullptr when unknown.
const char *CodepageCharset(uint32_t codepage);

// Read access to the properties of one record set. Every read answers the
// absent value ("" / nullopt / 0) for a property that is missing or unreadable.
class Props {
 public:
  Props() = default;
  // codepage: the one 8-bit strings of this record set are written in.
  Props(RecordSet set, uint32_t codepage) : set_(std::move(set)), codepage_(codepage) {}

  bool Valid() const { return set_ != nullptr; }
  void SetCodepage(uint32_t codepage) { codepage_ = codepage; }

  bool Has(uint32_t t) const { return Find(t) != nullptr; }
  // A string property as UTF-8 (8-bit strings converted from the code page).
  std::string Text(uint32_t t) const;
  // The raw bytes of a property of any type.
  std::string Bytes(uint32_t t) const;
  // The size of a property's data; 0 when absent.
  uint64_t Size(uint32_t t) const;
  std::optional<uint32_t> Int32(uint32_t t) const;
  // A FILETIME (UTC); 0 when absent.
  uint64_t Time(uint32_t t) const;

 private:
  Entry Find(uint32_t t) const;
  RecordSet set_;
  uint32_t codepage_ = 1252;
};

// The properties of record set `index` of an item (0: the item's own).
Props ItemProps(libpff_item_t *item, int index = 0, uint32_t codepage = 1252);

// The message's subject with the two control bytes libpff leaves in front
// of it (0x01 and the length of the subject prefix) removed.
std::string StripSubjectMarker(std::string subject);

}  // namespace velka::pst
