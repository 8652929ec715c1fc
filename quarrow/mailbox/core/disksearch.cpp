/*
 * Runs the disk search on one worker thread at a time and hands what it reports to the main thread
 * as MainThreadQueue closures. Each start moves a generation counter on; every closure compares
 * its captured generation with the current one and does nothing when they differ or the client is
 * gone. A confirmed mailbox blocks the worker on a condition variable until the main thread has
 * run its closure, unless Join raises abandon to release it. MailboxDiscovery puts quarrow's
 * catalog, language texts and end summary on top of DiskSearch.
 */
#include "disksearch.h"

#include <condition_variable>
#include <mutex>

#include "catalog.h"
#include "keyvalue.h"
#include "text.h"
#include "velka.h"

namespace quarrow {

// State shared by the search, its worker and the closures it posts. A closure
// acts only when its run is still the current one, so nothing from an earlier
// search (or from a destroyed search) reaches the window.
struct DiskSearch::Shared {
  DiskSearchClient *client = nullptr;
  uint64_t generation = 0;  // main thread only
  std::mutex mutex;
  std::condition_variable cv;
  bool abandon = false;  // the main thread waits for the worker: no more hand-overs
  // Set on the main thread before the worker starts; the worker clears it after posting its end
  // closure.
  std::atomic<bool> walkRunning{false};
};

namespace {

// Runs on the worker: posts what the walk reports to the main thread.
class PostingReport : public ScanReport {
 public:
  PostingReport(MainThreadQueue &queue, std::shared_ptr<DiskSearch::Shared> shared, uint64_t generation)
      : queue_(queue), shared_(std::move(shared)), generation_(generation) {}

  void FolderShown(const std::string &text) override {
    // The closure holds the shared state by shared_ptr, so it stays valid after the report, the
    // worker or the DiskSearch is gone.
    queue_.Post([s = shared_, g = generation_, text] {
      if (s->generation == g && s->client) s->client->SearchFolderChanged(text);
    });
  }

  void MailboxConfirmed(const FoundMailbox &found) override {
    ++confirmed;
    // The flag lives on the heap because the worker may stop waiting (abandon) and return before
    // the closure runs and writes it.
    auto handled = std::make_shared<bool>(false);
    queue_.Post([s = shared_, g = generation_, found, handled] {
      if (s->generation == g && s->client) {
        try {
          s->client->MailboxConfirmed(found);
        } catch (...) {
          // A failure while adding ends nothing but this one mailbox.
        }
      }
      // The closure marks the mailbox handled even when its generation is stale, so a worker still
      // waiting is always released.
      std::lock_guard<std::mutex> lock(s->mutex);
      *handled = true;
      s->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // Keeps the worker, and so the probe's open handle, here until the main thread has run the
    // closure. Abandon lets Join end the wait, because the main thread cannot run the closure
    // while it is blocked in join.
    shared_->cv.wait(lock, [&] { return *handled || shared_->abandon; });
  }

 private:
  MainThreadQueue &queue_;
  std::shared_ptr<DiskSearch::Shared> shared_;
  uint64_t generation_;

 public:
  // Counts every confirmation, the first path included, whether or not a client still takes it; it
  // becomes SearchEnded's found count.
  size_t confirmed = 0;
};

}  // namespace

DiskSearch::DiskSearch(DiskSearchClient &client, MainThreadQueue &queue, MailboxProbe &probe)
    : client_(client), queue_(queue), probe_(probe), shared_(std::make_shared<Shared>()) {
  shared_->client = &client_;
}

DiskSearch::~DiskSearch() {
  // The flag is raised only when a worker exists, so destroying an idle search leaves it as it is.
  if (worker_.joinable()) SearchStopped() = true;
  Join();
  // With no client and a new generation, every closure still queued does nothing once this object
  // is gone.
  shared_->client = nullptr;
  ++shared_->generation;
}

bool DiskSearch::WalkRunning() const { return shared_->walkRunning.load(); }

void DiskSearch::Join() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Raised under the mutex so a worker in MailboxConfirmed cannot miss it between testing its
    // predicate and starting to wait.
    shared_->abandon = true;
  }
  shared_->cv.notify_all();
  worker_.join();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Cleared so the next search's worker waits for its hand-overs again.
  shared_->abandon = false;
}

void DiskSearch::Stop() { SearchStopped() = true; }

void DiskSearch::StopAndWait() {
  if (!worker_.joinable()) return;
  SearchStopped() = true;
  Join();
  // Moves the generation on so the closures the joined worker left in the queue are dropped.
  ++shared_->generation;
}

void DiskSearch::StartStop() {
  // A running search is only flagged here; the worker unwinds by itself and its end closure
  // reports the counts later.
  if (!SearchStopped().load()) {
    SearchStopped() = true;
    client_.SearchCaptionChanged(false);
    return;
  }
  // A walk asked to stop may still be unwinding; it ends before the flag
  // turns false again, so two walks never run at once.
  Join();
  // The generation is fixed before the new worker can post anything.
  const uint64_t generation = ++shared_->generation;
  client_.SearchCaptionChanged(true);
  client_.SearchStarting();
  SearchStopped() = false;
  shared_->walkRunning = true;
  // Folders given to SetRoots replace the mounted volumes.
  std::vector<std::string> roots = roots_.empty() ? SearchRoots() : roots_;
  // The worker keeps its own copies of the shared state, the roots and the first path, so a later
  // SetRoots or SetFirstPath does not affect this walk.
  worker_ = std::thread([this, shared = shared_, generation, roots = std::move(roots), first = firstPath_] {
    PostingReport report(queue_, shared, generation);
    try {
      if (!first.empty()) {
        // The first path is tried even when the search was stopped at once, since only the walker
        // reads the stop flag.
        const uint32_t h = probe_.Open(first);
        if (IsMailboxHandle(h)) {
          FoundMailbox found;
          found.path = first;
          // The whole path serves as the name; size -1 is the value MailboxSizeText shows as
          // unknown.
          found.name = first;
          found.size = -1;
          try {
            report.MailboxConfirmed(found);
          } catch (...) {
          }
          probe_.Close(h);
        }
      }
      MailboxWalker walker(probe_, report, SearchStopped());
      walker.WalkRoots(roots);
    } catch (...) {
    }
    // Read before posting, so SearchEnded learns whether the walk was asked to stop, not the value
    // the end closure itself sets.
    const bool stopped = SearchStopped().load();
    queue_.Post([s = shared, generation, found = report.confirmed, stopped] {
      if (s->generation != generation || !s->client) return;
      // Set on the main thread, so a walk that ended by itself leaves Searching false and the next
      // StartStop starts a new search.
      SearchStopped() = true;
      s->client->SearchFolderChanged(std::string());
      s->client->SearchCaptionChanged(false);
      s->client->SearchEnded(found, stopped);
    });
    shared->walkRunning = false;
  });
}

// --- quarrow's "Search mailboxes" ---

namespace {

std::string LangTextOrMarker(std::string_view key, std::string_view def) {
  try {
    // A FileError gives the key's MissingMarker instead of any text.
    return ReadLangTextDef(key, def);
  } catch (const FileError &) {
    return MissingMarker(key);
  }
}

void ReplaceAll(std::string &text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement that itself contains `what` is
  // not replaced again.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

std::string SearchSummaryText(size_t found, size_t added, bool stopped) {
  std::string text =
      stopped ? LangTextOrMarker("MailboxManagerForm.SearchStopped", "Search stopped: %1 mailbox(es) found, %2 new")
              : LangTextOrMarker("MailboxManagerForm.SearchFinished", "Search finished: %1 mailbox(es) found, %2 new");
  // Each placeholder becomes the count with its digits grouped by GroupDigits; found includes the
  // first path when it opened.
  ReplaceAll(text, "%1", GroupDigits(static_cast<long long>(found)));
  ReplaceAll(text, "%2", GroupDigits(static_cast<long long>(added)));
  return text;
}

MailboxDiscovery::MailboxDiscovery(DiscoveryView &view, MainThreadQueue &queue, MailboxProbe &probe)
    : view_(view), probe_(probe), search_(*this, queue, probe) {
  // Every search this object starts first tries the default MAPI store.
  search_.SetFirstPath(std::string(kDefaultMapiMailbox));
}

void MailboxDiscovery::SearchActionExecute() { search_.StartStop(); }

int32_t MailboxDiscovery::OpenDefaultMSOutlookExpressActionExecute() {
  const uint32_t h = probe_.Open(std::string(kDefaultMapiMailbox));
  // A value that is not a handle is the library's result code and is returned unchanged.
  if (!IsMailboxHandle(h)) return static_cast<int32_t>(h);
  // Closes the handle on every way out, an exception from AddMailbox included, and only after the
  // entry has been added.
  struct Closer {
    MailboxProbe &p;
    uint32_t h;
    ~Closer() { p.Close(h); }
  } closer{probe_, h};
  // An entry whose save failed is shown too, marked unsaved.
  if (AddMailbox(kDefaultMapiMailbox).added) view_.RefreshMailboxList();
  return 0;
}

void MailboxDiscovery::SearchCaptionChanged(bool searching) {
  const char *key =
      searching ? "MailboxManagerForm.StopSearchToolButton" : "MailboxManagerForm.StartSearchToolButton";
  std::string text;
  try {
    // Unlike the summary texts there is no default here; a FileError gives the key's marker.
    text = ReadLangText(key);
  } catch (const FileError &) {
    text = MissingMarker(key);
  }
  view_.SetSearchText(text);
}

// Resets the count SearchEnded shows as new.
void MailboxDiscovery::SearchStarting() { added_ = 0; }

void MailboxDiscovery::SearchFolderChanged(const std::string &text) { view_.SetSearchFolderText(text); }

void MailboxDiscovery::MailboxConfirmed(const FoundMailbox &found) {
  std::optional<int64_t> folderSize;
  // Only a mail folder passes its size; for a file the optional stays empty.
  if (found.isFolder) folderSize = found.size;
  // Entries already in the catalog are neither counted nor refreshed.
  if (AddMailbox(found.path, folderSize).added) {
    ++added_;
    view_.RefreshMailboxList();
  }
}

void MailboxDiscovery::SearchEnded(size_t found, bool stopped) {
  // Runs after the end closure cleared the folder text, so the summary is what stays in the status
  // panel.
  view_.SetSearchFolderText(SearchSummaryText(found, added_, stopped));
}

}  // namespace quarrow
