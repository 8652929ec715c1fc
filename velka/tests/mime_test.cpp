// The RFC 822 layer over messages held in memory: props from headers, body
// text, attachments, ">From " unquoting.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "mail_fixtures.h"
#include "memory_store.h"
#include "platform.h"
#include "encoded_words.h"
#include "rfc822_store.h"
#include "textutil.h"

namespace {

using fixtures::MemoryStore;
constexpr int64_t kFallback = MemoryStore::kFallbackDate;

velka::MessageProps PropsOf(const std::string &message) {
  MemoryStore store({message});
  velka::MessageProps p;
  EXPECT_EQ(store.Props(0, 0, p), OMS_OK);
  return p;
}

std::string BodyOf(const std::string &message) {
  MemoryStore store({message});
  std::string body;
  EXPECT_EQ(store.Body(0, 0, body), OMS_OK);
  return body;
}

class FixedZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tz = getenv("TZ");
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

using Props = FixedZone;

TEST_F(Props, HeaderFieldsDecoded) {
  struct Case {
    std::string headers;
    std::string fromName, fromAddress, toName, toAddress, ccText, ccAddresses, bccText, bccAddresses, subject;
  } cases[] = {
      {"From: Alice Example <alice@example.com>\nTo: Bob <bob@example.org>\nSubject: Hi\n",
       "Alice Example", "alice@example.com", "Bob", "bob@example.org", "", "", "", "", "Hi"},
      // RFC 2047 in names and subject, several charsets, adjacent encoded words joined.
      {"From: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <jm@example.de>\n"
       "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?B?IOaXpeacrA==?=\n",
       "Jürgen Müller", "jm@example.de", "", "", "", "", "", "", "Grüße 日本"},
      // Several recipients: joined by ", ".
      {"To: Bob <bob@x.org>, carol@y.org, \"Dave D.\" <dave@z.org>\n",
       "", "", "Bob, Dave D.", "bob@x.org, carol@y.org, dave@z.org", "", "", "", "", ""},
      // Cc and Bcc as a person reads them; groups give their members.
      {"Cc: \"Doe, John\" <john@doe.com>, jane@doe.com\nBcc: Friends: a@x.org, B <b@y.org>;\n",
       "", "", "", "", "\"Doe, John\" <john@doe.com>, jane@doe.com", "john@doe.com, jane@doe.com",
       "Friends: a@x.org, B <b@y.org>;", "a@x.org, b@y.org", ""},
      // No address at all: the line's text stands in for the name, as the viewer shows it.
      {"To: undisclosed-recipients:;\nFrom: root\n", "", "root", "undisclosed-recipients: ;", "", "", "", "", "", ""},
      // Undeclared 8-bit bytes: UTF-8 kept, others read as windows-1252.
      {"Subject: caf\xc3\xa9 ok\n", "", "", "", "", "", "", "", "", "café ok"},
      {"Subject: Gr\xfc\xdf" "e \x80 5\n", "", "", "", "", "", "", "", "", "Grüße € 5"},
      // Folded lines unfolded; a tab reads as a space; spaces stay as written.
      {"Subject: a long\n\tsubject\n line,  two spaces \nFrom: X\n <x@example.com>\n",
       "X", "x@example.com", "", "", "", "", "", "", "a long subject line,  two spaces"},
      // The first of repeated fields counts; names are case-insensitive.
      {"SUBJECT: first\nsubject: second\nfrom: <only@addr.net>\n", "", "only@addr.net", "", "", "", "", "", "", "first"},
  };
  for (const Case &c : cases) {
    velka::MessageProps p = PropsOf(c.headers + "\nbody\n");
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(p.fromName, c.fromName);
    EXPECT_EQ(p.fromAddress, c.fromAddress);
    EXPECT_EQ(p.toName, c.toName);
    EXPECT_EQ(p.toAddress, c.toAddress);
    EXPECT_EQ(p.ccText, c.ccText);
    EXPECT_EQ(p.ccAddresses, c.ccAddresses);
    EXPECT_EQ(p.bccText, c.bccText);
    EXPECT_EQ(p.bccAddresses, c.bccAddresses);
    EXPECT_EQ(p.subject, c.subject);
  }
}

// Header text as mail clients write it: long subjects and names split into
// several encoded words, padded base64, characters split between words.
// The expected texts are what Python's email.header makes of them
// (str(make_header(decode_header(text)))); where python3 is installed, the
// test asks it again.
TEST(EncodedWords, DecodedAsPythonDecodesThem) {
  struct Case {
    std::string raw, text;
  } cases[] = {
      {"=?UTF-8?B?0J/RgNC40LLQtdGCLCA=?= =?UTF-8?B?0LzQuNGAINC00YDRg9C30YzRjw==?=", "Привет, мир друзья"},
      {"=?utf-8?b?0J7Qu9C10LMg0JLQu9Cw0LTQuNC80LjRgNC+0LLQuNGHINCf0LXRgtGA0L7Qsi0=?=\n =?utf-8?b?0JLQvtC00LrQuNC9?=",
       "Олег Владимирович Петров-Водкин"},
      {"=?utf-8?q?Ein_sehr_langer_Betreff_mit_Umlauten_=C3=A4=C3=B6=C3=BC=2C_der_?=\n"
       " =?utf-8?q?=C3=BCber_mehrere_W=C3=B6rter_geht?=",
       "Ein sehr langer Betreff mit Umlauten äöü, der über mehrere Wörter geht"},
      // One character split between two words: joined as bytes before conversion.
      {"=?utf-8?b?4oI=?= =?utf-8?b?rA==?=", "€"},
      {"=?utf-8?q?=C3?= =?utf-8?q?=A9t=C3=A9?=", "été"},
      // Charsets side by side; text between words stays, space between words goes.
      {"=?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?B?IOaXpeacrA==?=", "Grüße 日本"},
      {"Hello =?utf-8?q?W=C3=B6rld?= again", "Hello Wörld again"},
      {"=?utf-8?q?a?= b =?utf-8?q?c?=", "a b c"},
      {"=?utf-8?q?a?=  \t =?utf-8?q?b?=", "ab"},
      {"Re: =?koi8-r?b?8NLJ18XU?=", "Re: Привет"},
      {"=?utf-8?q?under_score?=", "under score"},
      {"=?utf-8?B?0J/RgNC40LLQtdGC?=", "Привет"},
      {"plain text", "plain text"},
  };
  std::vector<std::string> decoded;
  for (const Case &c : cases) {
    decoded.push_back(velka::rfc2047::DecodeText(c.raw));
    EXPECT_EQ(decoded.back(), c.text) << c.raw;
  }
  if (system("python3 -c 'import email.header' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 to compare with";
  fixtures::TempDir dir;
  std::string in;
  for (const Case &c : cases) {
    gchar *line = g_base64_encode(reinterpret_cast<const guchar *>(c.raw.data()), c.raw.size());
    in += std::string(line) + "\n";
    g_free(line);
  }
  fixtures::WriteFile(dir / "in", in);
  std::string cmd = "python3 -c 'import sys, base64\nfrom email.header import decode_header, make_header\n"
                    "for l in open(sys.argv[1]):\n"
                    "    t = str(make_header(decode_header(base64.b64decode(l).decode())))\n"
                    "    print(base64.b64encode(t.encode()).decode())' " + (dir / "in") + " > " + (dir / "out");
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string out = fixtures::ReadFile(dir / "out");
  size_t i = 0, pos = 0;
  for (; pos < out.size() && i < decoded.size(); ++i) {
    size_t nl = out.find('\n', pos);
    gsize n = 0;
    std::string line = out.substr(pos, nl - pos);
    guchar *bytes = g_base64_decode(line.c_str(), &n);
    EXPECT_EQ(decoded[i], std::string(reinterpret_cast<char *>(bytes), n)) << cases[i].raw;
    g_free(bytes);
    pos = nl + 1;
  }
  EXPECT_EQ(i, decoded.size());
}

// The same words wherever header text is decoded: subjects, display names,
// the Cc line as shown, attachment names, attached messages' subjects.
TEST(EncodedWords, WholeInEveryField) {
  const std::string run = "=?UTF-8?B?0J/RgNC40LLQtdGCLCA=?= =?UTF-8?B?0LzQuNGAINC00YDRg9C30YzRjw==?=";
  const std::string text = "Привет, мир друзья";
  std::string m = "From: " + run + " <p@example.ru>\nTo: " + run + " <q@example.ru>\nCc: " + run +
                  " <c@example.ru>\nSubject: " + run +
                  "\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n"
                  "--b\nContent-Type: application/pdf; name=\"" + run + ".pdf\"\n\n%PDF\n"
                  "--b\nContent-Type: application/zip\nContent-Disposition: attachment;\n filename=\"" + run +
                  ".zip\"\n\nPK\n--b\nContent-Type: message/rfc822\n\nSubject: " + run + "\n\ninner\n--b--\n";
  MemoryStore store({m});
  velka::MessageProps p;
  ASSERT_EQ(store.Props(0, 0, p), OMS_OK);
  EXPECT_EQ(p.subject, text);
  EXPECT_EQ(p.fromName, text);
  EXPECT_EQ(p.toName, text);
  EXPECT_EQ(p.ccText, "\"" + text + "\" <c@example.ru>");
  std::vector<velka::AttachmentRec> list;
  ASSERT_EQ(store.Attachments(0, 0, list), OMS_OK);
  std::vector<std::string> names;
  for (const auto &a : list) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{text + ".pdf", text + ".zip", text + ".eml"}));
}

TEST_F(Props, DateIsLocalWallClockWithFallback) {
  auto date = [](const std::string &h) { return PropsOf(h + "\nx\n").date; };
  platform::DateTimeParts utc{2024, 1, 2, 8, 20, 30};
  EXPECT_EQ(date("Date: Tue, 02 Jan 2024 10:20:30 +0200"), platform::JoinFileTime(utc));
  setenv("TZ", "XST-3", 1);  // three hours east of UTC, no daylight saving
  tzset();
  platform::DateTimeParts local{2024, 1, 2, 11, 20, 30};
  EXPECT_EQ(date("Date: Tue, 02 Jan 2024 10:20:30 +0200"), platform::JoinFileTime(local));
  EXPECT_EQ(date("Subject: no date"), kFallback);
  EXPECT_EQ(date("Date: not a date at all"), kFallback);
}

TEST_F(Props, SizeIsTheSourceLength) {
  std::string m = "Subject: q\n\n>From here\n>>From there\n> From not quoted\nx>From neither\n";
  MemoryStore quoted({m}, true);
  velka::MessageProps p;
  std::string source;
  ASSERT_EQ(quoted.Props(0, 0, p), OMS_OK);
  ASSERT_EQ(quoted.Source(0, 0, source), OMS_OK);
  EXPECT_EQ(source, "Subject: q\n\nFrom here\n>From there\n> From not quoted\nx>From neither\n");
  EXPECT_EQ(p.size, static_cast<int64_t>(source.size()));
  MemoryStore plain({m}, false);
  ASSERT_EQ(plain.Source(0, 0, source), OMS_OK);
  EXPECT_EQ(source, m);
}

// Text declared UTF-8 is kept as it is exactly when it is UTF-8 (zero bytes
// allowed, as bodies may hold them): every kind of character and fault at
// every place against the eight-byte steps the check takes over ASCII.
TEST(Body, Utf8KeptExactlyWhenValid) {
  auto reference = [](const std::string &s) {  // GLib's check, between zero bytes
    size_t at = 0;
    for (;;) {
      const size_t z = s.find('\0', at);
      const std::string seg = s.substr(at, z == std::string::npos ? std::string::npos : z - at);
      if (!g_utf8_validate(seg.data(), static_cast<gssize>(seg.size()), nullptr)) return false;
      if (z == std::string::npos) return true;
      at = z + 1;
    }
  };
  const std::vector<std::pair<std::string, bool>> pieces = {
      {"\xc3\xa9", true},         {"\xe2\x82\xac", true},    {"\xf0\x9f\x98\x80", true},
      {std::string(1, '\0'), true}, {"\x80", false},           {"\xc0\x80", false},
      {"\xed\xa0\x80", false},     {"\xf5\x80\x80\x80", false}, {"\xe2\x82", false},
      {std::string("\xe2\0\x82", 3), false}, {"\xc3", false}, {"\xf4\x90\x80\x80", false}};
  for (const auto &[piece, valid] : pieces)
    for (size_t before = 0; before <= 9; ++before)
      for (size_t after : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{12}}) {
        const std::string s = std::string(before, 'a') + piece + std::string(after, 'b');
        ASSERT_EQ(reference(s), valid) << before;
        EXPECT_EQ(velka::ToUtf8(s, "utf-8") == s, valid) << before << " " << after;
      }
}

TEST(Body, FirstReadableTextDecodedToUtf8) {
  struct Case {
    const char *name;
    std::string message, body;
  } cases[] = {
      {"us-ascii label on 8-bit bytes", "Content-Type: text/plain; charset=us-ascii\n\ncaf\xe9\n", "café\n"},
      {"no charset, UTF-8 bytes", "Content-Type: text/plain\n\ncaf\xc3\xa9\n", "café\n"},
      {"no content type at all, latin-1 bytes", "Subject: x\n\nna\xefve\n", "naïve\n"},
      {"declared latin-1, quoted-printable",
       "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\ncaf=E9 =\nsoft\n",
       "café soft\n"},
      {"declared UTF-8 but latin-1 bytes", "Content-Type: text/plain; charset=utf-8\n\nd\xe9j\xe0\n", "déjà\n"},
      {"unknown charset", "Content-Type: text/plain; charset=x-nonsense\n\nok \xc3\xa9\n", "ok é\n"},
      {"koi8-r", "Content-Type: text/plain; charset=koi8-r\n\n\xf0\xd2\xc9\xd7\xc5\xd4\n", "Привет\n"},
      {"base64", "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\nSGVsbG8gd29ybGQ=\n",
       "Hello world"},
      {"plain before html",
       "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/html\n\n<p>html</p>\n"
       "--b\nContent-Type: text/plain\n\nplain\n--b--\n",
       "plain"},
      {"html when there is no plain",
       "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/html; charset=iso-8859-1\n\n"
       "<p>\xe9</p>\n--b--\n",
       "<p>é</p>"},
      {"not from inside an attached message",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\nSubject: inner\n\n"
       "inner text\n--b\nContent-Type: text/html\n\nouter\n--b--\n",
       "outer"},
      {"a text attachment is not the body",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n"
       "Content-Disposition: attachment; filename=a.txt\n\nfile\n--b\nContent-Type: text/plain\n\nreal\n--b--\n",
       "real"},
      {"nothing textual", "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(BodyOf(c.message), c.body) << c.name;
}

TEST(Attachments, NamesNumbersAndBytes) {
  fixtures::Message m;
  m.attachments = {{"report.pdf", "application/pdf", std::string("%PDF-1.4\0\x01\xff", 11)},
                   {"", "application/octet-stream", "no name"}};
  std::string rendered = fixtures::Render(m);
  // Add an attached message and names in RFC 2231 and RFC 2047 form.
  const std::string tail = "--=-=fixture-boundary=-=--\n";
  rendered.replace(rendered.rfind(tail), tail.size(),
                   "--=-=fixture-boundary=-=\nContent-Type: application/octet-stream\n"
                   "Content-Disposition: attachment; filename*=UTF-8''%C3%A9t%C3%A9.txt\n\nsummer\n"
                   "--=-=fixture-boundary=-=\nContent-Type: image/png; name=\"=?UTF-8?B?w7xiZXIucG5n?=\"\n\npng\n"
                   "--=-=fixture-boundary=-=\nContent-Type: message/rfc822\n\nSubject: =?utf-8?q?Fr=C3=BCh?=\n"
                   "From: a@b.c\n\ninner body\n"
                   "--=-=fixture-boundary=-=\nContent-Type: message/rfc822\n\nFrom: a@b.c\n\nno subject\n" +
                       tail);
  MemoryStore store({rendered});
  std::vector<velka::AttachmentRec> list;
  ASSERT_EQ(store.Attachments(0, 0, list), OMS_OK);
  std::vector<std::string> names;
  for (size_t i = 0; i < list.size(); ++i) {
    names.push_back(list[i].name);
    EXPECT_EQ(list[i].number, i + 1);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"report.pdf", "", "été.txt", "über.png", "Früh.eml", "message.eml"}));

  std::string data;
  ASSERT_EQ(store.AttachmentData(0, 0, 1, data), OMS_OK);
  EXPECT_EQ(data, std::string("%PDF-1.4\0\x01\xff", 11));
  ASSERT_EQ(store.AttachmentData(0, 0, 2, data), OMS_OK);
  EXPECT_EQ(data, "no name");
  ASSERT_EQ(store.AttachmentData(0, 0, 5, data), OMS_OK);
  EXPECT_NE(data.find("Subject: =?utf-8?q?Fr=C3=BCh?="), std::string::npos);
  EXPECT_NE(data.find("inner body"), std::string::npos);
  EXPECT_EQ(store.AttachmentData(0, 0, 0, data), OMS_NOATTACH);
  EXPECT_EQ(store.AttachmentData(0, 0, 7, data), OMS_NOATTACH);

  velka::MessageProps p;
  ASSERT_EQ(store.Props(0, 0, p), OMS_OK);
  EXPECT_TRUE(p.hasAttachments);
}

// HasAttachments comes from the headers and a scan of part headers; it must
// agree with the full parse.
TEST(Attachments, PropsFlagAgreesWithTheList) {
  const std::vector<std::string> messages = {
      "Content-Type: text/plain\n\nplain\n",
      "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\nx\n--b\n"
      "Content-Type: text/html\n\n<b>x</b>\n--b--\n",
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nonly text\n--b--\n",
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
      "Content-Disposition: attachment is only mentioned in the text\n--b--\n",
      "Content-Type: multipart/mixed; boundary=b\n\n--b\ncontent-type: application/zip;\n name=a.zip\n\nzip\n--b--\n",
      "Content-Type: application/pdf\nContent-Disposition: attachment\n\n%PDF\n",
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\nSubject: s\n\nt\n--b--\n",
      "Content-Type: multipart/related; boundary=b\n\n--b\nContent-Type: text/html\n\n<img>\n--b\n"
      "Content-Type: image/gif\nContent-ID: <x>\n\nGIF\n--b--\n",
      // Boundaries that only start alike are different boundaries.
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nx\n--bb\n"
      "Content-Type: application/zip; name=a.zip\n\nzip\n--b--\n",
      // Part headers running into the data (no empty line): the reading of the
      // full parse decides, whatever it makes of such a part.
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/zip; name=c.zip\n"
      "Content-Disposition: attachment\nQUJD\n--b--\n",
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/zip; name=c.zip\n"
      "Content-Disposition: attachment\n" + std::string(5000, 'Q') + "\n\n--b--\n",
      // Parts of a digest are messages without a Content-Type of their own.
      "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: multipart/digest; boundary=d\n\n"
      "--d\n\nSubject: one\n\nx\n--d--\n--m--\n",
      // Shapes where a reader of its own easily parts ways with the parser:
      // two Content-Type fields, a multipart without a boundary, a boundary
      // line after the closing one, an inner multipart left open, a header
      // line that is no field, a first line that is none.
      "Subject: two types\nContent-Type: text/plain\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
      "Content-Disposition: attachment\n\nx\n--b--\n",
      "Subject: no boundary\nContent-Type: multipart/mixed\nContent-Disposition: attachment; filename=a\n\nx\n",
      "Subject: epilogue\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n--b--\n--b\n"
      "Content-Disposition: attachment\n\nx\n",
      "Subject: left open\nContent-Type: multipart/mixed; boundary=o\n\n--o\n"
      "Content-Type: multipart/alternative; boundary=i\n\n--i\n\ntext\n--o\n"
      "Content-Type: image/png; name=a.png\n\npng\n--o--\n",
      "From: a@b.c\nGarbage line\nSubject: x\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
      "Content-Disposition: attachment\n\nx\n--b--\n",
      "Garbage first\nFrom: a@b.c\nSubject: x\nContent-Type: application/zip; name=a.zip\n\nPK\n",
      "Subject : spaced\nContent-Type : application/zip; name=a.zip\n\nPK\n",
      // An encoded word the parser decodes before it reads the parameters.
      "Subject: word\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; x =?utf-8?q?a?= "
      "=?x; name=\"=?y\n\nhi\n--b--\n",
  };
  MemoryStore store(messages);
  for (int32_t i = 0; i < static_cast<int32_t>(messages.size()); ++i) {
    SCOPED_TRACE(messages[i]);
    velka::MessageProps p;
    std::vector<velka::AttachmentRec> list;
    ASSERT_EQ(store.Props(0, i, p), OMS_OK);
    ASSERT_EQ(store.Attachments(0, i, list), OMS_OK);
    EXPECT_EQ(p.hasAttachments, !list.empty());
    // The props are the header the parse read.
    velka::rfc822::HeaderFields parsed;
    ASSERT_EQ(store.ParsedHeaderFields(0, i, parsed), OMS_OK);
    velka::MessageProps fromParse;
    velka::rfc822::DecodeHeaderProps(parsed, fromParse);
    EXPECT_EQ(p.subject, fromParse.subject);
    EXPECT_EQ(p.fromAddress, fromParse.fromAddress);
  }
}

// Mail saved by some webmail exports starts with a line of spaces (or empty
// lines) before the header. It is one message with one reading: the header
// is read after that run, and the body and the attachments come from the
// same header.
TEST(Attachments, LeadingBlankLinesAreSkippedByEveryReading) {
  const std::string message =
      "Delivered-To: bob@example.org\nFrom: Alice <alice@example.com>\nTo: bob@example.org\n"
      "Subject: Photos\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"m\"\n\n--m\n"
      "Content-Type: multipart/related; boundary=\"r\"\n\n--r\nContent-Type: text/plain\n\nSee below.\n"
      "--r\nContent-Type: image/jpeg\nContent-Disposition: inline; filename=\"photo.jpg\"\n"
      "Content-Transfer-Encoding: base64\n\n/9j/4AA=\n--r--\n--m\nContent-Type: image/png\n"
      "Content-Disposition: attachment\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--m\n"
      "Content-Type: message/rfc822\n\nFrom: carol@example.net\nSubject: Forwarded\n\nold mail\n--m--\n";
  struct Case {
    const char *name, *lead;
  } cases[] = {
      {"a line of spaces", "     \n"}, {"spaces and a tab, CR LF", "  \t\r\n"}, {"empty lines", "\n\n"},
      {"a byte order mark", "\xEF\xBB\xBF"}, {"nothing", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store({c.lead + message});
    velka::MessageProps p;
    ASSERT_EQ(store.Props(0, 0, p), OMS_OK);
    EXPECT_EQ(p.fromAddress, "alice@example.com");
    EXPECT_EQ(p.subject, "Photos");
    EXPECT_TRUE(p.hasAttachments);
    std::string body;
    ASSERT_EQ(store.Body(0, 0, body), OMS_OK);
    EXPECT_EQ(body, "See below.");
    std::vector<velka::AttachmentRec> list;
    ASSERT_EQ(store.Attachments(0, 0, list), OMS_OK);
    std::vector<std::string> names;
    for (const auto &a : list) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"photo.jpg", "", "Forwarded.eml"}));
    std::string png;
    ASSERT_EQ(store.AttachmentData(0, 0, 2, png), OMS_OK);
    EXPECT_EQ(png, std::string("\x89PNG\r\n\x1a\n", 8));
    // GetMail still gives the message as stored.
    std::string source;
    ASSERT_EQ(store.Source(0, 0, source), OMS_OK);
    EXPECT_EQ(source, c.lead + message);
  }
  // White space alone, or before text that is no header, is no header.
  for (std::string text : {"   \n\n", "  \nDear diary,\nnothing here\n"}) {
    MemoryStore store({text});
    velka::MessageProps p;
    std::string body;
    ASSERT_EQ(store.Props(0, 0, p), OMS_OK);
    ASSERT_EQ(store.Body(0, 0, body), OMS_OK);
    EXPECT_EQ(p.subject, "");
    EXPECT_FALSE(p.hasAttachments);
    EXPECT_EQ(body, text);
  }
}

TEST(Fields, CutOnCharacterBoundary) {
  char field[VELKA_TEXT_FIELD];
  std::string text(259, 'a');
  text += "\xc3\xa9\xc3\xa9";  // é at bytes 259-260 fits, the next one would end at 262
  velka::CopyField(field, text);
  EXPECT_EQ(std::string(field), std::string(259, 'a') + "\xc3\xa9");
  EXPECT_EQ(field[VELKA_TEXT_FIELD - 1], '\0');
  velka::CopyField(field, std::string(300, 'b'));
  EXPECT_EQ(std::string(field).size(), 261u);
  velka::CopyField(field, std::string("ab\0cd", 5));
  EXPECT_EQ(std::string(field), "ab");
}

}  // namespace
