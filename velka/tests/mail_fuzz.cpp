// libFuzzer target: the mbox index and the RFC 822 layer on any bytes. The
// input is indexed as an mbox; every message found (or, when there is no
// separator, the whole input as one message) goes through props, source,
// body and every attachment. Nothing may crash, hang or grow without bound,
// and the props must be the reading of the parse that gives the body and
// the attachments; and the body read without the MIME tree is the full
// parse's.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "folders/mbox_index.h"
#include "memory_store.h"
#include "textutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  velka::mbox::Index index = velka::mbox::IndexMbox(bytes);
  std::vector<std::string> messages;
  for (size_t i = 0; i < index.starts.size() && i < 32; ++i)
    messages.emplace_back(velka::mbox::MessageAt(bytes, index.starts, i));
  bool quoted = !messages.empty();
  if (messages.empty()) messages.emplace_back(bytes);
  // Read piece by piece (the piece size taken from the input), the index is
  // the same as for the whole text.
  {
    const size_t piece = size ? 1 + data[0] % 64 : 1;
    velka::mbox::Indexer indexer;
    std::string buf;
    uint64_t base = 0;
    size_t next = 0;
    for (;;) {
      size_t n = std::min(piece, size - next);
      buf.append(bytes.substr(next, n));
      next += n;
      bool eof = next == size;
      size_t drop = indexer.Feed(buf, base, eof);
      if (eof || indexer.Done()) break;
      buf.erase(0, drop);
      base += drop;
    }
    velka::mbox::Index pieces = indexer.Finish();
    if (pieces.starts != index.starts || pieces.quoted != index.quoted) __builtin_trap();
  }
  for (size_t i = 0; i < index.starts.size(); ++i) {
    if (velka::mbox::MessageAt(bytes, index.starts, i).size() > size) __builtin_trap();
    (void)velka::mbox::SeparatorDate(velka::mbox::SeparatorLine(bytes, index.starts[i]));
  }

  fixtures::MemoryStore store(messages, quoted);
  // The same messages read with GMime's full parse only: the plain reading of
  // bodies must answer what it answers.
  fixtures::MemoryStore full(messages, quoted);
  full.SetPlainReading(false);
  for (int32_t m = 0; m < static_cast<int32_t>(messages.size()); ++m) {
    velka::MessageProps p;
    std::string source, body;
    std::vector<velka::AttachmentRec> list;
    if (store.Props(0, m, p) != OMS_OK) __builtin_trap();
    if (store.Source(0, m, source) != OMS_OK) __builtin_trap();
    // The size the props report is the source's.
    if (p.size != static_cast<int64_t>(source.size())) __builtin_trap();
    const int32_t bodyCode = store.Body(0, m, body);
    if (bodyCode == OMS_OK) {
      std::string again = velka::ToUtf8(body, "utf-8");
      if (again != body) __builtin_trap();  // the body is valid UTF-8 already
    }
    std::string fullBody;
    if (full.Body(0, m, fullBody) != bodyCode || fullBody != body) __builtin_trap();
    if (store.Attachments(0, m, list) == OMS_OK) {
      for (const velka::AttachmentRec &a : list) {
        std::string bytesOut;
        if (store.AttachmentData(0, m, a.number, bytesOut) != OMS_OK) __builtin_trap();
      }
    }
    // One reading: the mark and the list agree, and the props are the
    // header fields of the parse that gives the body and the attachments.
    if (p.hasAttachments != !list.empty()) __builtin_trap();
    velka::rfc822::HeaderFields parsed;
    if (store.ParsedHeaderFields(0, m, parsed) != OMS_OK) __builtin_trap();
    velka::MessageProps fromParse;
    velka::rfc822::DecodeHeaderProps(parsed, fromParse);
    if (fromParse.subject != p.subject || fromParse.fromName != p.fromName ||
        fromParse.fromAddress != p.fromAddress || fromParse.toAddress != p.toAddress ||
        fromParse.ccText != p.ccText || fromParse.bccAddresses != p.bccAddresses)
      __builtin_trap();
  }
  return 0;
}
