/*
 * An in-memory MailLibrary for tests. OpenMailbox looks a mailbox up in boxes by path, issues the
 * next number from next_ and records that handle in open_. The other calls resolve handle, folder,
 * message and attachment through Box, Folder, Find and Attachment, and answer from the FakeMessage
 * data. Flags on folders, messages and attachments, and the openFails and beforeData hooks, make
 * chosen steps fail or run test code. Calls are logged to calls, and the per-message reads are
 * logged only when logReads is set.
 */
#include "fake_library.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace quarrow::test {

// Zero-fills the field, then copies at most VELKA_TEXT_FIELD - 1 bytes, so the field always ends
// in a NUL and longer text is cut.
void SetField(char (&field)[VELKA_TEXT_FIELD], std::string_view text) {
  std::memset(field, 0, VELKA_TEXT_FIELD);
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), VELKA_TEXT_FIELD - 1));
}

FakeFolder::FakeFolder(std::string_view path, std::vector<FakeMessage> m) : messages(std::move(m)) {
  SetField(info.FolderPath, path);
  // The name is the part after the last backslash: "Root\Inbox" gives "Inbox", and a path with no
  // backslash is its own name.
  const size_t cut = path.rfind('\\');
  SetField(info.FolderName, cut == std::string_view::npos ? path : path.substr(cut + 1));
}

MailboxHandle FakeLibrary::OpenMailbox(const char *path) {
  calls.push_back(std::string("open ") + path);
  // A nonzero code from the hook is the open's answer; zero lets the open go on.
  if (openFails)
    if (const uint32_t code = openFails(path)) return code;
  const auto it = boxes.find(path);
  if (it == boxes.end()) return OMS_FILENOTEXISTS;
  // A nonzero openAnswer forces that answer for this path.
  if (it->second.openAnswer != 0) return it->second.openAnswer;
  open_[next_] = {&it->second, path};
  // Each open, even of the same path, gets a new handle that points at the same FakeMailbox.
  return next_++;
}

int32_t FakeLibrary::CloseMailbox(MailboxHandle h) {
  const auto it = open_.find(h);
  // The path is logged only with logReads on and a known handle; otherwise the entry is plain
  // "close".
  calls.push_back(logReads && it != open_.end() ? "close " + it->second.path : std::string("close"));
  // Every handle passed in is recorded, even one that is unknown or already closed.
  closed.push_back(h);
  if (it == open_.end()) return OMS_BADSTORAGEHANDLE;
  open_.erase(it);
  return OMS_OK;
}

// Logs "<what> <on>" and always answers OMS_OK.
int32_t FakeLibrary::Mode(const char *what, int32_t on) {
  calls.push_back(std::string(what) + " " + std::to_string(on));
  return OMS_OK;
}

FakeMailbox &FakeLibrary::Box(MailboxHandle h) {
  const auto it = open_.find(h);
  // An unknown or closed handle falls back to handed, so calls on it still get answers.
  return it == open_.end() ? handed : *it->second.box;
}

FakeFolder *FakeLibrary::Folder(MailboxHandle h, int32_t f) {
  FakeMailbox &b = Box(h);
  if (f < 0 || f >= static_cast<int32_t>(b.folders.size())) return nullptr;
  return &b.folders[static_cast<size_t>(f)];
}

FakeMessage *FakeLibrary::Find(MailboxHandle h, int32_t f, int32_t m) {
  FakeFolder *folder = Folder(h, f);
  if (!folder || m < 0 || m >= static_cast<int32_t>(folder->messages.size())) return nullptr;
  return &folder->messages[static_cast<size_t>(m)];
}

FakeAttachment *FakeLibrary::Attachment(MailboxHandle h, int32_t f, int32_t m, uint16_t number) {
  FakeMessage *msg = Find(h, f, m);
  // Attachment numbers start at kFirstAttachNumber: number kFirstAttachNumber + 1 is index 1, and
  // numbers below the first or past the end give null.
  if (!msg || number < kFirstAttachNumber || number - kFirstAttachNumber >= static_cast<int>(msg->attachments.size()))
    return nullptr;
  return &msg->attachments[number - kFirstAttachNumber];
}

void FakeLibrary::LogRead(const char *what, int32_t f, int32_t m) {
  // Logged as "<what> f/m", for example "body 2/5".
  if (logReads) calls.push_back(std::string(what) + " " + std::to_string(f) + "/" + std::to_string(m));
}

int32_t FakeLibrary::GetFolderCount(MailboxHandle h) { return static_cast<int32_t>(Box(h).folders.size()); }

int32_t FakeLibrary::GetFolderProp(MailboxHandle h, int32_t f, FolderInfo *info) {
  const FakeFolder *folder = Folder(h, f);
  // propFails makes an existing folder fail as if it were not found.
  if (!folder || folder->propFails) return OMS_FOLDERNOTFOUND;
  *info = folder->info;
  // Number and count come from the position and the message list, not from the stored record.
  info->FolderNumber = f;
  info->MessageCount = static_cast<int32_t>(folder->messages.size());
  return OMS_OK;
}

int32_t FakeLibrary::GetMailProp(MailboxHandle h, int32_t f, int32_t m, MessageInfo *info) {
  LogRead("prop", f, m);
  // Holds the calling thread for propDelay before it answers.
  if (propDelay.count() > 0) std::this_thread::sleep_for(propDelay);
  const FakeMessage *msg = Find(h, f, m);
  if (!msg || msg->propFails) return OMS_BADMESSAGE;
  *info = msg->info;
  // Taken from the attachment list, whatever the stored record says.
  info->HasAttachments = !msg->attachments.empty();
  return OMS_OK;
}

int32_t FakeLibrary::GetMailLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *length) {
  const FakeMessage *msg = Find(h, f, m);
  // sourceFails is not checked here, so a ReadMessage on such a message fails at Step::Data with
  // its length known.
  if (!msg) return OMS_BADMESSAGE;
  *length = static_cast<uint32_t>(msg->source.size());
  return OMS_OK;
}

int32_t FakeLibrary::GetMailBodyLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *length) {
  const FakeMessage *msg = Find(h, f, m);
  // A message without a body fails at the length step.
  if (!msg || !msg->body) return OMS_BADMESSAGE;
  *length = static_cast<uint32_t>(msg->body->size());
  return OMS_OK;
}

int32_t FakeLibrary::GetMail(MailboxHandle h, int32_t f, int32_t m, void *buffer) {
  // The hook runs before the lookup, with -1 in place of an attachment number for message and body
  // reads.
  if (beforeData) beforeData(f, m, -1);
  const FakeMessage *msg = Find(h, f, m);
  if (!msg || msg->sourceFails) return OMS_BADMESSAGE;
  // Writes exactly the length reported by GetMailLength, which fits the buffer ReadWhole made.
  std::memcpy(buffer, msg->source.data(), msg->source.size());
  return OMS_OK;
}

int32_t FakeLibrary::GetMailBody(MailboxHandle h, int32_t f, int32_t m, void *buffer) {
  LogRead("body", f, m);
  if (beforeData) beforeData(f, m, -1);
  const FakeMessage *msg = Find(h, f, m);
  if (!msg || !msg->body || msg->bodyFails) return OMS_BADMESSAGE;
  std::memcpy(buffer, msg->body->data(), msg->body->size());
  return OMS_OK;
}

int32_t FakeLibrary::GetAttachCount(MailboxHandle h, int32_t f, int32_t m) {
  const FakeMessage *msg = Find(h, f, m);
  // Failure is the negated code, so it cannot be taken for a count.
  return msg ? static_cast<int32_t>(msg->attachments.size()) : -OMS_BADMESSAGE;
}

int32_t FakeLibrary::GetAttachProp(MailboxHandle h, int32_t f, int32_t m, int32_t a, AttachInfo *info) {
  const FakeMessage *msg = Find(h, f, m);
  if (!msg || a < 0 || a >= static_cast<int32_t>(msg->attachments.size())) return OMS_NOATTACH;
  *info = AttachInfo{};
  SetField(info->AttachName, msg->attachments[static_cast<size_t>(a)].name);
  // Index 0 gets number kFirstAttachNumber, matching what Attachment expects.
  info->AttachNumber = static_cast<uint16_t>(kFirstAttachNumber + a);
  return OMS_OK;
}

int32_t FakeLibrary::GetAttachLength(MailboxHandle h, int32_t f, int32_t m, uint16_t number, uint32_t *length) {
  const FakeAttachment *at = Attachment(h, f, m, number);
  // lengthFails fails only the length step; GetAttach does not check it.
  if (!at || at->lengthFails) return OMS_NOATTACH;
  *length = static_cast<uint32_t>(at->data.size());
  return OMS_OK;
}

int32_t FakeLibrary::GetAttach(MailboxHandle h, int32_t f, int32_t m, uint16_t number, void *buffer) {
  if (beforeData) beforeData(f, m, number);
  const FakeAttachment *at = Attachment(h, f, m, number);
  if (!at) return OMS_NOATTACH;
  std::memcpy(buffer, at->data.data(), at->data.size());
  return OMS_OK;
}

namespace {

// Copies exactly text.size() bytes, as many as the matching length call reported.
int32_t CopyOut(const std::string &text, void *buffer) {
  std::memcpy(buffer, text.data(), text.size());
  return OMS_OK;
}

}  // namespace

int32_t FakeLibrary::GetMailAddressListLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *length) {
  LogRead("addresses", f, m);
  const FakeMessage *msg = Find(h, f, m);
  if (!msg || !msg->addressList) return OMS_BADMESSAGE;
  *length = static_cast<uint32_t>(msg->addressList->size());
  return OMS_OK;
}

int32_t FakeLibrary::GetMailAddressList(MailboxHandle h, int32_t f, int32_t m, void *buffer) {
  const FakeMessage *msg = Find(h, f, m);
  if (!msg || !msg->addressList) return OMS_BADMESSAGE;
  return CopyOut(*msg->addressList, buffer);
}

int32_t FakeLibrary::GetMailKeyLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *length) {
  const FakeMessage *msg = Find(h, f, m);
  // An empty key counts as missing.
  if (!msg || msg->key.empty()) return OMS_BADMESSAGE;
  *length = static_cast<uint32_t>(msg->key.size());
  return OMS_OK;
}

int32_t FakeLibrary::GetMailKey(MailboxHandle h, int32_t f, int32_t m, void *buffer) {
  const FakeMessage *msg = Find(h, f, m);
  if (!msg || msg->key.empty()) return OMS_BADMESSAGE;
  return CopyOut(msg->key, buffer);
}

const std::string *FakeLibrary::HeaderOf(MailboxHandle h, int32_t f, int32_t m, const char *name, int32_t &code) {
  const FakeMessage *msg = Find(h, f, m);
  // OMS_BADMESSAGE for a missing message or a null name; otherwise OMS_NOHEADERFIELD until the
  // field is found.
  code = msg && name ? OMS_NOHEADERFIELD : OMS_BADMESSAGE;
  if (code == OMS_BADMESSAGE) return nullptr;
  std::string lower = name;
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto it = msg->headers.find(lower);
  if (it == msg->headers.end()) return nullptr;
  code = OMS_OK;
  return &it->second;
}

// The decoded flag is ignored; both forms give the stored text.
int32_t FakeLibrary::GetMailHeaderLength(MailboxHandle h, int32_t f, int32_t m, const char *name, int32_t,
                                         uint32_t *length) {
  int32_t code = OMS_OK;
  const std::string *value = HeaderOf(h, f, m, name, code);
  // The length is written only when the field exists; otherwise only the code is returned.
  if (value) *length = static_cast<uint32_t>(value->size());
  return code;
}

int32_t FakeLibrary::GetMailHeader(MailboxHandle h, int32_t f, int32_t m, const char *name, int32_t, void *buffer) {
  int32_t code = OMS_OK;
  const std::string *value = HeaderOf(h, f, m, name, code);
  return value ? CopyOut(*value, buffer) : code;
}

}  // namespace quarrow::test
