/* libvelka: the mailbox library's public C interface.
 *
 * quarrow and boxseek read every mailbox through these calls. The records are
 * filled byte for byte in the fixed layouts below; the caller owns them.
 * Text fields hold zero-terminated UTF-8, at most 261 bytes, never a cut
 * multi-byte character. */
#ifndef VELKA_H
#define VELKA_H

#include <stddef.h>
#include <stdint.h>

#if defined(VELKA_BUILDING)
#define VELKA_API __attribute__((visibility("default")))
#else
#define VELKA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VELKA_TEXT_FIELD 262

typedef uint32_t MailboxHandle;

/* Result codes. */
enum {
  OMS_OK = 0,
  OMS_UNDEFINEDSTORAGEFILE = 1,
  OMS_FILENOTEXISTS = 2,
  OMS_MAPINOTINITIALIZE = 3,
  OMS_MAPINOTOPENSTORAGE = 4,
  OMS_NOT = 5,
  OMS_NOFOLDERS = 6,
  OMS_NOCURRENTSESSIONCLOSED = 7,
  OMS_BADSTORAGEHANDLE = 8,
  OMS_FOLDERNOTFOUND = 9,
  OMS_BADMESSAGE = 10,
  OMS_NOPROFILEOPEN = 11,
  OMS_CANSAVEMESSAGETOFILE = 12,
  OMS_NOATTACH = 13,
  OMS_INVALIDSTORAGEVERSION = 14,
  OMS_MEMORYALLOCATIONERROR = 15,
  OMS_WRITEACCESSDENIDE = 17,
  OMS_MAPI_W_PARTIAL_COMPLETION = 18,
  /* GetMailHeader(Length): the message has no header field of that name. */
  OMS_NOHEADERFIELD = 20,
  OMS_NOERROR = 3840
};

/* The literal path that names the user's default mail store. */
#define VELKA_DEFAULT_MAILBOX "Default MAPI Mailbox"

#pragma pack(push, 1)

typedef struct FolderInfo {
  char FolderName[VELKA_TEXT_FIELD];
  char FolderPath[VELKA_TEXT_FIELD]; /* levels separated by "\" */
  uint8_t Reserved1[524];
  int32_t FolderId;
  int32_t ParentId;
  int32_t FolderNumber;
  int32_t MessageCount;
  uint8_t Reserved2[8];
} FolderInfo;

typedef struct MessageInfo {
  char Reserved0[VELKA_TEXT_FIELD];
  char Reserved1[VELKA_TEXT_FIELD];
  char FromName[VELKA_TEXT_FIELD];
  char FromAddress[VELKA_TEXT_FIELD];
  char ToName[VELKA_TEXT_FIELD];
  char ToAddress[VELKA_TEXT_FIELD];
  char CcText[VELKA_TEXT_FIELD];
  char Reserved2[VELKA_TEXT_FIELD];
  char CcAddresses[VELKA_TEXT_FIELD];
  char BccText[VELKA_TEXT_FIELD];
  char Reserved3[VELKA_TEXT_FIELD];
  char BccAddresses[VELKA_TEXT_FIELD];
  char Subject[VELKA_TEXT_FIELD];
  uint8_t Reserved4;
  uint8_t HasAttachments;
  int64_t MessageSize;
  uint8_t Reserved5[8];
  int64_t MessageDate; /* FILETIME in local time: 100 ns units since 1601-01-01 */
} MessageInfo;

typedef struct AttachInfo {
  char AttachName[VELKA_TEXT_FIELD];
  uint16_t AttachNumber;
  uint8_t Reserved[8];
} AttachInfo;

#pragma pack(pop)

#ifdef __cplusplus
#define VELKA_STATIC_ASSERT static_assert
#else
#define VELKA_STATIC_ASSERT _Static_assert
#endif

VELKA_STATIC_ASSERT(sizeof(FolderInfo) == 1072, "FolderInfo size");
VELKA_STATIC_ASSERT(offsetof(FolderInfo, FolderName) == 0, "FolderName");
VELKA_STATIC_ASSERT(offsetof(FolderInfo, FolderPath) == 262, "FolderPath");
VELKA_STATIC_ASSERT(offsetof(FolderInfo, FolderId) == 1048, "FolderId");
VELKA_STATIC_ASSERT(offsetof(FolderInfo, ParentId) == 1052, "ParentId");
VELKA_STATIC_ASSERT(offsetof(FolderInfo, FolderNumber) == 1056, "FolderNumber");
VELKA_STATIC_ASSERT(offsetof(FolderInfo, MessageCount) == 1060, "MessageCount");

VELKA_STATIC_ASSERT(sizeof(MessageInfo) == 3432, "MessageInfo size");
VELKA_STATIC_ASSERT(offsetof(MessageInfo, FromName) == 524, "FromName");
VELKA_STATIC_ASSERT(offsetof(MessageInfo, FromAddress) == 786, "FromAddress");
VELKA_STATIC_ASSERT(offsetof(MessageInfo, ToName) == 1048, "ToName");
VELKA_STATIC_ASSERT(offsetof(MessageInfo, ToAddress) == 1310, "ToAddress");
VELKA_STATIC_ASSERT(offsetof(MessageInfo, CcText) == 1572, "CcText");
VELKA_STATIC_ASSERT(offsetof(MessageInfo, CcAddresses) == 2096, "CcAddresses");
VELKA_STATIC_ASSERT(offsetof(MessageInfo, BccText) == 2358, "BccText");
VELKA_STATIC_ASSERT(offsetof(MessageInfo, BccAddresses) == 2882, "BccAddresses");
VELKA_STATIC_ASSERT(offsetof(MessageInfo, Subject) == 3144, "Subject");
VELKA_STATIC_ASSERT(offsetof(MessageInfo, HasAttachments) == 3407, "HasAttachments");
VELKA_STATIC_ASSERT(offsetof(MessageInfo, MessageSize) == 3408, "MessageSize");
VELKA_STATIC_ASSERT(offsetof(MessageInfo, MessageDate) == 3424, "MessageDate");

VELKA_STATIC_ASSERT(sizeof(AttachInfo) == 272, "AttachInfo size");
VELKA_STATIC_ASSERT(offsetof(AttachInfo, AttachName) == 0, "AttachName");
VELKA_STATIC_ASSERT(offsetof(AttachInfo, AttachNumber) == 262, "AttachNumber");

/* The operations. Every one answers a result code (0 = OMS_OK) except
 * OpenMailbox, which answers a handle or a code (see IsMailboxHandle), and
 * GetFolderCount / GetAttachCount, which answer a count, or a negated code
 * (never above 0) when they fail. */
VELKA_API MailboxHandle OpenMailbox(const char *path);
VELKA_API int32_t CloseMailbox(MailboxHandle h);
VELKA_API int32_t GetFolderCount(MailboxHandle h);
VELKA_API int32_t GetFolderProp(MailboxHandle h, int32_t folder, FolderInfo *info);
VELKA_API int32_t GetMailProp(MailboxHandle h, int32_t folder, int32_t message, MessageInfo *info);
VELKA_API int32_t GetMailLength(MailboxHandle h, int32_t folder, int32_t message, uint32_t *length);
VELKA_API int32_t GetMailBodyLength(MailboxHandle h, int32_t folder, int32_t message, uint32_t *length);
VELKA_API int32_t GetMail(MailboxHandle h, int32_t folder, int32_t message, void *buffer);
VELKA_API int32_t GetMailBody(MailboxHandle h, int32_t folder, int32_t message, void *buffer);
VELKA_API int32_t GetAttachCount(MailboxHandle h, int32_t folder, int32_t message);
VELKA_API int32_t GetAttachProp(MailboxHandle h, int32_t folder, int32_t message, int32_t attach, AttachInfo *info);
VELKA_API int32_t GetAttachLength(MailboxHandle h, int32_t folder, int32_t message, uint16_t attachNumber, uint32_t *length);
VELKA_API int32_t GetAttach(MailboxHandle h, int32_t folder, int32_t message, uint16_t attachNumber, void *buffer);
VELKA_API int32_t SetDebugMode(int32_t on);
VELKA_API int32_t ShowDebugConsole(int32_t on);
VELKA_API int32_t GetMailInEMLFormat(int32_t on);

/* Whole header data, without the records' 261-byte limit. These calls follow
 * the protocol of GetMailLength and GetMail: the length call measures, the
 * caller makes room for exactly that many bytes, and the data call (same
 * handle, folder, message and arguments) fills them, with no terminator. A
 * data call without a length call before it answers OMS_BADMESSAGE and
 * writes nothing; a message changed since its length call (its file
 * rewritten) answers OMS_BADMESSAGE too. Every text is UTF-8 unless said
 * otherwise. The codes below mean: OMS_BADSTORAGEHANDLE no open mailbox,
 * OMS_FOLDERNOTFOUND no such folder, OMS_BADMESSAGE no such message, one
 * that cannot be read, or a null pointer, OMS_MEMORYALLOCATIONERROR out of
 * memory or more than 4 GiB. */

/* Every address of the message: the sender, To, Cc and Bcc, one per line,
 * "KIND<TAB>NAME<TAB>ADDRESS<LF>", KIND being "From", "To", "Cc" or "Bcc",
 * NAME the display name (decoded; may be empty), ADDRESS the e-mail address
 * (may be empty when only a name is known). Neither holds a tab or a line
 * break. RFC 822 mail (mbox, Maildir, .eml, Thunderbird, Eudora, DBX): the
 * From, To, Cc and Bcc fields of the header, every occurrence, groups as
 * their members, in header order. PST/OST: the sender and the recipient
 * table, with the recipients of the item's transport header that the table
 * lacks after it; the addresses of a contact as From lines. No address at
 * all: OMS_OK and length 0. Codes: OMS_OK, OMS_BADSTORAGEHANDLE,
 * OMS_FOLDERNOTFOUND, OMS_BADMESSAGE, OMS_MEMORYALLOCATIONERROR. */
VELKA_API int32_t GetMailAddressListLength(MailboxHandle h, int32_t folder, int32_t message, uint32_t *length);
VELKA_API int32_t GetMailAddressList(MailboxHandle h, int32_t folder, int32_t message, void *buffer);

/* A key that names the message wherever it is kept: 64 lower-case hex digits
 * of the SHA-256 of the message's RFC 822 text (what GetMail gives with
 * GetMailInEMLFormat on, whatever the calling thread's mode), a tab, then
 * the Message-ID without its angle brackets (empty when the message has
 * none): "9f86...0a08<TAB>abc@example.org". The same bytes give the same key
 * in every run and in every mailbox (a message in an mbox and the same
 * message as a Maildir file). Codes: OMS_OK, OMS_BADSTORAGEHANDLE,
 * OMS_FOLDERNOTFOUND, OMS_BADMESSAGE, OMS_MEMORYALLOCATIONERROR. */
VELKA_API int32_t GetMailKeyLength(MailboxHandle h, int32_t folder, int32_t message, uint32_t *length);
VELKA_API int32_t GetMailKey(MailboxHandle h, int32_t folder, int32_t message, void *buffer);

/* The header field `name` (ASCII, any letter case: "subject", "List-Id") of
 * the message's header as GetMail gives it: every field of that name, in
 * header order, separated by LF (no LF after the last). Each value is
 * unfolded (the line breaks before continuation lines removed) with the
 * white space at its ends trimmed. decoded 0: the value's bytes as stored
 * (8-bit text in the sender's charset stays as it is). decoded nonzero:
 * encoded words (RFC 2047) decoded, 8-bit text read as UTF-8 else
 * windows-1252, control characters as spaces: valid UTF-8. A field that is
 * present but empty gives length 0. Codes: OMS_OK, OMS_NOHEADERFIELD (the
 * header has no field of that name; also for a name no field can have:
 * empty, or holding a colon, a space or a control character),
 * OMS_BADSTORAGEHANDLE, OMS_FOLDERNOTFOUND, OMS_BADMESSAGE (also a null
 * name), OMS_MEMORYALLOCATIONERROR. */
VELKA_API int32_t GetMailHeaderLength(MailboxHandle h, int32_t folder, int32_t message, const char *name,
                                      int32_t decoded, uint32_t *length);
VELKA_API int32_t GetMailHeader(MailboxHandle h, int32_t folder, int32_t message, const char *name,
                                int32_t decoded, void *buffer);

/* The text of a result code, as callers show it. Never fails. */
VELKA_API const char *ResultText(int32_t code);

/* The one test every caller applies to OpenMailbox's answer: a value above
 * 3840 (0xF00), compared unsigned, is an open mailbox; 0..3840 is a code. */
static inline int IsMailboxHandle(MailboxHandle h) { return h > 0xF00u; }

#ifdef __cplusplus
} /* extern "C" */

#include <string>
#include <string_view>

/* A decimal number with a comma between groups of three characters,
 * counted from the right ("1234567" -> "1,234,567"). */
inline std::string GroupDigits(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  size_t sinceComma = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    if (sinceComma == 3) {
      out.push_back(',');
      sinceComma = 0;
    }
    out.push_back(digits[i]);
    ++sinceComma;
  }
  return std::string(out.rbegin(), out.rend());
}
inline std::string GroupDigits(long long n) { return GroupDigits(std::to_string(n)); }

/* A text field read as callers read it: up to its first zero, never past 262 bytes. */
inline std::string FieldText(const char (&field)[VELKA_TEXT_FIELD]) {
  size_t n = 0;
  while (n < VELKA_TEXT_FIELD && field[n] != '\0') ++n;
  return std::string(field, n);
}
#endif

#endif /* VELKA_H */
