// Whole reads: the bytes, or the step and the code that kept them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fake_library.h"
#include "mail_read.h"

using namespace quarrow;
using namespace quarrow::test;

namespace {

// Check treats this value as a read that must succeed; any other code makes it expect a failure
// with exactly that code.
constexpr int32_t kNone = -1;  // no error expected

// One table row. shape edits the default message before it is placed in the library. step is only
// compared when code is set, so success rows leave it at its default.
struct ReadCase {
  const char *what;
  std::function<void(FakeMessage &)> shape;
  std::string bytes;  // when read
  MailError::Step step = MailError::Step::Length;
  int32_t code = kNone;
};

using Reader = MailResult<MailBytes> (*)(MailLibrary &, MailboxHandle, int32_t, int32_t);

// Adapts ReadAttachment to the Reader signature by fixing the number. The fake numbers attachments
// from kFirstAttachNumber (100), so asking for 0 would find none.
MailResult<MailBytes> FirstAttachment(MailLibrary &lib, MailboxHandle h, int32_t f, int32_t m) {
  return ReadAttachment(lib, h, f, m, FakeLibrary::kFirstAttachNumber);
}

// Each case gets a fresh library. The message is put under handed, so the made-up handle 0x7001
// reaches it with no OpenMailbox call and no open/close bookkeeping.
void Check(Reader read, const ReadCase &c) {
  FakeLibrary lib;
  FakeMessage msg;
  msg.source = "Subject: s\r\n\r\nsource";
  // The explicit length 14 keeps the zero byte. Converting the literal alone would stop at "body"
  // and the test could not see a reader that stops at the first zero.
  msg.body = std::string("body\0with zero", 14);
  msg.attachments = {{"a.bin", std::string("\x01\x00\x02", 3)}};
  if (c.shape) c.shape(msg);
  lib.handed.folders = {FakeFolder("Inbox", {msg})};
  const MailResult<MailBytes> r = read(lib, 0x7001, 0, 0);
  if (c.code == kNone) {
    ASSERT_TRUE(r.Ok()) << c.what;
    EXPECT_EQ(r.Code(), OMS_OK) << c.what;
    EXPECT_EQ(r->view(), c.bytes) << c.what;
    EXPECT_EQ(r->size(), c.bytes.size()) << c.what;
    EXPECT_TRUE(r.LengthKnown()) << c.what;
    return;
  }
  ASSERT_FALSE(r.Ok()) << c.what;
  EXPECT_EQ(r.Code(), c.code) << c.what;
  EXPECT_EQ(r.Error().step, c.step) << c.what;
  // LengthKnown must be true only for a Data-step failure, where the length call succeeded first.
  // For example, "data fails" on the body learns the length of 14 bytes, then GetMailBody fails;
  // "no body" fails at the length call itself.
  EXPECT_EQ(r.LengthKnown(), c.step == MailError::Step::Data) << c.what;
  // The reason text must be exactly the library's text for that code, not a message of the
  // reader's own.
  EXPECT_EQ(r.Error().Reason(), ResultText(c.code)) << c.what;
}

}  // namespace

TEST(MailRead, MessageSource) {
  const ReadCase cases[] = {
      {"whole", nullptr, "Subject: s\r\n\r\nsource"},
      {"empty", [](FakeMessage &m) { m.source.clear(); }, ""},
      {"data fails", [](FakeMessage &m) { m.sourceFails = true; }, "", MailError::Step::Data, OMS_BADMESSAGE},
  };
  for (const ReadCase &c : cases) Check(&ReadMessage, c);
}

TEST(MailRead, Body) {
  const ReadCase cases[] = {
      {"whole, zero byte kept", nullptr, std::string("body\0with zero", 14)},
      {"no body", [](FakeMessage &m) { m.body.reset(); }, "", MailError::Step::Length, OMS_BADMESSAGE},
      {"data fails", [](FakeMessage &m) { m.bodyFails = true; }, "", MailError::Step::Data, OMS_BADMESSAGE},
  };
  for (const ReadCase &c : cases) Check(&ReadBody, c);
}

TEST(MailRead, Attachment) {
  const ReadCase cases[] = {
      {"whole", nullptr, std::string("\x01\x00\x02", 3)},
      {"no length", [](FakeMessage &m) { m.attachments[0].lengthFails = true; }, "", MailError::Step::Length,
       OMS_NOATTACH},
      {"none", [](FakeMessage &m) { m.attachments.clear(); }, "", MailError::Step::Length, OMS_NOATTACH},
  };
  for (const ReadCase &c : cases) Check(&FirstAttachment, c);
}

// A library that gives a length and then writes only part of it: the rest
// of the buffer holds zeros, never what the memory held before.
TEST(MailRead, BytesNotWrittenAreZero) {
  // Only GetMail is overridden. The length still comes from the 4096-byte source, so the reader
  // sizes its buffer at 4096 and gets just 2 bytes written: "ab" plus 4094 zeros.
  struct ShortWriter : FakeLibrary {
    int32_t GetMail(MailboxHandle, int32_t, int32_t, void *buffer) override {
      std::memcpy(buffer, "ab", 2);
      return OMS_OK;
    }
  } lib;
  FakeMessage msg;
  msg.source = std::string(4096, 'x');
  lib.handed.folders = {FakeFolder("Inbox", {msg})};
  const MailResult<MailBytes> r = ReadMessage(lib, 1, 0, 0);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r->view(), "ab" + std::string(4094, '\0'));
}

TEST(MailRead, ReleaseHandsTheBufferOver) {
  FakeLibrary lib;
  FakeMessage msg;
  msg.source = "hello";
  lib.handed.folders = {FakeFolder("Inbox", {msg})};
  MailResult<MailBytes> r = ReadMessage(lib, 1, 0, 0);
  ASSERT_TRUE(r.Ok());
  // Release moves the buffer's ownership to the caller and leaves the result empty. The length is
  // not handed over, so the test relies on knowing it is 5.
  std::unique_ptr<char[]> kept = r->Release();
  EXPECT_EQ(std::string(kept.get(), 5), "hello");
  EXPECT_TRUE(r->empty());
}

TEST(MailRead, AddressListLines) {
  using K = MailAddress::Kind;
  struct Case {
    const char *what;
    std::string text;
    std::vector<MailAddress> want;
  };
  // A line counts only with exactly three tab-separated fields and a kind of From, To, Cc or Bcc.
  // An empty name or address is kept. "Sender", the two-field line, the blank line and the
  // four-field line are all skipped.
  const Case cases[] = {
      {"every kind, names empty or not",
       "From\tAnn\tann@x.test\nTo\t\tto@x.test\nCc\tC\tc@x.test\nBcc\tB\t\n",
       {{K::From, "Ann", "ann@x.test"}, {K::To, "", "to@x.test"}, {K::Cc, "C", "c@x.test"}, {K::Bcc, "B", ""}}},
      {"a last line without its line feed", "To\t\tlast@x.test", {{K::To, "", "last@x.test"}}},
      {"unknown kinds and lines of another shape passed over",
       "Sender\ts\ts@x.test\nTo\tno second tab\n\nTo\ta\tb\tc\nCc\t\tok@x.test\n",
       {{K::Cc, "", "ok@x.test"}}},
      {"nothing", "", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(ParseAddressList(c.text), c.want) << c.what;
}

TEST(MailRead, AddressesKeyAndHeaderFields) {
  FakeLibrary lib;
  FakeMessage msg;
  msg.addressList = "From\tAnn\tann@x.test\nTo\t\tbob@x.test\n";
  // The key text is a 64-character digest, a tab, then the message id; ReadKey splits it at the
  // tab into the two MailKey fields.
  msg.key = std::string(64, 'a') + "\tid@x.test";
  msg.headers = {{"list-id", "<dev.x.test>"}, {"received", "one\ntwo"}};
  // bare has no address list, an empty key and no headers, so its address and key length calls
  // fail with OMS_BADMESSAGE.
  FakeMessage bare;  // a library that gives none of it
  lib.handed.folders = {FakeFolder("Inbox", {msg, bare})};

  const auto all = ReadAddresses(lib, 1, 0, 0);
  ASSERT_TRUE(all.Ok());
  EXPECT_EQ(*all, (std::vector<MailAddress>{{MailAddress::Kind::From, "Ann", "ann@x.test"},
                                            {MailAddress::Kind::To, "", "bob@x.test"}}));
  const auto key = ReadKey(lib, 1, 0, 0);
  ASSERT_TRUE(key.Ok());
  EXPECT_EQ(*key, (MailKey{std::string(64, 'a'), "id@x.test"}));
  // The fake stores "list-id" in lower case, so this lookup checks that the field name's letter
  // case does not matter.
  const auto listId = ReadHeaderField(lib, 1, 0, 0, "List-ID");
  ASSERT_TRUE(listId.Ok());
  EXPECT_EQ(*listId, "<dev.x.test>");
  // The fake gives the same text in both modes, so this only shows that the whole multi-line
  // value, line feed included, comes back.
  const auto received = ReadHeaderField(lib, 1, 0, 0, "Received", false);
  ASSERT_TRUE(received.Ok());
  EXPECT_EQ(*received, "one\ntwo");

  const auto absent = ReadHeaderField(lib, 1, 0, 0, "X-Absent");
  ASSERT_FALSE(absent.Ok());
  EXPECT_EQ(absent.Code(), OMS_NOHEADERFIELD);
  EXPECT_EQ(absent.Error().Reason(), ResultText(OMS_NOHEADERFIELD));
  EXPECT_EQ(ReadAddresses(lib, 1, 0, 1).Code(), OMS_BADMESSAGE);
  EXPECT_EQ(ReadKey(lib, 1, 0, 1).Code(), OMS_BADMESSAGE);
  // A message index past the folder's end gives the same code as a message without the list.
  EXPECT_EQ(ReadAddresses(lib, 1, 0, 9).Code(), OMS_BADMESSAGE);
}

// The same through libvelka, on an mbox written here.
TEST(MailRead, ThroughTheLibrary) {
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
  char dir[] = "/tmp/mail-read-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string path = std::string(dir) + "/box";
  {
    std::ofstream out(path, std::ios::binary);
    // The To header is folded over two lines and must give two To entries. The Message-ID must
    // lose its angle brackets. The encoded-word Subject must come back as the UTF-8 bytes expected
    // below.
    out << "From a@x.test Tue Jan  2 10:20:30 2024\n"
           "From: Ann <ann@x.test>\nTo: b@x.test,\n c@x.test\nMessage-ID: <k@x.test>\nSubject: =?UTF-8?Q?gr=C3=BC=C3=9F?=\n\n"
           "body\n";
  }
  MailLibrary &lib = Velka();
  const MailboxHandle h = lib.OpenMailbox(path.c_str());
  ASSERT_TRUE(IsMailboxHandle(h));
  const auto all = ReadAddresses(lib, h, 0, 0);
  ASSERT_TRUE(all.Ok());
  EXPECT_EQ(*all, (std::vector<MailAddress>{{MailAddress::Kind::From, "Ann", "ann@x.test"},
                                            {MailAddress::Kind::To, "", "b@x.test"},
                                            {MailAddress::Kind::To, "", "c@x.test"}}));
  const auto key = ReadKey(lib, h, 0, 0);
  ASSERT_TRUE(key.Ok());
  // Only the digest's length is checked; its characters depend on the library.
  EXPECT_EQ(key->digest.size(), 64u);
  EXPECT_EQ(key->messageId, "k@x.test");
  const auto subject = ReadHeaderField(lib, h, 0, 0, "subject");
  ASSERT_TRUE(subject.Ok());
  EXPECT_EQ(*subject, "gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(ReadHeaderField(lib, h, 0, 0, "X-Absent").Code(), OMS_NOHEADERFIELD);
  // The mailbox is closed before its directory is removed.
  lib.CloseMailbox(h);
  std::filesystem::remove_all(dir);
}
