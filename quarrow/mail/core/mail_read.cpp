#include "mail_read.h"

namespace quarrow {

namespace {

template <typename LengthCall, typename DataCall>
MailResult<MailBytes> ReadWhole(LengthCall length, DataCall data) {
  uint32_t size = 0;
  if (const int32_t r = length(&size); r != OMS_OK) return MailError{MailError::Step::Length, r};
  MailBytes bytes(size);
  if (const int32_t r = data(bytes.data()); r != OMS_OK) return MailError{MailError::Step::Data, r};
  return bytes;
}

}  // namespace

std::string MailError::Reason() const { return ResultText(code); }

MailResult<MailBytes> ReadMessage(MailLibrary &lib, MailboxHandle h, int32_t f, int32_t m) {
  return ReadWhole([&](uint32_t *size) { return lib.GetMailLength(h, f, m, size); },
                   [&](char *buffer) { return lib.GetMail(h, f, m, buffer); });
}

MailResult<MailBytes> ReadBody(MailLibrary &lib, MailboxHandle h, int32_t f, int32_t m) {
  return ReadWhole([&](uint32_t *size) { return lib.GetMailBodyLength(h, f, m, size); },
                   [&](char *buffer) { return lib.GetMailBody(h, f, m, buffer); });
}

MailResult<MailBytes> ReadAttachment(MailLibrary &lib, MailboxHandle h, int32_t f, int32_t m, uint16_t number) {
  return ReadWhole([&](uint32_t *size) { return lib.GetAttachLength(h, f, m, number, size); },
                   [&](char *buffer) { return lib.GetAttach(h, f, m, number, buffer); });
}

}  // namespace quarrow
