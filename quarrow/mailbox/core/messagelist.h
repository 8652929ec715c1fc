// The viewer's message list: the rows of one folder, kept sorted as a whole
// while they arrive, and the loader that reads them on a worker thread.
//
// A folder may hold hundreds of thousands of messages. The loader reads the
// properties of every message of the folder on its own thread and hands the
// rows to the main thread in batches (the first one small, so the first rows
// show at once); each batch is merged into the sorted order, so the list is
// in order at every moment and rows with equal keys keep folder order.
//
// The library serialises the calls on one handle, so the window can read a
// message's text on its thread while the loader reads properties.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mail_library.h"
#include "mail_read.h"
#include "main_thread_queue.h"
#include "velka.h"

namespace quarrow {

// "Name <address>" when the address is not empty, else the name.
std::string AddressText(const char (&name)[VELKA_TEXT_FIELD], const char (&address)[VELKA_TEXT_FIELD]);

// The addresses of one kind as one line a person reads: "Name <address>"
// each (the name in quotes when it holds a comma, a semicolon, an angle
// bracket or a quote; the address alone without a name, the name alone
// without an address), joined by ", ".
std::string AddressLineText(const std::vector<MailAddress> &list, MailAddress::Kind kind);

// The viewer's To, Cc and Bcc lines: every recipient the library lists
// (GetMailAddressList), whole. A kind the list does not hold, or a library
// that gives no list, shows the record's line: ToName and ToAddress as
// AddressText joins them, CcText, BccText.
struct RecipientLines {
  std::string to, cc, bcc;
};
RecipientLines ReadRecipientLines(MailLibrary &library, MailboxHandle h, int32_t folder, int32_t message,
                                  const MessageInfo &info);

struct MessageRow {
  int32_t index = 0;  // the message's index within its folder
  bool hasAttachments = false;
  std::string from, to, subject, sizeText, dateText;
  int64_t sizeKey = 0;  // the size text read back
  int64_t dateKey = 0;  // the whole second the date text shows
};

MessageRow MakeMessageRow(const MessageInfo &info, int32_t index);

// Columns of the message list.
enum MessageColumn { kFromColumn = 0, kToColumn, kSubjectColumn, kMessageSizeColumn, kMessageDateColumn, kMessageColumns };

// <0: a goes before b. From, To and Subject by text with ASCII letters folded,
// Size largest first, Date newest first; times the order's sign.
int CompareMessageRows(const MessageRow &a, const MessageRow &b, int column, int32_t order);

// The sorted column of every viewer window (starts at Date).
int &ViewerSortedColumn();

class MessageList {
 public:
  void Clear();
  // Room for a folder's rows, so adding them never moves the ones shown.
  void Reserve(size_t rows);
  // Rows that follow the ones added before, in folder order; each is placed
  // by the current sort (Append, then PlaceAppended).
  void Add(std::vector<MessageRow> rows);
  // Two steps for a view: the rows first show at the end, unsorted...
  void Append(std::vector<MessageRow> rows);
  // ...then the rows appended since the last placing are merged into the order.
  void PlaceAppended();
  // Sorts the whole list anew.
  void Sort(int column, int32_t order);

  size_t Count() const { return order_.size(); }
  // The row shown at a position.
  const MessageRow &At(size_t position) const { return rows_[order_[position]]; }
  // Arrival number of the row shown at a position, and the position of a row
  // by its arrival number (linear; for the few rows a view keeps track of).
  uint32_t IdAt(size_t position) const { return order_[position]; }
  size_t PositionOf(uint32_t id) const;
  // The position of every row by its arrival number.
  std::vector<uint32_t> Positions() const;

 private:
  bool Less(uint32_t a, uint32_t b) const;
  std::vector<MessageRow> rows_;  // in arrival (folder) order
  std::vector<uint32_t> order_;   // display order
  size_t placed_ = 0;             // rows of order_ in sorted order
  int column_ = kMessageDateColumn;
  int32_t sortOrder_ = 1;
};

// One batch of rows from the loader.
struct MessageBatch {
  std::vector<MessageRow> rows;
  // The failure text of the batch's last message, when it failed; the
  // viewer shows it in the BCC box until a message is read again.
  std::string lastFailure;
  bool done = false;  // the folder's last batch
};

class MessageListLoader {
 public:
  MessageListLoader(MailLibrary &library, MainThreadQueue &queue);
  ~MessageListLoader();
  MessageListLoader(const MessageListLoader &) = delete;
  MessageListLoader &operator=(const MessageListLoader &) = delete;

  using Deliver = std::function<void(MessageBatch)>;
  // Stops a load under way, then reads messages 0 to count - 1 of the folder
  // on a worker thread. deliver runs on the main thread (through the queue),
  // once per batch, in order, the last with done set; never after Stop().
  void Start(MailboxHandle handle, int32_t folderNumber, int32_t count, Deliver deliver);
  // Asks the worker to stop and waits for it; batches it posted and not yet
  // delivered are dropped.
  void Stop();
  bool Running() const;

  // Batch limits: the first batch is posted after `first` rows, later ones
  // after `interval` or `maxRows` rows, whichever comes first.
  void SetBatching(size_t first, size_t maxRows, std::chrono::milliseconds interval) {
    firstBatch_ = first, maxBatch_ = maxRows, interval_ = interval;
  }

 private:
  struct Shared;
  MailLibrary &library_;
  MainThreadQueue &queue_;
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
  size_t firstBatch_ = 200, maxBatch_ = 20000;
  std::chrono::milliseconds interval_{50};
};

// The attachment menu's caption (and the saved file's name): the attachment's
// name, or "noname" + index + ".txt" when it has none.
std::string AttachmentCaption(const AttachInfo &info, int index);
// TemporaryFolder(): ProgramFolder() + "/temporary" when portable.
std::string AttachmentFolder();
// Where an attachment of that caption is saved: inside AttachmentFolder()
// whatever the name holds (separators and dot names mended, names that
// cannot be files replaced by "NoName n"); creates the folder when missing.
std::string AttachmentFilePath(const std::string &caption);

// The height of the header block: 100 when the CC or BCC line shows, else 75.
int HeaderBlockHeight(bool ccShown, bool bccShown);

// True when a message body (what GetMailBody gives: the plain-text part, or
// the HTML part of a message that has no plain one) is HTML: after white
// space it begins with a document type, a comment or an HTML tag, and it
// closes a tag somewhere.
bool BodyIsHtml(std::string_view body);

// A file name to offer in a save dialog for a name from mail data (a subject,
// an attachment's name): characters no file system takes become "_", white
// space at the ends and trailing dots go, at most 100 characters; fallback
// when nothing is left. extension (".eml") is added unless already there.
std::string SuggestedFileName(std::string_view name, std::string_view fallback, std::string_view extension = {});

// The viewer's panes, kept in main.ini: the folder tree's width
// ("ViewerFolderPaneWidth") and the message pane's height
// ("ViewerMessagePaneHeight"); 0 when not stored or not a positive number.
struct ViewerPanes {
  int folderWidth = 0;
  int messageHeight = 0;
};
ViewerPanes ReadViewerPanes();
void WriteViewerPanes(const ViewerPanes &panes);
// The folder pane's first width when none is stored: room for the widest
// folder caption (captionWidth, in pixels, with its indentation), at least
// 185 pixels and at most 40 % of the window's width.
int FirstFolderPaneWidth(int captionWidth, int windowWidth);
// The message pane's first height when none is stored: half the height of
// the list and the pane together, at least 242 pixels while that leaves the
// list 120.
int FirstMessagePaneHeight(int totalHeight);

}  // namespace quarrow
