// Finding the messages of an mbox file without parsing them.
//
// A message starts at a "From " line at the start of a line. Body lines that
// begin with "From " (writers that do not quote them) are told apart by the
// separator's shape: the next line must be a header field, and the line must
// carry an asctime-style date ("From sender Wed Jan  1 12:00:00 2020", also
// Eudora's "From ???@??? ..."), or be a bare "From " / "From -", or name a
// lone sender after an empty line. The first line of the file only needs one
// of the two.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace velka::mbox {

// Offset where the file's text begins (after a UTF-8 byte order mark and
// empty lines), when that text begins with an mbox separator; npos otherwise.
size_t FirstSeparator(std::string_view data);
inline bool LooksLikeMbox(std::string_view data) { return FirstSeparator(data) != std::string_view::npos; }

struct Index {
  std::vector<uint64_t> starts;  // offsets of the separator lines, in file order
  // Messages with quoted lines (">From ", ">>From " ...): (message, lines), by message.
  std::vector<std::pair<uint32_t, uint32_t>> quoted;
};
// Builds the index from consecutive pieces of a file, so that a file of any
// size is indexed through a small buffer.
class Indexer {
 public:
  // data holds the file's bytes from offset base on; eof: nothing follows.
  // Answers how many bytes at the front of data are no longer needed: the
  // next call passes the rest (from base + that count) with more appended.
  size_t Feed(std::string_view data, uint64_t base, bool eof);
  // Known once Feed has seen the end, or has found the file is no mbox.
  bool Done() const { return done_; }
  Index Finish();

 private:
  Index index_;
  uint64_t pos_ = 0;  // where the search for line starts goes on
  bool started_ = false, done_ = false;
};

// The index of an mbox file; no starts when the data is not an mbox.
Index IndexMbox(std::string_view data);
inline std::vector<uint64_t> IndexSeparators(std::string_view data) { return IndexMbox(data).starts; }
// Quoted lines of message i (from index.quoted).
uint32_t QuotedLines(const Index &index, size_t i);

// The message that follows the separator at starts[i]: from after the
// separator line to the next separator, without the one empty line that the
// mbox format puts in front of a separator.
std::string_view MessageAt(std::string_view data, const std::vector<uint64_t> &starts, size_t i);
// The same for the bytes from one separator up to the next (or the end).
std::string_view MessageIn(std::string_view piece);

// The separator line at offset (without its line break).
std::string_view SeparatorLine(std::string_view data, uint64_t offset);

// The date of a separator line as a local FILETIME (the line carries local
// time); 0 when it has none that can be read.
int64_t SeparatorDate(std::string_view line);

// Whether a line reads as a header field ("Name: value").
bool IsHeaderLine(std::string_view line);

}  // namespace velka::mbox
