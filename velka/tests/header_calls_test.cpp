// Whole header data through the C interface: every address of a message
// (GetMailAddressList), its key (GetMailKey) and any header field by name
// (GetMailHeader), on generated mbox and Maildir folders and on the test
// PSTs against pffexport's recipient lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mail_fixtures.h"
#include "velka.h"

namespace fs = std::filesystem;
using fixtures::Message;
using fixtures::Render;
using fixtures::TempDir;
using fixtures::WriteFile;

namespace {

// Owns a handle for one test; it closes only a valid handle, so a failed open is checked through
// IsMailboxHandle instead of throwing.
struct Box {
  MailboxHandle h;
  explicit Box(const std::string &path) : h(OpenMailbox(path.c_str())) {}
  ~Box() {
    if (IsMailboxHandle(h)) CloseMailbox(h);
  }
};

// A length call, then a data call into exactly that many bytes.
template <typename Length, typename Data>
int32_t ReadWhole(Length length, Data data, std::string &out) {
  uint32_t size = 0;
  // A failing length call's code is returned as is, with no data call after it.
  if (int32_t r = length(&size); r != OMS_OK) return r;
  out.assign(size, '\0');
  std::vector<char> buffer(size + 1, '\x7F');  // one byte more: nothing may be written past the length
  int32_t r = data(buffer.data());
  // The guard byte must be untouched, so the data call wrote at most size bytes.
  EXPECT_EQ(buffer[size], '\x7F');
  out.assign(buffer.data(), size);
  return r;
}

// Each wrapper pairs a length call with its data call for the same message, keeping the order the
// C interface requires.
int32_t AddressList(MailboxHandle h, int32_t f, int32_t m, std::string &out) {
  return ReadWhole([&](uint32_t *n) { return GetMailAddressListLength(h, f, m, n); },
                   [&](void *b) { return GetMailAddressList(h, f, m, b); }, out);
}
int32_t Key(MailboxHandle h, int32_t f, int32_t m, std::string &out) {
  return ReadWhole([&](uint32_t *n) { return GetMailKeyLength(h, f, m, n); },
                   [&](void *b) { return GetMailKey(h, f, m, b); }, out);
}
// Name and decoded flag must be the same in both calls; ProtocolAndCodes expects OMS_BADMESSAGE
// when they differ.
int32_t Header(MailboxHandle h, int32_t f, int32_t m, const char *name, bool decoded, std::string &out) {
  return ReadWhole([&](uint32_t *n) { return GetMailHeaderLength(h, f, m, name, decoded, n); },
                   [&](void *b) { return GetMailHeader(h, f, m, name, decoded, b); }, out);
}

// One line of an address list: field kind, display name (empty when none) and address; == and <<
// let EXPECT_EQ compare and print whole vectors.
struct Entry {
  std::string kind, name, address;
  bool operator==(const Entry &o) const { return kind == o.kind && name == o.name && address == o.address; }
};
std::ostream &operator<<(std::ostream &os, const Entry &e) {
  return os << e.kind << "|" << e.name << "|" << e.address;
}

// The lines of an address list, each split at its two tabs.
std::vector<Entry> Entries(const std::string &text) {
  std::vector<Entry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A final fragment without LF fails the test and is dropped.
    EXPECT_NE(nl, std::string::npos) << "every line ends in LF";
    if (nl == std::string::npos) break;
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    // Exactly two tabs: the second must exist and no third may follow.
    EXPECT_NE(t2, std::string::npos) << line;
    EXPECT_EQ(line.find('\t', t2 + 1), std::string::npos) << line;
    out.push_back({line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)});
  }
  return out;
}

// mboxrd style with LF line ends, the defaults of MboxOf.
std::string Mbox(const std::vector<std::string> &messages) { return fixtures::MboxOf(messages); }

}  // namespace

TEST(AddressList, FiveHundredRecipientsOfAnMboxMessageComeWhole) {
  TempDir dir;
  Message m;
  std::vector<Entry> want{{"From", "Alice Example", "alice@example.com"}};
  std::string to, cc;
  // Folded To: every address after the first starts a continuation line with a space, so the field
  // spans 300 lines.
  for (int i = 0; i < 300; ++i) {
    to += (i ? ",\n " : "") + std::string("Person ") + std::to_string(i) + " <to" + std::to_string(i) + "@example.org>";
    want.push_back({"To", "Person " + std::to_string(i), "to" + std::to_string(i) + "@example.org"});
  }
  // Bare Cc addresses, so each expected name is empty.
  for (int i = 0; i < 200; ++i) {
    cc += (i ? ", " : "") + std::string("cc") + std::to_string(i) + "@example.net";
    want.push_back({"Cc", "", "cc" + std::to_string(i) + "@example.net"});
  }
  m.to = to;
  m.cc = cc;
  WriteFile(dir / "box", Mbox({Render(m)}));
  Box box(dir / "box");
  ASSERT_TRUE(IsMailboxHandle(box.h));
  std::string text;
  ASSERT_EQ(AddressList(box.h, 0, 0, text), OMS_OK);
  // The whole list in header order: one From, 300 To, 200 Cc.
  EXPECT_EQ(Entries(text), want);
  // The record's fields stay cut to their 261 bytes.
  MessageInfo info{};
  ASSERT_EQ(GetMailProp(box.h, 0, 0, &info), OMS_OK);
  EXPECT_LT(FieldText(info.ToAddress).size(), 262u);
}

TEST(AddressList, KindsGroupsNamesAndLinesWithoutAddresses) {
  struct Case {
    const char *what;
    std::string headers;
    std::vector<Entry> want;
  };
  const std::vector<Case> cases = {
      {"every field and every occurrence, in header order",
       "From: A <a@x.test>\nCc: c@x.test\nTo: t@x.test\nBcc: \"Doe, John\" <j@x.test>\nTo: second@x.test\n",
       {{"From", "A", "a@x.test"},
        {"Cc", "", "c@x.test"},
        {"To", "", "t@x.test"},
        {"Bcc", "Doe, John", "j@x.test"},
        {"To", "", "second@x.test"}}},
      {"field names in any case, folded with tabs",
       "fROM: a@x.test\ncc:\tone@x.test,\n\ttwo@x.test\n",
       {{"From", "", "a@x.test"}, {"Cc", "", "one@x.test"}, {"Cc", "", "two@x.test"}}},
      {"a group gives its members, an empty group nothing",
       "From: a@x.test\nTo: Team: b@x.test, C <c@x.test>;, undisclosed-recipients:;\n",
       {{"From", "", "a@x.test"}, {"To", "", "b@x.test"}, {"To", "C", "c@x.test"}}},
      {"encoded names decoded, a tab in a name read as a space",
       "From: =?UTF-8?B?w4TDpGtl?= <aake@x.test>\nTo: \"Tab\tName\" <t@x.test>\n",
       {{"From", "\xC3\x84\xC3\xA4ke", "aake@x.test"}, {"To", "Tab Name", "t@x.test"}}},
      {"no address fields", "Subject: none\n", {}},
      {"fields of the body are not the header's", "From: a@x.test\n\nTo: body@x.test\n", {{"From", "", "a@x.test"}}},
  };
  TempDir dir;
  std::vector<std::string> messages;
  // Cases without a blank line get one plus a body so each header ends; the body case keeps its
  // own blank line and its To line in the body.
  for (const Case &c : cases) messages.push_back(c.headers + (c.headers.find("\n\n") == std::string::npos ? "\nbody\n" : ""));
  WriteFile(dir / "box", Mbox(messages));
  Box box(dir / "box");
  ASSERT_TRUE(IsMailboxHandle(box.h));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    std::string text;
    // Message i is case i, since the mbox keeps their order.
    ASSERT_EQ(AddressList(box.h, 0, static_cast<int32_t>(i), text), OMS_OK);
    EXPECT_EQ(Entries(text), cases[i].want);
  }
}

TEST(MailKey, SameMessageInAnMboxAndAMaildirHasOneKey) {
  TempDir dir;
  Message a;
  a.extraHeaders = "Message-ID: <one.two@example.com>\n";
  // The mbox quotes the "From " line with '>' and, being mboxrd, the ">From " line with another,
  // while Maildir stores both as written; the test requires both stores to give the same key.
  a.body = "First line.\nFrom here the mbox quotes this line.\n>From here too.\n";
  Message b = a;
  // Other case, extra spaces and a trailing comment; only the part inside the angle brackets is
  // expected as the id.
  b.extraHeaders = "Message-Id:   <other@example.com> (a comment)\n";
  Message c = a;
  c.extraHeaders.clear();
  std::vector<std::string> messages{Render(a), Render(b), Render(c)};
  WriteFile(dir / "box", Mbox(messages));
  // false keeps all three in cur/, named in the same order as the mbox.
  fixtures::WriteMaildir(dir / "maildir", messages, false);

  Box mbox(dir / "box"), maildir(dir / "maildir");
  ASSERT_TRUE(IsMailboxHandle(mbox.h));
  ASSERT_TRUE(IsMailboxHandle(maildir.h));
  std::vector<std::string> keys;
  for (int32_t i = 0; i < 3; ++i) {
    std::string k1, k2;
    ASSERT_EQ(Key(mbox.h, 0, i, k1), OMS_OK);
    ASSERT_EQ(Key(maildir.h, 0, i, k2), OMS_OK);
    EXPECT_EQ(k1, k2) << i;
    keys.push_back(k1);
  }
  // 64 hex digits of the SHA-256 of the bytes GetMail gives, a tab, the id.
  ASSERT_EQ(keys[0].size(), 64u + 1u + 19u);
  EXPECT_TRUE(std::all_of(keys[0].begin(), keys[0].begin() + 64,
                          [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'a' && ch <= 'f'); }));
  EXPECT_EQ(keys[0].substr(64), "\tone.two@example.com");
  EXPECT_EQ(keys[1].substr(64), "\tother@example.com");
  EXPECT_EQ(keys[2].substr(64), "\t") << "no Message-ID: the digest alone";
  // sha256("") would be e3b0...; the digest is of the message itself.
  EXPECT_NE(keys[2].substr(0, 64), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // Again from a new handle: the same key.
  Box again(dir / "maildir");
  std::string k;
  ASSERT_EQ(Key(again.h, 0, 0, k), OMS_OK);
  EXPECT_EQ(k, keys[0]);
}

TEST(MailKey, OneChangedByteChangesTheDigestNotTheId) {
  TempDir dir;
  Message a;
  a.extraHeaders = "Message-ID: <same@example.com>\n";
  Message b = a;
  b.body = "Hello Bob!\n";  // one byte differs from "Hello Bob.\n"
  WriteFile(dir / "box", Mbox({Render(a), Render(b)}));
  Box box(dir / "box");
  std::string k0, k1;
  ASSERT_EQ(Key(box.h, 0, 0, k0), OMS_OK);
  ASSERT_EQ(Key(box.h, 0, 1, k1), OMS_OK);
  // Same Message-ID, different bytes: the digest part differs while the id part after it stays
  // equal.
  EXPECT_NE(k0.substr(0, 64), k1.substr(0, 64));
  EXPECT_EQ(k0.substr(64), k1.substr(64));
}

TEST(MailHeader, ByNameRawAndDecoded) {
  TempDir dir;
  // Covers an encoded word with a folded line, a raw 0xE9 byte, one field twice in different case,
  // an empty field, space before the colon, a line without a colon and its continuation, padding
  // around a value, and a field-like line after the blank line, which is body.
  const std::string message =
      "From: a@x.test\n"
      "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= aus\n"
      "  Berlin\n"
      "X-Latin: caf\xE9\n"
      "Received: from one\n"
      "\tby two\n"
      "received: from three\n"
      "X-Empty:\n"
      "X-Obsolete \t: white space before the colon\n"
      "no field line\n"
      " continues nothing\n"
      "List-Id:   <dev.lists.example.org>   \n"
      "\n"
      "X-In-Body: no\n";
  WriteFile(dir / "box", Mbox({message}));
  Box box(dir / "box");
  ASSERT_TRUE(IsMailboxHandle(box.h));
  struct Case {
    const char *name;
    bool decoded;
    int32_t code;
    std::string want;
  };
  // Unfolding removes only the line break, keeping the continuation's white space, so "aus" and
  // "Berlin" end up two spaces apart; repeated fields join with LF; decoding turns the raw 0xE9
  // into UTF-8 C3 A9; names match in any case, and a name that is empty or has a space or colon
  // matches nothing.
  const std::vector<Case> cases = {
      {"Subject", false, OMS_OK, "=?ISO-8859-1?Q?Gr=FC=DFe?= aus  Berlin"},
      {"sUBJECT", true, OMS_OK, "Gr\xC3\xBC\xC3\x9F" "e aus  Berlin"},
      {"x-latin", false, OMS_OK, "caf\xE9"},
      {"X-Latin", true, OMS_OK, "caf\xC3\xA9"},
      {"Received", false, OMS_OK, "from one\tby two\nfrom three"},
      {"X-Empty", false, OMS_OK, ""},
      {"x-obsolete", false, OMS_OK, "white space before the colon"},
      {"List-Id", true, OMS_OK, "<dev.lists.example.org>"},
      {"X-In-Body", false, OMS_NOHEADERFIELD, ""},
      {"X-Missing", true, OMS_NOHEADERFIELD, ""},
      {"", false, OMS_NOHEADERFIELD, ""},
      {"Sub ject", false, OMS_NOHEADERFIELD, ""},
      {"Subject:", false, OMS_NOHEADERFIELD, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.decoded ? " decoded" : " raw"));
    std::string text = "unchanged";
    EXPECT_EQ(Header(box.h, 0, 0, c.name, c.decoded, text), c.code);
    if (c.code == OMS_OK) {
      EXPECT_EQ(text, c.want);
    }
  }
  uint32_t n = 0;
  // A null name is refused with OMS_BADMESSAGE, not OMS_NOHEADERFIELD, by both calls.
  EXPECT_EQ(GetMailHeaderLength(box.h, 0, 0, nullptr, 0, &n), OMS_BADMESSAGE);
  char buffer[8];
  EXPECT_EQ(GetMailHeader(box.h, 0, 0, nullptr, 0, buffer), OMS_BADMESSAGE);
}

TEST(HeaderCalls, ProtocolAndCodes) {
  TempDir dir;
  WriteFile(dir / "box", Mbox({Render(Message{})}));
  Box box(dir / "box");
  ASSERT_TRUE(IsMailboxHandle(box.h));
  char buffer[256];
  uint32_t n = 0;
  // A data call needs its length call before it.
  EXPECT_EQ(GetMailAddressList(box.h, 0, 0, buffer), OMS_BADMESSAGE);
  EXPECT_EQ(GetMailKey(box.h, 0, 0, buffer), OMS_BADMESSAGE);
  EXPECT_EQ(GetMailHeader(box.h, 0, 0, "Subject", 0, buffer), OMS_BADMESSAGE);
  // A length for one field is no length for another, nor for the other mode.
  ASSERT_EQ(GetMailHeaderLength(box.h, 0, 0, "Subject", 0, &n), OMS_OK);
  EXPECT_EQ(GetMailHeader(box.h, 0, 0, "Date", 0, buffer), OMS_BADMESSAGE);
  EXPECT_EQ(GetMailHeader(box.h, 0, 0, "Subject", 1, buffer), OMS_BADMESSAGE);
  ASSERT_EQ(GetMailHeader(box.h, 0, 0, "SUBJECT", 0, buffer), OMS_OK) << "names in any case are one field";
  // n still holds the length from the "Subject" length call; the default rendered subject is
  // "Hello".
  EXPECT_EQ(std::string(buffer, n), "Hello");
  // Other calls on the message come between a length call and its data call.
  uint32_t keyLength = 0;
  ASSERT_EQ(GetMailKeyLength(box.h, 0, 0, &keyLength), OMS_OK);
  ASSERT_EQ(GetMailAddressListLength(box.h, 0, 0, &n), OMS_OK);
  // The last length call before GetMailKey is for a header, yet the key's data call must still
  // succeed: the test requires each kind of call to keep its own pending length.
  EXPECT_EQ(GetMailHeaderLength(box.h, 0, 0, "Subject", 0, &n), OMS_OK);
  ASSERT_EQ(GetMailKey(box.h, 0, 0, buffer), OMS_OK);
  // The rendered message has no Message-ID, so the key ends with the tab after its 64 digits.
  EXPECT_EQ(std::string(buffer + 64, keyLength - 64), "\t");

  // Codes: no such message, folder, handle; null pointers.
  EXPECT_EQ(GetMailAddressListLength(box.h, 0, 1, &n), OMS_BADMESSAGE);
  EXPECT_EQ(GetMailKeyLength(box.h, 0, -1, &n), OMS_BADMESSAGE);
  EXPECT_EQ(GetMailHeaderLength(box.h, 0, 7, "Subject", 0, &n), OMS_BADMESSAGE);
  EXPECT_EQ(GetMailAddressListLength(box.h, 3, 0, &n), OMS_FOLDERNOTFOUND);
  EXPECT_EQ(GetMailKeyLength(box.h, 3, 0, &n), OMS_FOLDERNOTFOUND);
  EXPECT_EQ(GetMailHeaderLength(box.h, 3, 0, "Subject", 0, &n), OMS_FOLDERNOTFOUND);
  EXPECT_EQ(GetMailAddressListLength(box.h, 0, 0, nullptr), OMS_BADMESSAGE);
  EXPECT_EQ(GetMailKeyLength(box.h, 0, 0, nullptr), OMS_BADMESSAGE);
  EXPECT_EQ(GetMailAddressList(box.h, 0, 0, nullptr), OMS_BADMESSAGE);
  // Each of these values must be refused as a handle by all six calls.
  for (MailboxHandle bad : {0u, 3840u, 0xFFFFFFFFu}) {
    EXPECT_EQ(GetMailAddressListLength(bad, 0, 0, &n), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMailAddressList(bad, 0, 0, buffer), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMailKeyLength(bad, 0, 0, &n), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMailKey(bad, 0, 0, buffer), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMailHeaderLength(bad, 0, 0, "Subject", 0, &n), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMailHeader(bad, 0, 0, "Subject", 0, buffer), OMS_BADSTORAGEHANDLE);
  }
  EXPECT_STREQ(ResultText(OMS_NOHEADERFIELD), "No header field of that name in the message (OMS_NOHEADERFIELD).");
}

// ---------------------------------------------------------------- PST

namespace {

// The shell's command -v exits 0 only when the program is found on PATH.
bool HaveTool(const char *name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Goes through unsigned char so bytes above 0x7F never reach tolower as negative values.
std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The e-mail addresses of every Recipients.txt pffexport wrote below root
// (not the Exchange addresses, "/o=.../cn=...", of rows that have an SMTP one
// beside them, which the library gives instead).
std::set<std::string> ExportedRecipients(const fs::path &root) {
  std::set<std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().filename() != "Recipients.txt") continue;
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line)) {
      // Only lines starting with "Email address:", whose value is taken after the last tab.
      if (line.rfind("Email address:", 0) != 0) continue;
      std::string a = line.substr(line.find_last_of('\t') + 1);
      while (!a.empty() && (a.back() == '\r' || a.back() == ' ')) a.pop_back();
      // Values without '@' or starting with '/' are left out; the rest are lower-cased, since the
      // comparison ignores case.
      if (a.find('@') != std::string::npos && a.front() != '/') out.insert(Lower(a));
    }
  }
  return out;
}

}  // namespace

TEST(AddressList, EveryRecipientOfPffexportsListsOfThePsts) {
  const fs::path data = QUARROW_TESTDATA;
  if (!fs::is_directory(data)) GTEST_SKIP() << "no test data";
  if (!HaveTool("pffexport")) GTEST_SKIP() << "pffexport (pff-tools) is not installed";
  size_t checked = 0;
  for (const char *name : {"go-pst/support.pst", "pstsdk/sample1.pst", "pstsdk/sample2.pst", "pstsdk/submessage.pst"}) {
    const fs::path pst = data / name;
    if (!fs::exists(pst)) continue;
    SCOPED_TRACE(name);
    TempDir tmp;
    const std::string target = tmp / "x";
    // The export tool writes below target + ".export", the directory read back next.
    const std::string cmd = "pffexport -q -t '" + target + "' '" + pst.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::set<std::string> want = ExportedRecipients(target + ".export");

    Box box(pst.string());
    ASSERT_TRUE(IsMailboxHandle(box.h));
    std::set<std::string> ours;
    // From entries are left out because the export lists only recipients; the check runs one way,
    // so every exported address must be among ours while extra ones are allowed.
    for (int32_t f = 0; f < GetFolderCount(box.h); ++f) {
      FolderInfo fi{};
      ASSERT_EQ(GetFolderProp(box.h, f, &fi), OMS_OK);
      for (int32_t m = 0; m < fi.MessageCount; ++m) {
        std::string text;
        ASSERT_EQ(AddressList(box.h, f, m, text), OMS_OK);
        for (const Entry &e : Entries(text))
          if (e.kind != "From") ours.insert(Lower(e.address));
      }
    }
    for (const std::string &a : want) EXPECT_TRUE(ours.count(a)) << a;
    checked += want.size();
    if (std::string(name) == "go-pst/support.pst") {
      // A fixed count for this file, so a parsing change that drops exported lines fails here
      // instead of shrinking want.
      EXPECT_EQ(want.size(), 146u);
    }
  }
  // Skipped rather than passed when no listed PST existed or none had recipients.
  if (checked == 0) GTEST_SKIP() << "no PST with recipients in the test data";
}

TEST(MailKey, PstMessagesHaveOneKeyInEveryHandleAndHeadersByName) {
  const fs::path pst = fs::path(QUARROW_TESTDATA) / "go-pst/support.pst";
  if (!fs::exists(pst)) GTEST_SKIP() << "no test data";
  // Two handles on one file: a key must not depend on the handle that reads it.
  Box one(pst.string()), two(pst.string());
  ASSERT_TRUE(IsMailboxHandle(one.h));
  ASSERT_TRUE(IsMailboxHandle(two.h));
  std::set<std::string> digests;
  size_t messages = 0;
  for (int32_t f = 0; f < GetFolderCount(one.h); ++f) {
    FolderInfo fi{};
    ASSERT_EQ(GetFolderProp(one.h, f, &fi), OMS_OK);
    for (int32_t m = 0; m < fi.MessageCount; ++m, ++messages) {
      std::string k1, k2, subject;
      ASSERT_EQ(Key(one.h, f, m, k1), OMS_OK);
      ASSERT_EQ(Key(two.h, f, m, k2), OMS_OK);
      EXPECT_EQ(k1, k2);
      // Only the 64-digit digest is collected, to check that no two messages share one.
      digests.insert(k1.substr(0, 64));
      // The header is the one GetMail gives: its subject is the record's.
      MessageInfo info{};
      ASSERT_EQ(GetMailProp(one.h, f, m, &info), OMS_OK);
      const int32_t r = Header(one.h, f, m, "subject", true, subject);
      // Messages whose record has no subject are not compared; for the rest the header call must
      // succeed.
      if (FieldText(info.Subject).empty()) continue;
      ASSERT_EQ(r, OMS_OK);
      // Only the first 200 bytes are compared, since record fields are cut.
      EXPECT_EQ(subject.substr(0, 200), FieldText(info.Subject).substr(0, 200));
    }
  }
  EXPECT_EQ(digests.size(), messages) << "every message its own digest";
}
