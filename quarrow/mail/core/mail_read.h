// Whole reads through the library's length-then-data calls: a message's
// source, its body text, an attachment. Each asks the length, makes room for
// exactly that many bytes and asks for them; the answer carries the bytes or
// the reason there are none (the library's result code and the call that
// gave it), and cannot be dropped unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mail_library.h"

namespace quarrow {

// Bytes the library wrote into a buffer of the length it gave. The buffer
// starts zeroed, so a call that writes less leaves no stray bytes.
class MailBytes {
 public:
  MailBytes() = default;
  explicit MailBytes(size_t size) : data_(std::make_unique<char[]>(size ? size : 1)), size_(size) {}

  char *data() { return data_.get(); }
  const char *data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_.get(), size_}; }
  // The buffer itself, for a writer that keeps it; this one is empty after.
  std::unique_ptr<char[]> Release() {
    size_ = 0;
    return std::move(data_);
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

// Why a read gave nothing: the library's result code and which of its two
// calls answered it.
struct MailError {
  enum class Step : uint8_t { Length, Data };
  Step step = Step::Length;
  int32_t code = OMS_OK;
  // The library's text for the code (ResultText).
  std::string Reason() const;
};

// A value, or the MailError that kept it from being read.
template <typename T>
class [[nodiscard]] MailResult {
 public:
  MailResult(T value) : state_(std::move(value)) {}
  MailResult(MailError error) : state_(error) {}

  bool Ok() const { return state_.index() == 0; }
  explicit operator bool() const { return Ok(); }
  T &operator*() { return std::get<0>(state_); }
  const T &operator*() const { return std::get<0>(state_); }
  T *operator->() { return &std::get<0>(state_); }
  const T *operator->() const { return &std::get<0>(state_); }
  // Only when !Ok().
  const MailError &Error() const { return std::get<1>(state_); }
  // OMS_OK when read, else the library's code.
  int32_t Code() const { return Ok() ? int32_t{OMS_OK} : Error().code; }
  // The length call answered, whatever the data call did.
  bool LengthKnown() const { return Ok() || Error().step == MailError::Step::Data; }

 private:
  std::variant<T, MailError> state_;
};

// GetMailLength, then GetMail: the message's source (an Outlook message
// file for a PST message when the library's EML mode is off).
MailResult<MailBytes> ReadMessage(MailLibrary &library, MailboxHandle h, int32_t folder, int32_t message);
// GetMailBodyLength, then GetMailBody: the message's body text.
MailResult<MailBytes> ReadBody(MailLibrary &library, MailboxHandle h, int32_t folder, int32_t message);
// GetAttachLength, then GetAttach, by the attachment's number (AttachInfo).
MailResult<MailBytes> ReadAttachment(MailLibrary &library, MailboxHandle h, int32_t folder, int32_t message,
                                     uint16_t number);

// One address of a message, as GetMailAddressList gives it.
struct MailAddress {
  enum class Kind : uint8_t { From, To, Cc, Bcc };
  Kind kind = Kind::To;
  std::string name;     // display name; may be empty
  std::string address;  // e-mail address; may be empty when only a name is known
  bool operator==(const MailAddress &) const = default;
};

// GetMailAddressListLength, then GetMailAddressList: every address of the
// message (sender, To, Cc, Bcc), whole, in the library's order.
MailResult<std::vector<MailAddress>> ReadAddresses(MailLibrary &library, MailboxHandle h, int32_t folder,
                                                   int32_t message);
// The lines of GetMailAddressList's text ("KIND\tNAME\tADDRESS\n"); a line
// of another shape or kind is passed over.
std::vector<MailAddress> ParseAddressList(std::string_view text);

// A message's key: the SHA-256 of its RFC 822 text in hex, and its
// Message-ID (empty when it has none).
struct MailKey {
  std::string digest;
  std::string messageId;
  bool operator==(const MailKey &) const = default;
};
// GetMailKeyLength, then GetMailKey.
MailResult<MailKey> ReadKey(MailLibrary &library, MailboxHandle h, int32_t folder, int32_t message);

// GetMailHeaderLength, then GetMailHeader: every field `name` of the
// message's header, one per line (joined by "\n"), decoded to UTF-8 or as
// stored. A header without the field answers OMS_NOHEADERFIELD (a code
// like any other: Error().code).
MailResult<std::string> ReadHeaderField(MailLibrary &library, MailboxHandle h, int32_t folder, int32_t message,
                                        const std::string &name, bool decoded = true);

}  // namespace quarrow
