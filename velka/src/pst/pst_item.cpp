/*
 * Turns one libpff message item into envelope data, index properties and a MIME message.
 * ReadEnvelope reads the subject, times and sender, and takes recipients from the transport header
 * when there is one, otherwise from the recipient table. ItemAddresses and ToMessageProps shape
 * the envelope into address rows and display fields. ReadBodies chooses plain, HTML or RTF text.
 * BuildItemMime joins envelope, bodies and attachments into BuildMime's input, and recurses
 * through ReadAttachmentData into attached messages until kMaxEmbedDepth. The fileSize argument
 * bounds sizes that are read from the file.
 */
#include "pst/pst_item.h"

#include <algorithm>
#include <unordered_set>

#include "platform.h"
#include "pst/rtf_text.h"
#include "textutil.h"

namespace velka::pst {

namespace {

// The code page 8-bit strings of an item are written in.
uint32_t ItemCodepage(const Props &p) {
  // The message code page is tried first and the internet code page second. A value that
  // CodepageCharset does not know is skipped, so an item with, say, 12345 in both ends up with
  // 1252.
  for (uint32_t t : {tag::kMessageCodepage, tag::kInternetCodepage}) {
    auto cp = p.Int32(t);
    if (cp && CodepageCharset(*cp)) return *cp;
  }
  return 1252;
}

bool LooksSmtp(std::string_view type, std::string_view address) {
  // An address starting with '/' is the X.500 form and never counts as SMTP. With no address type
  // at all, an '@' is enough.
  if (address.empty() || address.front() == '/') return false;
  if (IEquals(type, "SMTP")) return true;
  return type.empty() && address.find('@') != std::string_view::npos;
}

// The address a recipient row or the sender is known by, preferring SMTP.
std::string PreferSmtp(std::initializer_list<std::string> candidates, const std::string &fallback) {
  // The candidates are in order of preference. The first one with an '@' that does not start with
  // '/' wins; otherwise fallback is returned as it is.
  for (const std::string &c : candidates)
    if (!c.empty() && c.front() != '/' && c.find('@') != std::string::npos) return c;
  return fallback;
}

// Addresses are joined with ", ", and recipients without an address are skipped. JoinNames below
// joins with "; " and falls back to the address when a name is missing.
std::string JoinAddresses(const std::vector<Recipient> &list, uint32_t type) {
  std::string out;
  for (const Recipient &r : list) {
    if (r.type != type || r.who.address.empty()) continue;
    if (!out.empty()) out += ", ";
    out += r.who.address;
  }
  return out;
}

std::string JoinNames(const std::vector<Recipient> &list, uint32_t type) {
  std::string out;
  for (const Recipient &r : list) {
    if (r.type != type) continue;
    const std::string &n = r.who.name.empty() ? r.who.address : r.who.name;
    if (n.empty()) continue;
    if (!out.empty()) out += "; ";
    out += n;
  }
  return out;
}

bool IsClass(const std::string &cls, const char *prefix) {
  // The class must match exactly or continue with a dot: "IPM.Contact.Custom" matches
  // "IPM.Contact", but "IPM.Contacts" does not.
  return IEquals(cls, prefix) || IStartsWith(cls, std::string(prefix) + ".");
}

}  // namespace

int64_t LocalFileTime(uint64_t utc) {
  // 0 means "no time" and is passed through unchanged.
  if (utc == 0) return 0;
  // Whole seconds through the zone rules, the fraction kept as it is.
  int64_t since = static_cast<int64_t>(utc) - platform::kFileTimeUnixEpoch;
  int64_t seconds = since / 10000000, rest = since % 10000000;
  // The division truncates toward zero, so a time before the Unix epoch is moved to floor
  // division. Example: since = -5 becomes seconds = -1 and rest = 9999995, which keeps the
  // fraction non-negative.
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return platform::LocalFileTimeFromUnix(seconds) + rest;
}

bool ReadEnvelope(libpff_item_t *item, Envelope &e, bool withRecipients) {
  Props p = ItemProps(item);
  if (!p.Valid()) return false;
  // The code page has to be set before the first Text call, because it decides how every 8-bit
  // string below is decoded.
  p.SetCodepage(ItemCodepage(p));

  e.messageClass = p.Text(tag::kMessageClass);
  e.subject = OneLine(StripSubjectMarker(p.Text(tag::kSubject)));
  e.transportHeaders = p.Text(tag::kTransportHeaders);
  e.messageId = OneLine(p.Text(tag::kInternetMessageId));
  e.displayTo = OneLine(p.Text(tag::kDisplayTo));
  e.displayCc = OneLine(p.Text(tag::kDisplayCc));
  e.displayBcc = OneLine(p.Text(tag::kDisplayBcc));
  // The first nonzero time among delivery, submit and creation is kept. If all three are 0, e.time
  // stays 0.
  for (uint32_t t : {tag::kDeliveryTime, tag::kClientSubmitTime, tag::kCreationTime}) {
    e.time = p.Time(t);
    if (e.time) break;
  }
  if (auto size = p.Int32(tag::kMessageSize)) e.size = *size;

  // The sender: the one the message was sent as (From:), else the one who sent it.
  std::string repName = OneLine(p.Text(tag::kSentRepresentingName));
  std::string repType = p.Text(tag::kSentRepresentingAddrType);
  std::string repEmail = OneLine(p.Text(tag::kSentRepresentingEmail));
  std::string sndName = OneLine(p.Text(tag::kSenderName));
  std::string sndType = p.Text(tag::kSenderAddrType);
  std::string sndEmail = OneLine(p.Text(tag::kSenderEmail));
  // The sender's own addresses may stand for From only when both are the same person. Example:
  // repName "Boss" and sndName "Assistant" with different e-mails give same = false, so only
  // Boss's addresses are considered.
  bool same = repName.empty() || IEquals(repName, sndName) || (!repEmail.empty() && IEquals(repEmail, sndEmail));
  std::string repSmtp = LooksSmtp(repType, repEmail) ? repEmail : std::string();
  std::string sndSmtp = LooksSmtp(sndType, sndEmail) ? sndEmail : std::string();
  e.from.name = repName.empty() ? sndName : repName;
  // Priority: the sent-representing SMTP property, then its SMTP-looking e-mail, then the sender's
  // two equivalents. An empty fallback leaves the address empty when none of them qualifies.
  e.from.address = PreferSmtp({OneLine(p.Text(tag::kSentRepresentingSmtpAddress)), repSmtp,
                               same ? OneLine(p.Text(tag::kSenderSmtpAddress)) : std::string(),
                               same ? sndSmtp : std::string()},
                              std::string());
  std::string block;
  if (!e.transportHeaders.empty()) block = MimeFreeHeaderBlock(e.transportHeaders);
  // No sender address, or an Exchange (X.500) one: the header's From names it by SMTP.
  if (!block.empty() && (e.from.address.empty() || e.from.address.front() == '/')) {
    std::vector<Address> hdr = ParseAddressList(HeaderFieldValue(block, "From"));
    if (!hdr.empty() && hdr.front().address.find('@') != std::string::npos) {
      // The header's display name is taken only when neither a name nor an address was known.
      if (e.from.address.empty() && e.from.name.empty()) e.from.name = OneLine(hdr.front().name);
      e.from.address = hdr.front().address;
    }
  }
  // This last fallback may leave an X.500 or other non-SMTP address in place.
  if (e.from.address.empty()) e.from.address = !repEmail.empty() ? repEmail : (same ? sndEmail : std::string());
  // A sender recorded as "Unknown"/"Unknown" is treated as no sender at all.
  if (e.from.name == "Unknown" && e.from.address == "Unknown") e.from = Address{};

  // Contacts carry their own name and addresses where a message has its sender.
  if (IsClass(e.messageClass, "IPM.Contact")) {
    // For contacts, the sender fields are replaced outright. The up to three e-mail properties are
    // joined for display and also kept one by one in contactAddresses, where ItemAddresses reads
    // them.
    e.from.name = OneLine(p.Text(tag::kDisplayName));
    std::string addrs;
    for (uint32_t t : {tag::kContactEmail1, tag::kContactEmail2, tag::kContactEmail3}) {
      std::string a = OneLine(p.Text(t));
      if (a.empty()) continue;
      if (!addrs.empty()) addrs += ", ";
      addrs += a;
    }
    e.from.address = addrs;
    for (uint32_t t : {tag::kContactEmail1, tag::kContactEmail2, tag::kContactEmail3})
      if (std::string a = OneLine(p.Text(t)); !a.empty()) e.contactAddresses.push_back(std::move(a));
    if (e.subject.empty()) e.subject = e.from.name;
  }

  int count = 0;
  // attachmentCount is changed only when libpff answers.
  if (libpff_message_get_number_of_attachments(item, &count, nullptr) == 1) e.attachmentCount = count;

  e.hasRecipients = withRecipients;
  // A message with a usable transport header names its recipients there, and
  // GetMail gives that header: the recipients are taken from it, so that the
  // properties and the text agree, and the recipient table (of all that is
  // read here, by far the most work for libpff) is read only for the others.
  if (withRecipients && !block.empty()) {
    // Recipients are filled from the header's To, Cc and Bcc fields. The early return means the
    // recipient table is not read. recipientsFromHeader tells ItemAddresses to read the table on
    // its own.
    static const std::pair<uint32_t, const char *> kFields[] = {{kTo, "To"}, {kCc, "Cc"}, {kBcc, "Bcc"}};
    for (auto [type, field] : kFields)
      for (Address &a : ParseAddressList(HeaderFieldValue(block, field)))
        if (!a.name.empty() || !a.address.empty()) e.recipients.push_back({type, std::move(a), {}});
    e.recipientsFromHeader = true;
    return true;
  }
  // When the table cannot be read, the envelope is still returned, with no recipients.
  if (withRecipients && ReadRecipientTable(item, ItemCodepage(p), e.recipients)) {
    // An Exchange sender is often among the recipients too, there with an SMTP address.
    for (const Recipient &rec : e.recipients)
      if (!e.from.address.empty() && e.from.address.front() == '/' && IEquals(rec.stored, e.from.address) &&
          rec.who.address.front() != '/') {
        e.from.address = rec.who.address;
        break;
      }
  }
  return true;
}

// Returns false only when the recipients item or its row count cannot be read. Rows that fail on
// their own are skipped. out is appended to, never cleared, and holder frees rcpts on every
// return.
bool ReadRecipientTable(libpff_item_t *item, uint32_t codepage, std::vector<Recipient> &out) {
  libpff_item_t *rcpts = nullptr;
  if (libpff_message_get_recipients(item, &rcpts, nullptr) != 1) return false;
  Item holder(rcpts);
  int n = 0;
  if (libpff_item_get_number_of_record_sets(rcpts, &n, nullptr) != 1) return false;
  for (int i = 0; i < n; ++i) {
    Props r = ItemProps(rcpts, i, codepage);
    if (!r.Valid()) continue;
    Recipient rec;
    // A missing recipient type counts as To. The & 0x0F drops the higher bits, so 0x12 becomes 2.
    rec.type = r.Int32(tag::kRecipientType).value_or(kTo) & 0x0F;
    rec.who.name = OneLine(r.Text(tag::kDisplayName));
    std::string type = r.Text(tag::kAddrType);
    rec.stored = OneLine(r.Text(tag::kEmailAddress));
    // The stored address is used when it looks like SMTP; otherwise the SMTP-address property is
    // used when it has an '@'. Failing both, the stored address stays, whatever its form.
    rec.who.address = PreferSmtp(
        {LooksSmtp(type, rec.stored) ? rec.stored : std::string(), OneLine(r.Text(tag::kSmtpAddress))}, rec.stored);
    // Rows with neither a name nor an address are skipped.
    if (rec.who.name.empty() && rec.who.address.empty()) continue;
    out.push_back(std::move(rec));
  }
  return true;
}

std::vector<MessageAddress> ItemAddresses(libpff_item_t *item, const Envelope &e) {
  std::vector<MessageAddress> out;
  auto add = [&out](MessageAddress::Kind kind, const std::string &name, const std::string &address) {
    MessageAddress a{kind, OneLine(name), OneLine(address)};
    if (!a.name.empty() || !a.address.empty()) out.push_back(std::move(a));
  };
  // A contact gets one From row per e-mail address, each under the contact's name.
  if (!e.contactAddresses.empty()) {
    for (const std::string &a : e.contactAddresses) add(MessageAddress::kFrom, e.from.name, a);
  } else {
    add(MessageAddress::kFrom, e.from.name, e.from.address);
  }
  // The originator type maps to From. Any type other than originator, Cc and Bcc is listed as To.
  auto kindOf = [](uint32_t type) {
    switch (type) {
      case kOriginator: return MessageAddress::kFrom;
      case kCc: return MessageAddress::kCc;
      case kBcc: return MessageAddress::kBcc;
      default: return MessageAddress::kTo;
    }
  };
  std::vector<Recipient> table;
  const std::vector<Recipient> *rows = &e.recipients;
  // When the envelope took its recipients from the header, the table is read here as well. Its
  // rows are all listed first, and header rows are added only if their key has not been seen.
  if (e.recipientsFromHeader) {
    Props p = ItemProps(item);
    if (p.Valid() && ReadRecipientTable(item, ItemCodepage(p), table)) rows = &table;
  }
  // A recipient is known by its kind and address (its name when it has none).
  std::unordered_set<std::string> seen;
  auto keyOf = [](MessageAddress::Kind kind, const Address &who) {
    // The "a" and "n" markers keep an address from colliding with a name spelled the same way. The
    // kind number comes first, so one person listed under both To and Cc keeps both rows.
    return std::to_string(kind) + (who.address.empty() ? "n" + who.name : "a" + AsciiLower(who.address));
  };
  for (const Recipient &r : *rows) {
    seen.insert(keyOf(kindOf(r.type), r.who));
    add(kindOf(r.type), r.who.name, r.who.address);
  }
  if (rows != &e.recipients)
    for (const Recipient &r : e.recipients)
      if (seen.insert(keyOf(kindOf(r.type), r.who)).second) add(kindOf(r.type), r.who.name, r.who.address);
  return out;
}

// The display strings are preferred for the name fields, with the recipients' joined names as the
// fallback. The address fields are always joined from the recipients. The date is converted to
// local time.
MessageProps ToMessageProps(const Envelope &e) {
  MessageProps m;
  m.fromName = e.from.name;
  m.fromAddress = e.from.address;
  m.toName = !e.displayTo.empty() ? e.displayTo : JoinNames(e.recipients, kTo);
  m.toAddress = JoinAddresses(e.recipients, kTo);
  m.ccText = !e.displayCc.empty() ? e.displayCc : JoinNames(e.recipients, kCc);
  m.ccAddresses = JoinAddresses(e.recipients, kCc);
  m.bccText = !e.displayBcc.empty() ? e.displayBcc : JoinNames(e.recipients, kBcc);
  m.bccAddresses = JoinAddresses(e.recipients, kBcc);
  m.subject = e.subject;
  m.hasAttachments = e.attachmentCount > 0;
  m.size = e.size;
  m.date = LocalFileTime(e.time);
  return m;
}

Bodies ReadBodies(libpff_item_t *item, uint64_t fileSize) {
  Bodies b;
  Props p = ItemProps(item);
  if (!p.Valid()) return b;
  // The item's usual code page is computed before the override below, so it is still at hand when
  // there is no known internet code page.
  uint32_t cp = ItemCodepage(p);
  // Bodies are written in the internet code page where there is one.
  if (auto icp = p.Int32(tag::kInternetCodepage); icp && CodepageCharset(*icp)) p.SetCodepage(*icp);
  else p.SetCodepage(cp);
  // An empty plain body counts as none (the RTF body may hold the text then).
  b.plain = ToUtf8(p.Text(tag::kBody));
  b.hasPlain = !b.plain.empty();
  // The HTML is kept as raw bytes. Its charset is recorded separately in htmlCharset instead of
  // being converted.
  b.html = p.Bytes(tag::kHtml);
  if (!b.html.empty()) {
    auto icp = p.Int32(tag::kInternetCodepage);
    const char *cs = icp ? CodepageCharset(*icp) : nullptr;
    // This prefix test covers both utf-16le and utf-16be, that is, code pages 1200 and 1201.
    if (cs && std::string_view(cs).rfind("utf-16", 0) == 0) {
      // Not a charset for a MIME text part: the HTML goes as UTF-8.
      b.html = ToUtf8(b.html, cs);
      cs = "utf-8";
    }
    if (cs) b.htmlCharset = cs;
  }
  while (!b.html.empty() && b.html.back() == '\0') b.html.pop_back();
  // The RTF body is decompressed only when there is neither a plain nor an HTML body.
  if (!b.hasPlain && b.html.empty() && p.Has(tag::kRtfCompressed)) {
    size_t size = 0;
    // The size comes from the compressed body's own header. Its compression
    // makes at most 8 bytes (a 2-byte reference of up to 17) out of each
    // stored byte, and the stored bytes are in the file.
    const uint64_t stored = std::min<uint64_t>(p.Size(tag::kRtfCompressed), fileSize);
    // The size from libpff is accepted only up to 8 times the stored bytes plus 1024. Example: 100
    // stored bytes allow up to 1824, and the stored size is itself capped at fileSize.
    if (libpff_message_get_rtf_body_size(item, &size, nullptr) == 1 && size > 0 && size <= 8 * stored + 1024) {
      std::string rtf(size, '\0');
      if (libpff_message_get_rtf_body(item, reinterpret_cast<uint8_t *>(rtf.data()), size, nullptr) == 1)
        b.rtfText = RtfToText(rtf);
    }
  }
  return b;
}

// Preference: plain text, then HTML decoded with its recorded charset, then the text taken from
// RTF.
std::string BodyText(const Bodies &b) {
  if (b.hasPlain) return b.plain;
  if (!b.html.empty()) return ToUtf8(b.html, b.htmlCharset.empty() ? nullptr : b.htmlCharset.c_str());
  return ToUtf8(b.rtfText);
}

namespace {

// Wraps the attachment in an owning Item; a failed lookup gives nullptr.
Item Attachment(libpff_item_t *item, int index) {
  libpff_item_t *a = nullptr;
  if (libpff_message_get_attachment(item, index, &a, nullptr) != 1) return nullptr;
  return Item(a);
}

// Gives the message stored inside an attachment as an owning Item; a failed lookup gives nullptr.
Item AttachedItem(libpff_item_t *attachment) {
  libpff_item_t *e = nullptr;
  if (libpff_attachment_get_item(attachment, &e, nullptr) != 1) return nullptr;
  return Item(e);
}

}  // namespace

bool ReadAttachmentList(libpff_item_t *item, std::vector<AttachmentEntry> &out) {
  out.clear();
  int count = 0;
  if (libpff_message_get_number_of_attachments(item, &count, nullptr) != 1) return false;
  // The attachments' properties are read in the parent message's code page. An attached message's
  // subject is read in that message's own code page.
  uint32_t cp = ItemCodepage(ItemProps(item));
  // Entries are capped at 0xFFFF even if libpff reports more.
  for (int i = 0; i < count && i < 0xFFFF; ++i) {
    AttachmentEntry entry;
    entry.index = i;
    Item a = Attachment(item, i);
    if (!a) {
      out.push_back(entry);  // keeps the numbering; its data read fails
      continue;
    }
    int type = 0;
    libpff_attachment_get_type(a.get(), &type, nullptr);
    // 'i' marks an attached message, 'r' a reference and 'd' anything else, which is read as data.
    entry.kind = type == LIBPFF_ATTACHMENT_TYPE_ITEM ? 'i' : type == LIBPFF_ATTACHMENT_TYPE_REFERENCE ? 'r' : 'd';
    Props p = ItemProps(a.get(), 0, cp);
    if (entry.kind == 'i') {
      std::string subject;
      if (Item embedded = AttachedItem(a.get())) {
        Props ep = ItemProps(embedded.get());
        ep.SetCodepage(ItemCodepage(ep));
        subject = OneLine(StripSubjectMarker(ep.Text(tag::kSubject)));
      }
      if (subject.empty()) subject = OneLine(p.Text(tag::kDisplayName));
      // Example: an attached message with subject "Report" is named "Report.eml". One with no
      // subject and no display name becomes "message.eml".
      entry.name = (subject.empty() ? std::string("message") : subject) + ".eml";
      entry.mimeType = "message/rfc822";
    } else {
      // Names are tried in this order: long filename, short filename, then display name.
      for (uint32_t t : {tag::kAttachLongFilename, tag::kAttachFilename, tag::kDisplayName}) {
        entry.name = OneLine(p.Text(t));
        if (!entry.name.empty()) break;
      }
      entry.mimeType = OneLine(p.Text(tag::kAttachMimeTag));
      entry.contentId = OneLine(p.Text(tag::kAttachContentId));
    }
    out.push_back(std::move(entry));
  }
  return true;
}

bool ReadAttachmentData(libpff_item_t *item, const AttachmentEntry &entry, int depth, std::string &out,
                        uint64_t fileSize) {
  out.clear();
  Item a = Attachment(item, entry.index);
  if (!a) return false;
  if (entry.kind == 'i') {
    Item embedded = AttachedItem(a.get());
    // Recursion stops once depth reaches kMaxEmbedDepth. The false result then makes BuildItemMime
    // keep the attachment empty.
    return embedded && depth < kMaxEmbedDepth && BuildItemMime(embedded.get(), depth + 1, out, nullptr, fileSize);
  }
  // A reference carries no data. It succeeds with out left empty.
  if (entry.kind == 'r') return true;
  size64_t size = 0;
  int r = libpff_attachment_get_data_size(a.get(), &size, nullptr);
  // libpff answering 0 means the attachment has no data. That counts as success, with out left
  // empty.
  if (r == 0) return true;  // no data
  // Sizes above 0x7FFFFFFF or beyond the file's own size are refused before any memory is
  // allocated.
  if (r != 1 || size > 0x7FFFFFFF || size > fileSize) return false;  // the data is stored in the file
  out.resize(static_cast<size_t>(size));
  if (libpff_attachment_data_seek_offset(a.get(), 0, SEEK_SET, nullptr) < 0) return false;
  size_t done = 0;
  // A read may return fewer bytes than asked for, so the loop repeats. A read of 0 or less stops
  // it, and a short total fails with out cleared.
  while (done < out.size()) {
    ssize_t n = libpff_attachment_data_read_buffer(a.get(), reinterpret_cast<uint8_t *>(out.data()) + done,
                                                   out.size() - done, nullptr);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != out.size()) {
    out.clear();
    return false;
  }
  return true;
}

bool BuildItemMime(libpff_item_t *item, int depth, std::string &out, const Envelope *known, uint64_t fileSize) {
  // A message with a usable transport header needs no recipient table: the header names them.
  Envelope read;
  if (!known) {
    // The envelope is read first without recipients. Only when the transport headers give no
    // usable block is it read again with the table. The fresh Envelope() keeps that second read
    // from appending to the first.
    if (!ReadEnvelope(item, read, false)) return false;
    if (MimeFreeHeaderBlock(read.transportHeaders).empty() && !ReadEnvelope(item, read = Envelope(), true))
      return false;
  }
  const Envelope &e = known ? *known : read;
  Bodies b = ReadBodies(item, fileSize);
  MailParts parts;
  parts.transportHeaders = e.transportHeaders;
  parts.from = e.from;
  // Recipients of any other type, the originator included, are left out of the MIME headers.
  for (const Recipient &r : e.recipients) {
    if (r.type == kTo) parts.to.push_back(r.who);
    else if (r.type == kCc) parts.cc.push_back(r.who);
    else if (r.type == kBcc) parts.bcc.push_back(r.who);
  }
  parts.subject = e.subject;
  parts.messageId = e.messageId;
  if (e.time) {
    parts.hasDate = true;
    parts.dateUnix = platform::UnixFromFileTime(static_cast<int64_t>(e.time));
  }
  // Without plain or HTML, the RTF text is used as the plain part. It may be empty.
  if (b.hasPlain || !b.html.empty()) {
    parts.hasPlain = b.hasPlain;
    parts.plain = b.plain;
    parts.html = std::move(b.html);
    parts.htmlCharset = b.htmlCharset;
  } else {
    parts.hasPlain = true;
    parts.plain = std::move(b.rtfText);
  }
  std::vector<AttachmentEntry> list;
  // The attachment list is read only when the envelope counted any attachments.
  if (e.attachmentCount > 0 && ReadAttachmentList(item, list)) {
    for (const AttachmentEntry &entry : list) {
      MimeAttachment a;
      a.name = entry.name;
      a.mimeType = entry.mimeType;
      a.contentId = entry.contentId;
      a.message = entry.kind == 'i';
      if (!ReadAttachmentData(item, entry, depth, a.data, fileSize)) {
        // An unreadable attachment does not cost the message: it stays, empty.
        a.data.clear();
        // The message flag is cleared too, so the empty data is not handed on as an attached
        // message.
        a.message = false;
      }
      parts.attachments.push_back(std::move(a));
    }
  }
  // out is assigned only here, so any earlier failure leaves it untouched.
  out = BuildMime(parts);
  return true;
}

}  // namespace velka::pst
