// RFC 822/MIME text of an Outlook item, built with GMime from what was read
// out of its properties. Kept free of libpff so that tests can feed it
// made-up items.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velka::pst {

struct Address {
  std::string name;
  std::string address;  // SMTP where one is known, else whatever the item holds
};

struct MimeAttachment {
  std::string name;      // file name; may be empty
  std::string mimeType;  // empty: application/octet-stream
  std::string contentId;
  std::string data;      // the file's bytes, or the RFC 822 text of an attached message
  bool message = false;  // data is an attached message (message/rfc822)
};

struct MailParts {
  // The header as it came over the wire, when the item keeps it.
  std::string transportHeaders;
  // Headers from the properties, used when there is no usable transport header.
  Address from;
  std::vector<Address> to, cc, bcc;
  std::string subject;
  std::string messageId;
  int64_t dateUnix = 0;  // UTC seconds
  bool hasDate = false;
  // Bodies.
  bool hasPlain = false;
  std::string plain;        // UTF-8
  std::string html;         // bytes as stored
  std::string htmlCharset;  // MIME charset name of html; empty: unknown
  std::vector<MimeAttachment> attachments;
};

// The complete message, CR LF line ends. The same parts always give the same
// bytes (the MIME boundaries are made from the content).
std::string BuildMime(const MailParts &parts);

// The header block of transport headers: the lines up to the first empty
// one, CR LF ended, without Content-* and MIME-Version fields (the message
// gets a new MIME structure) and without lines that are no header field.
// Empty when no header field is left.
std::string MimeFreeHeaderBlock(std::string_view transportHeaders);

// Unfolded raw value of the first field `name` of a header block; empty when absent.
std::string HeaderFieldValue(std::string_view block, std::string_view name);

// Addresses of an address header value (RFC 2047 words decoded).
std::vector<Address> ParseAddressList(std::string_view value);

}  // namespace velka::pst
