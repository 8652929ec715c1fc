/*
 * Builds the styled lines of the backup log and exception pages and the plain texts of the details
 * page.
 */
#include "backup_log.h"

#include "datetime.h"

namespace quarrow {

std::vector<StyledLine> BackupLog::LogMessage(int64_t now, const std::string &name, const std::string &path,
                                              const std::string &folderPath, const MessageInfo &message,
                                              int64_t emailsTotal) {
  std::vector<StyledLine> lines;
  // Headers follow lastLoggedPath_ and lastLoggedFolder_. The first message of folder Inbox in a
  // new mailbox gets six lines: blank, bold dated header, path, blank, green folder, message. The
  // next message of Inbox gets one.
  if (path != lastLoggedPath_) {
    lastLoggedPath_ = path;
    lines.push_back({});
    lines.push_back({DateTimeText(now) + " mailbox \"" + name + "\"", true});
    lines.push_back({"Mailbox path: \"" + path + "\""});
  }
  // The folder is compared on its own, so moving from mailbox A's Inbox to mailbox B's Inbox gives
  // a mailbox header but no folder header.
  if (folderPath != lastLoggedFolder_) {
    lastLoggedFolder_ = folderPath;
    lines.push_back({});
    lines.push_back({"Mailbox folder: \"" + folderPath + "\"", false, kLogGreen});
  }
  lines.push_back({"[#" + GroupDigits(emailsTotal) + "] From: \"" + FieldText(message.FromName) + "\" To: \"" +
                   FieldText(message.ToName) + "\" CC: \"" + FieldText(message.CcText) + "\" BCC: \"" +
                   FieldText(message.BccText) + "\" Aubject: \"" + FieldText(message.Subject) + "\""});
  return lines;
}

std::vector<StyledLine> ExceptionLines(int64_t now, const std::string &name, const std::string &path,
                                       const std::string &error, const std::string &folderPath) {
  return {
      {DateTimeText(now) + " in \"" + name + "\"", true},
      {"Exception: " + error, false, kLogMaroon},
      {},
      {"Details:"},
      {"Mailbox path: " + path},
      {},
      {"Mailbox folder: " + folderPath},
      {},
  };
}

std::string EmailLine(const MessageInfo &m) {
  std::string fromName = FieldText(m.FromName), fromAddress = FieldText(m.FromAddress);
  // A message with neither sender name nor address gets no line at all, whatever its recipients
  // and subject.
  if (fromName.empty() && fromAddress.empty()) return {};
  return "email from: \"" + fromName + "<" + fromAddress + ">\" to: \"" + FieldText(m.ToName) + "<" +
         FieldText(m.ToAddress) + ">\" CC: \"" + FieldText(m.CcText) + "\" BCC: \"" + FieldText(m.BccText) +
         "\" subject: \"" + FieldText(m.Subject) + "\"";
}

std::string MailboxCountText(const BackupCounters &c) {
  return "count: " + GroupDigits(c.MailboxEmails) + " size: " + GroupDigits(c.MailboxBytes);
}

}  // namespace quarrow
