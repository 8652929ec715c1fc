// The walk over every message of a list of mailboxes: open each, go through
// its folders and their messages, close it. The extraction and the backup
// walk this way, and so does any run that reads whole mailboxes. What a run
// does at each step is its visitor's; the walk owns the order, the stop
// checks and the handle.
//
// The order for each mailbox: MailboxStarting; the open (MailboxNotOpened
// when it fails, and nothing more for it); MailboxOpened; for each folder
// FolderStarting, then Message for each message and FolderEnded; then
// MailboxEnding, the close, MailboxClosed. An exception thrown while the
// folders are walked (from the library or the visitor) ends that mailbox
// only: MailboxFailed gets it, then the mailbox ends and closes as usual.
//
// The stop flag is read before each mailbox, each folder and each message; a
// stop inside a folder still ends that folder (FolderEnded) and its mailbox.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "mail_library.h"

namespace quarrow {

class MessageVisitor {
 public:
  virtual ~MessageVisitor() = default;
  // Before the open; false passes the mailbox over (it is not opened).
  virtual bool MailboxStarting(size_t index, const std::string &path) { return true; }
  // OpenMailbox's answer was not a handle.
  virtual void MailboxNotOpened(size_t index, const std::string &path, MailboxHandle code) {}
  // Opened; folders is what GetFolderCount answered.
  virtual void MailboxOpened(size_t index, MailboxHandle h, int32_t folders) {}
  // A folder's record as GetFolderProp left it, and its message count (0
  // when GetFolderProp failed; the record then holds what it held). true:
  // walk its messages (a folder without messages is not walked either).
  virtual bool FolderStarting(MailboxHandle h, int32_t folder, const FolderInfo &info, int32_t messages) {
    return true;
  }
  virtual void Message(MailboxHandle h, int32_t folder, int32_t message) = 0;
  // After the messages of a walked folder, also when a stop ended them.
  virtual void FolderEnded(MailboxHandle h, int32_t folder) {}
  virtual void MailboxFailed(size_t index, const std::string &path, std::exception_ptr failure) {}
  // Before the handle is closed, and after.
  virtual void MailboxEnding(size_t index, MailboxHandle h) {}
  virtual void MailboxClosed(size_t index) {}
};

// Walks the mailboxes in order. True when it reached the end, false when
// the stop flag ended it.
bool ForEachMessage(MailLibrary &library, const std::vector<std::string> &paths, MessageVisitor &visitor,
                    const std::atomic<bool> &stop);

}  // namespace quarrow
