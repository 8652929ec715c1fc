/*
 * Drives a MessageVisitor through every mailbox in path order. ForEachMessage opens and closes
 * each handle, and WalkFolders walks that handle's folders and messages. Both check the shared
 * stop flag before each unit of work, and a false result travels back up so the walk ends after
 * the current mailbox has closed.
 */
#include "message_walk.h"

namespace quarrow {

namespace {

// A relaxed load is enough: the flag carries no other data, and a stop is seen at the next check.
bool Stopped(const std::atomic<bool> &stop) { return stop.load(std::memory_order_relaxed); }

// The folders of one open mailbox; false when a stop ended the walk.
bool WalkFolders(MailLibrary &library, MailboxHandle h, int32_t folders, MessageVisitor &visitor,
                 const std::atomic<bool> &stop, FolderInfo &info) {
  for (int32_t f = 0; f < folders; ++f) {
    if (Stopped(stop)) return false;
    // When GetFolderProp fails, the count is 0 and info still holds the previous folder's record,
    // since the record is shared and never cleared.
    const int32_t messages = library.GetFolderProp(h, f, &info) == OMS_OK ? info.MessageCount : 0;
    if (!visitor.FolderStarting(h, f, info, messages) || messages <= 0) continue;
    bool stopped = false;
    for (int32_t m = 0; m < messages; ++m) {
      if ((stopped = Stopped(stop))) break;
      visitor.Message(h, f, m);
    }
    // Called also after a stop breaks the loop, before the walk reports the stop.
    visitor.FolderEnded(h, f);
    if (stopped) return false;
  }
  return true;
}

}  // namespace

bool ForEachMessage(MailLibrary &library, const std::vector<std::string> &paths, MessageVisitor &visitor,
                    const std::atomic<bool> &stop) {
  // One folder record for the whole walk, reused without clearing.
  FolderInfo info{};
  for (size_t i = 0; i < paths.size(); ++i) {
    if (Stopped(stop)) return false;
    const std::string &path = paths[i];
    if (!visitor.MailboxStarting(i, path)) continue;
    const MailboxHandle h = library.OpenMailbox(path.c_str());
    if (!IsMailboxHandle(h)) {
      visitor.MailboxNotOpened(i, path, h);
      continue;
    }
    bool stopped = false;
    try {
      const int32_t folders = library.GetFolderCount(h);
      visitor.MailboxOpened(i, h, folders);
      stopped = !WalkFolders(library, h, folders, visitor, stop, info);
    } catch (...) {
      visitor.MailboxFailed(i, path, std::current_exception());
    }
    visitor.MailboxEnding(i, h);
    library.CloseMailbox(h);
    visitor.MailboxClosed(i);
    if (stopped) return false;
  }
  return true;
}

}  // namespace quarrow
