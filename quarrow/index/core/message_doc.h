// One message as the search index sees it: who sent it and to whom, its
// subject, body text and attachment names, its date, and where it lies (the
// mailbox, folder and position of every copy). The same message in two
// mailboxes is one document with two places; its stable key says it is the
// same (the Message-ID and a digest of the message's bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail_library.h"

namespace quarrow::index {

// Where one copy of a message lies.
struct Place {
  std::string mailbox;     // the catalog path of the mailbox
  std::string folder;      // the folder's path inside it, levels joined by "\"
  int32_t folderIndex = 0; // the folder argument of the library's calls
  int32_t message = 0;     // the message's index in that folder
  uint32_t mailboxId = 0;  // the index's number for the mailbox

  bool operator==(const Place &) const = default;
};

struct Address {
  std::string name;
  std::string address;
};

// What a stored hit shows without reading the mailbox again.
struct StoredMessage {
  int64_t date = 0;  // seconds since 1970-01-01 in the message's wall-clock time; 0: none
  std::string from;  // "Name <address>", or the one that is there
  std::string to;    // the first recipients as a person reads them (cut)
  std::string subject;
  std::string messageId;
  bool hasAttachments = false;
  std::vector<Place> places;
};

// The document to index.
struct MessageDoc {
  std::string key;  // stable: MessageKey()
  std::string messageId;
  int64_t date = 0;
  Address from;
  std::vector<Address> recipients;  // To, Cc and Bcc
  std::string subject;
  std::string body;  // text; HTML turned into text
  std::vector<std::string> attachments;
  Place place;
};

// The stable key of a message from its bytes: the Message-ID (without its
// angle brackets; empty when there is none) and the SHA-256 of the bytes,
// as "<digest hex> <message-id>". Equal bytes give equal keys.
std::string MessageKey(std::string_view messageBytes, std::string *messageId = nullptr);

// The Message-ID header of an RFC 822 message (unfolded, brackets and
// spaces taken off); empty when the header part holds none.
std::string HeaderMessageId(std::string_view message);

// Text of an HTML body: tags out, script and style content out, entities
// read, block elements end lines. Plain text (no markup seen) comes back as it is.
std::string HtmlToText(std::string_view html);
bool LooksLikeHtml(std::string_view body);

// "YYYY-MM-DD HH:MM" of a stored date; empty for 0.
std::string DateText(int64_t date);
// FILETIME (100 ns since 1601) to seconds since 1970; 0 stays 0.
int64_t FileTimeToSeconds(int64_t filetime);

// The stable key (and Message-ID) of one message: the one place that says
// how a message is known again. Empty, with the library's reason, when its
// bytes cannot be read.
std::string ReadMessageKey(MailLibrary &library, MailboxHandle h, int32_t folder, int32_t message,
                           std::string *messageId = nullptr, std::string *reason = nullptr);

// Everything but the key and Message-ID: the library's record, the body text
// and the attachment names. false (with the library's reason) when the
// properties cannot be read; a body that cannot be read is indexed empty.
// bodyLimit cuts the indexed body text (on a character boundary).
bool ReadMessageFields(MailLibrary &library, MailboxHandle h, int32_t folder, int32_t message, MessageDoc &doc,
                       std::string &reason, size_t bodyLimit = 4u << 20);

// Both: the whole document but its place.
bool ReadMessageDoc(MailLibrary &library, MailboxHandle h, int32_t folder, int32_t message, MessageDoc &doc,
                    std::string &reason, size_t bodyLimit = 4u << 20);

// The document data kept in the index for each hit.
std::string EncodeStored(const StoredMessage &m);
// false: not data this version wrote.
bool DecodeStored(std::string_view data, StoredMessage &m);

}  // namespace quarrow::index
