// The pieces of the PST store that work without a PST: RTF to text, the
// header checks, the transport header clean-up and the MIME builder (read
// back with GMime). Also the RTF reduction against the plain bodies of the
// real PST items that keep both.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mime/gmime_init.h"
#include "pst/pff.h"
#include "pst/pst_item.h"
#include "pst/pst_mime.h"
#include "pst/pst_store.h"
#include "pst/rtf_text.h"
#include "velka.h"

using namespace velka::pst;
namespace fs = std::filesystem;

namespace {

TEST(PstRtfText, Table) {
  struct Case {
    const char *rtf, *text;
  } cases[] = {
      {R"({\rtf1\ansi\ansicpg1252 Hello\par World})", "Hello\r\nWorld"},
      {R"({\rtf1\ansi\ansicpg1252 caf\'e9})", "caf\xC3\xA9"},
      {R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8})", "\xD0\x9F\xD1\x80\xD0\xB8"},
      // The font's charset decides, not the document's code page.
      {R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Arial;}{\f1\fcharset204 Arial Cyr;}}\f1 \'cf\f0 \'e9})",
       "\xD0\x9F\xC3\xA9"},
      // Two bytes of Shift_JIS make one character.
      {R"({\rtf1\ansi\ansicpg932 \'82\'a0})", "\xE3\x81\x82"},
      {R"({\rtf1\uc1 \u8364?x})", "\xE2\x82\xACx"},
      {R"({\rtf1\uc2 \u8364\'80\'80x})", "\xE2\x82\xACx"},
      {R"({\rtf1\uc1 \u-10179?\u-8704?})", "\xF0\x9F\x98\x80"},
      {R"({\rtf1 \u-10179?x})", "\xEF\xBF\xBDx"},  // a lone high surrogate
      {R"({\rtf1{\fonttbl{\f0 Times;}}{\colortbl;\red0\green0\blue0;}{\*\generator Riched;}{\info{\title T}}Body})",
       "Body"},
      {R"({\rtf1 a{\pict\pngblip 89504e47}b})", "ab"},
      {R"({\rtf1{\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt link}}})", "link"},
      {R"({\rtf1 a\{b\}c\\d\tab e\~f\emdash g})", "a{b}c\\d\te\xC2\xA0""f\xE2\x80\x94g"},
      {"{\\rtf1 x\\bin3 {}\\y}", "xy"},
      // RTF that encapsulates HTML: the tags are not text, the RTF-only parts are.
      {R"({\rtf1\ansi\fromhtml1{\*\htmltag64 <p>}\htmlrtf {\htmlrtf0 Text{\*\htmltag72 </p>}\htmlrtf \par\htmlrtf0}}x)",
       "Text\r\nx"},
      // Source line ends are not text; a trailing \par goes with the trailing white space.
      {"{\\rtf1 one\r\ntwo\\par\r\n}", "onetwo"},
      // Broken input: what can be read.
      {R"({\rtf1 abc\'4)", "abc"},
      {"}}}{\\rtf1 abc}}}}", "abc"},
      {"", ""},
  };
  // Streaming the input after the check prints the failing RTF next to the mismatch, so a failure
  // in the table names its case.
  for (const Case &c : cases) EXPECT_EQ(RtfToText(c.rtf), c.text) << c.rtf;
  // Raw control characters and zero bytes are no text.
  static const char kControls[] = "{\\rtf1 a\x01\0b\\'00c\td}";
  EXPECT_EQ(RtfToText(std::string_view(kControls, sizeof kControls - 1)), "abc\td");
}

TEST(PstRtfText, DeepNestingAndLongWordsEndQuickly) {
  // Two hundred thousand open braces around a word check that nesting depth neither exhausts the
  // stack nor slows the reader, and that the word inside still comes out.
  std::string deep(200000, '{');
  deep += "text";
  deep += std::string(200000, '}');
  EXPECT_EQ(RtfToText(deep), "text");
  // A control word of 100000 letters must not turn into text. The output limit of under 100 bytes
  // only leaves room for the trailing x and white space.
  std::string word = "{\\rtf1 \\" + std::string(100000, 'a') + " x}";
  EXPECT_LT(RtfToText(word).size(), 100u);
}

TEST(PstBodyText, PlainElseHtmlElseRtfAlwaysUtf8) {
  // Builds a Bodies value from four strings. hasPlain follows from whether plain is non-empty, so
  // an empty first argument means there is no plain body.
  auto bodies = [](const char *plain, const char *html, const char *charset, const char *rtf) {
    Bodies b;
    b.plain = plain;
    b.hasPlain = !b.plain.empty();
    b.html = html;
    b.htmlCharset = charset;
    b.rtfText = rtf;
    return b;
  };
  // A plain body wins over both HTML and RTF.
  EXPECT_EQ(BodyText(bodies("plain", "<b>html</b>", "", "rtf")), "plain");
  // With no plain body the HTML is used, recoded from its declared windows-1252 charset to UTF-8.
  // Here the single byte \xE9 becomes the two bytes \xC3\xA9.
  EXPECT_EQ(BodyText(bodies("", "<b>caf\xE9</b>", "windows-1252", "rtf")), "<b>caf\xC3\xA9</b>");
  // Without a charset, HTML that is not valid UTF-8 is still recoded, giving the same two-byte
  // result as the windows-1252 case.
  EXPECT_EQ(BodyText(bodies("", "<b>caf\xE9</b>", "", "")), "<b>caf\xC3\xA9</b>");  // no charset, not UTF-8
  // RTF text is the last fallback, used only when both plain and HTML are empty.
  EXPECT_EQ(BodyText(bodies("", "", "", "from rtf")), "from rtf");
  EXPECT_EQ(BodyText(bodies("", "", "", "")), "");
}

TEST(PstSubject, ControlBytesGo) {
  // A leading \x01 is dropped together with the byte that follows it. Here that is \x05, which
  // leaves "RE: hi". Text without the marker is returned as is.
  EXPECT_EQ(StripSubjectMarker("\x01\x05RE: hi"), "RE: hi");
  EXPECT_EQ(StripSubjectMarker("plain"), "plain");
  EXPECT_EQ(StripSubjectMarker("\x01"), "");
  EXPECT_EQ(StripSubjectMarker("\x01\xC2\x80x"), "x");  // a length above 0x7F takes two UTF-8 bytes
}

// Writes a header of kHeaderBytes zero bytes with the magic at 0, the two-byte client tag at 8 and
// the version, low byte first, at 10. Below version 20 the 4-byte end-of-file size goes at 0xA8
// and the encryption byte at 0x1CD. From version 20 up they are 8 bytes at 0xB8 and one byte at
// 0x201. Example: eof 271360 is 0x42400, stored as 00 24 04 00.
std::string Header(uint16_t version, const char *client, uint64_t eof, unsigned char crypt) {
  std::string h(kHeaderBytes, '\0');
  h.replace(0, 4, "!BDN");
  // The client string must be exactly two characters, since only two bytes are replaced.
  h.replace(8, 2, client);
  h[10] = static_cast<char>(version & 0xFF);
  h[11] = static_cast<char>(version >> 8);
  bool ansi = version < 20;
  size_t eofAt = ansi ? 0xA8 : 0xB8;
  for (int i = 0; i < (ansi ? 4 : 8); ++i) h[eofAt + i] = static_cast<char>((eof >> (8 * i)) & 0xFF);
  h[ansi ? 0x1CD : 0x201] = static_cast<char>(crypt);
  return h;
}

// size is the real file length handed to CheckHeader beside the header bytes. A file shorter than
// the header's end-of-file size is refused, for example 271359 against 271360. A longer one is
// accepted, for example 9000 against 8192. An unknown version, client tag or encryption byte, or a
// header cut to 64 bytes, also gives OMS_INVALIDSTORAGEVERSION. Bytes without the magic give
// OMS_UNDEFINEDSTORAGEFILE.
TEST(PstHeader, Table) {
  struct Case {
    std::string head;
    uint64_t size;
    int32_t code;
  } cases[] = {
      {Header(23, "SM", 271360, 1), 271360, OMS_OK},
      {Header(14, "SM", 65536, 0), 65536, OMS_OK},
      {Header(36, "SO", 8192, 2), 9000, OMS_OK},
      {Header(23, "SM", 271360, 1), 271359, OMS_INVALIDSTORAGEVERSION},  // truncated
      {Header(14, "SM", 65536, 1), 4096, OMS_INVALIDSTORAGEVERSION},
      {Header(23, "SM", 100, 0x10), 100, OMS_INVALIDSTORAGEVERSION},  // unknown encryption
      {Header(99, "SM", 100, 0), 100, OMS_INVALIDSTORAGEVERSION},
      {Header(23, "XX", 100, 0), 100, OMS_INVALIDSTORAGEVERSION},
      {Header(23, "SM", 100, 0).substr(0, 64), 100, OMS_INVALIDSTORAGEVERSION},
      {"From someone\n", 13, OMS_UNDEFINEDSTORAGEFILE},
      {"", 0, OMS_UNDEFINEDSTORAGEFILE},
  };
  // The index is printed because the header strings are binary and would not identify the failing
  // case.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(CheckHeader(cases[i].head, cases[i].size), cases[i].code) << "case " << i;
}

// MimeFreeHeaderBlock keeps the header fields up to the first blank line and ends each line with
// CR LF. It drops Content-Type, MIME-Version and Content-Transfer-Encoding, whatever their case,
// together with their continuation lines. Continuation lines of kept fields such as Received stay,
// and the body is cut off.
TEST(PstHeaders, MimeFieldsAndBodyGo) {
  std::string in =
      "Received: from a\n by b\nContent-Type: multipart/alternative;\n\tboundary=\"old\"\nSubject: Hi\n"
      "MIME-Version: 1.0\ncontent-transfer-encoding: base64\nX-Note: kept\n\nbody line\n";
  EXPECT_EQ(MimeFreeHeaderBlock(in), "Received: from a\r\n by b\r\nSubject: Hi\r\nX-Note: kept\r\n");
  // Leading blank lines, CR-only line ends, and lines that are no header field.
  EXPECT_EQ(MimeFreeHeaderBlock("\r\n\r\nFrom x@y Mon Jan 1\rTo: a@b\r\r\nnot: part"), "To: a@b\r\n");
  EXPECT_EQ(MimeFreeHeaderBlock("just text\nand more"), "");
  std::string block = "To: A <a@x>,\r\n B <b@x>\r\nCc: c@x\r\n";
  // The field name matches without regard to case, and the folded value is unfolded by removing
  // the CR LF while the leading space of the next line is kept.
  EXPECT_EQ(HeaderFieldValue(block, "to"), "A <a@x>, B <b@x>");
  // A field that is absent gives an empty string, not an error.
  EXPECT_EQ(HeaderFieldValue(block, "Bcc"), "");
  auto list = ParseAddressList(HeaderFieldValue(block, "To"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "B");
  EXPECT_EQ(list[1].address, "b@x");
  // A name split into padded base64 words, and a character split between two words.
  list = ParseAddressList("=?UTF-8?B?0J/RgNC40LLQtdGCLCA=?= =?UTF-8?B?0LzQuNGAINC00YDRg9C30YzRjw==?= <p@x>, "
                          "=?utf-8?b?4oI=?= =?utf-8?b?rA==?= <e@x>");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Привет, мир друзья");
  EXPECT_EQ(list[0].address, "p@x");
  EXPECT_EQ(list[1].name, "€");
}

// TZ is saved and put back at the end so the zone does not leak into later tests. tzset makes the
// C library reread it after each change.
TEST(PstLocalTime, FollowsTheZone) {
  const char *old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 2014-03-12 19:14:36.5 UTC is 20:14:36.5 in Berlin (winter time).
  uint64_t utc = 130391252765000000ull;
  // LocalFileTime works in FILETIME units of 100 ns. One hour is 3600 s × 10^7 = 36000000000
  // ticks, and two hours is twice that.
  EXPECT_EQ(LocalFileTime(utc), static_cast<int64_t>(utc) + 36000000000LL);
  // 2014-07-01 12:00 UTC: summer time, two hours.
  uint64_t summer = 130486896000000000ull;
  EXPECT_EQ(LocalFileTime(summer), static_cast<int64_t>(summer) + 72000000000LL);
  // Zero, the empty time, stays zero rather than being moved by the offset.
  EXPECT_EQ(LocalFileTime(0), 0);
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// ---- the MIME builder, read back with GMime ----

struct Parsed {
  // Null when GMime cannot build a message from the text. The destructor releases it only when it
  // is set.
  GMimeMessage *msg = nullptr;
  explicit Parsed(const std::string &text) {
    // GMime has to be initialised before the first stream or parser is made.
    velka::EnsureGMime();
    GMimeStream *s = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
    GMimeParser *p = g_mime_parser_new_with_stream(s);
    msg = g_mime_parser_construct_message(p, nullptr);
    // Once the message is constructed only msg is kept, and the parser and stream references are
    // dropped here.
    g_object_unref(p);
    g_object_unref(s);
  }
  ~Parsed() {
    if (msg) g_object_unref(msg);
  }
  std::string Type(GMimeObject *o) const {
    // The call returns a newly allocated "type/subtype" string, which is copied and then released
    // with g_free.
    char *t = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(o));
    std::string s = t;
    g_free(t);
    return s;
  }
  static std::string Content(GMimeObject *o) {
    // Writing the data wrapper to a stream yields the decoded content, so base64 parts compare
    // equal to their raw bytes.
    GMimeDataWrapper *w = g_mime_part_get_content(GMIME_PART(o));
    GMimeStream *s = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(w, s);
    // The byte array belongs to the memory stream, so its bytes are copied out before the stream
    // is released.
    GByteArray *b = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(s));
    std::string out(reinterpret_cast<char *>(b->data), b->len);
    g_object_unref(s);
    return out;
  }
};

// The sample puts non-ASCII text in the sender name and the subject, and a comma in one display
// name. One Cc has no name. The subject is long enough to need folding, and the date is given in
// Unix seconds.
MailParts Sample() {
  MailParts p;
  p.from = {"J\xC3\xB6rg M\xC3\xBCller", "joerg@example.com"};
  p.to = {{"Ann", "ann@example.com"}, {"Bob, Jr.", "bob@example.com"}};
  p.cc = {{"", "cc@example.com"}};
  p.subject = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 a long subject that needs folding when it is written out as a header";
  p.messageId = "<id-1@example.com>";
  p.hasDate = true;
  p.dateUnix = 1394651676;
  p.hasPlain = true;
  p.plain = "Hello\r\nW\xC3\xB6rld\r\n";
  return p;
}

TEST(PstMime, HeadersFromProperties) {
  MailParts p = Sample();
  std::string text = BuildMime(p);
  Parsed m(text);
  ASSERT_NE(m.msg, nullptr);
  InternetAddressList *from = g_mime_message_get_from(m.msg);
  ASSERT_EQ(internet_address_list_length(from), 1);
  InternetAddress *f = internet_address_list_get_address(from, 0);
  EXPECT_STREQ(internet_address_get_name(f), p.from.name.c_str());
  EXPECT_STREQ(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(f)), "joerg@example.com");
  InternetAddressList *to = g_mime_message_get_to(m.msg);
  ASSERT_EQ(internet_address_list_length(to), 2);
  EXPECT_STREQ(internet_address_get_name(internet_address_list_get_address(to, 1)), "Bob, Jr.");
  EXPECT_EQ(internet_address_list_length(g_mime_message_get_cc(m.msg)), 1);
  EXPECT_STREQ(g_mime_message_get_subject(m.msg), p.subject.c_str());
  EXPECT_STREQ(g_mime_message_get_message_id(m.msg), "id-1@example.com");
  GDateTime *d = g_mime_message_get_date(m.msg);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(g_date_time_to_unix(d), p.dateUnix);
  EXPECT_EQ(m.Type(g_mime_message_get_mime_part(m.msg)), "text/plain");
  EXPECT_EQ(Parsed::Content(g_mime_message_get_mime_part(m.msg)), p.plain);
  // Every line ends with CR LF, and no header line carries raw 8-bit text.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
  // The header is everything before the first empty line. Each byte there must be ASCII, so
  // non-ASCII names and the subject must arrive encoded.
  std::string head = text.substr(0, text.find("\r\n\r\n"));
  for (unsigned char c : head) EXPECT_LT(c, 0x80);
}

TEST(PstMime, BodiesAttachmentsAndAttachedMessages) {
  MailParts p = Sample();
  p.html = "<p>Hello <img src=\"cid:pic1\"></p>";
  p.htmlCharset = "windows-1252";
  // The explicit length keeps the zero bytes; a plain literal would stop at the first one.
  std::string binary("\x00\x01\xFF\r\n\x00zz", 8);
  // The fields as used here are name, MIME type, content id, data and whether the data is a whole
  // message. The name is non-ASCII, so it must be written with RFC 2231 parameters.
  p.attachments.push_back({"Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\x93 \xC3\x9C" "bersicht.pdf", "application/pdf", "", binary, false});
  // The content id matches the cid: reference in the HTML, so this picture must go beside the HTML
  // rather than among the attachments.
  p.attachments.push_back({"pic.png", "image/png", "<pic1>", "PNGDATA", false});
  p.attachments.push_back({"inner.eml", "", "", "Subject: inner\r\nFrom: a@b\r\n\r\ninner body\r\n", true});
  // With no name and an invalid type, the part must fall back to application/octet-stream.
  p.attachments.push_back({"", "not a type", "", "raw", false});
  std::string text = BuildMime(p);
  EXPECT_NE(text.find("filename*"), std::string::npos);  // RFC 2231 for the non-ASCII name
  // The same parts give the same bytes; other content, other boundaries.
  EXPECT_EQ(BuildMime(p), text);
  MailParts other = p;
  other.attachments[1].data = "PNGDATA2";
  std::string otherText = BuildMime(other);
  // The value is read from the first boundary=" found. Ten is the length of boundary=" itself, and
  // a missing parameter gives an empty string.
  auto boundary = [](const std::string &t) {
    size_t at = t.find("boundary=\"");
    return at == std::string::npos ? std::string() : t.substr(at + 10, t.find('"', at + 10) - at - 10);
  };
  ASSERT_FALSE(boundary(text).empty());
  EXPECT_NE(boundary(otherText), boundary(text));
  Parsed m(text);
  ASSERT_NE(m.msg, nullptr);
  GMimeObject *top = g_mime_message_get_mime_part(m.msg);
  ASSERT_EQ(m.Type(top), "multipart/mixed");
  GMimeMultipart *mix = GMIME_MULTIPART(top);
  // There are four top-level parts because the picture sits inside the related part, not directly
  // in the mixed part.
  ASSERT_EQ(g_mime_multipart_get_count(mix), 4);  // the text, the pdf, the message, the nameless part

  // Expected nesting: multipart/alternative holds the plain text and a multipart/related, which
  // holds the HTML and then the inline picture.
  GMimeObject *alt = g_mime_multipart_get_part(mix, 0);
  ASSERT_EQ(m.Type(alt), "multipart/alternative");
  ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(alt)), 2);
  EXPECT_EQ(m.Type(g_mime_multipart_get_part(GMIME_MULTIPART(alt), 0)), "text/plain");
  GMimeObject *rel = g_mime_multipart_get_part(GMIME_MULTIPART(alt), 1);
  ASSERT_EQ(m.Type(rel), "multipart/related");
  GMimeObject *html = g_mime_multipart_get_part(GMIME_MULTIPART(rel), 0);
  EXPECT_EQ(m.Type(html), "text/html");
  EXPECT_STREQ(g_mime_object_get_content_type_parameter(html, "charset"), "windows-1252");
  GMimeObject *pic = g_mime_multipart_get_part(GMIME_MULTIPART(rel), 1);
  // GMime reports the content id without the angle brackets it was given with.
  EXPECT_STREQ(g_mime_object_get_content_id(pic), "pic1");
  EXPECT_EQ(Parsed::Content(pic), "PNGDATA");

  GMimeObject *pdf = g_mime_multipart_get_part(mix, 1);
  EXPECT_EQ(m.Type(pdf), "application/pdf");
  EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(pdf)), p.attachments[0].name.c_str());
  // Binary attachment data must be sent as base64 and decode back to the same eight bytes.
  EXPECT_EQ(g_mime_part_get_content_encoding(GMIME_PART(pdf)), GMIME_CONTENT_ENCODING_BASE64);
  EXPECT_EQ(Parsed::Content(pdf), binary);

  GMimeObject *inner = g_mime_multipart_get_part(mix, 2);
  // The attachment flagged as a message becomes a message part that GMime parses into its own
  // message. Its file name travels as a Content-Disposition parameter.
  ASSERT_TRUE(GMIME_IS_MESSAGE_PART(inner));
  GMimeMessage *im = g_mime_message_part_get_message(GMIME_MESSAGE_PART(inner));
  ASSERT_NE(im, nullptr);
  EXPECT_STREQ(g_mime_message_get_subject(im), "inner");
  EXPECT_STREQ(g_mime_object_get_content_disposition_parameter(inner, "filename"), "inner.eml");

  EXPECT_EQ(m.Type(g_mime_multipart_get_part(mix, 3)), "application/octet-stream");
}

// When stored transport headers exist, their fields are used but their MIME structure is not. The
// old boundary must vanish and MIME-Version must occur only once, since its first and last
// positions are equal. The folded Received line must stay byte for byte.
TEST(PstMime, TransportHeadersGetTheNewStructure) {
  MailParts p = Sample();
  p.transportHeaders =
      "Received: from mx by host;\r\n Wed, 12 Mar 2014 20:14:36 +0100\r\nTo: Ann <ann@example.com>\r\n"
      "Subject: From the wire\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative;\r\n"
      "\tboundary=\"Apple-Mail=old\"\r\nContent-Transfer-Encoding: 7bit\r\nX-Mailer: M\r\n\r\n";
  p.html = "<b>x</b>";
  std::string text = BuildMime(p);
  EXPECT_EQ(text.find("Apple-Mail=old"), std::string::npos);
  EXPECT_EQ(text.find("MIME-Version"), text.rfind("MIME-Version"));
  EXPECT_NE(text.find("Received: from mx by host;\r\n Wed, 12 Mar 2014"), std::string::npos);
  Parsed m(text);
  ASSERT_NE(m.msg, nullptr);
  // Subject and X-Mailer come from the stored header, not from the properties.
  EXPECT_STREQ(g_mime_message_get_subject(m.msg), "From the wire");
  EXPECT_STREQ(g_mime_object_get_header(GMIME_OBJECT(m.msg), "X-Mailer"), "M");
  // The stored header had no From and no Date: both come from the properties.
  InternetAddressList *from = g_mime_message_get_from(m.msg);
  ASSERT_EQ(internet_address_list_length(from), 1);
  EXPECT_STREQ(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(internet_address_list_get_address(from, 0))),
               "joerg@example.com");
  ASSERT_NE(g_mime_message_get_date(m.msg), nullptr);
  EXPECT_EQ(g_date_time_to_unix(g_mime_message_get_date(m.msg)), p.dateUnix);
  // With a plain and an HTML body and no attachments, the structure is built anew as
  // multipart/alternative, even though the stored header also claimed it.
  EXPECT_EQ(m.Type(g_mime_message_get_mime_part(m.msg)), "multipart/alternative");

  // A stored header that is no header at all gives way to the properties.
  p.transportHeaders = "garbage without any field\r\n";
  Parsed g(BuildMime(p));
  ASSERT_NE(g.msg, nullptr);
  EXPECT_STREQ(g_mime_message_get_subject(g.msg), p.subject.c_str());
}

// ---- RTF bodies of the real files against their plain bodies ----

std::string Squeezed(const std::string &s) {
  std::string out;
  bool space = false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
      ++i;
      c = ' ';
    }
    if (c <= ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(c);
  }
  return out;
}

// Only items holding both compressed RTF and a plain body are checked. The RTF size is asked
// first, and then that many bytes are read; libpff answers 1 on success. Embedded messages in
// attachments are then walked in turn.
void CompareRtf(libpff_item_t *item, int depth, int &compared) {
  Props p = ItemProps(item);
  if (p.Has(tag::kRtfCompressed) && p.Has(tag::kBody)) {
    size_t n = 0;
    ASSERT_EQ(libpff_message_get_rtf_body_size(item, &n, nullptr), 1);
    std::string rtf(n, '\0');
    ASSERT_EQ(libpff_message_get_rtf_body(item, reinterpret_cast<uint8_t *>(rtf.data()), n, nullptr), 1);
    EXPECT_EQ(Squeezed(RtfToText(rtf)), Squeezed(p.Text(tag::kBody)));
    ++compared;
  }
  int count = 0;
  // Recursion stops below depth 4, and also when the attachment count cannot be read.
  if (depth > 4 || libpff_message_get_number_of_attachments(item, &count, nullptr) != 1) return;
  for (int i = 0; i < count; ++i) {
    libpff_item_t *a = nullptr, *e = nullptr;
    if (libpff_message_get_attachment(item, i, &a, nullptr) != 1) continue;
    // holder is declared before embedded, so the embedded item is destroyed first and the
    // attachment outlives it.
    Item holder(a);
    if (libpff_attachment_get_item(a, &e, nullptr) == 1) {
      Item embedded(e);
      CompareRtf(e, depth + 1, compared);
    }
  }
}

// Messages are compared first, then every subfolder is walked the same way. Failed count calls
// leave the counts at their initial zero, so that part is skipped.
void CompareFolder(libpff_item_t *folder, int &compared) {
  int messages = 0, subs = 0;
  libpff_folder_get_number_of_sub_messages(folder, &messages, nullptr);
  libpff_folder_get_number_of_sub_folders(folder, &subs, nullptr);
  for (int i = 0; i < messages; ++i) {
    libpff_item_t *m = nullptr;
    if (libpff_folder_get_sub_message(folder, i, &m, nullptr) != 1) continue;
    Item holder(m);
    CompareRtf(m, 0, compared);
  }
  for (int i = 0; i < subs; ++i) {
    libpff_item_t *s = nullptr;
    if (libpff_folder_get_sub_folder(folder, i, &s, nullptr) != 1) continue;
    Item holder(s);
    CompareFolder(s, compared);
  }
}

// The test is skipped, not passed, when the data folder is missing or when no item has both
// bodies. The number of compared items goes to the test report.
TEST(PstRtfText, RealRtfBodiesReadAsTheirPlainBodies) {
  if (!fs::is_directory(QUARROW_TESTDATA)) GTEST_SKIP() << "no test data";
  int compared = 0;
  for (const auto &entry : fs::recursive_directory_iterator(QUARROW_TESTDATA)) {
    std::string ext = entry.path().extension().string();
    if (ext != ".pst" && ext != ".ost") continue;
    libpff_file_t *f = nullptr;
    ASSERT_EQ(libpff_file_initialize(&f, nullptr), 1);
    File file(f);
    // f is freed by hand here, and the holder then lets go of it, so it is not freed a second
    // time.
    if (libpff_file_open(f, entry.path().c_str(), LIBPFF_OPEN_READ, nullptr) != 1) {
      libpff_file_free(&f, nullptr);
      file.release();
      continue;
    }
    libpff_item_t *root = nullptr;
    if (libpff_file_get_root_folder(f, &root, nullptr) != 1) continue;
    Item holder(root);
    CompareFolder(root, compared);
  }
  if (compared == 0) GTEST_SKIP() << "no item with both an RTF and a plain body";
  RecordProperty("compared", compared);
}

}  // namespace
