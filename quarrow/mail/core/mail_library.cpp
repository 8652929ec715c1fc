/*
 * Each virtual member forwards its arguments unchanged to the global libvelka function of the same
 * name and hands back that function's answer, so a class derived from MailLibrary can replace one
 * call while every other call still reaches the library. No state is kept between calls; the
 * library tracks open mailboxes itself, behind the handles it returns. Velka gives the one shared
 * instance of the base class, whose calls all go straight to libvelka.
 */
#include "mail_library.h"

namespace quarrow {

// The answer is not always a handle: on failure it carries the library's code, which callers test
// with IsMailboxHandle before using it.
MailboxHandle MailLibrary::OpenMailbox(const char *path) { return ::OpenMailbox(path); }
int32_t MailLibrary::CloseMailbox(MailboxHandle h) { return ::CloseMailbox(h); }
int32_t MailLibrary::GetFolderCount(MailboxHandle h) { return ::GetFolderCount(h); }
int32_t MailLibrary::GetFolderProp(MailboxHandle h, int32_t f, FolderInfo *i) { return ::GetFolderProp(h, f, i); }
int32_t MailLibrary::GetMailProp(MailboxHandle h, int32_t f, int32_t m, MessageInfo *i) {
  return ::GetMailProp(h, f, m, i);
}
int32_t MailLibrary::GetMailLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *l) {
  return ::GetMailLength(h, f, m, l);
}
int32_t MailLibrary::GetMailBodyLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *l) {
  return ::GetMailBodyLength(h, f, m, l);
}
int32_t MailLibrary::GetMail(MailboxHandle h, int32_t f, int32_t m, void *b) { return ::GetMail(h, f, m, b); }
int32_t MailLibrary::GetMailBody(MailboxHandle h, int32_t f, int32_t m, void *b) { return ::GetMailBody(h, f, m, b); }
int32_t MailLibrary::GetAttachCount(MailboxHandle h, int32_t f, int32_t m) { return ::GetAttachCount(h, f, m); }
int32_t MailLibrary::GetAttachProp(MailboxHandle h, int32_t f, int32_t m, int32_t a, AttachInfo *i) {
  return ::GetAttachProp(h, f, m, a, i);
}
// Attachments are addressed here by the number from AttachInfo, not by the 0-based index that
// GetAttachProp takes.
int32_t MailLibrary::GetAttachLength(MailboxHandle h, int32_t f, int32_t m, uint16_t n, uint32_t *l) {
  return ::GetAttachLength(h, f, m, n, l);
}
int32_t MailLibrary::GetAttach(MailboxHandle h, int32_t f, int32_t m, uint16_t n, void *b) {
  return ::GetAttach(h, f, m, n, b);
}
int32_t MailLibrary::GetMailAddressListLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *l) {
  return ::GetMailAddressListLength(h, f, m, l);
}
int32_t MailLibrary::GetMailAddressList(MailboxHandle h, int32_t f, int32_t m, void *b) {
  return ::GetMailAddressList(h, f, m, b);
}
int32_t MailLibrary::GetMailKeyLength(MailboxHandle h, int32_t f, int32_t m, uint32_t *l) {
  return ::GetMailKeyLength(h, f, m, l);
}
int32_t MailLibrary::GetMailKey(MailboxHandle h, int32_t f, int32_t m, void *b) { return ::GetMailKey(h, f, m, b); }
int32_t MailLibrary::GetMailHeaderLength(MailboxHandle h, int32_t f, int32_t m, const char *n, int32_t d,
                                         uint32_t *l) {
  return ::GetMailHeaderLength(h, f, m, n, d, l);
}
int32_t MailLibrary::GetMailHeader(MailboxHandle h, int32_t f, int32_t m, const char *n, int32_t d, void *b) {
  return ::GetMailHeader(h, f, m, n, d, b);
}
// These three switches are process-wide and take no handle, so they act on every mailbox opened
// through the library.
int32_t MailLibrary::SetDebugMode(int32_t on) { return ::SetDebugMode(on); }
int32_t MailLibrary::ShowDebugConsole(int32_t on) { return ::ShowDebugConsole(on); }
// Per mail_read.h, this mode decides whether GetMail gives a PST message as EML or as an Outlook
// message file.
int32_t MailLibrary::GetMailInEMLFormat(int32_t on) { return ::GetMailInEMLFormat(on); }

MailLibrary &Velka() {
  // A function-local static, built on the first call (C++11 makes that start thread-safe) and kept
  // until the program exits, so every caller shares this one object.
  static MailLibrary library;
  return library;
}

}  // namespace quarrow
