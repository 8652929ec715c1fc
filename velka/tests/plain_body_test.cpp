// The body read without the MIME tree against the full parse: both readings
// of each message side by side, on messages built here in many shapes and on
// the real mailboxes of ../shared/testdata.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "memory_store.h"
#include "plain_body.h"
#include "registry.h"
#include "rfc822_store.h"

namespace {

using fixtures::MemoryStore;

// Holds one message's body as read both ways, with each reading's return code; the codes start at
// -1 and stay there only if Body never runs.
struct Readings {
  std::string plain, full;
  int32_t plainCode = -1, fullCode = -1;
};

// Reads message 0 of folder 0 from two one-message stores that differ only in the plain-reading
// setting; `quoted` goes to both stores, so both undo the same ">From" quoting before their bodies
// are compared.
Readings BothReadings(const std::string &message, bool quoted = false) {
  Readings r;
  // Each store gets its own list holding the same message, and the reading mode is set per store,
  // so the two results come from separate objects.
  MemoryStore plain({message}, quoted), full({message}, quoted);
  plain.SetPlainReading(true);
  full.SetPlainReading(false);
  // Body returns a status code and fills the string; both the code and the text are compared by
  // the callers.
  r.plainCode = plain.Body(0, 0, r.plain);
  r.fullCode = full.Body(0, 0, r.full);
  return r;
}

// Calls the plain reader directly, skipping the store; true means it read the body itself, false
// that it left the message to the full parse.
bool Plain(const std::string &message) {
  std::string out;
  return velka::rfc822::PlainBody(message, out);
}

// Puts a '\r' before every '\n' and changes nothing else, so "a\nb\n" becomes "a\r\nb\r\n"; a
// "\r\n" already in the input becomes "\r\r\n".
std::string Crlf(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Messages in the shapes mail has, and in the odd ones the plain reading must
// leave to the full parse; each with LF and CRLF line ends, and with and
// without a line end at the very end.
struct Shape {
  std::string name, message;
  // Whether Plain() is expected to return true for this shape; the body and code must match the
  // full parse either way.
  bool plain;  // read without the full parse
};

std::vector<Shape> Shapes() {
  // Header block with no blank line, so each message below adds the empty line that ends its
  // header itself.
  const std::string h = "From: a@example.org\nTo: b@example.org\nSubject: s\n";
  // A top-level multipart/alternative field with boundary "b1", shared by the shapes that split
  // into parts.
  const std::string alt = "Content-Type: multipart/alternative; boundary=\"b1\"\n";
  std::vector<std::pair<std::string, std::string>> v = {
      {"no content type", h + "\nplain text\nsecond line\n"},
      {"empty body", h + "\n"},
      {"text/plain utf-8", h + "Content-Type: text/plain; charset=utf-8\n\ncaf\xc3\xa9\n"},
      {"text/plain latin-1 label", h + "Content-Type: text/plain; charset=\"iso-8859-1\"\n\ncaf\xe9\n"},
      {"upper-case type, format=flowed",
       h + "Content-Type: TEXT/Plain; format=flowed; charset=US-ASCII; delsp=yes\n\nflowed \nline\n"},
      {"folded content type", h + "Content-Type: text/plain;\n\tcharset=windows-1252\n\nna\xefve\n"},
      {"text/html alone", h + "Content-Type: text/html; charset=utf-8\n\n<p>hi</p>\n"},
      {"image alone", h + "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n"},
      {"attachment disposition on the top part",
       h + "Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\nfile\n"},
      {"inline disposition", h + "Content-Type: text/plain\nContent-Disposition: inline\n\ninline text\n"},
      {"quoted-printable", h + "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: "
                               "quoted-printable\n\ncaf=E9 soft=\nbreak =3D done=\n"},
      {"quoted-printable, odd escapes", h + "Content-Transfer-Encoding: Quoted-Printable \n\na=zz=4 b= \nc=\r\n=41"},
      {"base64", h + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
                     "SGVsbG8gd29y\nbGQgw6k=\n"},
      {"base64 with junk", h + "Content-Transfer-Encoding: BASE64\n\nSGVs*bG8=\n==\nd29y\n"},
      {"8bit, binary", h + "Content-Transfer-Encoding: 8bit\n\n\xc3\xa9t\xc3\xa9\n"},
      {"uuencode", h + "Content-Transfer-Encoding: x-uuencode\n\nbegin 644 a\n#86)C\n`\nend\n"},
      {"alternative, plain first",
       h + alt + "\n--b1\nContent-Type: text/plain\n\nplain\n--b1\nContent-Type: text/html\n\n<b>h</b>\n--b1--\n"},
      {"alternative, html first",
       h + alt + "\npreamble\n--b1\nContent-Type: text/html\n\n<b>h</b>\n\n--b1\nContent-Type: text/plain; "
                 "charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\nt=C3=A9st\n--b1--\nepilogue\n"},
      {"alternative, html only",
       h + alt + "\n--b1\nContent-Type: text/html; charset=iso-8859-1\n\n<p>\xe9</p>\n--b1--\n"},
      {"part without header", h + alt + "\n--b1\n\nimplicit plain\n--b1--\n"},
      {"empty part", h + alt + "\n--b1\nContent-Type: text/plain\n\n--b1--\n"},
      // GMime takes as many bytes before a boundary line as the line's own end has.
      {"LF content before a CRLF boundary line", h + alt + "\n--b1\nContent-Type: text/plain\n\nx]\n--b1--\r\n"},
      {"CRLF content before an LF boundary line", h + alt + "\n--b1\nContent-Type: text/plain\n\nx]\r\n--b1--\n"},
      {"mixed: text attachment first",
       h + "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\nContent-Disposition: "
           "attachment; filename=\"a.txt\"\n\nfile\n--m\nContent-Type: text/plain\n\nreal\n--m--\n"},
      {"mixed > alternative, attachment",
       h + "Content-Type: multipart/mixed; boundary=\"=_m\"\n\nThis is MIME.\n--=_m\n" + alt +
           "\n--b1\nContent-Type: text/html\n\n<i>x</i>\n--b1\nContent-Type: text/plain\n\nnested\n--b1--\n\n"
           "--=_m\nContent-Type: application/pdf; name=x.pdf\nContent-Transfer-Encoding: base64\n\nJVBERi0=\n--=_m--\n"},
      {"mixed > alternative, html only, then plain after",
       h + "Content-Type: multipart/mixed; boundary=m\n\n--m\n" + alt +
           "\n--b1\nContent-Type: text/html\n\n<i>x</i>\n--b1--\ninner epilogue\n--m\nContent-Type: text/plain\n\n"
           "later\n--m--\n"},
      {"attached message before the text",
       h + "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: message/rfc822\n\nSubject: inner\n\n"
           "inner text\n--m\nContent-Type: text/plain\n\nouter\n--m--\n"},
      {"attached message only",
       h + "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: message/rfc822\n\nSubject: inner\n\n"
           "inner text\n--m--\n"},
      {"boundary line with trailing white space",
       h + alt + "\n--b1  \nContent-Type: text/plain\n\nspaced\n--b1--\n"},
      {"boundary-like lines", h + alt + "\n--b1\nContent-Type: text/plain\n\n--b1x is text\n---\n--b1 x\n--b1--x\n"
                                        "--b1-- -\n--b1\tz\n--b1--\n"},
      {"never closed", h + alt + "\n--b1\nContent-Type: text/html\n\n<p>open"},
      {"never closed, plain first", h + alt + "\n--b1\nContent-Type: text/plain\n\nopen\n"},
      {"outer boundary inside the inner part",
       h + "Content-Type: multipart/mixed; boundary=m\n\n--m\n" + alt +
           "\n--b1\nContent-Type: text/html\n\n<i>x</i>\n--m\nContent-Type: text/plain\n\nafter\n--m--\n"},
      {"multipart without boundary", h + "Content-Type: multipart/mixed\n\n--x\n\ntext\n--x--\n"},
      {"digest", h + "Content-Type: multipart/digest; boundary=d\n\n--d\n\nSubject: in\n\nbody\n--d--\n"},
      {"RFC 2231 charset", h + "Content-Type: text/plain; charset*=utf-8''x\n\ntext\n"},
      {"comment in the type", h + "Content-Type: text/plain (a comment); charset=utf-8\n\ntext\n"},
      {"two content types", h + "Content-Type: text/html\nContent-Type: text/plain\n\n<p>two</p>\n"},
      {"no header at all", "just text\nno fields\n"},
      {"leading empty line", "\n" + h + "\nafter a blank\n"},
      {"leading white space line", "   \n" + h + "\nafter spaces\n"},
      {"header line without colon", h + "Not a field\n\nbody\n"},
      {"header only", "Subject: only"},
      {"encoded word in the boundary",
       h + "Content-Type: multipart/mixed; boundary=\"=?x?=\"\n\n--=?x?=\n\ntext\n--=?x?=--\n"},
      {"8-bit in the content type", h + "Content-Type: text/plain; charset=\"\xe9\"\n\ntext\n"},
      {"part header not ended", h + alt + "\n--b1\nContent-Type: text/plain\n--b1--\n"},
      {"inner boundary the start of the outer",
       h + "Content-Type: multipart/mixed; boundary=ab\n\n--ab\nContent-Type: multipart/alternative; boundary=a\n"
           "\n--a\nContent-Type: text/html\n\nh\n--a--\n--ab\nContent-Type: text/plain\n\np\n--ab--\n"},
  };
  // Names of the shapes the plain reader must refuse. They are matched by exact string against the
  // names above, so a name that differs only in spelling counts as a plain shape.
  const std::set<std::string> odd = {"uuencode", "boundary line with trailing white space", "never closed",
                                     "never closed, plain first", "outer boundary inside the inner part",
                                     "multipart without boundary", "digest", "RFC 2231 charset", "comment in the type",
                                     "two content types", "no header at all", "leading empty line",
                                     "leading white space line", "header line without colon", "header only",
                                     "encoded word in the boundary", "8-bit in the content type",
                                     "part header not ended", "inner boundary the start of the outer",
                                     "LF content before a CRLF boundary line"};
  std::vector<Shape> all;
  for (const auto &[name, m] : v) {
    // The CRLF copy keeps the LF shape's expectation, except that the "LF content before a CRLF
    // boundary line" entry in `odd` covers its own case by name.
    const bool plain = !odd.count(name);
    all.push_back({name, m, plain});
    all.push_back({name + ", CRLF", Crlf(m), plain});
    // The third form is built only from messages ending in '\n'. Dropping that last byte from a
    // message ending in "\n\n" (for example "empty body", h + "\n") leaves a header block with no
    // closing empty line, so such a form is expected to fall back.
    if (!m.empty() && m.back() == '\n')
      all.push_back({name + ", no line end at the end", m.substr(0, m.size() - 1),
                     plain && m.substr(m.size() - 2) != "\n\n"});  // a header block not ended
  }
  return all;
}

// Every shape must give the same code and the same text in both readings, whether or not the plain
// reader takes it.
TEST(PlainBody, SameAsTheFullParseInEveryShape) {
  for (const Shape &s : Shapes()) {
    const Readings r = BothReadings(s.message);
    EXPECT_EQ(r.plainCode, r.fullCode) << s.name;
    EXPECT_EQ(r.plain, r.full) << s.name;
    // The common shapes are what makes the reading fast: they must not fall
    // back to the full parse; the odd ones must.
    EXPECT_EQ(Plain(s.message), s.plain) << s.name;
  }
}

// With quoting on, one '>' is removed from each ">From" line start: ">From here" becomes "From
// here" and ">>From there" becomes ">From there".
TEST(PlainBody, QuotedFromLinesUndoneFirst) {
  const std::string m = "Subject: q\nContent-Type: text/plain\n\n>From here\n>>From there\n";
  const Readings r = BothReadings(m, true);
  EXPECT_EQ(r.plain, "From here\n>From there\n");
  EXPECT_EQ(r.plain, r.full);
}

// Compares both readings over every message of the mailbox folder store opened from the test data
// directory, and is skipped when that directory is absent.
TEST(PlainBody, SameAsTheFullParseOnRealMailboxes) {
  const std::string data = QUARROW_TESTDATA;
  if (!std::filesystem::is_directory(data)) GTEST_SKIP() << "no " << data;
  int32_t code = 0;
  // The same store is opened twice so that each copy can hold its own reading mode; `code` is
  // overwritten by the second open.
  velka::StorePtr a = velka::OpenMailFolderStore(data, code), b = velka::OpenMailFolderStore(data, code);
  auto *plain = dynamic_cast<velka::Rfc822Store *>(a.get());
  auto *full = dynamic_cast<velka::Rfc822Store *>(b.get());
  // Both copies must be Rfc822Store, since only that type has SetPlainReading; any other store
  // type fails the test here.
  ASSERT_TRUE(plain && full);
  plain->SetPlainReading(true);
  full->SetPlainReading(false);
  int messages = 0;
  // Folders and message counts are taken from the plain copy and used as indexes into the full
  // one, since both copies were opened from the same path.
  for (int32_t f = 0; f < plain->FolderCount(); ++f) {
    velka::FolderRec rec;
    // A folder whose record cannot be read is skipped and adds nothing to `messages`.
    if (plain->Folder(f, rec) != OMS_OK) continue;
    for (int32_t m = 0; m < rec.messageCount; ++m) {
      std::string x, y;
      const int32_t rx = plain->Body(f, m, x), ry = full->Body(f, m, y);
      EXPECT_EQ(rx, ry) << rec.name << " #" << m;
      EXPECT_EQ(x, y) << rec.name << " #" << m;
      ++messages;
    }
  }
  // Requires more than 250 compared messages, so a data directory with few or unreadable folders
  // cannot pass with little checked.
  EXPECT_GT(messages, 250);
}

}  // namespace
