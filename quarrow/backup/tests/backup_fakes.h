// Test doubles of the backup run: a report that records every call in order,
// and an in-memory mailbox library whose mailboxes the tests describe.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup_run.h"

namespace quarrow::test {

// Zeroes the whole field first, then copies at most VELKA_TEXT_FIELD - 1 bytes, so the last byte
// is always NUL and a longer text is cut at that length.
inline void SetField(char (&field)[VELKA_TEXT_FIELD], const std::string &text) {
  std::memset(field, 0, VELKA_TEXT_FIELD);
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), VELKA_TEXT_FIELD - 1));
}

// Regular files under dir, relative to it, sorted.
inline std::vector<std::string> ListFiles(const std::filesystem::path &dir) {
  std::vector<std::string> out;
  // A missing directory gives an empty list rather than an iterator error, so a test may list a
  // backup that was never written.
  if (!std::filesystem::exists(dir)) return out;
  // is_regular_file follows links: a dangling link is left out, and a link to a regular file is
  // listed.
  for (auto &e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir).string());
  // Sorted so a list compares equal to a sorted expectation, whatever order the directory iterator
  // yields.
  std::sort(out.begin(), out.end());
  return out;
}

// Every report as one line of text, in the order the run made them.
class RecordingReport : public BackupReport {
 public:
  // Each report becomes one line whose first word names it ("add", "row", "image", "status", ...),
  // so a test can compare the whole sequence or filter it with With.
  std::vector<std::string> calls;
  std::vector<BackupProgress> progress;
  std::vector<std::string> logs;        // "folder|from|total"
  std::vector<std::string> exceptions;  // "name|path|error|folder"

  // A row is kept as name|path|status|image, e.g. "add Box|/m/box|wait...|0".
  void AddMailboxRow(const std::string &n, const std::string &p, const std::string &s, int i) override {
    calls.push_back("add " + n + "|" + p + "|" + s + "|" + std::to_string(i));
  }
  void SetRowStatus(int r, const std::string &s) override { calls.push_back("row " + std::to_string(r) + " " + s); }
  void SetRowImage(int r, int i) override {
    calls.push_back("image " + std::to_string(r) + " " + std::to_string(i));
  }
  void SelectRow(int r) override { calls.push_back("select " + std::to_string(r)); }
  void SetStatus(const std::string &t) override { calls.push_back("status " + t); }
  void ShowCheckTotals(int64_t f, int32_t m, int64_t s) override {
    calls.push_back("totals " + std::to_string(f) + " " + std::to_string(m) + " " + std::to_string(s));
  }
  void SetMailboxFileField(const std::string &p) override { calls.push_back("edit1 " + p); }
  void SetBackupFolderField(const std::string &f) override { calls.push_back("edit4 " + f); }
  void ShowProgress(const BackupProgress &p) override {
    // The full record is kept for field checks; calls only marks where in the sequence it came.
    progress.push_back(p);
    calls.push_back("progress");
  }
  void LogMessage(const std::string &, const std::string &, const std::string &folder, const MessageInfo &m,
                  int64_t total) override {
    // Keeps only folder, sender name and running total, e.g. "Top\\Inbox|Ann|1"; the other
    // arguments are dropped.
    logs.push_back(folder + "|" + FieldText(m.FromName) + "|" + std::to_string(total));
    calls.push_back("log");
  }
  void ReportException(const std::string &n, const std::string &p, const std::string &e,
                       const std::string &f) override {
    exceptions.push_back(n + "|" + p + "|" + e + "|" + f);
    calls.push_back("exception");
  }
  void RunEnded() override { calls.push_back("end"); }

  // The calls that start with prefix, in order.
  std::vector<std::string> With(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const auto &c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
};

struct FakeAttachment {
  std::string name;
  std::string data;
};

struct FakeMessage {
  std::string fromName, fromAddress, toName, subject;
  int64_t date = 0;  // local FILETIME
  std::string source, body;
  std::vector<FakeAttachment> attachments;
  bool broken = false;  // the data calls fail
};

struct FakeFolder {
  std::string path;  // levels joined by "\"
  std::vector<FakeMessage> messages;
};

struct FakeMailbox {
  std::vector<FakeFolder> folders;
};

// Mailboxes by path; any other path fails to open with OMS_FILENOTEXISTS.
class FakeLibrary : public MailLibrary {
 public:
  // Keyed by the exact path string given to OpenMailbox; tests may change a box between runs.
  std::map<std::string, FakeMailbox> boxes;
  std::vector<std::string> calls;  // opens, closes and the mode calls
  // Called before every data call (GetMail, GetMailBody, GetAttach) with
  // folder, message and attachment number (-1 for messages).
  std::function<void(int32_t, int32_t, int32_t)> beforeData;
  // Called before every open; a nonzero result code is answered instead.
  std::function<uint32_t(const std::string &)> openFails;

  // The call is recorded before any check, so a failed open is listed too. A nonzero openFails
  // code or an unknown path is returned where a handle would be, and a found box gets the next
  // handle from next_.
  MailboxHandle OpenMailbox(const char *path) override {
    calls.push_back(std::string("open ") + path);
    if (openFails)
      if (uint32_t code = openFails(path)) return code;
    auto it = boxes.find(path);
    if (it == boxes.end()) return OMS_FILENOTEXISTS;
    open_[next_] = &it->second;
    return next_++;
  }
  int32_t CloseMailbox(MailboxHandle h) override {
    calls.push_back("close");
    // erase returns the number removed, so a second close of the same handle gives
    // OMS_BADSTORAGEHANDLE.
    return open_.erase(h) ? 0 : OMS_BADSTORAGEHANDLE;
  }
  int32_t GetFolderCount(MailboxHandle h) override {
    auto *b = Box(h);
    return b ? static_cast<int32_t>(b->folders.size()) : 0;
  }
  // The folder name is the text after the last backslash, e.g. "Top\\Inbox" gives "Inbox"; a path
  // without one is its own name. The folder number and the id are both the index f.
  int32_t GetFolderProp(MailboxHandle h, int32_t f, FolderInfo *info) override {
    auto *fo = Folder(h, f);
    if (!fo) return OMS_FOLDERNOTFOUND;
    *info = FolderInfo{};
    SetField(info->FolderPath, fo->path);
    auto cut = fo->path.rfind('\\');
    SetField(info->FolderName, cut == std::string::npos ? fo->path : fo->path.substr(cut + 1));
    info->FolderNumber = info->FolderId = f;
    info->MessageCount = static_cast<int32_t>(fo->messages.size());
    return 0;
  }
  int32_t GetMailProp(MailboxHandle h, int32_t f, int32_t m, MessageInfo *info) override {
    auto *msg = Message(h, f, m);
    if (!msg) return OMS_BADMESSAGE;
    *info = MessageInfo{};
    SetField(info->FromName, msg->fromName);
    SetField(info->FromAddress, msg->fromAddress);
    SetField(info->ToName, msg->toName);
    SetField(info->Subject, msg->subject);
    info->MessageDate = msg->date;
    // The size reported is the source length, whatever the body or attachments hold.
    info->MessageSize = static_cast<int64_t>(msg->source.size());
    info->HasAttachments = !msg->attachments.empty();
    return 0;
  }
  int32_t GetMailLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *l) override {
    auto *msg = Message(h, f, m);
    if (!msg) return OMS_BADMESSAGE;
    *l = static_cast<uint32_t>(msg->source.size());
    return 0;
  }
  int32_t GetMailBodyLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *l) override {
    auto *msg = Message(h, f, m);
    if (!msg) return OMS_BADMESSAGE;
    *l = static_cast<uint32_t>(msg->body.size());
    return 0;
  }
  int32_t GetMail(MailboxHandle h, int32_t f, int32_t m, void *b) override {
    // The hook runs before the lookup, so a test can set stop or throw even on a broken or missing
    // message.
    if (beforeData) beforeData(f, m, -1);
    auto *msg = Message(h, f, m);
    if (!msg || msg->broken) return OMS_BADMESSAGE;
    // Copies source.size() bytes, so the caller's buffer must hold at least the length
    // GetMailLength gave.
    std::memcpy(b, msg->source.data(), msg->source.size());
    return 0;
  }
  int32_t GetMailBody(MailboxHandle h, int32_t f, int32_t m, void *b) override {
    if (beforeData) beforeData(f, m, -1);
    auto *msg = Message(h, f, m);
    if (!msg || msg->broken) return OMS_BADMESSAGE;
    std::memcpy(b, msg->body.data(), msg->body.size());
    return 0;
  }
  int32_t GetAttachCount(MailboxHandle h, int32_t f, int32_t m) override {
    auto *msg = Message(h, f, m);
    return msg ? static_cast<int32_t>(msg->attachments.size()) : 0;
  }
  int32_t GetAttachProp(MailboxHandle h, int32_t f, int32_t m, int32_t a, AttachInfo *info) override {
    auto *msg = Message(h, f, m);
    // Index a is checked against the attachment list. The number handed back, 100 + a, is what
    // GetAttachLength and GetAttach take.
    if (!msg || a < 0 || a >= static_cast<int32_t>(msg->attachments.size())) return OMS_NOATTACH;
    *info = AttachInfo{};
    SetField(info->AttachName, msg->attachments[a].name);
    info->AttachNumber = static_cast<uint16_t>(100 + a);  // numbers differ from indexes
    return 0;
  }
  int32_t GetAttachLength(MailboxHandle h, int32_t f, int32_t m, uint16_t n, uint32_t *l) override {
    auto *at = Attachment(h, f, m, n);
    if (!at) return OMS_NOATTACH;
    *l = static_cast<uint32_t>(at->data.size());
    return 0;
  }
  int32_t GetAttach(MailboxHandle h, int32_t f, int32_t m, uint16_t n, void *b) override {
    if (beforeData) beforeData(f, m, n);
    auto *at = Attachment(h, f, m, n);
    if (!at) return OMS_NOATTACH;
    std::memcpy(b, at->data.data(), at->data.size());
    return 0;
  }
  int32_t SetDebugMode(int32_t on) override { return Mode("debug", on); }
  int32_t ShowDebugConsole(int32_t on) override { return Mode("console", on); }
  int32_t GetMailInEMLFormat(int32_t on) override { return Mode("eml", on); }

 private:
  // Records the mode and its value, e.g. "debug -1", and always reports success.
  int32_t Mode(const char *what, int32_t on) {
    calls.push_back(std::string(what) + " " + std::to_string(on));
    return 0;
  }
  FakeMailbox *Box(MailboxHandle h) {
    auto it = open_.find(h);
    return it == open_.end() ? nullptr : it->second;
  }
  FakeFolder *Folder(MailboxHandle h, int32_t f) {
    auto *b = Box(h);
    if (!b || f < 0 || f >= static_cast<int32_t>(b->folders.size())) return nullptr;
    return &b->folders[f];
  }
  FakeMessage *Message(MailboxHandle h, int32_t f, int32_t m) {
    auto *fo = Folder(h, f);
    if (!fo || m < 0 || m >= static_cast<int32_t>(fo->messages.size())) return nullptr;
    return &fo->messages[m];
  }
  FakeAttachment *Attachment(MailboxHandle h, int32_t f, int32_t m, uint16_t n) {
    auto *msg = Message(h, f, m);
    // Undoes the 100 + a numbering: 101 gives index 1. A number below 100 or past the last
    // attachment gives nullptr.
    if (!msg || n < 100 || n - 100 >= static_cast<int>(msg->attachments.size())) return nullptr;
    return &msg->attachments[n - 100];
  }
  // Maps a handle to its mailbox. The pointers into boxes stay valid as long as that map entry is
  // not erased.
  std::map<MailboxHandle, FakeMailbox *> open_;
  // Handles count up from 0x2000 and are never reused, so a closed handle stays unknown.
  MailboxHandle next_ = 0x2000;
};

// A backup folder of its own under the temp folder for each test, and one
// run over a given library that records its reports.
template <typename Library>
class BackupFixture : public ::testing::Test {
 protected:
  explicit BackupFixture(std::filesystem::path below) : below_(std::move(below)) {}
  // The root is named by process id, suite and test, so tests in concurrent processes do not share
  // a folder; remove_all clears whatever an earlier run left there.
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = std::filesystem::temp_directory_path() /
           ("qbackup_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(root);
    backup = root / below_;
    std::filesystem::create_directories(backup);
    // The folder given to the run ends in "/"; tests that need it without the separator set
    // BackupFolder themselves.
    options.BackupFolder = backup.string() + "/";
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  BackupRun &Run(std::vector<BackupMailbox> mailboxes) {
    // A fresh report per call, so each record holds only this run; the previous run object is
    // destroyed when it is replaced.
    report = RecordingReport{};
    run = std::make_unique<BackupRun>(std::move(mailboxes), options, report, lib, stop);
    if (clock) run->SetClock(clock);
    run->Execute();
    // The reference stays valid until the next Run replaces run.
    return *run;
  }
  std::vector<std::string> Files() const { return ListFiles(backup); }

  std::filesystem::path root, backup;
  BackupOptions options;
  Library lib;
  RecordingReport report;
  // Shared with the run by reference; a test may set it before the run, or from beforeData to
  // cancel mid-run.
  std::atomic<bool> stop{false};
  std::function<int64_t()> clock;  // the run's own clock when not set
  std::unique_ptr<BackupRun> run;

 private:
  std::filesystem::path below_;
};

}  // namespace quarrow::test
