// The texts of the backup progress window: the log of messages backed up,
// the exception reports and the lines of the details page. quarrow-cli prints
// the same lines without their styles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup_run.h"

namespace quarrow {

// RGB colours of the log and exception pages.
inline constexpr uint32_t kLogBlack = 0x000000;
inline constexpr uint32_t kLogGreen = 0x008000;   // folder headers
inline constexpr uint32_t kLogMaroon = 0x800000;  // "Exception: ..."

// One appended line with the style it is written in.
struct StyledLine {
  std::string text;
  bool bold = false;
  uint32_t color = kLogBlack;
  bool operator==(const StyledLine &) const = default;
};

// The log page: a mailbox header when the mailbox path changes, a folder
// header when the folder path changes (also across mailboxes), then one line
// per message.
class BackupLog {
 public:
  void Reset() { lastLoggedPath_.clear(), lastLoggedFolder_.clear(); }
  std::vector<StyledLine> LogMessage(int64_t now, const std::string &name, const std::string &path,
                                     const std::string &folderPath, const MessageInfo &message,
                                     int64_t emailsTotal);
  const std::string &LastLoggedPath() const { return lastLoggedPath_; }
  const std::string &LastLoggedFolder() const { return lastLoggedFolder_; }

 private:
  std::string lastLoggedPath_;
  std::string lastLoggedFolder_;
};

// The eight lines of one exception report.
std::vector<StyledLine> ExceptionLines(int64_t now, const std::string &name, const std::string &path,
                                       const std::string &error, const std::string &folderPath);

// The "email:" field: sender, recipients and subject; empty when the message
// has neither sender name nor address.
std::string EmailLine(const MessageInfo &message);

// The counter over the details gauge: "count: 12 size: 3,456".
std::string MailboxCountText(const BackupCounters &counters);

}  // namespace quarrow
