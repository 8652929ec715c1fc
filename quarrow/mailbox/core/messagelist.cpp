#include "messagelist.h"

#include <algorithm>

#include "datetime.h"
#include "keyvalue.h"
#include "paths.h"
#include "rowsort.h"

namespace quarrow {

std::string AddressText(const char (&name)[VELKA_TEXT_FIELD], const char (&address)[VELKA_TEXT_FIELD]) {
  std::string text = FieldText(name);
  const std::string addr = FieldText(address);
  if (!addr.empty()) text += " <" + addr + ">";
  return text;
}

MessageRow MakeMessageRow(const MessageInfo &info, int32_t index) {
  MessageRow r;
  r.index = index;
  r.hasAttachments = info.HasAttachments != 0;
  r.from = AddressText(info.FromName, info.FromAddress);
  r.to = AddressText(info.ToName, info.ToAddress);
  r.subject = FieldText(info.Subject);
  r.sizeText = GroupDigits(info.MessageSize);
  r.sizeKey = ParseGroupedInt(r.sizeText);
  r.dateText = DateTimeText(info.MessageDate);
  r.dateKey = DateKeyOf(info.MessageDate);
  return r;
}

int CompareMessageRows(const MessageRow &a, const MessageRow &b, int column, int32_t order) {
  int cmp = 0;
  switch (column) {
    case kFromColumn: cmp = CompareTextNoCase(a.from, b.from); break;
    case kToColumn: cmp = CompareTextNoCase(a.to, b.to); break;
    case kSubjectColumn: cmp = CompareTextNoCase(a.subject, b.subject); break;
    case kMessageSizeColumn: cmp = CompareDescending(a.sizeKey, b.sizeKey); break;
    case kMessageDateColumn: cmp = CompareDescending(a.dateKey, b.dateKey); break;
    default: break;
  }
  return ApplySortOrder(order, cmp);
}

int &ViewerSortedColumn() {
  static int column = kMessageDateColumn;
  return column;
}

// ---- MessageList ----

void MessageList::Clear() {
  rows_.clear();
  order_.clear();
  placed_ = 0;
}

void MessageList::Reserve(size_t rows) {
  // A count from a damaged mailbox must not ask for more than it can hold.
  constexpr size_t kMostReserved = size_t(1) << 22;
  rows = std::min(rows, kMostReserved);
  rows_.reserve(rows);
  order_.reserve(rows);
}

bool MessageList::Less(uint32_t a, uint32_t b) const {
  return CompareMessageRows(rows_[a], rows_[b], column_, sortOrder_) < 0;
}

void MessageList::Add(std::vector<MessageRow> rows) {
  Append(std::move(rows));
  PlaceAppended();
}

void MessageList::Append(std::vector<MessageRow> rows) {
  const auto first = static_cast<uint32_t>(rows_.size());
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  for (auto id = first; id < rows_.size(); ++id) order_.push_back(id);
}

void MessageList::PlaceAppended() {
  auto less = [this](uint32_t a, uint32_t b) { return Less(a, b); };
  const auto mid = order_.begin() + static_cast<ptrdiff_t>(placed_);
  std::stable_sort(mid, order_.end(), less);
  std::inplace_merge(order_.begin(), mid, order_.end(), less);
  placed_ = order_.size();
}

void MessageList::Sort(int column, int32_t order) {
  column_ = column;
  sortOrder_ = order;
  // Back to arrival order first, so equal keys keep folder order.
  for (uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
  std::stable_sort(order_.begin(), order_.end(), [this](uint32_t a, uint32_t b) { return Less(a, b); });
  placed_ = order_.size();
}

std::vector<uint32_t> MessageList::Positions() const {
  std::vector<uint32_t> pos(order_.size());
  for (uint32_t p = 0; p < order_.size(); ++p) pos[order_[p]] = p;
  return pos;
}

size_t MessageList::PositionOf(uint32_t id) const {
  auto it = std::find(order_.begin(), order_.end(), id);
  return static_cast<size_t>(it - order_.begin());
}

// ---- MessageListLoader ----

struct MessageListLoader::Shared {
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  bool cancelled = false;  // main thread only
  Deliver deliver;
};

MessageListLoader::MessageListLoader(MailLibrary &library, MainThreadQueue &queue)
    : library_(library), queue_(queue) {}

MessageListLoader::~MessageListLoader() { Stop(); }

bool MessageListLoader::Running() const { return shared_ && !shared_->finished.load(); }

void MessageListLoader::Stop() {
  if (shared_) {
    shared_->cancelled = true;
    shared_->stop = true;
  }
  if (worker_.joinable()) worker_.join();
  shared_.reset();
}

void MessageListLoader::Start(MailboxHandle handle, int32_t folderNumber, int32_t count, Deliver deliver) {
  Stop();
  auto shared = std::make_shared<Shared>();
  shared->deliver = std::move(deliver);
  shared_ = shared;
  MailLibrary &lib = library_;
  MainThreadQueue &queue = queue_;
  const size_t firstBatch = firstBatch_, maxBatch = maxBatch_;
  const auto interval = interval_;
  worker_ = std::thread([=, &lib, &queue] {
    auto post = [&](MessageBatch batch) {
      auto moved = std::make_shared<MessageBatch>(std::move(batch));
      queue.Post([shared, moved] {
        if (!shared->cancelled) shared->deliver(std::move(*moved));
      });
    };
    MessageBatch batch;
    size_t limit = firstBatch;
    auto since = std::chrono::steady_clock::now();
    auto info = std::make_unique<MessageInfo>();
    for (int32_t i = 0; i < count && !shared->stop; ++i) {
      const int32_t r = lib.GetMailProp(handle, folderNumber, i, info.get());
      if (r != 0) {
        batch.lastFailure = ResultText(r);
      } else {
        batch.lastFailure.clear();
        batch.rows.push_back(MakeMessageRow(*info, i));
      }
      const auto now = std::chrono::steady_clock::now();
      if (batch.rows.size() >= limit || (now - since >= interval && !batch.rows.empty())) {
        post(std::move(batch));
        batch = MessageBatch{};
        limit = maxBatch;
        since = now;
      }
    }
    if (!shared->stop) {
      batch.done = true;
      post(std::move(batch));
    }
    shared->finished = true;
  });
}

// ---- attachments ----

std::string AttachmentCaption(const AttachInfo &info, int index) {
  std::string name = FieldText(info.AttachName);
  if (name.empty()) name = "noname" + std::to_string(index) + ".txt";
  return name;
}

std::string AttachmentFolder() { return TemporaryFolder(); }

std::string AttachmentFilePath(const std::string &caption) {
  return MakeUsableFileName(AttachmentFolder() + "/" + SafeFileComponent(caption));
}

int HeaderBlockHeight(bool ccShown, bool bccShown) { return ccShown || bccShown ? 100 : 75; }

}  // namespace quarrow
