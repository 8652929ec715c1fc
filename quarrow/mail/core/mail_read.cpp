/*
 * Every read here is the library's two-step length-then-data exchange, held once in ReadWhole.
 * Each public reader passes it two lambdas, built from the same handle, folder and message, that
 * make the length call and the data call. The answer is a MailResult that holds either the bytes
 * or the MailError naming the failing step. The address, key and header readers turn those bytes
 * into text or small structures and pass a MailError on unchanged.
 */
#include "mail_read.h"

namespace quarrow {

namespace {

// Asks length(&size) first and data(buffer) second; data is never called when the length call
// fails.
template <typename LengthCall, typename DataCall>
MailResult<MailBytes> ReadWhole(LengthCall length, DataCall data) {
  uint32_t size = 0;
  // A failed length call is tagged Step::Length, so LengthKnown() is false for it.
  if (const int32_t r = length(&size); r != OMS_OK) return MailError{MailError::Step::Length, r};
  // make_unique<char[]> zero-fills the buffer, and a size of 0 still allocates one byte so data()
  // is never null for the library.
  MailBytes bytes(size);
  // The length was known by now, so a failure here is tagged Step::Data and LengthKnown() stays
  // true.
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

// Each line must have exactly two tabs; for example "To\tAnn\tann@x\nCc\tBob\t\nbad" gives a To
// entry (Ann, ann@x) and a Cc entry (Bob, empty address), and "bad" is skipped.
std::vector<MailAddress> ParseAddressList(std::string_view text) {
  static constexpr std::pair<std::string_view, MailAddress::Kind> kKinds[] = {
      {"From", MailAddress::Kind::From}, {"To", MailAddress::Kind::To}, {"Cc", MailAddress::Kind::Cc},
      {"Bcc", MailAddress::Kind::Bcc}};
  std::vector<MailAddress> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // A final line without a newline takes the rest of the text, so the loop still ends.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    const size_t t1 = line.find('\t');
    const size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
    // Lines with fewer than two tabs, or with a third tab, are passed over.
    if (t2 == std::string_view::npos || line.find('\t', t2 + 1) != std::string_view::npos) continue;
    const std::string_view kind = line.substr(0, t1);
    // Kinds are matched exactly and case-sensitively, so "to" or "Reply-To" lines are dropped.
    for (const auto &[word, k] : kKinds)
      if (kind == word) {
        out.push_back({k, std::string(line.substr(t1 + 1, t2 - t1 - 1)), std::string(line.substr(t2 + 1))});
        break;
      }
  }
  return out;
}

MailResult<std::vector<MailAddress>> ReadAddresses(MailLibrary &lib, MailboxHandle h, int32_t f, int32_t m) {
  MailResult<MailBytes> read = ReadWhole([&](uint32_t *size) { return lib.GetMailAddressListLength(h, f, m, size); },
                                         [&](char *buffer) { return lib.GetMailAddressList(h, f, m, buffer); });
  // MailResult's MailError constructor lets the byte read's error pass on as the address list's
  // error.
  if (!read) return read.Error();
  return ParseAddressList(read->view());
}

MailResult<MailKey> ReadKey(MailLibrary &lib, MailboxHandle h, int32_t f, int32_t m) {
  MailResult<MailBytes> read = ReadWhole([&](uint32_t *size) { return lib.GetMailKeyLength(h, f, m, size); },
                                         [&](char *buffer) { return lib.GetMailKey(h, f, m, buffer); });
  if (!read) return read.Error();
  const std::string_view text = read->view();
  // Split at the first tab: "abc\t<id@x>" gives digest "abc" and messageId "<id@x>"; text with no
  // tab is all digest.
  const size_t tab = text.find('\t');
  MailKey key;
  // substr(0, npos) takes the whole text when there is no tab.
  key.digest = std::string(text.substr(0, tab));
  if (tab != std::string_view::npos) key.messageId = std::string(text.substr(tab + 1));
  return key;
}

MailResult<std::string> ReadHeaderField(MailLibrary &lib, MailboxHandle h, int32_t f, int32_t m,
                                        const std::string &name, bool decoded) {
  // The flag goes to the library as 1 or 0, the same for both steps, so the length asked matches
  // the data read.
  MailResult<MailBytes> read = ReadWhole(
      [&](uint32_t *size) { return lib.GetMailHeaderLength(h, f, m, name.c_str(), decoded ? 1 : 0, size); },
      [&](char *buffer) { return lib.GetMailHeader(h, f, m, name.c_str(), decoded ? 1 : 0, buffer); });
  if (!read) return read.Error();
  // The string gets exactly the bytes the length call reported, including any zero bytes among
  // them.
  return std::string(read->view());
}

}  // namespace quarrow
