// Whole reads: the bytes, or the step and the code that kept them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fake_library.h"
#include "mail_read.h"

using namespace quarrow;
using namespace quarrow::test;

namespace {

constexpr int32_t kNone = -1;  // no error expected

struct ReadCase {
  const char *what;
  std::function<void(FakeMessage &)> shape;
  std::string bytes;  // when read
  MailError::Step step = MailError::Step::Length;
  int32_t code = kNone;
};

using Reader = MailResult<MailBytes> (*)(MailLibrary &, MailboxHandle, int32_t, int32_t);

MailResult<MailBytes> FirstAttachment(MailLibrary &lib, MailboxHandle h, int32_t f, int32_t m) {
  return ReadAttachment(lib, h, f, m, FakeLibrary::kFirstAttachNumber);
}

void Check(Reader read, const ReadCase &c) {
  FakeLibrary lib;
  FakeMessage msg;
  msg.source = "Subject: s\r\n\r\nsource";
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
  EXPECT_EQ(r.LengthKnown(), c.step == MailError::Step::Data) << c.what;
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
  std::unique_ptr<char[]> kept = r->Release();
  EXPECT_EQ(std::string(kept.get(), 5), "hello");
  EXPECT_TRUE(r->empty());
}
