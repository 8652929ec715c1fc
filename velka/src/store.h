// The stores behind the C interface. Every kind of mailbox (mbox family, mail
// folders, PST/OST, Outlook Express DBX, ...) is one Store; api.cpp keeps the
// handle table and turns the C calls into calls on the store of a handle.
//
// A store is used by one thread at a time (the handle table serialises calls
// on one handle); different stores run in parallel and share nothing mutable.
// Every method answers an OMS_* code and must never throw across this
// interface (api.cpp also catches, as a last line of defence).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velka.h"

namespace velka {

struct FolderRec {
  std::string name;  // display name (UTF-8)
  std::string path;  // levels from the top folder down, joined by "\"
  int32_t id = 0;
  int32_t parentId = 0;
  int32_t messageCount = 0;
};

struct MessageProps {
  std::string fromName, fromAddress;
  std::string toName, toAddress;
  std::string ccText, ccAddresses;
  std::string bccText, bccAddresses;
  std::string subject;
  bool hasAttachments = false;
  int64_t size = 0;  // bytes of the message source
  int64_t date = 0;  // FILETIME, local wall-clock time
};

// One address of a message (GetMailAddressList).
struct MessageAddress {
  enum Kind : uint8_t { kFrom, kTo, kCc, kBcc };
  Kind kind = kTo;
  std::string name;     // display name, one line of UTF-8; may be empty
  std::string address;  // e-mail address, one line of UTF-8; may be empty
};

struct AttachmentRec {
  std::string name;  // decoded file name; may be empty
  uint16_t number = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  virtual int32_t FolderCount() = 0;
  // Folder 0 is the top folder; every folder's parent has a lower index.
  virtual int32_t Folder(int32_t index, FolderRec &out) = 0;
  virtual int32_t Props(int32_t folder, int32_t message, MessageProps &out) = 0;
  // The message as RFC 822 text (GetMail).
  virtual int32_t Source(int32_t folder, int32_t message, std::string &out) = 0;
  // The text a person reads, UTF-8 (GetMailBody).
  virtual int32_t Body(int32_t folder, int32_t message, std::string &out) = 0;
  virtual int32_t Attachments(int32_t folder, int32_t message, std::vector<AttachmentRec> &out) = 0;
  virtual int32_t AttachmentData(int32_t folder, int32_t message, uint16_t number, std::string &out) = 0;
  // Whether the store gives its messages as Outlook message files too: GetMail
  // then answers those while the calling thread has the RFC format off.
  virtual bool HasMessageFiles() const { return false; }
  // The message as an Outlook message file (GetMail with the RFC format off).
  virtual int32_t MessageFile(int32_t folder, int32_t message, std::string &out) { return OMS_BADMESSAGE; }
  // Whether everything the store shows comes from the one file it was opened
  // from, so that an unchanged file means an unchanged store.
  virtual bool SingleFile() const { return false; }

  // Every address of the message (GetMailAddressList). The default reads the
  // From, To, Cc and Bcc fields of Source's header.
  virtual int32_t Addresses(int32_t folder, int32_t message, std::vector<MessageAddress> &out);
  // Every field `name` of Source's header, joined by LF (GetMailHeader);
  // OMS_NOHEADERFIELD when there is none. The default reads Source.
  virtual int32_t HeaderField(int32_t folder, int32_t message, std::string_view name, bool decoded,
                              std::string &out);
  // The message's key (GetMailKey). The default digests Source.
  virtual int32_t MessageKey(int32_t folder, int32_t message, std::string &out);
};

// Opens the store at path, or answers an OMS_* code in code.
// Each store kind offers a probe + open function registered in api.cpp.
using StorePtr = std::unique_ptr<Store>;

// Process-wide modes set by SetDebugMode and ShowDebugConsole.
struct Modes {
  std::atomic<bool> debug{false};
  std::atomic<bool> console{false};
};
Modes &GlobalModes();

}  // namespace velka
