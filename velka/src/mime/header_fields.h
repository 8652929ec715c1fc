// Whole header fields of an RFC 822 message, without the records' limits:
// any field by name, every address of the address fields, and the message's
// key. Rfc822Store answers GetMailAddressList, GetMailHeader and GetMailKey
// with these on the stored bytes; the other stores on their RFC 822 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace velka::rfc822 {

// Whether a text can name a header field: one or more printable ASCII
// characters other than the colon.
bool IsFieldName(std::string_view name);

// Every field `name` (any letter case) of the header block at the start of
// message (which starts at its HeaderStart), in header order: unfolded (the
// line breaks before continuation lines removed), white space at the ends
// trimmed, the bytes as stored. The block ends at the first empty line; a
// line that is no field is passed over and continues nothing; white space
// between a name and its colon (the obsolete "Subject  : x") is allowed.
std::vector<std::string> FieldValues(std::string_view message, std::string_view name);

// GetMailHeader's text: the values joined by LF, each decoded (encoded words,
// 8-bit text as UTF-8 else windows-1252, control characters as spaces) when
// asked. False when the header has no such field.
bool JoinedField(std::string_view message, std::string_view name, bool decoded, std::string &out);

// The addresses of one address field's raw value (groups give their
// members), decoded, appended to out with the given kind. A value in which
// nothing reads as an address adds nothing.
void AppendAddresses(std::string_view raw, MessageAddress::Kind kind, std::vector<MessageAddress> &out);

// Every address of the From, To, Cc and Bcc fields of the header, in header
// order.
std::vector<MessageAddress> HeaderAddresses(std::string_view message);

// GetMailAddressList's text: "KIND\tNAME\tADDRESS\n" per address.
std::string AddressListText(const std::vector<MessageAddress> &list);

// The Message-ID of a message (starting at its HeaderStart): the first
// field's text between its angle brackets, else the whole value, as one
// line without tabs; empty when there is none.
std::string MessageIdOf(std::string_view message);

// GetMailKey's text: the SHA-256 of bytes in lower-case hex, a tab, the
// Message-ID.
std::string KeyText(std::string_view bytes, std::string_view messageId);

}  // namespace velka::rfc822
