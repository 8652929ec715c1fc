// The shared RFC 822 layer: every store whose messages are RFC 822 texts
// (mbox files, mail folders, Outlook Express DBX, ...) derives from
// Rfc822Store and provides only
//   - the folder list: FolderCount() and Folder() of Store, and
//   - the stored bytes of one message: RawMessage(), plus optionally
//     FallbackDate() for messages without a usable Date header.
// Rfc822Store implements everything else with GMime 3:
//   Props        headers only, plus the part headers for HasAttachments
//                (the whole MIME structure only where its reading is
//                not plain: then the props come from that parse);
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

typedef struct _GMimeParserOptions GMimeParserOptions;

namespace velka {

namespace rfc822 {
class AddressCache;
struct HeaderFields;
}

class Rfc822Store : public Store {
 public:
  struct Raw {
    std::string_view bytes;   // the message as stored, without any mbox separator line
    bool fromQuoted = false;  // stored in an mbox: lines ">From ", ">>From " ... lose one '>'
    int64_t quotedLines = -1;  // how many such lines, when the subclass knows (-1: count them)
  };

  Rfc822Store();
  ~Rfc822Store() override;

  int32_t Props(int32_t folder, int32_t message, MessageProps &out) final;
  int32_t Source(int32_t folder, int32_t message, std::string &out) final;
  int32_t Body(int32_t folder, int32_t message, std::string &out) final;
  int32_t Attachments(int32_t folder, int32_t message, std::vector<AttachmentRec> &out) final;
  int32_t AttachmentData(int32_t folder, int32_t message, uint16_t number, std::string &out) final;
  // From the stored bytes (header_fields.cpp).
  int32_t Addresses(int32_t folder, int32_t message, std::vector<MessageAddress> &out) final;
  int32_t HeaderField(int32_t folder, int32_t message, std::string_view name, bool decoded, std::string &out) final;
  int32_t MessageKey(int32_t folder, int32_t message, std::string &out) final;

  // The header fields as GMime's full parse of the message read them (the
  // props come from them, or agree with them; tests and the fuzz target
  // check that).
  int32_t ParsedHeaderFields(int32_t folder, int32_t message, rfc822::HeaderFields &out);

  // Whether Body reads a plainly built message without the full parse
  // (plain_body.h); on unless the environment variable VELKA_FULL_PARSE is
  // set. Tests turn it off to hold the two readings side by side.
  void SetPlainReading(bool on) { plainReading_ = on; }

 protected:
  virtual int32_t RawMessage(int32_t folder, int32_t message, Raw &out) = 0;
  // Local FILETIME for a message whose Date header is missing or unreadable
  // (the mbox separator's date, the file's time, ...); 0 when there is none.
  virtual int64_t FallbackDate(int32_t folder, int32_t message) { return 0; }

 private:
  struct Parsed;
  // The message's bytes with mbox quoting undone (kept in `unquoted` when
  // that changes them).
  int32_t MessageBytes(int32_t folder, int32_t message, std::string &unquoted, std::string_view &bytes);
  int32_t Parse(int32_t folder, int32_t message, Parsed *&out);
  int32_t ParseBytes(int32_t folder, int32_t message, std::string_view bytes, Parsed *&out);
  int32_t ParsedBody(Parsed *p, std::string &out);
  std::unique_ptr<Parsed> last_;
  bool plainReading_;
  std::unique_ptr<rfc822::AddressCache> addresses_;
};

// Pieces of the layer, kept apart for tests and other stores.
namespace rfc822 {

// GMime's parser options of every reading here (loose compliance, UTF-8 then
// windows-1252 for undeclared 8-bit text).
GMimeParserOptions *ParserOptions();

// Where a message's header block starts: after a leading run of empty or
// white-space lines (and a byte order mark) when a header field follows
// them, as mail saved by some webmail exports has it; else 0. Every reading
// of a message (props, body, attachments) starts there.
size_t HeaderStart(std::string_view message);

// The header fields the props need, unfolded, raw (not yet decoded).
struct HeaderFields {
  std::string from, to, cc, bcc, subject, date, contentType, contentDisposition;
  size_t bodyOffset = 0;  // where the body starts (the size when there is none)
  // Something GMime's parser may read otherwise than this reader: a line that
  // is no field, a first line that continues nothing, a zero byte, a second
  // Content-Type or Content-Disposition. The full parse decides then.
  bool malformed = false;
};
// The header block at the start of message (which starts at its HeaderStart).
HeaderFields ReadHeaderFields(std::string_view message);

// Address fields decoded before: the same people write again and again, and
// decoding an address list is the costly part of the props. Bounded.
class AddressCache;

// Decoded props of the header block (everything but size and attachments).
// date is 0 when the Date header is missing or unreadable.
void DecodeHeaderProps(const HeaderFields &h, MessageProps &out, AddressCache *cache = nullptr);

// Number of lines matching ^>+From  (each loses one '>' when unquoted).
size_t CountQuotedFromLines(std::string_view bytes);
// The bytes with one level of ">From " quoting undone.
std::string UnquoteFrom(std::string_view bytes);
// Whether the message has attachments (by the rules of Attachments()), from
// its headers and the header blocks that follow its boundary lines, without
// building the MIME tree: the boundary lines are followed the way GMime's
// parser follows them. kUnsure wherever the structure is not plain (a
// malformed header block, a boundary line of an outer multipart inside an
// inner one, a multipart without a boundary, ...): there GMime's own
// reading decides.
enum class Verdict { kNo, kYes, kUnsure };
Verdict HasAttachmentParts(const HeaderFields &h, std::string_view message);

}  // namespace rfc822
}  // namespace velka
