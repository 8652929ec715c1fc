// The extraction run: reads every message of a list of mailboxes through the
// mailbox library and feeds the addresses it finds to an AddressLists object.
//
// The window's Extract action calls Execute: it starts a run on a worker thread
// when none is going and otherwise asks the going run to stop. Running() is the
// record of whether a run is going (the action's caption only follows it). The
// command-line extractor calls Run directly on its own thread.
//
// The run takes a copy of the mailbox paths when it starts. It reads the two
// switches (header fields, bodies) each time it is about to use them. A failure
// inside a mailbox ends that mailbox only; a mailbox that was opened is always
// closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "addresslists.h"
#include "mail_library.h"
#include "message_walk.h"
#include "velka.h"

namespace quarrow {

// Which parts of a message the run reads; asked each time it is about to read one.
class ExtractSwitches {
 public:
  virtual ~ExtractSwitches() = default;
  virtual bool ExtractFromHeader() = 0;
  virtual bool ExtractFromBody() = 0;
};
// ExtractFromHeader and ExtractFromBody of the process-wide settings record.
ExtractSwitches &SettingsSwitches();

// What the run tells its window, in the order it happens, on the run's thread.
class ExtractReporter {
 public:
  virtual ~ExtractReporter() = default;
  // The progress text ("processed emails: ... addresses extracted: ..."); the
  // empty text when the run ends.
  virtual void Progress(const std::string &text) = 0;
  // The run has ended (all mailboxes walked, or a stop seen).
  virtual void RunEnded() {}
  // A mailbox that could not be opened (OpenMailbox's answer), and a mailbox
  // whose reading ended early with an error. The window says nothing of either.
  virtual void MailboxNotOpened(const std::string &path, uint32_t code) {}
  virtual void MailboxFailed(const std::string &path, const std::string &what) {}
};

// "processed emails: 1,234 addresses extracted: 56"
std::string ProgressText(uint64_t processed, uint64_t extracted);

// The address candidates of one header address field (FromAddress,
// CcAddresses, BccAddresses, ToAddress) of a library that cannot list every
// address (GetMailAddressList fails): the field split at the library's
// list separator ", ", in order. A field without the separator is one
// candidate, as it stands. A field the library filled to its limit may end
// in an address it cut short; when the field holds several addresses, that
// last piece is left out rather than collected as a wrong address.
std::vector<std::string_view> HeaderFieldCandidates(std::string_view field);

class ExtractRun : private MessageVisitor {
 public:
  ExtractRun(AddressLists &lists, ExtractSwitches &switches, ExtractReporter &reporter,
             MailLibrary &library = Velka());
  // Asks a going run to stop and waits for it.
  ~ExtractRun() override;
  ExtractRun(const ExtractRun &) = delete;
  ExtractRun &operator=(const ExtractRun &) = delete;

  // The Extract action. Idle: starts a run over a copy of paths on a worker
  // thread and answers true. Running: asks the run to stop and answers false.
  bool Execute(const std::vector<std::string> &paths);
  // True from Execute until the worker has reported RunEnded.
  bool Running() const { return running_.load(); }
  // Safe from any thread; the run sees it at its next check (before each
  // mailbox, folder and message).
  void RequestStop() { stopRequested_.store(true); }
  bool StopRequested() const { return stopRequested_.load(); }
  // Waits for the worker thread started by Execute, if any.
  void Wait();

  // The run itself, on the calling thread. Does not clear a stop requested
  // before it was called (Execute clears it when it starts a run).
  void Run(std::vector<std::string> paths);

  uint64_t ProcessedCount() const { return processedCount_.load(); }

 private:
  // The walk's steps (message_walk.h).
  void MailboxNotOpened(size_t index, const std::string &path, MailboxHandle code) override;
  void Message(MailboxHandle h, int32_t folder, int32_t message) override;
  void MailboxFailed(size_t index, const std::string &path, std::exception_ptr failure) override;
  // The addresses of the message's header as candidates: every one the
  // library lists (GetMailAddressList), else the record's address fields.
  void ReadHeaderAddresses(MailboxHandle h, int32_t folder, int32_t message);
  void WriteProgress();

  AddressLists &lists_;
  ExtractSwitches &switches_;
  ExtractReporter &reporter_;
  MailLibrary &library_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> processedCount_{0};
  // One record for the whole run, reused without clearing.
  MessageInfo message_{};
  std::mutex threadMu_;
  std::thread worker_;
};

}  // namespace quarrow
