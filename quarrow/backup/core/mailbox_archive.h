// One ZIP archive per mailbox: the files written for the mailbox, stored under
// their full path less the root, deflated at level 6. An existing archive is
// updated: new entries are added, an entry of the same name is replaced only
// when the file on disk is newer. A file whose bytes the archive does not
// hold afterwards (an entry kept that differs) stays on disk.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace quarrow {

class MailboxArchive {
 public:
  MailboxArchive(std::string fileName, std::string comment)
      : fileName_(std::move(fileName)), comment_(std::move(comment)) {}

  const std::string &FileName() const { return fileName_; }
  const std::string &Comment() const { return comment_; }
  const std::vector<std::string> &Files() const { return files_; }

  // Lists a file written for the mailbox (once, however often it is listed).
  void AddFile(const std::string &path);

  // Writes (or updates) the archive with the listed files. Returns the
  // listed files that the closed archive holds, each as an entry of its name
  // with its bytes (size and CRC-32); only those may be deleted. Empty when
  // the archive could not be written. Never throws.
  std::vector<std::string> Write() const;

  // Write, then delete every file that the archive holds; files of a failed
  // archive stay. Returns the number of files deleted.
  size_t WriteAndDeleteFiles() const;

  // The entry name of a file: its path with the leading root ("/") removed.
  static std::string EntryName(const std::string &path);

 private:
  std::string fileName_;
  std::string comment_;
  std::vector<std::string> files_;
  std::set<std::string> listed_;
};

}  // namespace quarrow
