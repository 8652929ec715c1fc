#include "disksearch.h"

#include <condition_variable>
#include <mutex>

#include "catalog.h"
#include "keyvalue.h"
#include "text.h"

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
  std::atomic<bool> walkRunning{false};
};

namespace {

// Runs on the worker: posts what the walk reports to the main thread.
class PostingReport : public ScanReport {
 public:
  PostingReport(MainThreadQueue &queue, std::shared_ptr<DiskSearch::Shared> shared, uint64_t generation)
      : queue_(queue), shared_(std::move(shared)), generation_(generation) {}

  void FolderShown(const std::string &text) override {
    queue_.Post([s = shared_, g = generation_, text] {
      if (s->generation == g && s->client) s->client->SearchFolderChanged(text);
    });
  }

  void MailboxConfirmed(const FoundMailbox &found) override {
    auto handled = std::make_shared<bool>(false);
    queue_.Post([s = shared_, g = generation_, found, handled] {
      if (s->generation == g && s->client) {
        try {
          s->client->MailboxConfirmed(found);
        } catch (...) {
          // A failure while adding ends nothing but this one mailbox.
        }
      }
      std::lock_guard<std::mutex> lock(s->mutex);
      *handled = true;
      s->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->cv.wait(lock, [&] { return *handled || shared_->abandon; });
  }

 private:
  MainThreadQueue &queue_;
  std::shared_ptr<DiskSearch::Shared> shared_;
  uint64_t generation_;
};

}  // namespace

DiskSearch::DiskSearch(DiskSearchClient &client, MainThreadQueue &queue, MailboxProbe &probe)
    : client_(client), queue_(queue), probe_(probe), shared_(std::make_shared<Shared>()) {
  shared_->client = &client_;
}

DiskSearch::~DiskSearch() {
  if (worker_.joinable()) SearchStopped() = true;
  Join();
  shared_->client = nullptr;
  ++shared_->generation;
}

bool DiskSearch::WalkRunning() const { return shared_->walkRunning.load(); }

void DiskSearch::Join() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->abandon = true;
  }
  shared_->cv.notify_all();
  worker_.join();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->abandon = false;
}

void DiskSearch::Stop() { SearchStopped() = true; }

void DiskSearch::StopAndWait() {
  if (!worker_.joinable()) return;
  SearchStopped() = true;
  Join();
  ++shared_->generation;
}

void DiskSearch::StartStop() {
  if (!SearchStopped().load()) {
    SearchStopped() = true;
    client_.SearchCaptionChanged(false);
    return;
  }
  // A walk asked to stop may still be unwinding; it ends before the flag
  // turns false again, so two walks never run at once.
  Join();
  const uint64_t generation = ++shared_->generation;
  client_.SearchCaptionChanged(true);
  client_.SearchStarting();
  SearchStopped() = false;
  shared_->walkRunning = true;
  std::vector<std::string> roots = roots_.empty() ? SearchRoots() : roots_;
  worker_ = std::thread([this, shared = shared_, generation, roots = std::move(roots)] {
    PostingReport report(queue_, shared, generation);
    try {
      MailboxWalker walker(probe_, report, SearchStopped());
      walker.WalkRoots(roots);
    } catch (...) {
    }
    queue_.Post([s = shared, generation] {
      if (s->generation != generation || !s->client) return;
      SearchStopped() = true;
      s->client->SearchFolderChanged(std::string());
      s->client->SearchCaptionChanged(false);
    });
    shared->walkRunning = false;
  });
}

// --- quarrow's "Search mailboxes" ---

MailboxDiscovery::MailboxDiscovery(DiscoveryView &view, MainThreadQueue &queue, MailboxProbe &probe)
    : view_(view), search_(*this, queue, probe) {}

void MailboxDiscovery::SearchActionExecute() { search_.StartStop(); }

void MailboxDiscovery::OpenDefaultMSOutlookExpressActionExecute() {
  if (AddMailbox(kDefaultMapiMailbox)) view_.RefreshMailboxList();
}

void MailboxDiscovery::SearchCaptionChanged(bool searching) {
  const char *key =
      searching ? "MailboxManagerForm.StopSearchToolButton" : "MailboxManagerForm.StartSearchToolButton";
  std::string text;
  try {
    text = ReadLangText(key);
  } catch (const FileError &) {
    text = MissingMarker(key);
  }
  view_.SetSearchText(text);
}

void MailboxDiscovery::SearchStarting() {
  try {
    OpenDefaultMSOutlookExpressActionExecute();
  } catch (...) {
  }
}

void MailboxDiscovery::SearchFolderChanged(const std::string &text) { view_.SetSearchFolderText(text); }

void MailboxDiscovery::MailboxConfirmed(const FoundMailbox &found) {
  if (AddMailbox(found.path)) view_.RefreshMailboxList();
}

}  // namespace quarrow
