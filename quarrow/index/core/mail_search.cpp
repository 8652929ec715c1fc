/*
 * Turns a user's query text into a Xapian query and runs it over one or more databases opened as a
 * single one. The constructor stores the names and Impl::Open adds each local folder or remote
 * "tcp:" server to one combined Xapian::Database. Search and Describe both go through Impl::Parse,
 * which first rejects blank or badly shaped queries with CheckShape. It then builds a QueryParser
 * with the field prefixes and two field processors: DateField, which uses ParseQueryDate to make
 * ranges on the date value slot, and IdField. Xapian errors become IndexError through
 * store::ThrowIndexError, and parser errors become QueryError.
 */
#include "mail_search.h"

#include <xapian.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "index_schema.h"
#include "index_store.h"

namespace quarrow::index {

namespace {

// Days since 1970-01-01 for a Gregorian date, counted with the year starting in March so that the
// leap day falls at its end. For example, 1970-01-01 gives y=1969, era 4, yoe 369, doy 306 and doe
// 135080, and 4*146097+135080-719468 is 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Rounds toward minus infinity, so years before 0 still fall into the right 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// False on empty, so an empty date part such as the one after "2019-" fails the parse.
bool AllDigits(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// m must be 1..12, which the caller checks before each use. The leap rule gives 29 for 2000 and 28
// for 1900.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return days[m - 1];
}

// date:VALUE, where VALUE is a date, or a range "A..B" with either end open.
class DateField : public Xapian::FieldProcessor {
 public:
  // A single date matches from its first to its last second. "A..B" runs from A's first second to
  // B's last, so date:2019..2021 covers 2019-01-01 00:00:00 through 2021-12-31 23:59:59. An open
  // end becomes a one-sided LE or GE test.
  Xapian::Query operator()(const std::string &str) override {
    const size_t dots = str.find("..");
    int64_t first = 0, last = 0;
    if (dots == std::string::npos) {
      if (!ParseQueryDate(str, first, last)) Fail(str);
      return Range(first, last);
    }
    const std::string a = str.substr(0, dots), b = str.substr(dots + 2);
    if (a.empty() && b.empty()) throw QueryError("date: needs a date on at least one side of \"..\"");
    // ignore takes whichever end of each side is not used.
    int64_t from = 0, to = 0, ignore = 0;
    if (!a.empty() && !ParseQueryDate(a, from, ignore)) Fail(a);
    if (!b.empty() && !ParseQueryDate(b, ignore, to)) Fail(b);
    if (a.empty())
      return Xapian::Query(Xapian::Query::OP_VALUE_LE, schema::kDateSlot, Serialise(to));
    if (b.empty())
      return Xapian::Query(Xapian::Query::OP_VALUE_GE, schema::kDateSlot, Serialise(from));
    // Checked only when both ends are given; "2020..2020" passes because from is 2020's first
    // second and to is its last.
    if (from > to) throw QueryError("date:" + str + ": the range ends before it begins");
    return Range(from, to);
  }

 private:
  // Encoded with sortable_serialise so that the string comparisons of the value tests order dates
  // as numbers.
  static std::string Serialise(int64_t s) { return Xapian::sortable_serialise(static_cast<double>(s)); }
  static Xapian::Query Range(int64_t a, int64_t b) {
    return Xapian::Query(Xapian::Query::OP_VALUE_RANGE, schema::kDateSlot, Serialise(a), Serialise(b));
  }
  [[noreturn]] static void Fail(const std::string &s) {
    throw QueryError("date: cannot read \"" + s + "\" (use YYYY, YYYY-MM or YYYY-MM-DD, today or yesterday)");
  }
};

// id:MESSAGE-ID, with or without its angle brackets.
class IdField : public Xapian::FieldProcessor {
 public:
  // Every '<' and '>' is dropped wherever it stands, so "<a@b>" and "a@b" give the same term.
  // HeaderMessageId also removes them, along with spaces and tabs.
  Xapian::Query operator()(const std::string &str) override {
    std::string id;
    for (char c : str)
      if (c != '<' && c != '>') id.push_back(c);
    return Xapian::Query(schema::Term(schema::kMessageId, id));
  }
};

// What Xapian's parser would quietly read as plain words: a parenthesis or
// quote left open, an operator with nothing on one side.
void CheckShape(const std::string &q) {
  // Quotes toggle a state in which everything, spaces included, goes into one word, and the quote
  // marks stay part of it. As a result a quoted "AND" is never taken for an operator. Parentheses
  // become tokens of their own, and depth reports a stray ")" as soon as it is seen.
  int depth = 0;
  bool quoted = false;
  std::vector<std::string> tokens;
  std::string word;
  auto flush = [&]() {
    if (!word.empty()) tokens.push_back(word);
    word.clear();
  };
  for (char c : q) {
    if (c == '"') {
      quoted = !quoted;
      word.push_back(c);
      continue;
    }
    if (quoted) {
      word.push_back(c);
      continue;
    }
    if (c == '(' || c == ')') {
      flush();
      if (c == '(') ++depth;
      else if (--depth < 0) throw QueryError("a \")\" closes no \"(\"");
      tokens.emplace_back(1, c);
    } else if (c == ' ' || c == '\t') {
      flush();
    } else {
      word.push_back(c);
    }
  }
  flush();
  // A quote still open at the end is reported before depth is checked, so '("a' reports the quote.
  if (quoted) throw QueryError("a quote (\") is not closed");
  if (depth > 0) throw QueryError("a \"(\" is not closed");
  auto upper = [](std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  auto binary = [&](const std::string &t) {
    const std::string u = upper(t);
    return u == "AND" || u == "OR" || u == "XOR";
  };
  auto isNot = [&](const std::string &t) { return upper(t) == "NOT"; };
  // Start and end are judged against the enclosing parentheses. "a AND" and "(OR b)" fail, "a NOT"
  // fails, and "NOT a" alone passes because pure NOT is enabled below. "a AND OR b" fails as two
  // operators in a row.
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string &t = tokens[i];
    const bool atStart = i == 0 || tokens[i - 1] == "(";
    const bool atEnd = i + 1 == tokens.size() || tokens[i + 1] == ")";
    if (binary(t) && (atStart || atEnd)) throw QueryError("\"" + t + "\" needs something on both sides");
    if (isNot(t) && atEnd) throw QueryError("\"" + t + "\" needs something after it");
    if ((binary(t) || isNot(t)) && i + 1 < tokens.size() && binary(tokens[i + 1]))
      throw QueryError("\"" + t + " " + tokens[i + 1] + "\": two operators in a row");
    if (t == "(" && i + 1 < tokens.size() && tokens[i + 1] == ")") throw QueryError("\"()\" holds nothing");
  }
}

}  // namespace

// today and yesterday take the local calendar day, and its midnight is then counted as UTC seconds
// by DaysFromCivil*86400, with last set 86399 seconds later.
bool ParseQueryDate(const std::string &text, int64_t &first, int64_t &last) {
  std::string t;
  for (char c : text) t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (t == "today" || t == "yesterday") {
    const time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    int64_t day = DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                static_cast<unsigned>(tm.tm_mday));
    if (t == "yesterday") --day;
    first = day * 86400;
    last = first + 86399;
    return true;
  }
  // YYYY, YYYY-MM, YYYY-MM-DD (also with "/" or "."), YYYYMMDD.
  std::vector<std::string> parts;
  std::string cur;
  // Each of "-", "/" and "." splits a part, and the loop always leaves at least one part, so parts
  // is never empty afterwards.
  for (char c : t) {
    if (c == '-' || c == '/' || c == '.') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  parts.push_back(cur);
  // "20190305" becomes "2019", "03" and "05".
  if (parts.size() == 1 && parts[0].size() == 8 && AllDigits(parts[0]))
    parts = {parts[0].substr(0, 4), parts[0].substr(4, 2), parts[0].substr(6, 2)};
  if (parts.empty() || parts.size() > 3) return false;
  for (const std::string &p : parts)
    if (!AllDigits(p) || p.size() > 4) return false;
  // The year must have exactly 4 digits. Month and day may have up to 4 digits, but their value is
  // range-checked.
  if (parts[0].size() != 4) return false;
  const int64_t y = std::atoi(parts[0].c_str());
  // With no month or day the defaults cover the whole year. For "2019-02", m1=m2=2 and d2=28,
  // giving 2019-02-01 00:00:00 to 2019-02-28 23:59:59. "2020-02-30" fails because 30 is more than
  // 29.
  unsigned m1 = 1, m2 = 12, d1 = 1, d2 = 31;
  if (parts.size() >= 2) {
    m1 = m2 = static_cast<unsigned>(std::atoi(parts[1].c_str()));
    if (m1 < 1 || m1 > 12) return false;
  }
  d2 = DaysInMonth(y, m2);
  if (parts.size() == 3) {
    d1 = d2 = static_cast<unsigned>(std::atoi(parts[2].c_str()));
    if (d1 < 1 || d1 > DaysInMonth(y, m1)) return false;
  }
  first = DaysFromCivil(y, m1, d1) * 86400;
  last = DaysFromCivil(y, m2, d2) * 86400 + 86399;
  return true;
}

// names is kept so that errors can name a database; names.front() is used once they are combined
// into db.
struct MailSearcher::Impl {
  std::vector<std::string> names;
  Xapian::Database db;

  // Starts from an empty Database so that repeated calls do not add the same databases twice.
  void Open() {
    db = Xapian::Database();
    for (const std::string &name : names) {
      if (name.rfind("tcp:", 0) == 0) {
        const std::string rest = name.substr(4);
        // Split at the last colon, so the host part may itself hold colons. colon==0 means the
        // host is empty.
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos || colon == 0 || !AllDigits(rest.substr(colon + 1)))
          throw IndexError(IndexError::Kind::Failed, "\"" + name + "\" is not tcp:HOST:PORT");
        const unsigned port = static_cast<unsigned>(std::atoi(rest.c_str() + colon + 1));
        try {
          db.add_database(Xapian::Remote::open(rest.substr(0, colon), port, 10000, 5000));
        } catch (const Xapian::Error &e) {
          store::ThrowIndexError(e, name);
        }
        continue;
      }
      // A folder with neither backend's marker file is reported Missing only when it is absent or
      // empty. A non-empty folder still goes to Xapian, which reports what is wrong. Filesystem
      // errors make exists return false.
      std::error_code ec;
      if (!std::filesystem::exists(std::filesystem::path(name) / "iamglass", ec) &&
          !std::filesystem::exists(std::filesystem::path(name) / "iamchert", ec)) {
        if (!std::filesystem::exists(name, ec) || std::filesystem::is_empty(name, ec))
          throw IndexError(IndexError::Kind::Missing, "there is no index in " + name + " yet; index your mail first");
      }
      try {
        Xapian::Database one(name);
        // An empty version (no key stored) is accepted; any other value that is not kSchemaVersion
        // is refused.
        const std::string version = one.get_metadata(schema::kSchemaKey);
        if (!version.empty() && version != schema::kSchemaVersion)
          throw IndexError(IndexError::Kind::NewerFormat,
                           "the index " + name + " was written by another version of quarrow; rebuild it");
        db.add_database(one);
      } catch (const Xapian::Error &e) {
        store::ThrowIndexError(e, name);
      }
    }
  }

  // A new parser is built for each query. set_database lets wildcards expand against the terms of
  // the combined database, and past 10000 terms only the most frequent are kept instead of
  // failing.
  Xapian::Query Parse(const std::string &query) {
    bool blank = true;
    for (char c : query)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') blank = false;
    // This also covers the empty string.
    if (blank) throw QueryError("the query is empty");
    CheckShape(query);
    Xapian::QueryParser qp;
    qp.set_database(db);
    qp.set_stemmer(schema::Stemmer());
    qp.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
    qp.set_default_op(Xapian::Query::OP_AND);
    qp.set_max_expansion(10000, Xapian::Query::WILDCARD_LIMIT_MOST_FREQUENT);
    qp.add_prefix("from", schema::kFrom);
    qp.add_prefix("to", schema::kTo);
    qp.add_prefix("subject", schema::kSubject);
    qp.add_prefix("attachment", schema::kAttachment);
    qp.add_prefix("folder", schema::kFolder);
    qp.add_prefix("mailbox", schema::kMailbox);
    qp.add_boolean_prefix("has", schema::kHas);
    // release() hands each processor to Xapian's reference counting, so the parser owns it.
    qp.add_boolean_prefix("id", (new IdField)->release());
    qp.add_boolean_prefix("date", (new DateField)->release());
    // BOOLEAN_ANY_CASE lets "and" and "or" act as operators, matching CheckShape, which
    // upper-cases tokens before it compares them.
    const unsigned flags = Xapian::QueryParser::FLAG_BOOLEAN | Xapian::QueryParser::FLAG_PHRASE |
                           Xapian::QueryParser::FLAG_LOVEHATE | Xapian::QueryParser::FLAG_WILDCARD |
                           Xapian::QueryParser::FLAG_PURE_NOT | Xapian::QueryParser::FLAG_BOOLEAN_ANY_CASE;
    try {
      return qp.parse_query(query, flags);
    } catch (const Xapian::QueryParserError &e) {
      throw QueryError(e.get_msg());
    } catch (const Xapian::WildcardError &e) {
      throw QueryError(e.get_msg());
    }
  }
};

MailSearcher::MailSearcher(const std::vector<std::string> &databases) : impl_(std::make_unique<Impl>()) {
  // An empty list is refused before anything is opened.
  if (databases.empty()) throw IndexError(IndexError::Kind::Missing, "no index to search");
  impl_->names = databases;
  impl_->Open();
}

MailSearcher::~MailSearcher() = default;

// Errors are reported under the first database's name, whichever one failed.
void MailSearcher::Reopen() {
  try {
    impl_->db.reopen();
  } catch (const Xapian::Error &e) {
    store::ThrowIndexError(e, impl_->names.front());
  }
}

uint64_t MailSearcher::DocumentCount() {
  try {
    return impl_->db.get_doccount();
  } catch (const Xapian::Error &e) {
    store::ThrowIndexError(e, impl_->names.front());
  }
}

std::string MailSearcher::Describe(const std::string &query) { return impl_->Parse(query).get_description(); }

// start is taken once, so seconds includes any retries. A DatabaseModifiedError reopens the
// database and parses and runs the query again. The third such error in a row is thrown.
SearchResult MailSearcher::Search(const std::string &query, const SearchOptions &options) {
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0;; ++attempt) {
    try {
      SearchResult result;
      const Xapian::Query q = impl_->Parse(query);
      Xapian::Enquire enquire(impl_->db);
      enquire.set_query(q);
      // Relevance leaves Xapian's default ranking by weight.
      if (options.order == SortOrder::Newest) enquire.set_sort_by_value_then_relevance(schema::kDateSlot, true);
      if (options.order == SortOrder::Oldest) enquire.set_sort_by_value_then_relevance(schema::kDateSlot, false);
      // Passing the document count as checkatleast makes Xapian check every match, so total is
      // exact rather than estimated.
      const Xapian::MSet mset = enquire.get_mset(static_cast<Xapian::doccount>(options.offset),
                                                 static_cast<Xapian::doccount>(options.limit),
                                                 impl_->db.get_doccount());
      result.total = mset.get_matches_estimated();
      result.hits.reserve(mset.size());
      for (auto it = mset.begin(); it != mset.end(); ++it) {
        Hit hit;
        // Records that DecodeStored cannot read are skipped, so hits may be fewer than limit while
        // total still counts them.
        if (!DecodeStored(it.get_document().get_data(), hit.message)) continue;
        hit.percent = it.get_percent();
        result.hits.push_back(std::move(hit));
      }
      result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return result;
    } catch (const Xapian::DatabaseModifiedError &e) {
      if (attempt >= 2) store::ThrowIndexError(e, impl_->names.front());
      impl_->db.reopen();
    } catch (const Xapian::Error &e) {
      store::ThrowIndexError(e, impl_->names.front());
    }
  }
}

}  // namespace quarrow::index
