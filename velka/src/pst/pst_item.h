// What the store reads out of one Outlook item (an e-mail, a meeting request,
// a contact, a task, a note, ...): the props of GetMailProp, the bodies, the
// attachment list and the MIME text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pst/pff.h"
#include "pst/pst_mime.h"
#include "store.h"

namespace velka::pst {

// Attached messages inside attached messages are followed this deep.
inline constexpr int kMaxEmbedDepth = 8;

enum RecipientType : uint32_t { kOriginator = 0, kTo = 1, kCc = 2, kBcc = 3 };

struct Recipient {
  uint32_t type = kTo;
  Address who;
  std::string stored;  // the address as the table row keeps it (an Exchange one, where it has one)
};

// The header data of an item.
struct Envelope {
  std::string messageClass;
  std::string subject;
  Address from;
  std::string displayTo, displayCc, displayBcc;
  std::vector<Recipient> recipients;
  std::string transportHeaders;
  std::string messageId;
  uint64_t time = 0;  // FILETIME, UTC: delivery, else submit, else creation
  int64_t size = 0;
  int attachmentCount = 0;
  bool hasRecipients = false;  // recipients (and the sender's SMTP address found among them) were read
  bool recipientsFromHeader = false;  // recipients holds the transport header's, the table was not read
  std::vector<std::string> contactAddresses;  // a contact's e-mail addresses 1 to 3 (from.address joins them)
};

struct Bodies {
  bool hasPlain = false;  // a plain body with text
  std::string plain;  // UTF-8
  std::string html;   // as stored
  std::string htmlCharset;
  std::string rtfText;  // the RTF body reduced to text, read only when the others are missing
};

struct AttachmentEntry {
  int index = 0;       // position in the item's attachment table
  char kind = 'd';     // 'd' file data, 'i' attached item, 'r' reference (no data)
  std::string name;
  std::string mimeType;
  std::string contentId;
};

// False when the item cannot be read at all. Without recipients, the
// recipient table is left unread.
bool ReadEnvelope(libpff_item_t *item, Envelope &out, bool withRecipients = true);
// fileSize: the size of the PST; sizes read from it that the file cannot
// hold are damage (nothing that large is allocated).
Bodies ReadBodies(libpff_item_t *item, uint64_t fileSize);
// False when the attachment table cannot be read.
bool ReadAttachmentList(libpff_item_t *item, std::vector<AttachmentEntry> &out);
// The bytes of a file attachment, or the MIME text of an attached item.
// False on a read failure, or a size larger than the file.
bool ReadAttachmentData(libpff_item_t *item, const AttachmentEntry &entry, int depth, std::string &out,
                        uint64_t fileSize);
// The item as RFC 822/MIME text. False when it cannot be read.
// known: the item's envelope when the caller has already read it.
bool BuildItemMime(libpff_item_t *item, int depth, std::string &out, const Envelope *known, uint64_t fileSize);

// The rows of the item's recipient table; false when it cannot be read.
// codepage: the item's, for 8-bit strings.
bool ReadRecipientTable(libpff_item_t *item, uint32_t codepage, std::vector<Recipient> &out);

// Every address of an item (GetMailAddressList): the sender (a contact's
// addresses), then the recipient table, then the recipients of the
// transport header the table lacks. Reads the table when the envelope took
// its recipients from the header.
std::vector<MessageAddress> ItemAddresses(libpff_item_t *item, const Envelope &e);

// The GetMailProp view of an envelope (addresses joined by ", ", local time).
MessageProps ToMessageProps(const Envelope &e);

// The text GetMailBody gives: plain, else HTML, else the RTF text; valid UTF-8.
std::string BodyText(const Bodies &b);

// Local wall-clock FILETIME of a UTC FILETIME.
int64_t LocalFileTime(uint64_t utcFileTime);

}  // namespace velka::pst
