/*
 * Keeps a writable Xapian index of mail up to date: one document per message key, each listing
 * every place (mailbox, folder, message number) where the message was found. For each mailbox,
 * Update compares its stored record with a fresh signature of its files. It then skips the
 * mailbox, continues where an earlier run stopped, or rereads it and drops places no longer seen.
 * A MailboxReader receives the walk's callbacks and adds or extends documents. Progress records go
 * into the same commit as their documents, and ReadMailboxStates reports the same states without
 * writing.
 */
#include "mail_index.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xapian.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "index_schema.h"
#include "index_store.h"
#include "message_doc.h"
#include "message_walk.h"

namespace quarrow::index {

using store::FolderProgress;
using store::MailboxRecord;

namespace {

// Hashes one byte at a time, xor then multiply. MixNumber feeds in the number's eight bytes as
// they lie in memory.
uint64_t Mix(uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}
uint64_t MixNumber(uint64_t h, int64_t n) { return Mix(h, std::string_view(reinterpret_cast<const char *>(&n), 8)); }

int64_t MtimeNs(const struct stat &st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A directory tree: every directory's name and time, and every file's size
// and time except in Maildir's cur/ and new/, whose files never change in
// place (adding, removing or renaming one changes the directory's time).
void MixTree(const std::string &dir, uint64_t &h, int depth) {
  // Recursion stops 64 levels down, and an unreadable directory adds nothing, so a signature is
  // still built for partly unreadable trees.
  if (depth > 64) return;
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  const std::string base = dir.substr(dir.find_last_of('/') + 1);
  const bool maildirLeaf = base == "cur" || base == "new";
  std::vector<std::string> names;
  while (const dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // When the filesystem reports d_type as unknown, files in cur/ and new/ are hashed like any
    // others.
    if (maildirLeaf && e->d_type == DT_REG) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  // Sorting makes the hash independent of the order in which readdir returns names.
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    // lstat does not follow symbolic links, so a link adds only its name. An entry that cannot be
    // examined adds nothing.
    if (lstat(path.c_str(), &st) != 0) continue;
    h = Mix(h, name);
    if (S_ISDIR(st.st_mode)) {
      h = MixNumber(h, MtimeNs(st));
      MixTree(path, h, depth + 1);
    } else if (S_ISREG(st.st_mode)) {
      h = MixNumber(h, st.st_size);
      h = MixNumber(h, MtimeNs(st));
    }
  }
}

// A one-file mailbox whose messages are appended at its end.
bool Appendable(const std::string &path) {
  std::string lower;
  // Compares only the file name, ignoring case: "Archive.PST" gives false, while "Inbox" or
  // "work.mbox" gives true.
  for (char c : path.substr(path.find_last_of('/') + 1)) lower.push_back(static_cast<char>(std::tolower(c)));
  for (const char *ext : {".pst", ".ost", ".dbx", ".eml", ".msg"})
    if (lower.size() >= std::strlen(ext) && lower.compare(lower.size() - std::strlen(ext), std::string::npos, ext) == 0)
      return false;
  return true;
}

// The signature's first field is the file's size, when it is one file.
int64_t SignatureSize(const std::string &signature) {
  // "file 5000 ..." gives 5000. A directory signature or an empty one gives -1, which Update's
  // grown-mailbox test excludes.
  if (signature.rfind("file ", 0) != 0) return -1;
  return std::strtoll(signature.c_str() + 5, nullptr, 10);
}

}  // namespace

std::string MailboxSignature(const std::string &path) {
  struct stat st {};
  // An empty signature means the path could not be examined. Update and StatusOf never count it as
  // matching a stored one.
  if (stat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) {
    // A directory mailbox is a hash of its own time and its whole tree, so a change anywhere below
    // alters it.
    uint64_t h = 14695981039346656037ULL;
    h = MixNumber(h, MtimeNs(st));
    MixTree(path, h, 0);
    return "dir " + std::to_string(h);
  }
  // A file mailbox is its size and its modification time in nanoseconds, plus the .sbd tree's hash
  // when that directory exists. SignatureSize relies on the size coming right after "file ".
  std::string sig = "file " + std::to_string(st.st_size) + " " + std::to_string(MtimeNs(st));
  // A Thunderbird mailbox file keeps its sub-mailboxes in "<file>.sbd/".
  struct stat sbd {};
  if (stat((path + ".sbd").c_str(), &sbd) == 0 && S_ISDIR(sbd.st_mode)) {
    uint64_t h = 14695981039346656037ULL;
    h = MixNumber(h, MtimeNs(sbd));
    MixTree(path + ".sbd", h, 0);
    sig += " " + std::to_string(h);
  }
  return sig;
}

std::string IndexFolderIn(const std::string &dataFolder) {
  std::string f = dataFolder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f + "/index";
}

struct MailIndex::Impl {
  std::string folder;
  Xapian::WritableDatabase db;
  Xapian::TermGenerator tg;
  // Counts documents added, replaced or deleted. Done compares it with commitEvery to decide when
  // to commit.
  size_t pending = 0;  // changes since the last commit

  void Commit() {
    db.commit();
    pending = 0;
  }

  // A missing, undecodable or mismatched record becomes an empty one for this path with id 0,
  // which Update treats as never indexed.
  MailboxRecord Load(const std::string &path) {
    MailboxRecord r;
    const std::string data = db.get_metadata(store::MailboxStateKey(path));
    if (data.empty() || !store::DecodeRecord(data, r) || r.path != path) {
      r = MailboxRecord{};
      r.path = path;
    }
    return r;
  }
  void Save(const MailboxRecord &r) { db.set_metadata(store::MailboxStateKey(r.path), store::EncodeRecord(r)); }

  // Ids start at 1, leaving 0 to mean unassigned. The counter is not committed here; it lands with
  // the mailbox's next commit.
  uint32_t NewMailboxId() {
    const std::string next = db.get_metadata(schema::kNextMailboxKey);
    const uint32_t id = next.empty() ? 1 : static_cast<uint32_t>(std::stoul(next));
    db.set_metadata(schema::kNextMailboxKey, std::to_string(id + 1));
    return id;
  }

  // The documents holding a place in mailbox id.
  std::vector<Xapian::docid> Members(uint32_t id) {
    // Collected into a vector first, so RemovePlaces can change documents without iterating a
    // posting list it is altering.
    std::vector<Xapian::docid> ids;
    const std::string term = schema::Term(schema::kMailboxMember, std::to_string(id));
    for (auto p = db.postlist_begin(term); p != db.postlist_end(term); ++p) ids.push_back(*p);
    return ids;
  }

  // Takes out mailbox id's places that keep() refuses; a document left
  // without places leaves the index.
  template <typename Keep>
  void RemovePlaces(uint32_t id, Keep keep) {
    for (Xapian::docid docid : Members(id)) {
      Xapian::Document doc = db.get_document(docid);
      StoredMessage m;
      // Stored data that cannot be decoded cannot be updated, so the document is removed.
      if (!DecodeStored(doc.get_data(), m)) {
        db.delete_document(docid);
        ++pending;
        continue;
      }
      const size_t before = m.places.size();
      std::erase_if(m.places, [&](const Place &p) { return p.mailboxId == id && !keep(docid, p); });
      // A document that loses no place is left untouched and is not counted as a change.
      if (m.places.size() == before) continue;
      if (m.places.empty()) {
        db.delete_document(docid);
      } else {
        store::SetPlaceTerms(doc, m.places, tg);
        doc.set_data(EncodeStored(m));
        db.replace_document(docid, doc);
      }
      ++pending;
    }
  }
};

MailIndex::MailIndex(const std::string &folder, bool waitForLock) : impl_(std::make_unique<Impl>()) {
  impl_->folder = folder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw IndexError(IndexError::Kind::Failed, "cannot create the index folder " + folder + ": " + ec.message());
  try {
    // DB_RETRY_LOCK makes the open wait until another writer releases the lock, instead of
    // failing.
    int flags = Xapian::DB_CREATE_OR_OPEN;
    if (waitForLock) flags |= Xapian::DB_RETRY_LOCK;
    impl_->db = Xapian::WritableDatabase(folder, flags);
    const std::string schemaVersion = impl_->db.get_metadata(schema::kSchemaKey);
    // A new, empty index is stamped with the current version. An index with documents but no
    // version, or with another version, is refused. That IndexError is not a Xapian::Error, so it
    // passes the catch below unchanged.
    if (schemaVersion.empty() && impl_->db.get_doccount() == 0) {
      impl_->db.set_metadata(schema::kSchemaKey, schema::kSchemaVersion);
      impl_->db.commit();
    } else if (schemaVersion != schema::kSchemaVersion) {
      throw IndexError(IndexError::Kind::NewerFormat,
                       "the index " + folder + " was written by another version of quarrow; rebuild it");
    }
  } catch (const Xapian::Error &e) {
    store::ThrowIndexError(e, folder);
  }
  impl_->tg.set_stemmer(schema::Stemmer());
  // STEM_SOME adds stemmed forms as terms beginning with Z, which SetPlaceTerms also clears.
  impl_->tg.set_stemming_strategy(Xapian::TermGenerator::STEM_SOME);
}

MailIndex::~MailIndex() = default;

uint64_t MailIndex::DocumentCount() const {
  try {
    return impl_->db.get_doccount();
  } catch (const Xapian::Error &e) {
    store::ThrowIndexError(e, impl_->folder);
  }
}

namespace {

// Reads one mailbox into the index. The walk's visitor.
class MailboxReader : public MessageVisitor {
 public:
  // Fresh reads a mailbox that was never indexed. Continue resumes from each folder's stored
  // count. Reconcile rereads everything and, after a full walk, drops the places it did not see.
  enum class Mode { Fresh, Continue, Reconcile };

  MailboxReader(MailIndex::Impl &ix, MailLibrary &library, MailboxRecord &record, Mode mode,
                const UpdateOptions &options, UpdateReport &report, const std::function<void()> &tick)
      : ix_(ix), library_(library), r_(record), mode_(mode), options_(options), report_(report), tick_(tick) {}

  Mode mode() const { return mode_; }
  bool opened = false;
  std::string openFailure;
  int32_t totalMessages = 0;
  int64_t walked = 0;  // messages passed by the walk (read or skipped)

  void MailboxNotOpened(size_t, const std::string &, MailboxHandle code) override {
    openFailure = ResultText(static_cast<int32_t>(code));
  }

  // A folder whose properties cannot be read keeps an empty path and a count of 0, so StillTheSame
  // treats it as empty.
  void MailboxOpened(size_t, MailboxHandle h, int32_t folders) override {
    opened = true;
    folders_ = std::max(folders, 0);
    folderPaths_.assign(folders_, {});
    counts_.assign(folders_, 0);
    for (int32_t f = 0; f < folders_; ++f) {
      FolderInfo info{};
      if (library_.GetFolderProp(h, f, &info) == OMS_OK) {
        folderPaths_[f] = FieldText(info.FolderPath);
        counts_[f] = std::max(info.MessageCount, 0);
        totalMessages += counts_[f];
      }
    }
    // Before resuming, the messages read earlier are checked. If they moved, the mailbox is reread
    // from the start.
    if (mode_ == Mode::Continue && !StillTheSame(h)) {
      mode_ = Mode::Reconcile;
    }
    if (mode_ == Mode::Reconcile) {
      r_.folders.assign(folders_, {});
      // walkAgain is stored so that an interrupted reread leads to another reread, not a
      // continuation.
      r_.walkAgain = true;
      r_.messages = 0;
      r_.unreadable = 0;
    }
    // Drops the progress of folders that no longer exist and adds zero progress for new ones.
    r_.folders.resize(folders_);
    r_.complete = false;
  }

  // Returning false skips the folder. Messages already done are added to walked, so the progress
  // fraction counts them: with 40 of 100 done, walked grows by 40 and the walk resumes at message
  // 40.
  bool FolderStarting(MailboxHandle, int32_t f, const FolderInfo &, int32_t messages) override {
    if (f >= folders_) return false;
    if (r_.folders[f].done >= messages) {
      walked += messages;
      return false;
    }
    walked += r_.folders[f].done;
    return true;
  }

  void Message(MailboxHandle h, int32_t f, int32_t m) override {
    FolderProgress &fp = r_.folders[f];
    if (m < fp.done) return;
    ++walked;
    ++report_.messagesRead;
    std::string messageId, reason;
    const std::string key = ReadMessageKey(library_, h, f, m, &messageId, &reason);
    // An unreadable message still moves progress past it, so a resumed run does not retry it. It
    // is not counted in messages and never triggers a commit.
    if (key.empty()) {
      ++r_.unreadable;
      fp.done = m + 1;
      return;
    }
    Place place{r_.path, folderPaths_[f], f, m, r_.id};
    const std::string term = schema::Term(schema::kKey, key);
    Xapian::PostingIterator p = ix_.db.postlist_begin(term);
    // A document with this key exists, so only this place is added, and only if it is not listed
    // already.
    if (p != ix_.db.postlist_end(term)) {
      const Xapian::docid docid = *p;
      Xapian::Document doc = ix_.db.get_document(docid);
      StoredMessage stored;
      if (DecodeStored(doc.get_data(), stored)) {
        if (std::find(stored.places.begin(), stored.places.end(), place) == stored.places.end()) {
          stored.places.push_back(place);
          store::SetPlaceTerms(doc, stored.places, ix_.tg);
          doc.set_data(EncodeStored(stored));
          ix_.db.replace_document(docid, doc);
          ++ix_.pending;
        }
        // Places that were already listed are recorded too, so RemoveUnseen keeps them.
        if (mode_ == Mode::Reconcile) seen_.emplace_back(docid, f, m);
        Done(fp, m, key);
        return;
      }
      // Data this version cannot read: the document is made anew.
      ix_.db.delete_document(docid);
    }
    MessageDoc doc;
    doc.key = key;
    doc.messageId = std::move(messageId);
    if (!ReadMessageFields(library_, h, f, m, doc, reason, options_.bodyLimit)) {
      ++r_.unreadable;
      fp.done = m + 1;
      return;
    }
    doc.place = std::move(place);
    const Xapian::docid docid = ix_.db.add_document(store::BuildDocument(doc, ix_.tg));
    ++report_.documentsAdded;
    ++ix_.pending;
    if (mode_ == Mode::Reconcile) seen_.emplace_back(docid, f, m);
    Done(fp, m, key);
  }

  void FolderEnded(MailboxHandle, int32_t) override {}

  // An index failure is kept whole for Update to rethrow after the walk. Any other failure becomes
  // this mailbox's reason.
  void MailboxFailed(size_t, const std::string &, std::exception_ptr failure) override {
    try {
      std::rethrow_exception(failure);
    } catch (const Xapian::Error &) {
      indexFailure = failure;  // the index itself failed: the run ends after the close
    } catch (const std::exception &e) {
      walkFailure = e.what();
    } catch (...) {
      walkFailure = "unknown failure";
    }
  }
  std::string walkFailure;
  std::exception_ptr indexFailure;

  // After a walk that reached the end: places of this mailbox not seen are gone.
  void RemoveUnseen() {
    // Sorted so that each test is a binary search on (docid, folder, message).
    std::sort(seen_.begin(), seen_.end());
    ix_.RemovePlaces(r_.id, [&](Xapian::docid docid, const Place &p) {
      return std::binary_search(seen_.begin(), seen_.end(), std::make_tuple(docid, p.folderIndex, p.message));
    });
  }

 private:
  // The record is saved before the commit, so stored progress goes into the same commit as the
  // documents it covers, and a stopped run resumes exactly there.
  void Done(FolderProgress &fp, int32_t m, const std::string &key) {
    fp.done = m + 1;
    fp.lastKey = key;
    ++r_.messages;
    if (ix_.pending >= options_.commitEvery) {
      ix_.Save(r_);
      ix_.Commit();
    }
    // The progress callback runs when walked is a multiple of 64, skipped messages included.
    if ((walked & 63) == 0) tick_();
  }

  // The messages read before are where they were: each folder still holds at
  // least as many, and the last one read has the same key.
  bool StillTheSame(MailboxHandle h) {
    // Fewer folders than recorded means the layout changed. In each folder with progress, the
    // count must still reach done and message done-1 must carry lastKey: with done 40, message 39
    // is compared. Earlier messages are not checked.
    if (static_cast<int32_t>(r_.folders.size()) > folders_) return false;
    for (int32_t f = 0; f < static_cast<int32_t>(r_.folders.size()); ++f) {
      const FolderProgress &fp = r_.folders[f];
      if (fp.done == 0) continue;
      if (counts_[f] < fp.done) return false;
      if (ReadMessageKey(library_, h, f, fp.done - 1) != fp.lastKey) return false;
    }
    return true;
  }

  MailIndex::Impl &ix_;
  MailLibrary &library_;
  MailboxRecord &r_;
  Mode mode_;
  const UpdateOptions &options_;
  UpdateReport &report_;
  const std::function<void()> &tick_;
  int32_t folders_ = 0;
  std::vector<std::string> folderPaths_;
  std::vector<int32_t> counts_;
  std::vector<std::tuple<Xapian::docid, int32_t, int32_t>> seen_;
};

MailboxStatus NotIndexed(const std::string &path) {
  MailboxStatus s;
  s.path = path;
  return s;
}

// Order matters: no id means NotIndexed, and a failure wins over the rest. Only a complete reading
// whose signature matches a nonempty current one is Indexed; anything else is Changed.
MailboxStatus StatusOf(const MailboxRecord &r, const std::string &signature) {
  MailboxStatus s;
  s.path = r.path;
  s.messages = r.messages;
  s.unreadable = r.unreadable;
  if (r.id == 0) {
    s.state = MailboxState::NotIndexed;
  } else if (r.failed) {
    s.state = MailboxState::Failed;
    s.reason = r.reason;
  } else if (r.complete && !signature.empty() && r.signature == signature) {
    s.state = MailboxState::Indexed;
  } else {
    s.state = MailboxState::Changed;
  }
  return s;
}

}  // namespace

UpdateReport MailIndex::Update(MailLibrary &library, const std::vector<std::string> &mailboxes,
                               const UpdateOptions &options, const ProgressFn &progress,
                               const std::atomic<bool> &stop) {
  UpdateReport report;
  Impl &ix = *impl_;
  try {
    // Stale records are gathered first and changed afterwards, so the metadata iterator is not
    // walked while keys are cleared. Each stale mailbox loses all its places, and an empty value
    // removes its record.
    if (options.removeOthers) {
      std::vector<std::string> keep;
      for (const std::string &p : mailboxes) keep.push_back(store::MailboxStateKey(p));
      std::sort(keep.begin(), keep.end());
      std::vector<std::pair<std::string, MailboxRecord>> gone;
      for (auto k = ix.db.metadata_keys_begin(schema::kMailboxStatePrefix);
           k != ix.db.metadata_keys_end(schema::kMailboxStatePrefix); ++k) {
        if (std::binary_search(keep.begin(), keep.end(), *k)) continue;
        MailboxRecord r;
        store::DecodeRecord(ix.db.get_metadata(*k), r);
        gone.emplace_back(*k, r);
      }
      for (const auto &[key, r] : gone) {
        if (r.id != 0) ix.RemovePlaces(r.id, [](Xapian::docid, const Place &) { return false; });
        ix.db.set_metadata(key, "");
        ++report.removed;
      }
      if (!gone.empty()) ix.Commit();
    }

    for (size_t i = 0; i < mailboxes.size(); ++i) {
      const std::string &path = mailboxes[i];
      IndexProgress pr;
      pr.mailbox = i;
      pr.mailboxes = mailboxes.size();
      pr.path = path;
      auto report_progress = [&](double within) {
        if (!progress) return;
        pr.messagesRead = report.messagesRead;
        pr.documentsAdded = report.documentsAdded;
        // Adds mailbox i to the part done within it, over all mailboxes: with 4 mailboxes, halfway
        // through the third (i = 2) gives 0.625.
        pr.fraction = (static_cast<double>(i) + std::clamp(within, 0.0, 1.0)) / static_cast<double>(mailboxes.size());
        progress(pr);
      };
      if (stop.load()) {
        report.stopped = true;
        break;
      }
      report_progress(0);
      MailboxRecord r = ix.Load(path);
      const std::string signature = MailboxSignature(path);
      // A mailbox unchanged since a complete, successful reading is reported and skipped without
      // being opened.
      if (r.id != 0 && r.complete && !r.failed && !signature.empty() && r.signature == signature) {
        ++report.unchanged;
        report.mailboxes.push_back(StatusOf(r, signature));
        continue;
      }
      using Mode = MailboxReader::Mode;
      Mode mode = Mode::Fresh;
      // Modes are chosen in order. A new mailbox gets an id and is read fresh. An unfinished
      // reconcile runs again. An unfinished reading of an unchanged mailbox continues. A completed
      // one-file mailbox that only grew (say "file 5000 ..." to "file 8000 ...") continues after
      // StillTheSame checks it. A completed or failed mailbox is reconciled, and anything else
      // continues after the same check.
      if (r.id == 0) {
        r.id = ix.NewMailboxId();
        r.folders.clear();
      } else if (r.walkAgain) {
        mode = Mode::Reconcile;
      } else if (!r.complete && r.signature == signature && !signature.empty()) {
        mode = Mode::Continue;  // an interrupted first reading of an unchanged mailbox
      } else if (r.complete && Appendable(path) && SignatureSize(signature) > SignatureSize(r.signature) &&
                 SignatureSize(r.signature) >= 0) {
        mode = Mode::Continue;  // a grown mbox
      } else if (r.complete || r.failed) {
        mode = Mode::Reconcile;
      } else {
        mode = Mode::Continue;  // interrupted and changed since: checked before going on
      }
      // walkAgain is set before the walk, so an interruption is remembered.
      if (mode == Mode::Reconcile) {
        r.folders.clear();
        r.walkAgain = true;
      }
      // The new signature is stored now. complete stays false until the walk ends, so a later run
      // still sees the reading as unfinished.
      r.signature = signature;
      r.failed = false;
      r.reason.clear();

      MailboxReader *current = nullptr;
      // tick and the reader need each other, so tick reaches the reader through current, which is
      // set before the walk starts.
      const std::function<void()> tick = [&]() {
        report_progress(current->totalMessages > 0
                            ? static_cast<double>(current->walked) / current->totalMessages
                            : 0);
      };
      MailboxReader reader(ix, library, r, mode, options, report, tick);
      current = &reader;
      const bool finished = ForEachMessage(library, {path}, reader, stop);
      // Rethrown before the record is saved; the catch below turns it into an IndexError.
      if (reader.indexFailure) std::rethrow_exception(reader.indexFailure);
      if (!reader.opened) {
        r.failed = true;
        r.reason = reader.openFailure;
        r.complete = false;
      } else if (finished && reader.walkFailure.empty()) {
        if (reader.mode() == Mode::Reconcile) reader.RemoveUnseen();
        r.complete = true;
        r.walkAgain = false;
      } else if (!reader.walkFailure.empty()) {
        r.failed = true;
        r.reason = reader.walkFailure;
      }
      // Saved and committed whether the walk finished, failed or was stopped, so the next run
      // knows where to go on.
      ix.Save(r);
      ix.Commit();
      report.mailboxes.push_back(StatusOf(r, signature));
      report_progress(1);
      // A walk that did not finish ends the whole run, which is reported as stopped.
      if (!finished) {
        report.stopped = true;
        break;
      }
    }
  } catch (const Xapian::Error &e) {
    store::ThrowIndexError(e, ix.folder);
  }
  return report;
}

std::vector<MailboxStatus> ReadMailboxStates(const std::string &folder, const std::vector<std::string> &mailboxes) {
  std::vector<MailboxStatus> out;
  std::error_code ec;
  // Every mailbox in a missing or empty folder is reported NotIndexed without opening Xapian.
  if (!std::filesystem::exists(folder, ec) || std::filesystem::is_empty(folder, ec)) {
    for (const std::string &p : mailboxes) out.push_back(NotIndexed(p));
    return out;
  }
  try {
    // Opened read-only, so it does not take the writer's lock.
    Xapian::Database db(folder);
    for (const std::string &p : mailboxes) {
      MailboxRecord r;
      const std::string data = db.get_metadata(store::MailboxStateKey(p));
      if (data.empty() || !store::DecodeRecord(data, r) || r.path != p) {
        out.push_back(NotIndexed(p));
        continue;
      }
      // Each signature is recomputed, so a mailbox changed since indexing shows as Changed.
      out.push_back(StatusOf(r, MailboxSignature(p)));
    }
  } catch (const Xapian::Error &e) {
    store::ThrowIndexError(e, folder);
  }
  return out;
}

void RemoveIndexFiles(const std::string &folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  // Hold the writer's lock while the files go, so a running indexer is not cut off.
  try {
    // If another writer holds the index, the open fails with a lock error: Locked is thrown and no
    // file is removed. Otherwise the lock is released at once.
    Xapian::WritableDatabase lock(folder, Xapian::DB_OPEN);
    lock.close();
  } catch (const Xapian::DatabaseLockError &e) {
    store::ThrowIndexError(e, folder);
  } catch (const Xapian::Error &) {
    // Damaged or not an index: its files are removed all the same.
  }
  static const char *const stems[] = {"postlist", "termlist", "position", "docdata", "record",
                                      "spelling", "synonym",  "value"};
  // Only regular files with Xapian's table or marker names are removed, and other files stay.
  // Removal errors and an unreadable folder are ignored through ec.
  for (const auto &entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    bool ours = name == "iamglass" || name == "iamchert" || name == "flintlock";
    for (const char *stem : stems)
      if (name.rfind(std::string(stem) + ".", 0) == 0) ours = true;
    if (ours) fs::remove(entry.path(), ec);
  }
}

}  // namespace quarrow::index
