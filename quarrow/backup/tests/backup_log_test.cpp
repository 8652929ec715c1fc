// The texts of the backup progress window: log headers, message lines,
// exception reports, the email field and the mailbox counter.
#include <gtest/gtest.h>

#include "backup_fakes.h"
#include "backup_log.h"
#include "platform.h"

using namespace quarrow;
using namespace quarrow::test;

namespace {

const int64_t kAfternoon = platform::JoinFileTime({2007, 3, 21, 14, 5, 9});
const int64_t kMidnight = platform::JoinFileTime({2007, 3, 22, 0, 0, 0});

MessageInfo Message(const std::string &from, const std::string &subject) {
  MessageInfo m{};
  SetField(m.FromName, from);
  SetField(m.FromAddress, "hidden@example.com");
  SetField(m.ToName, "To Person");
  SetField(m.ToAddress, "to@example.com");
  SetField(m.CcText, "Cc Person");
  SetField(m.BccText, "");
  SetField(m.Subject, subject);
  return m;
}

StyledLine Plain(std::string text) { return {std::move(text)}; }
StyledLine Bold(std::string text) { return {std::move(text), true}; }
StyledLine Green(std::string text) { return {std::move(text), false, kLogGreen}; }

}  // namespace

TEST(BackupLog, HeadersAcrossMailboxesAndFolders) {
  BackupLog log;
  using Lines = std::vector<StyledLine>;
  EXPECT_EQ(log.LogMessage(kAfternoon, "Archive.pst", "/m/Archive.pst", "Top\\Inbox", Message("Ann", "Hi"), 1),
            (Lines{Plain(""), Bold("21.03.2007 14:05:09 mailbox \"Archive.pst\""),
                   Plain("Mailbox path: \"/m/Archive.pst\""), Plain(""), Green("Mailbox folder: \"Top\\Inbox\""),
                   Plain("[#1] From: \"Ann\" To: \"To Person\" CC: \"Cc Person\" BCC: \"\" Aubject: \"Hi\"")}));
  // Same mailbox and folder: only the message line, with the total grouped.
  EXPECT_EQ(log.LogMessage(kAfternoon, "Archive.pst", "/m/Archive.pst", "Top\\Inbox", Message("Bob", "Re"), 1234),
            (Lines{Plain("[#1,234] From: \"Bob\" To: \"To Person\" CC: \"Cc Person\" BCC: \"\" Aubject: \"Re\"")}));
  // Another mailbox whose first folder has the same path as the last one
  // logged: the mailbox header, but no folder line.
  Lines next = log.LogMessage(kMidnight, "Other", "/m/Other.mbx", "Top\\Inbox", Message("Cid", "S"), 1235);
  ASSERT_EQ(next.size(), 4u);
  EXPECT_EQ(next[1], Bold("22.03.2007 mailbox \"Other\""));  // no time part at midnight
  EXPECT_EQ(next[2], Plain("Mailbox path: \"/m/Other.mbx\""));
  // A new folder in the same mailbox: folder header only.
  Lines sent = log.LogMessage(kAfternoon, "Other", "/m/Other.mbx", "Sent", Message("Dan", "T"), 1236);
  EXPECT_EQ(sent, (Lines{Plain(""), Green("Mailbox folder: \"Sent\""),
                         Plain("[#1,236] From: \"Dan\" To: \"To Person\" CC: \"Cc Person\" BCC: \"\" Aubject: \"T\"")}));
  EXPECT_EQ(log.LastLoggedPath(), "/m/Other.mbx");
  EXPECT_EQ(log.LastLoggedFolder(), "Sent");
  log.Reset();
  EXPECT_EQ(log.LogMessage(kAfternoon, "Other", "/m/Other.mbx", "Sent", Message("Eve", "U"), 1).size(), 6u);
}

TEST(BackupLog, ExceptionLines) {
  using Lines = std::vector<StyledLine>;
  EXPECT_EQ(ExceptionLines(kAfternoon, "Box", "/m/box.pst", "Mailbox file not exists (OMS_FILENOTEXISTS).", ""),
            (Lines{Bold("21.03.2007 14:05:09 in \"Box\""),
                   {"Exception: Mailbox file not exists (OMS_FILENOTEXISTS).", false, kLogMaroon},
                   Plain(""), Plain("Details:"), Plain("Mailbox path: /m/box.pst"), Plain(""),
                   Plain("Mailbox folder: "), Plain("")}));
  EXPECT_EQ(ExceptionLines(kAfternoon, "Box", "/m/box.pst", "e", "Top\\In")[6], Plain("Mailbox folder: Top\\In"));
}

TEST(BackupLog, EmailFieldAndCounter) {
  MessageInfo m = Message("Ann", "Hello");
  EXPECT_EQ(EmailLine(m), "email from: \"Ann<hidden@example.com>\" to: \"To Person<to@example.com>\" CC: "
                          "\"Cc Person\" BCC: \"\" subject: \"Hello\"");
  SetField(m.FromName, "");
  EXPECT_EQ(EmailLine(m).rfind("email from: \"<hidden@example.com>\"", 0), 0u);
  SetField(m.FromAddress, "");
  EXPECT_EQ(EmailLine(m), "");  // neither name nor address: empty field
  BackupCounters c;
  c.MailboxEmails = 1200000;
  c.MailboxBytes = 1234567890123;
  EXPECT_EQ(MailboxCountText(c), "count: 1,200,000 size: 1,234,567,890,123");
}
