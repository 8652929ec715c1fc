// An in-memory mailbox library for tests: mailboxes by path with their
// folders and messages, every answer chosen by the test, the failures the
// real library rarely gives included (a folder whose properties fail, a body
// that fails after its length, an attachment without a length).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail_library.h"

namespace quarrow::test {

// Fills a record field: the text cut to the field, the rest zeroed.
void SetField(char (&field)[VELKA_TEXT_FIELD], std::string_view text);

struct FakeAttachment {
  std::string name;
  std::string data;
  bool lengthFails = false;  // GetAttachLength fails
};

struct FakeMessage {
  MessageInfo info{};  // what GetMailProp gives (HasAttachments follows attachments)
  std::string source;  // GetMail
  std::optional<std::string> body = std::string();  // GetMailBody; none: its length fails
  std::vector<FakeAttachment> attachments;
  bool propFails = false;    // GetMailProp fails
  bool sourceFails = false;  // GetMail fails after a good length
  bool bodyFails = false;    // GetMailBody fails after a good length
  // GetMailAddressList's text ("KIND\tNAME\tADDRESS\n" lines); none: its
  // length call fails with OMS_BADMESSAGE, as a library without the list.
  std::optional<std::string> addressList;
  // GetMailKey's text; empty: its length call fails with OMS_BADMESSAGE.
  std::string key;
  // GetMailHeader's text by lower-case field name, the same in both modes;
  // another name answers OMS_NOHEADERFIELD.
  std::map<std::string, std::string> headers;
};

struct FakeFolder {
  FakeFolder() = default;
  // A folder by its path (levels joined by "\"); its name is the last level.
  FakeFolder(std::string_view path, std::vector<FakeMessage> messages = {});
  FolderInfo info{};  // GetFolderProp's record; FolderNumber and MessageCount are filled in
  std::vector<FakeMessage> messages;
  bool propFails = false;  // GetFolderProp fails and leaves the record as it was
};

struct FakeMailbox {
  std::vector<FakeFolder> folders;
  MailboxHandle openAnswer = 0;  // not 0: OpenMailbox answers this instead of a handle
};

class FakeLibrary : public MailLibrary {
 public:
  // Mailboxes by path; any other path fails to open with OMS_FILENOTEXISTS.
  std::map<std::string, FakeMailbox> boxes;
  // The mailbox behind any handle this library did not give (a window that
  // is handed a made-up handle).
  FakeMailbox handed;

  // The calls made, in order: "open PATH", "close", and the mode calls
  // ("debug N", "console N", "eml N"). With logReads, closes name their
  // mailbox ("close PATH") and property and body reads are listed too
  // ("prop F/M", "body F/M").
  std::vector<std::string> calls;
  bool logReads = false;
  std::vector<MailboxHandle> closed;

  // Called before every data call (GetMail, GetMailBody, GetAttach) with
  // folder, message and attachment number (-1 for messages).
  std::function<void(int32_t, int32_t, int32_t)> beforeData;
  // Called before every open; a nonzero result code is answered instead.
  std::function<uint32_t(const std::string &)> openFails;
  // How long each GetMailProp takes (a folder that is slow to list).
  std::chrono::microseconds propDelay{0};

  // Mailboxes open now.
  size_t OpenCount() const { return open_.size(); }

  MailboxHandle OpenMailbox(const char *path) override;
  int32_t CloseMailbox(MailboxHandle h) override;
  int32_t GetFolderCount(MailboxHandle h) override;
  int32_t GetFolderProp(MailboxHandle h, int32_t f, FolderInfo *info) override;
  int32_t GetMailProp(MailboxHandle h, int32_t f, int32_t m, MessageInfo *info) override;
  int32_t GetMailLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *length) override;
  int32_t GetMailBodyLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *length) override;
  int32_t GetMail(MailboxHandle h, int32_t f, int32_t m, void *buffer) override;
  int32_t GetMailBody(MailboxHandle h, int32_t f, int32_t m, void *buffer) override;
  int32_t GetAttachCount(MailboxHandle h, int32_t f, int32_t m) override;
  int32_t GetAttachProp(MailboxHandle h, int32_t f, int32_t m, int32_t a, AttachInfo *info) override;
  int32_t GetAttachLength(MailboxHandle h, int32_t f, int32_t m, uint16_t number, uint32_t *length) override;
  int32_t GetAttach(MailboxHandle h, int32_t f, int32_t m, uint16_t number, void *buffer) override;
  int32_t GetMailAddressListLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *length) override;
  int32_t GetMailAddressList(MailboxHandle h, int32_t f, int32_t m, void *buffer) override;
  int32_t GetMailKeyLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *length) override;
  int32_t GetMailKey(MailboxHandle h, int32_t f, int32_t m, void *buffer) override;
  int32_t GetMailHeaderLength(MailboxHandle h, int32_t f, int32_t m, const char *name, int32_t decoded,
                              uint32_t *length) override;
  int32_t GetMailHeader(MailboxHandle h, int32_t f, int32_t m, const char *name, int32_t decoded,
                        void *buffer) override;
  int32_t SetDebugMode(int32_t on) override { return Mode("debug", on); }
  int32_t ShowDebugConsole(int32_t on) override { return Mode("console", on); }
  int32_t GetMailInEMLFormat(int32_t on) override { return Mode("eml", on); }

  // Attachment numbers differ from their indexes: the first is 100.
  static constexpr uint16_t kFirstAttachNumber = 100;

 private:
  struct Open {
    FakeMailbox *box;
    std::string path;
  };
  int32_t Mode(const char *what, int32_t on);
  FakeMailbox &Box(MailboxHandle h);
  FakeFolder *Folder(MailboxHandle h, int32_t f);
  FakeMessage *Find(MailboxHandle h, int32_t f, int32_t m);
  FakeAttachment *Attachment(MailboxHandle h, int32_t f, int32_t m, uint16_t number);
  void LogRead(const char *what, int32_t f, int32_t m);
  const std::string *HeaderOf(MailboxHandle h, int32_t f, int32_t m, const char *name, int32_t &code);

  std::map<MailboxHandle, Open> open_;
  MailboxHandle next_ = 0x2000;
};

}  // namespace quarrow::test
