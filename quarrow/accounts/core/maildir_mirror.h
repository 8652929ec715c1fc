// The local side of a mirror: Maildir folders written one message at a time
// (tmp/ first, then renamed into cur/, so a message is either whole or not
// there), the per-folder state of what was fetched, and the keys that tell a
// message already there from a new one.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::imap {

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

// The Maildir info flags ("DFRST" order) of a message's IMAP flags:
// \Draft D, \Flagged F, \Answered R, \Seen S, \Deleted T; others are dropped.
std::string MaildirFlags(const std::vector<std::string> &imapFlags);

// What makes two copies of a message the same: its Message-ID (unfolded,
// without the angle brackets' surroundings; "" when it has none) and the
// SHA-256 of all its bytes.
struct MessageKey {
  std::string messageId;
  std::string digest;
  bool operator<(const MessageKey &o) const {
    return messageId < o.messageId || (messageId == o.messageId && digest < o.digest);
  }
  bool operator==(const MessageKey &o) const { return messageId == o.messageId && digest == o.digest; }
};
MessageKey KeyOf(std::string_view message);
// The Message-ID header's value ("" when there is none), read from the header only.
std::string MessageIdOf(std::string_view message);

// The state of one mirrored server folder: the UIDVALIDITY its UIDs belong
// to and the highest UID up to which every message was handled.
struct FolderState {
  uint32_t uidValidity = 0;
  uint32_t highestUid = 0;
};

// The state of every folder of a mirror, kept in "quarrow-imap-state" in the
// mirror's root and replaced atomically after each batch.
class MirrorState {
 public:
  static constexpr const char *kFileName = "quarrow-imap-state";
  // Reads the file; a missing or damaged file (or line) reads as nothing
  // fetched, so the next run re-lists and skips what is there by name.
  void Load(const std::string &file);
  void Save(const std::string &file) const;  // throws FileError
  FolderState &Folder(const std::string &serverName) { return folders_[serverName]; }
  const std::map<std::string, FolderState> &Folders() const { return folders_; }

 private:
  std::map<std::string, FolderState> folders_;
};

// One Maildir folder of a mirror. The message files are named
// "<time>.M<usec>P<pid>Q<n>.<host>,S=<size>,U=<uid>,V=<uidvalidity>:2,<flags>",
// so the UID a file came from can be read from its name alone.
class MaildirFolder {
 public:
  // Creates the folder with its cur/, new/ and tmp/ when they are missing
  // (throws FileError when it cannot).
  explicit MaildirFolder(std::string path);
  const std::string &Path() const { return path_; }

  // UIDs of the files in cur/ and new/ that came from this UIDVALIDITY.
  std::set<uint32_t> UidsPresent(uint32_t uidValidity) const;
  // Keys of the messages in cur/ and new/ that did not come from this
  // UIDVALIDITY (copies kept from before a reset, files put there by hand).
  std::set<MessageKey> KeysOfOthers(uint32_t uidValidity) const;
  // Writes a message into tmp/, syncs it, renames it into cur/ with its
  // flags; returns the new file's path. Throws FileError (nothing is left in
  // cur/ then, and the piece in tmp/ is removed).
  std::string Deliver(std::string_view message, uint32_t uid, uint32_t uidValidity, std::string_view flags);
  // Removes files left in tmp/ by an interrupted run.
  void ClearTmp() const;
  // Turns off the sync of each message before its rename (benchmarks only).
  void SetSync(bool on) { sync_ = on; }

 private:
  std::string path_;
  bool sync_ = true;
};

// "U=" and "V=" of a mirror file name; false when the name has not both.
bool ParseMirrorFileName(std::string_view name, uint32_t &uid, uint32_t &uidValidity);

// Held while a run writes into a mirror: a second run on the same mirror
// (another window, quarrow-cli) is refused instead of writing beside it.
class MirrorLock {
 public:
  explicit MirrorLock(const std::string &mirrorFolder);  // does not wait
  ~MirrorLock();
  MirrorLock(const MirrorLock &) = delete;
  MirrorLock &operator=(const MirrorLock &) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace quarrow::imap
