// Inside the index: Xapian's errors as IndexError, each mailbox's stored
// state, and building and changing documents. Shared by mail_index.cpp and
// mail_search.cpp; nothing outside quarrow/index/core includes it.
#pragma once

#include <xapian.h>

#include <cstdint>
#include <string>
#include <vector>

#include "index_error.h"
#include "message_doc.h"

namespace quarrow::index::store {

// Xapian's exception as IndexError, with what to do in its text.
[[noreturn]] void ThrowIndexError(const Xapian::Error &e, const std::string &where);

// How far a folder of a mailbox was read, and the key of its last message
// read (to see that it is still the same on the next run).
struct FolderProgress {
  int32_t done = 0;
  std::string lastKey;
};

struct MailboxRecord {
  std::string path;
  uint32_t id = 0;
  std::string signature;  // MailboxSignature when it was read
  bool complete = false;  // read to its end
  bool walkAgain = false; // an interrupted walk over a changed mailbox: start it over
  bool failed = false;
  std::string reason;
  uint64_t messages = 0;
  uint64_t unreadable = 0;
  std::vector<FolderProgress> folders;
};

std::string MailboxStateKey(const std::string &path);
std::string EncodeRecord(const MailboxRecord &r);
bool DecodeRecord(const std::string &data, MailboxRecord &r);

// Sets the document's terms that come from its places (mailbox and folder
// words, the mailbox numbers), replacing those it had.
void SetPlaceTerms(Xapian::Document &doc, const std::vector<Place> &places, Xapian::TermGenerator &tg);

// A new document for a message.
Xapian::Document BuildDocument(const MessageDoc &m, Xapian::TermGenerator &tg);

}  // namespace quarrow::index::store
