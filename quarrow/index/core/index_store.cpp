/*
 * Converts Xapian's errors to IndexError, stores each mailbox's reading state as a binary record
 * under a digest-derived metadata key, and builds message documents. Records use
 * seven-bits-per-byte numbers and length-prefixed texts, so DecodeRecord can refuse anything cut
 * short or left over. BuildDocument indexes a message's text and boolean terms, then passes its
 * one place to SetPlaceTerms, which the indexer also calls whenever places change.
 */
#include "index_store.h"

#include <gnutls/crypto.h>

#include "index_schema.h"

namespace quarrow::index::store {

namespace {

// Writes the low seven bits first and sets the top bit on every byte but the last: 300 becomes
// 0xAC 0x02, and any value below 128 takes one byte.
void PutNumber(std::string &out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
void PutText(std::string &out, const std::string &s) {
  PutNumber(out, s.size());
  out += s;
}
// Consumes from in, so reads chain through one view. Fails if the input ends mid-number or ten
// bytes pass without a final one.
bool GetNumber(std::string_view &in, uint64_t &v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.empty()) return false;
    const auto b = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}
bool GetText(std::string_view &in, std::string &s) {
  uint64_t n = 0;
  if (!GetNumber(in, n) || n > in.size()) return false;
  s.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

// A record starting with any other byte is refused, and Load then treats the mailbox as never
// read.
constexpr char kRecordVersion = 1;

// Folder paths come with "\" between levels: words either way.
std::string FolderWords(const std::string &folder) {
  // "Inbox\Work" becomes "Inbox Work", so each level is indexed as its own word.
  std::string out = folder;
  for (char &c : out)
    if (c == '\\' || c == '/') c = ' ';
  return out;
}

}  // namespace

// Exact type names are checked first. Any other type whose name contains Database counts as
// damage, and the rest, such as a full disk, become Failed.
void ThrowIndexError(const Xapian::Error &e, const std::string &where) {
  using Kind = IndexError::Kind;
  const std::string detail = e.get_description();
  const std::string type = e.get_type();
  if (type == "DatabaseLockError")
    throw IndexError(Kind::Locked, "the index " + where +
                                       " is being written by another program; wait until it has finished (" +
                                       detail + ")");
  if (type == "DatabaseVersionError")
    throw IndexError(Kind::NewerFormat, "the index " + where +
                                            " was written in a format this program cannot read; rebuild it (" +
                                            detail + ")");
  if (type == "DatabaseCorruptError" || type == "DatabaseOpeningError" || type == "SerialisationError" ||
      type == "DatabaseNotFoundError")
    throw IndexError(Kind::Damaged, "the index " + where + " is damaged; rebuild it (" + detail + ")");
  if (type == "NetworkError" || type == "NetworkTimeoutError")
    throw IndexError(Kind::Unreachable, "the index " + where + " did not answer (" + detail + ")");
  if (type.find("Database") != std::string::npos)
    throw IndexError(Kind::Damaged, "the index " + where + " cannot be read; rebuild it (" + detail + ")");
  throw IndexError(Kind::Failed, "the index " + where + ": " + detail);
}

// Uses the first 20 bytes of the path's SHA-256 as 40 lowercase hex digits, so every key has the
// same length. Callers compare the decoded path to catch two paths that share a key.
std::string MailboxStateKey(const std::string &path) {
  unsigned char digest[32];
  gnutls_hash_fast(GNUTLS_DIG_SHA256, path.data(), path.size(), digest);
  static const char digits[] = "0123456789abcdef";
  std::string key = schema::kMailboxStatePrefix;
  for (int i = 0; i < 20; ++i) {
    key.push_back(digits[digest[i] >> 4]);
    key.push_back(digits[digest[i] & 15]);
  }
  return key;
}

// Flags pack complete as 1, walkAgain as 2 and failed as 4. done is written as its 32-bit unsigned
// pattern, and DecodeRecord's cast back to int32_t restores it.
std::string EncodeRecord(const MailboxRecord &r) {
  std::string out;
  out.push_back(kRecordVersion);
  PutText(out, r.path);
  PutNumber(out, r.id);
  PutText(out, r.signature);
  PutNumber(out, (r.complete ? 1 : 0) | (r.walkAgain ? 2 : 0) | (r.failed ? 4 : 0));
  PutText(out, r.reason);
  PutNumber(out, r.messages);
  PutNumber(out, r.unreadable);
  PutNumber(out, r.folders.size());
  for (const FolderProgress &f : r.folders) {
    PutNumber(out, static_cast<uint32_t>(f.done));
    PutText(out, f.lastKey);
  }
  return out;
}

// On false, r may be partly filled, so callers reset it. Each folder takes at least two bytes, so
// a count above the bytes left is refused before it can size the vector. Leftover bytes also make
// the record invalid.
bool DecodeRecord(const std::string &data, MailboxRecord &r) {
  std::string_view in = data;
  if (in.empty() || in[0] != kRecordVersion) return false;
  in.remove_prefix(1);
  uint64_t id = 0, flags = 0, count = 0;
  if (!GetText(in, r.path) || !GetNumber(in, id) || !GetText(in, r.signature) || !GetNumber(in, flags) ||
      !GetText(in, r.reason) || !GetNumber(in, r.messages) || !GetNumber(in, r.unreadable) ||
      !GetNumber(in, count) || count > in.size())
    return false;
  r.id = static_cast<uint32_t>(id);
  r.complete = flags & 1;
  r.walkAgain = flags & 2;
  r.failed = flags & 4;
  r.folders.assign(count, {});
  for (FolderProgress &f : r.folders) {
    uint64_t done = 0;
    if (!GetNumber(in, done) || !GetText(in, f.lastKey)) return false;
    f.done = static_cast<int32_t>(done);
  }
  return in.empty();
}

void SetPlaceTerms(Xapian::Document &doc, const std::vector<Place> &places, Xapian::TermGenerator &tg) {
  std::vector<std::string> old;
  for (const char *prefix : {schema::kFolder, schema::kMailbox, schema::kMailboxMember}) {
    // The term list is sorted: after skip_to, the terms with this prefix follow one another, and
    // the first term without it ends the scan.
    for (auto t = doc.termlist_begin(), end = doc.termlist_end(); t != end; ++t) {
      t.skip_to(prefix);
      if (t == end) break;
      const std::string term = *t;
      if (term.compare(0, std::char_traits<char>::length(prefix), prefix) != 0) break;
      old.push_back(term);
    }
    // Stemmed forms of the same fields ("Z" + prefix).
    const std::string z = std::string("Z") + prefix;
    for (auto t = doc.termlist_begin(), end = doc.termlist_end(); t != end; ++t) {
      t.skip_to(z);
      if (t == end) break;
      const std::string term = *t;
      if (term.compare(0, z.size(), z) != 0) break;
      old.push_back(term);
    }
  }
  for (const std::string &t : old) {
    try {
      doc.remove_term(t);
    } catch (const Xapian::InvalidArgumentError &) {
      // Listed twice (a prefix that begins another one): already gone.
    }
  }
  tg.set_document(doc);
  // Place words start far beyond the message's own positions, and each name is pushed 100
  // positions further. Phrase queries therefore cannot join message text to a place, or one place
  // to another.
  tg.set_termpos(1000000);
  for (const Place &p : places) {
    doc.add_boolean_term(schema::Term(schema::kMailboxMember, std::to_string(p.mailboxId)));
    tg.increase_termpos(100);
    tg.index_text(p.mailbox, 1, schema::kMailbox);
    tg.increase_termpos(100);
    tg.index_text(FolderWords(p.folder), 1, schema::kFolder);
  }
}

Xapian::Document BuildDocument(const MessageDoc &m, Xapian::TermGenerator &tg) {
  Xapian::Document doc;
  tg.set_document(doc);
  // Each field is indexed with its prefix and again without one, so plain words find it. The
  // position gap keeps phrases from crossing fields, and empty texts add nothing.
  auto both = [&](const std::string &text, const char *prefix) {
    if (text.empty()) return;
    tg.index_text(text, 1, prefix);
    tg.index_text(text);
    tg.increase_termpos();
  };
  both(m.from.name + " " + m.from.address, schema::kFrom);
  for (const Address &a : m.recipients) both(a.name + " " + a.address, schema::kTo);
  both(m.subject, schema::kSubject);
  for (const std::string &a : m.attachments) both(a, schema::kAttachment);
  if (!m.body.empty()) tg.index_text(m.body);
  doc.add_boolean_term(schema::Term(schema::kKey, m.key));
  if (!m.messageId.empty()) doc.add_boolean_term(schema::Term(schema::kMessageId, m.messageId));
  if (!m.attachments.empty()) doc.add_boolean_term(schema::Term(schema::kHas, "attachment"));
  if (m.date != 0) doc.add_value(schema::kDateSlot, Xapian::sortable_serialise(static_cast<double>(m.date)));

  StoredMessage stored;
  stored.date = m.date;
  stored.from = m.from.address.empty()  ? m.from.name
                : m.from.name.empty()   ? m.from.address
                                        : m.from.name + " <" + m.from.address + ">";
  for (const Address &a : m.recipients) {
    // Stops once the list passes 200 characters, so it can end one name beyond that. Recipients
    // show by name, or by address when they have no name.
    if (stored.to.size() > 200) break;
    if (!stored.to.empty()) stored.to += ", ";
    stored.to += a.name.empty() ? a.address : a.name;
  }
  stored.subject = m.subject;
  stored.messageId = m.messageId;
  stored.hasAttachments = !m.attachments.empty();
  stored.places = {m.place};
  SetPlaceTerms(doc, stored.places, tg);
  doc.set_data(EncodeStored(stored));
  return doc;
}

}  // namespace quarrow::index::store
