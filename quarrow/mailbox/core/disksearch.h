// The disk search as a command: started and stopped by the same command, the
// walk (discovery.h) running on a worker thread that hands everything the user
// sees to the main thread, in order.
//
// DiskSearch is the part shared by quarrow's mailbox manager and boxseek;
// MailboxDiscovery is quarrow's "Search mailboxes" (SearchActionExecute) on
// top of it: the MAPI entry first, texts from the language file, each
// confirmed file added to the catalog.
//
// Hand-over: a confirmed mailbox is handed to the main thread while its handle
// is open, and the worker waits until the main thread has dealt with it before
// it closes the handle and walks on (open, add, refresh, close). Folder texts
// are posted without waiting, at most about 50 a second.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery.h"
#include "main_thread_queue.h"

namespace quarrow {

// The window's side of a disk search; every call comes on the main thread.
class DiskSearchClient {
 public:
  virtual ~DiskSearchClient() = default;
  // The search command's texts: Stop while searching, Start otherwise.
  virtual void SearchCaptionChanged(bool searching) = 0;
  // Before the walk starts (quarrow: the MAPI entry; boxseek: empty the list).
  virtual void SearchStarting() = 0;
  // The status text: the folder being walked, cut (SearchFolderText); empty at the end.
  virtual void SearchFolderChanged(const std::string &text) = 0;
  // A confirmed mailbox file (quarrow: AddMailbox; boxseek: a result row).
  virtual void MailboxConfirmed(const FoundMailbox &found) = 0;
  // The walk has ended, by itself or because it was asked to stop; found is
  // the number of mailboxes it confirmed. Not called for a walk that a new
  // search replaced. Comes after SearchFolderChanged("") and the Start texts.
  virtual void SearchEnded(size_t found, bool stopped) {
    (void)found;
    (void)stopped;
  }
};

class DiskSearch {
 public:
  DiskSearch(DiskSearchClient &client, MainThreadQueue &queue, MailboxProbe &probe);
  // Stops a running walk and waits for its thread.
  ~DiskSearch();
  DiskSearch(const DiskSearch &) = delete;
  DiskSearch &operator=(const DiskSearch &) = delete;

  // The search command: starts a search when none runs (texts to Stop, then
  // SearchStarting, then the walk); otherwise asks the running walk to stop
  // (texts back to Start at once; the walk ends before its next entry).
  void StartStop();
  // Asks a running walk to stop without touching the texts (OK, Cancel, close).
  void Stop();
  // Stops a running walk and waits for its thread; nothing it posted before
  // reaches the client any more (the program's end).
  void StopAndWait();
  bool Searching() const { return !SearchStopped().load(); }
  // True while the worker thread has not finished its walk.
  bool WalkRunning() const;

  // Folders to walk instead of every mounted volume (tests, and a way to
  // search one folder).
  void SetRoots(std::vector<std::string> roots) { roots_ = std::move(roots); }
  // A path the worker opens before the walk, also when the search is stopped
  // at once, and reports like a found mailbox when it opens (quarrow: the
  // default mail profile's store). Empty: none.
  void SetFirstPath(std::string path) { firstPath_ = std::move(path); }

  struct Shared;  // inside disksearch.cpp

 private:
  void Join();

  DiskSearchClient &client_;
  MainThreadQueue &queue_;
  MailboxProbe &probe_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::string> roots_;
  std::string firstPath_;
  std::thread worker_;
};

// The manager window's side of "Search mailboxes".
class DiscoveryView {
 public:
  virtual ~DiscoveryView() = default;
  // Caption of SearchAction and text of the "Search" tool button.
  virtual void SetSearchText(const std::string &text) = 0;
  // Status panel 1: the folder being walked; at the end what the search found.
  virtual void SetSearchFolderText(const std::string &text) = 0;
  virtual void RefreshMailboxList() = 0;
};

// The text status panel 1 shows when a search has ended (keys
// "MailboxManagerForm.SearchFinished" and "MailboxManagerForm.SearchStopped",
// "%1" the mailboxes found, "%2" those new to the catalog).
std::string SearchSummaryText(size_t found, size_t added, bool stopped);

// quarrow's disk search over the process-wide catalog.
class MailboxDiscovery : private DiskSearchClient {
 public:
  MailboxDiscovery(DiscoveryView &view, MainThreadQueue &queue, MailboxProbe &probe);
  // Starts a search when none runs, stops the running one otherwise. The
  // worker first opens the default mail profile's store and adds its entry
  // only when it opens.
  void SearchActionExecute();
  // Adds the entry "Default MAPI Mailbox" when the store opens (the list is
  // refreshed when it was added). Returns 0, or the library's result code
  // when the store does not open (nothing is added then).
  int32_t OpenDefaultMSOutlookExpressActionExecute();
  DiskSearch &Search() { return search_; }

 private:
  void SearchCaptionChanged(bool searching) override;
  void SearchStarting() override;
  void SearchFolderChanged(const std::string &text) override;
  void MailboxConfirmed(const FoundMailbox &found) override;
  void SearchEnded(size_t found, bool stopped) override;

  DiscoveryView &view_;
  MailboxProbe &probe_;
  DiskSearch search_;
  size_t added_ = 0;  // entries this search added to the catalog
};

}  // namespace quarrow
