// One run of a mirror: every selected folder of an account's server copied
// one way into the account's Maildir. Only UIDs above the highest one
// handled before are fetched; nothing on the server is changed or marked
// read; nothing in the mirror is ever deleted. A UIDVALIDITY change keeps the
// old copies and fetches the folder again, skipping messages whose
// Message-ID and digest are already there.
//
// The run reports through SyncReporter from the thread that runs it; a
// window hands the reports on to its own thread and shows the latest.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imap_account.h"
#include "imap_session.h"
#include "maildir_mirror.h"

namespace quarrow::imap {

struct SyncProgress {
  std::string folder;            // as a person reads it ("Lists/dev")
  int folderIndex = 0;           // 1-based, of folderCount
  int folderCount = 0;
  uint64_t message = 0;          // messages of this folder handled so far ...
  uint64_t messages = 0;         // ... of the new ones it has
  uint64_t bytes = 0;            // bytes received by the run so far
};

struct SyncCounts {
  uint64_t fetched = 0;   // new messages written into the mirror
  uint64_t present = 0;   // new on the server but already in the mirror
  uint64_t failed = 0;    // listed by the server but not received
};

enum class SyncOutcome {
  Done,                // every selected folder mirrored
  FoldersFailed,       // the run went through, but some folders or messages were not mirrored
  Cancelled,
  ConnectFailed,
  CertificateRefused,
  LoginFailed,
  ConnectionLost,
  MirrorFailed,        // the mirror cannot be written
  Busy,                // another run writes into this mirror
};

struct SyncResult {
  SyncOutcome outcome = SyncOutcome::Done;
  std::string error;                 // why it did not mirror everything ("" when Done)
  SyncCounts counts;
  int folders = 0;                   // folders selected
  int foldersMirrored = 0;
  std::vector<std::string> failedFolders;  // "<folder>: <why>"
  std::optional<Certificate> certificate;  // with CertificateRefused
};

class SyncReporter {
 public:
  virtual ~SyncReporter() = default;
  // At the start of each folder, after each message and while a large
  // message arrives. Called from the run's thread.
  virtual void Progress(const SyncProgress &progress) = 0;
};

// Limits of one FETCH command: at most this many messages and, past the
// first message, this many bytes (a larger message comes alone).
struct BatchLimits {
  size_t messages = 500;
  uint64_t bytes = 16u << 20;
};

// Splits the messages (in UID order) into batches within the limits.
std::vector<std::vector<ServerMessage>> Batches(const std::vector<ServerMessage> &messages, const BatchLimits &limits);

class SyncRun {
 public:
  SyncRun(Account account, std::string password, SyncReporter *reporter = nullptr);
  // Runs to the end in the calling thread.
  SyncResult Run();
  // From any thread: the run stops at the next network wait or message.
  void Cancel();
  void SetBatchLimits(const BatchLimits &limits) { limits_ = limits; }
  // Turns off the sync of each message to the disk (benchmarks only).
  void SetSyncEachMessage(bool on) { syncEach_ = on; }
  void SetTimeout(int seconds) { timeout_ = seconds; }

 private:
  void MirrorFolder(ImapSession &session, const ServerFolder &folder, const std::string &shown, MirrorState &state,
                    const std::string &stateFile, SyncResult &result, SyncProgress &progress);

  Account account_;
  std::string password_;
  SyncReporter *reporter_;
  BatchLimits limits_;
  bool syncEach_ = true;
  int timeout_ = 60;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  ImapSession *session_ = nullptr;  // the running session, for Cancel
};

// The end line in English, for quarrow-cli and logs:
// "fetched 12, already present 3, failed 0".
std::string CountsLine(const SyncCounts &counts);

// "Test connection": connects, checks the certificate, logs in, lists the
// folders and logs out. The text says what the server answered.
struct ConnectionTest {
  bool ok = false;
  ErrorKind failure = ErrorKind::Connect;  // when !ok
  std::string error;                       // when !ok
  std::string greeting;
  std::vector<std::string> capabilities;
  int folders = 0;
  std::optional<Certificate> certificate;  // the server's, when it has one
};
ConnectionTest TestConnection(const Account &account, const std::string &password, int timeoutSeconds = 20);

}  // namespace quarrow::imap
