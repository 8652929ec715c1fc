// A writer of mail store database files, for tests and benchmarks only: it
// lays out a header, info records, chained text blocks and index pages the
// way the mail client does, so the reader can be tried on stores of any shape
// (deleted messages, long chains, deep trees, many folders, non-ASCII names)
// and on damage placed at known offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbxtest {

struct Message {
  std::string text;  // RFC 822 source as stored
  std::string subject, senderName, senderAddress, receiverName, receiverAddress;
  uint64_t created = 0, received = 0;  // FILETIME, UTC
  uint32_t bytesPerBlock = 0x200;      // fewer makes longer chains
  bool deleted = false;                // written, but not listed in the index
  bool noText = false;                 // listed without text (header only)
};

struct Folder {
  int32_t id = 0;
  int32_t parentId = -1;
  bool hasParent = true;
  std::string name;
  std::string fileName;  // the folder's message file; empty for none
};

// Where the writer put things, for tests that damage them.
struct Layout {
  std::vector<uint32_t> infos;   // info record of each listed message or folder, in index order
  std::vector<uint32_t> blocks;  // first text block of each listed message (0: none)
  std::vector<uint32_t> pages;   // every index page, root first
};

// pageEntries: values per index page (at most 0x33); small values make deep trees.
std::string MessageFile(const std::vector<Message> &messages, Layout *layout = nullptr, uint32_t pageEntries = 0x33);
std::string FolderFile(const std::vector<Folder> &folders, Layout *layout = nullptr, uint32_t pageEntries = 0x33);

// A small RFC 822 message.
std::string MailText(const std::string &from, const std::string &to, const std::string &subject,
                     const std::string &body, const std::string &date = "Tue, 02 Apr 2002 10:20:30 +0000");

void Put32(std::string &b, size_t at, uint32_t v);
void WriteBytes(const std::string &path, const std::string &bytes);
std::string ReadBytes(const std::string &path);

}  // namespace dbxtest
