// The index over generated mail: every query of the table finds exactly the
// messages it must, in the Maildir and in the same messages as one mbox, and
// notmuch finds as many on the same Maildir.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "mail_generator.h"
#include "mail_index.h"
#include "mail_search.h"

namespace fs = std::filesystem;
using namespace quarrow;
using namespace quarrow::index;
using namespace quarrow::index::test;

namespace {

// mkdtemp replaces the XXXXXX in tmpl with a unique name and creates that directory. The
// destructor removes the whole tree and passes an error_code, so a failed removal is ignored
// instead of throwing.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/quarrow-index-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Collects the Message-IDs of the returned hits into a set. The comparison with Expected therefore
// ignores hit order, and two hits with the same ID would count once.
std::set<std::string> Ids(const SearchResult &r) {
  std::set<std::string> ids;
  for (const Hit &h : r.hits) ids.insert(h.message.messageId);
  return ids;
}

// The generator's own answer: each message whose case predicate holds. IDs differ per index, so
// the set has one entry per message found.
std::set<std::string> Expected(const std::vector<GenMessage> &messages, const QueryCase &c) {
  std::set<std::string> ids;
  for (const GenMessage &m : messages)
    if (c.finds(m)) ids.insert(m.messageId);
  return ids;
}

// Reads the command's whole standard output in 4096-byte chunks. If popen fails the result is
// empty, and the exit status is not looked at.
std::string Shell(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Wraps s in single quotes for sh. An embedded quote becomes '\'' (close the quote, add an escaped
// quote, reopen). Example: it's becomes 'it'\''s'.
std::string Quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q.push_back(c);
  }
  return q + "'";
}

// The messages are generated and written to disk once for the whole suite, then shared by every
// test of the fixture. Each test keeps the databases it builds under its own db-* names in the
// shared directory.
class IndexQueries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // A fixed seed (Generate's default) gives the same 240 messages on every run, so every
    // expected set is the same each time.
    messages_ = new std::vector<GenMessage>(Generate(240));
    WriteMaildir(dir_->path / "Maildir", *messages_);
    WriteMbox(dir_->path / "all.mbox", *messages_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete messages_;
  }
  static TempDir *dir_;
  static std::vector<GenMessage> *messages_;
};
TempDir *IndexQueries::dir_ = nullptr;
std::vector<GenMessage> *IndexQueries::messages_ = nullptr;

TEST_F(IndexQueries, EveryQueryFindsExactlyItsMessagesInMaildirAndMbox) {
  for (const std::string box : {"Maildir", "all.mbox"}) {
    SCOPED_TRACE(box);
    const std::string db = (dir_->path / ("db-" + box)).string();
    {
      MailIndex index(db);
      std::atomic<bool> stop{false};
      const UpdateReport report = index.Update(Velka(), {(dir_->path / box).string()}, {}, nullptr, stop);
      ASSERT_EQ(report.mailboxes.size(), 1u);
      EXPECT_EQ(report.mailboxes[0].state, MailboxState::Indexed) << report.mailboxes[0].reason;
      // Each generated message has its own Message-ID, so every message is one document in either
      // layout.
      EXPECT_EQ(report.mailboxes[0].messages, messages_->size());
      EXPECT_EQ(index.DocumentCount(), messages_->size());
    }
    MailSearcher searcher({db});
    for (const QueryCase &c : QueryTable()) {
      SearchOptions all;
      // 1000 is above the 240 messages, so every match comes back and the whole hit set can be
      // compared.
      all.limit = 1000;
      const SearchResult r = searcher.Search(c.query, all);
      const std::set<std::string> expected = Expected(*messages_, c);
      // The skip comes after Search has run, so folder:sent is still parsed and run against the
      // mbox. Only its result goes unchecked.
      if (std::string(box) == "all.mbox" && c.query == "folder:sent") continue;  // an mbox has no Sent folder
      EXPECT_EQ(Ids(r), expected) << c.query << " (" << searcher.Describe(c.query) << ")";
      EXPECT_EQ(r.total, expected.size()) << c.query;
      // Each case must find at least one of the 240 messages, or an empty result would pass
      // unnoticed.
      EXPECT_FALSE(expected.empty()) << c.query << ": a case that finds nothing proves little";
    }
  }
}

TEST_F(IndexQueries, HitsNewestFirstOrOldestOrByRelevanceWithTheirPlace) {
  const std::string db = (dir_->path / "db-order").string();
  const std::string maildir = (dir_->path / "Maildir").string();
  {
    MailIndex index(db);
    std::atomic<bool> stop{false};
    (void)index.Update(Velka(), {maildir}, {}, nullptr, stop);
  }
  MailSearcher searcher({db});
  SearchOptions options;
  options.limit = 1000;
  // With no order given, the loop below expects the newest hit first.
  const SearchResult newest = searcher.Search("zorblax OR quintor", options);
  // More than 10 hits are needed for the order checks to mean something, and the page below reads
  // hits 3 to 6.
  ASSERT_GT(newest.hits.size(), 10u);
  for (size_t i = 1; i < newest.hits.size(); ++i)
    EXPECT_GE(newest.hits[i - 1].message.date, newest.hits[i].message.date);
  options.order = SortOrder::Oldest;
  const SearchResult oldest = searcher.Search("zorblax OR quintor", options);
  ASSERT_EQ(oldest.hits.size(), newest.hits.size());
  // The oldest order is checked only at its two ends, not pair by pair.
  EXPECT_LE(oldest.hits.front().message.date, oldest.hits.back().message.date);
  options.order = SortOrder::Relevance;
  const SearchResult relevant = searcher.Search("zorblax OR quintor", options);
  ASSERT_EQ(relevant.hits.size(), newest.hits.size());
  for (size_t i = 1; i < relevant.hits.size(); ++i) EXPECT_GE(relevant.hits[i - 1].percent, relevant.hits[i].percent);
  // Limit and offset page through the same order.
  SearchOptions page;
  // The page keeps the default (newest-first) order, so its first hit must be newest.hits[3].
  page.offset = 3;
  page.limit = 4;
  const SearchResult part = searcher.Search("zorblax OR quintor", page);
  ASSERT_EQ(part.hits.size(), 4u);
  EXPECT_EQ(part.total, newest.total);
  EXPECT_EQ(part.hits[0].message.messageId, newest.hits[3].message.messageId);

  // Each hit knows where it lies: folder 0 is the Maildir's inbox, 1 its .Sent,
  // and positions follow the order the messages were delivered in.
  std::map<std::string, std::pair<int, int>> where;
  int inbox = 0, sent = 0;
  // Inbox and Sent positions count up separately in generation order. Example: if message 0 is in
  // the Inbox, 1 is sent and 2 is in the Inbox, they get (0,0), (1,0) and (0,1). This matches the
  // delivery order because WriteMaildir's zero-padded file names sort by index.
  for (const GenMessage &m : *messages_) where[m.messageId] = m.sent ? std::pair{1, sent++} : std::pair{0, inbox++};
  for (const Hit &h : newest.hits) {
    ASSERT_EQ(h.message.places.size(), 1u);
    const Place &p = h.message.places[0];
    EXPECT_EQ(p.mailbox, maildir);
    EXPECT_EQ(std::pair(p.folderIndex, p.message), where[h.message.messageId]) << h.message.messageId;
    EXPECT_EQ(p.folder, p.folderIndex == 0 ? "Maildir" : "Maildir\\Sent");
  }
  // What a hit shows: date, sender, subject.
  const GenMessage &m5 = (*messages_)[5];
  const SearchResult one = searcher.Search("id:" + m5.messageId);
  ASSERT_EQ(one.hits.size(), 1u);
  // Senders with m.from % 3 == 2 are RFC 2047 encoded in the header, so this also checks that the
  // stored name is the decoded one.
  EXPECT_EQ(one.hits[0].message.from,
            std::string(People()[m5.from].name) + " <" + People()[m5.from].address + ">");
  char date[32];
  // Render dates every message at 12:00:00 +0000, so DateText shows 12:00 of the generated day.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d 12:00", m5.year, m5.month, m5.day);
  EXPECT_EQ(DateText(one.hits[0].message.date), date);
}

TEST_F(IndexQueries, NotmuchCountsTheSameOnTheSameMaildir) {
  // The test is skipped, not failed, when no notmuch executable is found on PATH.
  if (std::system("command -v notmuch >/dev/null 2>&1") != 0) GTEST_SKIP() << "notmuch is not installed";
  const fs::path maildir = dir_->path / "Maildir";
  const fs::path config = dir_->path / "notmuch-config";
  // The notmuch database sits on the same Maildir. Empty new tags and exclude_tags mean no message
  // is hidden by a tag, and synchronize_flags=false means notmuch renames no mail file.
  std::ofstream(config) << "[database]\npath=" << maildir.string()
                        << "\n[new]\ntags=\n[search]\nexclude_tags=\n[maildir]\nsynchronize_flags=false\n";
  ASSERT_EQ(std::system(("notmuch --config=" + Quote(config.string()) + " new >/dev/null 2>&1").c_str()), 0);
  const std::string db = (dir_->path / "db-notmuch").string();
  {
    MailIndex index(db);
    std::atomic<bool> stop{false};
    (void)index.Update(Velka(), {maildir.string()}, {}, nullptr, stop);
  }
  MailSearcher searcher({db});
  for (const QueryCase &c : QueryTable()) {
    // Cases marked notmuchToo=false (folder:sent, has:attachment) are left out of this comparison.
    if (!c.notmuchToo) continue;
    const std::string files =
        Shell("notmuch --config=" + Quote(config.string()) + " search --output=files " + Quote(c.query) + " 2>&1");
    const size_t notmuchCount = static_cast<size_t>(std::count(files.begin(), files.end(), '\n'));
    SearchOptions all;
    all.limit = 1000;
    EXPECT_EQ(searcher.Search(c.query, all).total, notmuchCount) << c.query << "\n" << files.substr(0, 300);
  }
}

TEST(IndexQueryErrors, AQueryThatCannotBeReadGivesTheReason) {
  TempDir dir;
  {
    // Constructing and destroying a writer leaves an empty database. Each failure below therefore
    // comes from reading the query, not from opening the index.
    MailIndex index(dir.path.string());
  }
  MailSearcher searcher({dir.path.string()});
  const struct {
    const char *query;
    // This is checked as a substring of e.what(), not as the whole text.
    const char *reason;  // a part of the text
  } cases[] = {
      {"", "empty"},
      {"   ", "empty"},
      {"(zorblax OR quintor", "not closed"},
      {"zorblax)", "closes no"},
      {"\"mevrik flandor", "quote"},
      {"zorblax AND", "both sides"},
      {"OR zorblax", "both sides"},
      {"zorblax AND OR quintor", "two operators"},
      {"zorblax NOT", "after it"},
      {"date:2019-13", "cannot read"},
      {"date:yesterweek", "cannot read"},
      {"date:2021..2019", "ends before"},
      {"date:..", "at least one side"},
      {"()", "holds nothing"},
  };
  // A case that returns without throwing QueryError is itself a failure.
  for (const auto &c : cases) {
    try {
      (void)searcher.Search(c.query);
      ADD_FAILURE() << c.query << ": no error";
    } catch (const QueryError &e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.query << ": " << e.what();
    }
  }
  // These are read.
  for (const char *ok : {"zorblax", "date:2019", "a-b", "from:x@y.z", "\"quoted phrase\"", "(a OR b) AND NOT c"})
    EXPECT_NO_THROW((void)searcher.Search(ok)) << ok;
}

// ParseQueryDate turns a partial date into the first and last moment it covers. For example,
// 2020-02 ends on the 29th because 2020 is a leap year, while 2021-02 ends on the 28th.
TEST(IndexQueryDates, QueryDatesCoverTheirWholePeriod) {
  const struct {
    const char *text;
    const char *first;
    const char *last;
  } cases[] = {
      {"2019", "2019-01-01 00:00", "2019-12-31 23:59"},
      {"2020-02", "2020-02-01 00:00", "2020-02-29 23:59"},
      {"2021-02", "2021-02-01 00:00", "2021-02-28 23:59"},
      {"2020-03-05", "2020-03-05 00:00", "2020-03-05 23:59"},
      {"20200305", "2020-03-05 00:00", "2020-03-05 23:59"},
      {"2020/3/5", "2020-03-05 00:00", "2020-03-05 23:59"},
  };
  for (const auto &c : cases) {
    int64_t first = 0, last = 0;
    ASSERT_TRUE(ParseQueryDate(c.text, first, last)) << c.text;
    EXPECT_EQ(DateText(first), c.first) << c.text;
    EXPECT_EQ(DateText(last), c.last) << c.text;
    // DateText shows only minutes, so this checks that last is the period's final second, not the
    // start of its last minute.
    EXPECT_EQ(last % 60, 59) << c.text;
  }
  int64_t a = 0, b = 0;
  // Rejected: a two-digit year, month 0, 30 February, a fourth field, a trailing dash, five
  // digits, a word and the empty string.
  for (const char *bad : {"19", "2019-00", "2019-02-30", "2019-1-1-1", "x", "", "2019-", "12345"})
    EXPECT_FALSE(ParseQueryDate(bad, a, b)) << bad;
}

}  // namespace
