// The search index of all catalogued mail: one Xapian database in a folder
// of its own. Update() brings it up to date with a list of mailboxes:
//
// - a mailbox whose size and modification time (for a folder: those of its
//   directories, and of its files outside Maildir's cur/ and new/) are as
//   when it was indexed is not opened;
// - a grown one-file mailbox (mbox and its kin) whose last indexed message of
//   each folder still has the same bytes reads only the messages after it;
// - any other changed mailbox is walked again: messages already in the index
//   at the same place are known by their key and not read further, new ones
//   are added, and places that are gone are taken out;
// - with removeOthers, a mailbox in the index but not in the list leaves it.
//
// The database is committed every few thousand documents together with how
// far each mailbox got, so a run stopped (Cancel, a crash, power loss) leaves
// a consistent index and the next run goes on where it stopped. The index
// never writes into a mailbox; removing it (RemoveIndexFiles) touches only
// the database's own files.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "index_error.h"
#include "mail_library.h"

namespace quarrow::index {

// How a mailbox stands in the index.
enum class MailboxState {
  NotIndexed,  // never indexed
  Indexed,     // indexed and unchanged since
  Changed,     // changed since it was indexed, or its indexing was interrupted
  Failed,      // the last run could not open it (reason)
};

struct MailboxStatus {
  std::string path;
  MailboxState state = MailboxState::NotIndexed;
  std::string reason;       // Failed: the library's text
  uint64_t messages = 0;    // places of this mailbox in the index
  uint64_t unreadable = 0;  // messages the last run could not read
};

struct IndexProgress {
  size_t mailbox = 0;  // 0-based position in the list
  size_t mailboxes = 0;
  std::string path;
  uint64_t messagesRead = 0;   // messages read in this run so far
  uint64_t documentsAdded = 0; // new documents so far
  double fraction = 0;         // of the whole run, 0..1
};

struct UpdateOptions {
  bool removeOthers = false;  // the list is the whole catalog
  size_t commitEvery = 4000;  // documents changed between commits
  size_t bodyLimit = 4u << 20;
};

struct UpdateReport {
  std::vector<MailboxStatus> mailboxes;  // the list's, in its order
  uint64_t messagesRead = 0;
  uint64_t documentsAdded = 0;
  uint64_t unchanged = 0;  // mailboxes not opened
  uint64_t removed = 0;    // mailboxes that left the index
  bool stopped = false;
};

using ProgressFn = std::function<void(const IndexProgress &)>;

// The index for writing. Opening creates the folder and database when they
// are missing. Throws IndexError: Locked while another program writes it
// (unless waitForLock, which waits until it has finished), Damaged or
// NewerFormat when it cannot be read (rebuild it), Failed otherwise.
class MailIndex {
 public:
  explicit MailIndex(const std::string &folder, bool waitForLock = false);
  ~MailIndex();
  MailIndex(const MailIndex &) = delete;
  MailIndex &operator=(const MailIndex &) = delete;

  UpdateReport Update(MailLibrary &library, const std::vector<std::string> &mailboxes, const UpdateOptions &options,
                      const ProgressFn &progress, const std::atomic<bool> &stop);

  uint64_t DocumentCount() const;

  struct Impl;  // mail_index.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

// Each mailbox's state as the index in folder has it, without writing (no
// index yet: all NotIndexed). Throws IndexError when it cannot be read.
std::vector<MailboxStatus> ReadMailboxStates(const std::string &folder, const std::vector<std::string> &mailboxes);

// Deletes the database files in folder (the names Xapian writes, nothing
// else) so that the next MailIndex starts empty. Throws IndexError (Locked)
// while another program writes it.
void RemoveIndexFiles(const std::string &folder);

// The index folder under a data folder: "<data>/index".
std::string IndexFolderIn(const std::string &dataFolder);

// What identifies a mailbox's state on disk, as text (equal text: unchanged).
// Empty when the path names nothing that can be looked at.
std::string MailboxSignature(const std::string &path);

}  // namespace quarrow::index
