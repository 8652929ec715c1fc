// Searching the index: one or more databases (index folders, or remote ones
// served by xapian-tcpsrv as "tcp:HOST:PORT") searched as one.
//
// The query syntax is the one notmuch and mu users know: words, "phrases",
// from:, to: (any recipient), subject:, attachment:, folder:, mailbox:,
// id:, has:attachment, date:2019..2021, date:2020-03.., date:..2020-06-15,
// AND, OR, NOT, -word, +word, parentheses and word*. Words in a row must all
// be there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "index_error.h"
#include "message_doc.h"

namespace quarrow::index {

enum class SortOrder { Newest, Oldest, Relevance };

struct SearchOptions {
  size_t offset = 0;
  size_t limit = 100;
  SortOrder order = SortOrder::Newest;
};

struct Hit {
  StoredMessage message;
  int percent = 0;  // relevance, 0..100
};

struct SearchResult {
  std::vector<Hit> hits;
  uint64_t total = 0;   // all matches, not only those in hits
  double seconds = 0;   // time the search took
};

class MailSearcher {
 public:
  // Throws IndexError: Missing when a folder holds no index yet,
  // Unreachable for a remote one that does not answer, Damaged...
  explicit MailSearcher(const std::vector<std::string> &databases);
  ~MailSearcher();
  MailSearcher(const MailSearcher &) = delete;
  MailSearcher &operator=(const MailSearcher &) = delete;

  // Throws QueryError with the parser's reason for a query it cannot read,
  // IndexError when the index fails while it is read.
  SearchResult Search(const std::string &query, const SearchOptions &options = {});
  // The parsed query as Xapian describes it (tests, --explain).
  std::string Describe(const std::string &query);
  // Sees what was committed since it was opened.
  void Reopen();
  uint64_t DocumentCount();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The seconds (as the index stores dates) of a query date's first and last
// second: "2019", "2019-03", "2019-03-05"; false when it is none of these.
bool ParseQueryDate(const std::string &text, int64_t &first, int64_t &last);

}  // namespace quarrow::index
