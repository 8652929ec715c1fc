/*
 * Turns library message records into display rows and keeps them ordered. MakeMessageRow builds
 * each row with its text cells and numeric sort keys. MessageListLoader reads the records on a
 * worker thread and posts batches through the main-thread queue. MessageList appends each batch
 * and merges it into the current sort, so rows already shown keep their relative order. The
 * remaining functions serve the viewer: recipient lines, attachment names and paths, telling an
 * HTML body from plain text, file names for the save dialog, and the stored and first sizes of the
 * panes.
 */
#include "messagelist.h"

#include <algorithm>

#include "datetime.h"
#include "keyvalue.h"
#include "paths.h"
#include "rowsort.h"
#include "text.h"

namespace quarrow {

// For example, name "Ann" and address "a@x" give "Ann <a@x>"; an empty address gives "Ann" alone.
std::string AddressText(const char (&name)[VELKA_TEXT_FIELD], const char (&address)[VELKA_TEXT_FIELD]) {
  std::string text = FieldText(name);
  const std::string addr = FieldText(address);
  if (!addr.empty()) text += " <" + addr + ">";
  return text;
}

std::string AddressLineText(const std::vector<MailAddress> &list, MailAddress::Kind kind) {
  std::string line;
  for (const MailAddress &a : list) {
    if (a.kind != kind) continue;
    if (!line.empty()) line += ", ";
    // A name with a comma, semicolon, angle bracket or quote could be misread as a separator or an
    // address. Such a name is wrapped in quotes, and each quote or backslash inside it gets a
    // backslash before it.
    if (a.name.find_first_of(",;<>\"") != std::string::npos) {
      line += '"';
      for (char c : a.name) {
        if (c == '"' || c == '\\') line += '\\';
        line += c;
      }
      line += '"';
    } else {
      line += a.name;
    }
    // With no address the name stands alone; with no name the address is written bare, without
    // angle brackets.
    if (a.address.empty()) continue;
    line += a.name.empty() ? a.address : " <" + a.address + ">";
  }
  return line;
}

RecipientLines ReadRecipientLines(MailLibrary &library, MailboxHandle h, int32_t folder, int32_t message,
                                  const MessageInfo &info) {
  // Starts from the record's own fields, so a failed address read still leaves lines to show.
  RecipientLines lines{AddressText(info.ToName, info.ToAddress), FieldText(info.CcText), FieldText(info.BccText)};
  const MailResult<std::vector<MailAddress>> all = ReadAddresses(library, h, folder, message);
  if (!all) return lines;
  // A kind replaces the record's line only when the full list yields a non-empty line for it; line
  // points into lines, so the assignment lands in the returned struct.
  for (auto [kind, line] : {std::pair{MailAddress::Kind::To, &lines.to}, std::pair{MailAddress::Kind::Cc, &lines.cc},
                            std::pair{MailAddress::Kind::Bcc, &lines.bcc}})
    if (std::string listed = AddressLineText(*all, kind); !listed.empty()) *line = std::move(listed);
  return lines;
}

MessageRow MakeMessageRow(const MessageInfo &info, int32_t index) {
  MessageRow r;
  r.index = index;
  r.hasAttachments = info.HasAttachments != 0;
  r.from = AddressText(info.FromName, info.FromAddress);
  r.to = AddressText(info.ToName, info.ToAddress);
  r.subject = FieldText(info.Subject);
  r.sizeText = GroupDigits(info.MessageSize);
  // The key is parsed back from the grouped text rather than taken from MessageSize, so the sort
  // follows the number the cell shows.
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
    // An unknown column leaves cmp at 0, so every pair compares equal and a stable sort keeps the
    // present order.
    default: break;
  }
  return ApplySortOrder(order, cmp);
}

// A function-local static: it is set to the Date column on the first call, then shared by every
// caller, who change it through the returned reference.
int &ViewerSortedColumn() {
  static int column = kMessageDateColumn;
  return column;
}

// ---- MessageList ----

void MessageList::Clear() {
  rows_.clear();
  order_.clear();
  // With placed_ at 0, the next PlaceAppended sorts every row it is given.
  placed_ = 0;
}

void MessageList::Reserve(size_t rows) {
  // A count from a damaged mailbox must not ask for more than it can hold.
  constexpr size_t kMostReserved = size_t(1) << 22;
  // 1 << 22 is 4,194,304 rows; a larger count only caps the reservation, and adding more rows
  // still grows the vectors.
  rows = std::min(rows, kMostReserved);
  rows_.reserve(rows);
  order_.reserve(rows);
}

bool MessageList::Less(uint32_t a, uint32_t b) const {
  // Arguments are arrival ids that index rows_, so order_ must only ever hold ids below
  // rows_.size().
  return CompareMessageRows(rows_[a], rows_[b], column_, sortOrder_) < 0;
}

void MessageList::Add(std::vector<MessageRow> rows) {
  Append(std::move(rows));
  PlaceAppended();
}

void MessageList::Append(std::vector<MessageRow> rows) {
  // Arrival ids continue from the current row count. With 200 rows, a batch of three gets ids 200,
  // 201 and 202, pushed at the end of order_ unsorted.
  const auto first = static_cast<uint32_t>(rows_.size());
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  for (auto id = first; id < rows_.size(); ++id) order_.push_back(id);
}

void MessageList::PlaceAppended() {
  auto less = [this](uint32_t a, uint32_t b) { return Less(a, b); };
  // Only order_[placed_, end) is new; the prefix is already sorted under column_ and sortOrder_.
  // The tail is sorted stably, then merged. inplace_merge keeps elements of the first range before
  // equal ones of the second, so equal keys stay in arrival order.
  const auto mid = order_.begin() + static_cast<ptrdiff_t>(placed_);
  std::stable_sort(mid, order_.end(), less);
  std::inplace_merge(order_.begin(), mid, order_.end(), less);
  placed_ = order_.size();
}

// Stores the column and order first, because Less reads them here and in every later
// PlaceAppended.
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
  // Inverts the display permutation: order_ {2, 0, 1} gives pos {1, 2, 0}.
  for (uint32_t p = 0; p < order_.size(); ++p) pos[order_[p]] = p;
  return pos;
}

size_t MessageList::PositionOf(uint32_t id) const {
  auto it = std::find(order_.begin(), order_.end(), id);
  // A linear search; an id not in the list gives Count().
  return static_cast<size_t>(it - order_.begin());
}

// ---- MessageListLoader ----

struct MessageListLoader::Shared {
  // Set on the main thread and read by the worker between messages.
  std::atomic<bool> stop{false};
  // Set by the worker as its very last step; Running reads it.
  std::atomic<bool> finished{false};
  // Checked by each posted closure before it calls deliver, so batches queued before Stop are
  // dropped.
  bool cancelled = false;  // main thread only
  Deliver deliver;
};

MessageListLoader::MessageListLoader(MailLibrary &library, MainThreadQueue &queue)
    : library_(library), queue_(queue) {}

MessageListLoader::~MessageListLoader() { Stop(); }

bool MessageListLoader::Running() const { return shared_ && !shared_->finished.load(); }

// Marks cancellation before joining, so closures already in the queue skip deliver. The Shared
// block lives on through their shared pointers after reset.
void MessageListLoader::Stop() {
  if (shared_) {
    shared_->cancelled = true;
    shared_->stop = true;
  }
  if (worker_.joinable()) worker_.join();
  shared_.reset();
}

void MessageListLoader::Start(MailboxHandle handle, int32_t folderNumber, int32_t count, Deliver deliver) {
  // Only one worker runs at a time, and the previous deliver is never called again once Start
  // returns.
  Stop();
  auto shared = std::make_shared<Shared>();
  shared->deliver = std::move(deliver);
  shared_ = shared;
  MailLibrary &lib = library_;
  MainThreadQueue &queue = queue_;
  // Copied, so a SetBatching call during a load leaves the running worker unchanged.
  const size_t firstBatch = firstBatch_, maxBatch = maxBatch_;
  const auto interval = interval_;
  worker_ = std::thread([=, &lib, &queue] {
    auto post = [&](MessageBatch batch) {
      // The batch is held through a shared pointer, so the posted closure stays copyable.
      auto moved = std::make_shared<MessageBatch>(std::move(batch));
      queue.Post([shared, moved] {
        if (!shared->cancelled) shared->deliver(std::move(*moved));
      });
    };
    MessageBatch batch;
    size_t limit = firstBatch;
    auto since = std::chrono::steady_clock::now();
    // One record is reused for every message.
    auto info = std::make_unique<MessageInfo>();
    for (int32_t i = 0; i < count && !shared->stop; ++i) {
      const int32_t r = lib.GetMailProp(handle, folderNumber, i, info.get());
      // A failed message adds no row, but its text replaces lastFailure. A later success clears
      // it, so a batch carries the text only when its last message failed.
      if (r != 0) {
        batch.lastFailure = ResultText(r);
      } else {
        batch.lastFailure.clear();
        batch.rows.push_back(MakeMessageRow(*info, i));
      }
      const auto now = std::chrono::steady_clock::now();
      // With the defaults, the first batch goes after 200 rows and each later one after 20000
      // rows. A batch also goes once 50 ms have passed since the last post, if it holds a row.
      // Failures alone never post a batch early.
      if (batch.rows.size() >= limit || (now - since >= interval && !batch.rows.empty())) {
        post(std::move(batch));
        batch = MessageBatch{};
        limit = maxBatch;
        since = now;
      }
    }
    // After a stop no final batch is posted, so no delivery sees done. Otherwise the last batch,
    // possibly empty, carries done.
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
  // Index 3 with no name gives "noname3.txt".
  if (name.empty()) name = "noname" + std::to_string(index) + ".txt";
  return name;
}

std::string AttachmentFolder() { return TemporaryFolder(); }

std::string AttachmentFilePath(const std::string &caption) {
  return MakeUsableFileName(AttachmentFolder() + "/" + SafeFileComponent(caption));
}

int HeaderBlockHeight(bool ccShown, bool bccShown) { return ccShown || bccShown ? 100 : 75; }

// ---- the message pane ----

namespace {

// Folds only ASCII letters, so UTF-8 bytes pass through unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only s is folded, so the prefix must already be in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(s[i]) != prefix[i]) return false;
  return true;
}

}  // namespace

bool BodyIsHtml(std::string_view body) {
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
  body.remove_prefix(i);
  if (body.empty() || body.front() != '<') return false;
  // The opening test looks at no more than the first 4096 bytes.
  const std::string_view head = body.substr(0, 4096);
  bool opens = StartsWithNoCase(head, "<!doctype html") || StartsWithNoCase(head, "<!--");
  if (!opens) {
    static const char *const kTags[] = {"html", "head", "body", "meta", "title", "style", "div", "p",   "table",
                                        "span", "font", "center", "br",  "b",    "i",    "a",   "img", "h1",
                                        "h2",   "h3",   "ul",   "ol",   "pre",   "blockquote", "base", "link", "tt"};
    for (const char *tag : kTags) {
      const std::string_view t(tag);
      // head.substr(1) skips the '<', and the size check makes sure a character follows the tag
      // name. "<p>" matches "p", while "<pre>" matches only "pre", since 'r' follows the 'p'.
      if (StartsWithNoCase(head.substr(1), t) && head.size() > t.size() + 1) {
        const char after = head[t.size() + 1];
        if (after == '>' || after == ' ' || after == '/' || after == '\t' || after == '\r' || after == '\n') {
          opens = true;
          break;
        }
      }
    }
  }
  if (!opens) return false;
  // A closing tag (or a line break tag) anywhere: "<b>" alone in a line of
  // plain text is not a document.
  return body.find("</") != std::string_view::npos || body.find("<br") != std::string_view::npos ||
         body.find("<BR") != std::string_view::npos;
}

std::string SuggestedFileName(std::string_view name, std::string_view fallback, std::string_view extension) {
  std::string out;
  // Control bytes, DEL and \/:*?"<>| become '_'. Bytes from 0x80 up are kept, so UTF-8 names
  // survive.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
      out += '_';
    else
      out += static_cast<char>(c);
  }
  out = std::string(Utf8FirstChars(out, 100));
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  size_t lead = 0;
  while (lead < out.size() && out[lead] == ' ') ++lead;
  out.erase(0, lead);
  // A name that is only "/" becomes "_" and falls back too.
  if (out.empty() || out == "_") out = std::string(fallback);
  if (!extension.empty()) {
    // The test ignores ASCII case, so "Note.EML" with ".eml" is left as it is.
    const bool has = out.size() >= extension.size() &&
                     EqualsNoCaseAscii(std::string_view(out).substr(out.size() - extension.size()), extension);
    if (!has) out += extension;
  }
  return out;
}

namespace {

int PositiveSetting(std::string_view key) {
  try {
    const std::string v = ReadSetting(key);
    if (IsMissing(v)) return 0;
    const int64_t n = ParseGroupedInt(v);
    // Only 1 to 99999 counts; anything else, like a missing key or a FileError, reads as 0.
    return n > 0 && n < 100000 ? static_cast<int>(n) : 0;
  } catch (const FileError &) {
    return 0;
  }
}

}  // namespace

ViewerPanes ReadViewerPanes() {
  ViewerPanes p;
  p.folderWidth = PositiveSetting("ViewerFolderPaneWidth");
  p.messageHeight = PositiveSetting("ViewerMessagePaneHeight");
  return p;
}

void WriteViewerPanes(const ViewerPanes &panes) {
  try {
    // Only positive sizes are written, so a 0 leaves the stored value as it was.
    if (panes.folderWidth > 0) WriteSetting("ViewerFolderPaneWidth", std::to_string(panes.folderWidth));
    if (panes.messageHeight > 0) WriteSetting("ViewerMessagePaneHeight", std::to_string(panes.messageHeight));
  } catch (const FileError &) {
    // Kept for the next window only when main.ini can be written.
  }
}

int FirstFolderPaneWidth(int captionWidth, int windowWidth) {
  // A 1000-pixel window caps the width at 400, so caption 500 gives 400 and caption 100 gives 185.
  // A 300-pixel window gives 185 whatever the caption.
  const int most = std::max(185, windowWidth * 2 / 5);
  return std::clamp(captionWidth, 185, most);
}

int FirstMessagePaneHeight(int totalHeight) {
  const int half = totalHeight / 2;
  // 600 gives 300. 400 gives min(242, 280) = 242. 300 gives 180, leaving the list 120. 100 gives
  // 0.
  if (half >= 242) return half;
  return std::max(0, std::min(242, totalHeight - 120));
}

}  // namespace quarrow
