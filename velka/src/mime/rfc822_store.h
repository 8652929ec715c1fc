// The shared RFC 822 layer: every store whose messages are RFC 822 texts
// (mbox files, mail folders, Outlook Express DBX, ...) derives from
// Rfc822Store and provides only
//   - the folder list: FolderCount() and Folder() of Store, and
//   - the stored bytes of one message: RawMessage(), plus optionally
//     FallbackDate() for messages without a usable Date header.
// Rfc822Store implements everything else with GMime 3:
//   Props        headers only (never the whole MIME structure unless the
//                headers say the message may carry attachments);
//   Source       the stored bytes, one level of ">From " quoting undone when
//                RawMessage says so;
//   Body         the first text/plain part, else the first text/html part,
//                transfer encoding and charset decoded to valid UTF-8;
//   Attachments  every part with a file name or an attachment disposition,
//                and attached messages (named after their subject + ".eml");
//                AttachNumber is the 1-based position in that list, so the
//                same number selects the same attachment in every call.
// The last fully parsed message is kept, so that length, data, body and
// attachment calls on one message parse it once.
//
// Contract for subclasses:
//   - RawMessage answers OMS_FOLDERNOTFOUND / OMS_BADMESSAGE for indexes out
//     of range and OMS_OK with the message's bytes otherwise;
//   - the view it returns stays valid until the next RawMessage call on the
//     same store (or the store's end) — a view into a mapping of the file, or
//     into a buffer the subclass owns;
//   - calls come from one thread at a time (the handle table sees to that).
// Callers must have called velka::EnsureGMime() — the constructor does it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace velka {

class Rfc822Store : public Store {
 public:
  struct Raw {
    std::string_view bytes;   // the message as stored, without any mbox separator line
    bool fromQuoted = false;  // stored in an mbox: lines ">From ", ">>From " ... lose one '>'
  };

  Rfc822Store();
  ~Rfc822Store() override;

  int32_t Props(int32_t folder, int32_t message, MessageProps &out) final;
  int32_t Source(int32_t folder, int32_t message, std::string &out) final;
  int32_t Body(int32_t folder, int32_t message, std::string &out) final;
  int32_t Attachments(int32_t folder, int32_t message, std::vector<AttachmentRec> &out) final;
  int32_t AttachmentData(int32_t folder, int32_t message, uint16_t number, std::string &out) final;

 protected:
  virtual int32_t RawMessage(int32_t folder, int32_t message, Raw &out) = 0;
  // Local FILETIME for a message whose Date header is missing or unreadable
  // (the mbox separator's date, the file's time, ...); 0 when there is none.
  virtual int64_t FallbackDate(int32_t folder, int32_t message) { return 0; }

 private:
  struct Parsed;
  int32_t Parse(int32_t folder, int32_t message, Parsed *&out);
  std::unique_ptr<Parsed> last_;
};

// Pieces of the layer, kept apart for tests and other stores.
namespace rfc822 {

// The header fields the props need, unfolded, raw (not yet decoded).
struct HeaderFields {
  std::string from, to, cc, bcc, subject, date, contentType, contentDisposition;
  size_t bodyOffset = 0;  // where the body starts (the size when there is none)
};
HeaderFields ReadHeaderFields(std::string_view message);

// Decoded props of the header block (everything but size and attachments).
// date is 0 when the Date header is missing or unreadable.
void DecodeHeaderProps(const HeaderFields &h, MessageProps &out);

// Number of lines matching ^>+From  (each loses one '>' when unquoted).
size_t CountQuotedFromLines(std::string_view bytes);
// The bytes with one level of ">From " quoting undone.
std::string UnquoteFrom(std::string_view bytes);
// Whether the raw message may hold attachments, from its headers and a scan
// of the body's part headers; false is certain, true must be confirmed.
bool MayHaveAttachments(const HeaderFields &h, std::string_view message);

}  // namespace rfc822
}  // namespace velka
