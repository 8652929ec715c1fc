// The mailbox library as quarrow's parts call it: the viewer's message list,
// the extraction run and the backup run all read mail through one
// MailLibrary. The defaults call libvelka; tests derive from it and replace
// single calls (a scripted mailbox, a call that fails).
#pragma once

#include <cstdint>

#include "velka.h"

namespace quarrow {

class MailLibrary {
 public:
  virtual ~MailLibrary() = default;
  virtual MailboxHandle OpenMailbox(const char *path);
  virtual int32_t CloseMailbox(MailboxHandle h);
  virtual int32_t GetFolderCount(MailboxHandle h);
  virtual int32_t GetFolderProp(MailboxHandle h, int32_t folder, FolderInfo *info);
  virtual int32_t GetMailProp(MailboxHandle h, int32_t folder, int32_t message, MessageInfo *info);
  virtual int32_t GetMailLength(MailboxHandle h, int32_t folder, int32_t message, uint32_t *length);
  virtual int32_t GetMailBodyLength(MailboxHandle h, int32_t folder, int32_t message, uint32_t *length);
  virtual int32_t GetMail(MailboxHandle h, int32_t folder, int32_t message, void *buffer);
  virtual int32_t GetMailBody(MailboxHandle h, int32_t folder, int32_t message, void *buffer);
  virtual int32_t GetAttachCount(MailboxHandle h, int32_t folder, int32_t message);
  virtual int32_t GetAttachProp(MailboxHandle h, int32_t folder, int32_t message, int32_t attach, AttachInfo *info);
  virtual int32_t GetAttachLength(MailboxHandle h, int32_t folder, int32_t message, uint16_t number,
                                  uint32_t *length);
  virtual int32_t GetAttach(MailboxHandle h, int32_t folder, int32_t message, uint16_t number, void *buffer);
  virtual int32_t GetMailAddressListLength(MailboxHandle h, int32_t folder, int32_t message, uint32_t *length);
  virtual int32_t GetMailAddressList(MailboxHandle h, int32_t folder, int32_t message, void *buffer);
  virtual int32_t GetMailKeyLength(MailboxHandle h, int32_t folder, int32_t message, uint32_t *length);
  virtual int32_t GetMailKey(MailboxHandle h, int32_t folder, int32_t message, void *buffer);
  virtual int32_t GetMailHeaderLength(MailboxHandle h, int32_t folder, int32_t message, const char *name,
                                      int32_t decoded, uint32_t *length);
  virtual int32_t GetMailHeader(MailboxHandle h, int32_t folder, int32_t message, const char *name, int32_t decoded,
                                void *buffer);
  virtual int32_t SetDebugMode(int32_t on);
  virtual int32_t ShowDebugConsole(int32_t on);
  virtual int32_t GetMailInEMLFormat(int32_t on);
};

// The process-wide libvelka.
MailLibrary &Velka();

}  // namespace quarrow
