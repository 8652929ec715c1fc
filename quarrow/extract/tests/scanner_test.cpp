#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "addressfiles.h"
#include "addresslists.h"
#include "literal_scan.h"
#include "text.h"

using quarrow::AddressLists;
using quarrow::AddrFilter;
using quarrow::CheckAndClearAddr;
using quarrow::ResultRow;
using Strings = std::vector<std::string>;

namespace {

Strings ScanLine(const std::string &line) {
  AddressLists lists;
  Strings lines{line};
  lists.ScanForAddresses(lines);
  return lists.SourceRows();
}

}  // namespace

// Each line is given whole to the line scanner; the source list shows what was accepted.
TEST(ScanForAddresses, WorkedExamplesAndEdges) {
  struct Case { const char *line; Strings accepted; } cases[] = {
      {"Write to John.Smith@Shop.TEST. Thanks", {"john.smith@shop.test"}},
      {"a@b.test, c@d.test", {"a@b.test", "c@d.test"}},
      {"href=mailto:info@shop.test?subject=Hi>Mail us", {"info@shop.test"}},
      {"(sales@firm.co.test)", {"sales@firm.co.test"}},
      {"me@localhost", {}},
      {"john@host.test;jane@x.test", {"host.testjane@x.test"}},
      {"mike..@host.test", {"mike@host.test"}},
      // two addresses separated by a space, in line order
      {"a@b.test c@d.test", {"a@b.test", "c@d.test"}},
      // at the very end of the line, and with a final period
      {"mail me at x@y.test", {"x@y.test"}},
      {"write to user@host.test.", {"user@host.test"}},
      {"x@y.b", {}},
      {"user@example.com", {"user@example.com"}},
      {"-john@host.test", {"john@host.test"}},
      {"john@host.test-", {"john@host.test"}},
      {"j.ohn.@host.test", {"j.ohn.@host.test"}},
      {"john.@host.test", {}},
      {"john..@host.test", {"john@host.test"}},
      // 34 kept characters pass, 35 do not
      {"abcdefghijklmnopqrstuvwxyz@ab.test", {"abcdefghijklmnopqrstuvwxyz@ab.test"}},
      {"abcdefghijklmnopqrstuvwxyz1@ab.test", {}},
      // an "@" without a "." after it yields nothing but bounds the next local piece
      {"foo@bar baz.x@qux.test", {"baz.x@qux.test"}},
      {"a@b@c.test", {"b@c.test"}},
      // only spaces and ">" bound the local piece; tabs and commas stay in it
      {"name:\tjoe@x.test", {"joe@x.test"}},
      {"to,joe@x.test", {"tojoe@x.test"}},
      {"<a href=\"mailto:bob@x.test\">Bob</a>", {"bob@x.test"}},
      {"<bob@x.test>", {"bob@x.test"}},
      {"Name <joe@x.test>", {"joe@x.test"}},
      // tags around an address: the domain ends before "<", the local piece
      // starts after ">"
      {"<p>hello dora@mail.test</p>", {"dora@mail.test"}},
      {"<table><tr><td>joe@example.org</td></tr>", {"joe@example.org"}},
      {"<b>x@y.test</b>, <i>z@y.test.</i>", {"x@y.test", "z@y.test"}},
      {"<td>a@b.test<br>c@d.test</td>", {"a@b.test", "c@d.test"}},
      {"<p>to:<br>ann@x.test</p>", {"ann@x.test"}},
      {"x>y@z.test<", {"y@z.test"}},
      // bytes outside ASCII are dropped by the character filter
      {"\xC3\x9Cn\xC3\xAF" "code@x.test", {"ncode@x.test"}},
      {"@x.test", {}},
      {"same@x.test and same@x.test", {"same@x.test"}},
      {"", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(ScanLine(c.line), c.accepted) << c.line;
}

// Random lines of the characters and pieces that matter, short and long (many
// "@"s in one line): the scanner gives what the step-by-step one gives.
TEST(ScanForAddresses, AgreesWithTheStepByStepScanner) {
  static const char *const kTokens[] = {"ab", "Jo", "x.test", "b", "9", "@", "@", "@h.test", " ", " ", ",",
                                        ":", "mailto:", "=", "?", "\"", ">", "<", ".", "..", ". ", "(", "-", "_"};
  static const char kChars[] = "aab1..@@  ,:=?\"><(-_B";
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    Strings lines;
    for (int i = 0; i < 50; ++i) {
      const size_t len = (i % 10 == 0) ? 200 + rng() % 400 : rng() % 14;
      std::string line;
      for (size_t k = 0; k < len; ++k) {
        if (round % 2)
          line += kTokens[rng() % std::size(kTokens)];
        else
          line += kChars[rng() % (sizeof kChars - 1)];
      }
      lines.push_back(line);
    }
    Strings mine = lines, theirs = lines;
    AddressLists a, b;
    a.ScanForAddresses(mine);
    quarrow::test::LiteralScan(b, theirs);
    ASSERT_EQ(a.SourceRows(), b.SourceRows()) << "round " << round;
    ASSERT_EQ(mine, theirs) << "round " << round;
  }
}

TEST(ScanForAddresses, TurnsEveryHandledAtIntoASpace) {
  AddressLists lists;
  Strings lines{"a@b.test x@y", "no at here", "q@r"};
  lists.ScanForAddresses(lines);
  EXPECT_EQ(lines, (Strings{"a b.test x y", "no at here", "q r"}));
}

TEST(ScanForAddresses, ScanTextMatchesSplitLines) {
  static const char kText[] =
      "first a@b.test\r\nsecond c@d.test,e@f.test\rthird g@h.test\n\n"
      "mailto:i@j.test?x=1\r\n"
      "k@l.test\0after-the-zero m@n.test\n";
  const std::string_view text(kText, sizeof kText - 1);
  AddressLists byText, byLines;
  byText.ScanText(text);
  Strings lines = quarrow::SplitLines(text);
  byLines.ScanForAddresses(lines);
  EXPECT_EQ(byText.SourceRows(), byLines.SourceRows());
  EXPECT_EQ(byText.SourceRows(),
            (Strings{"a@b.test", "c@d.test", "d.teste@f.test", "g@h.test", "i@j.test", "k@l.test"}));
}

TEST(CheckAndClearAddr, Table) {
  struct Case { std::string in; bool ok; std::string out; } cases[] = {
      {"John.Smith@Shop.TEST", true, "john.smith@shop.test"},
      {"a@b.cd", true, "a@b.cd"},
      {"ab", false, ""},                // no "@"
      {"a b@c.test", false, ""},        // a space
      {"@b.test", false, ""},           // "@" first: dropped, no local part
      {"a@b.test@", true, "a@b.test"},  // the last "@" is the last character: dropped
      {"a@.test", false, ""},           // domain starts with "."
      {"a@test.", false, ""},           // trailing "." dropped, then no "." in the domain
      {"a@test", false, ""},            // no "." in the domain
      {".a@b.test", true, "a@b.test"},  // the leading "." is dropped
      {"a.@b.test", false, ""},         // local ends with its first "."
      {"a.b.@c.test", true, "a.b.@c.test"},
      {"a...@c.test", true, "a@c.test"},
      {"x@y.b", false, ""},
      {"x@y.B", false, ""},
      {"x@y.bb", true, "x@y.bb"},
      {"x@y..test", true, "x@y..test"},  // only the first "." of the domain is looked at
      {"a_b-c@d-e.test", true, "a_b-c@d-e.test"},
      {"\x01" "a@b.test\x7f", true, "a@b.test"},
  };
  for (const Case &c : cases) {
    std::string s = c.in;
    const bool ok = CheckAndClearAddr(s);
    EXPECT_EQ(ok, c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(s, c.out) << c.in;
    }
  }
}

TEST(AddAddrToList, HeaderFieldCandidates) {
  AddressLists lists;
  lists.AddAddrToList("John Smith <john@x.test>");  // holds spaces: rejected whole
  lists.AddAddrToList("a@x.test, b@x.test");        // two addresses in one field: rejected
  lists.AddAddrToList("");
  lists.AddAddrToList("<Mary@X.test>");
  lists.AddAddrToList("mary@x.test");
  EXPECT_EQ(lists.SourceRows(), (Strings{"mary@x.test"}));
  EXPECT_EQ(lists.ResultCaptions(), (Strings{"mary@x.test"}));
  EXPECT_EQ(lists.ExtractedCount(), 1u);
  EXPECT_EQ(lists.WebFoundCount(), 1u);
  EXPECT_EQ(lists.SourceAddrsCount(), 1u);
}

// The admission table: which rows enter the result list, and with which mark.
TEST(AddToResultList, Admission) {
  const AddrFilter allowTest{true, true, "*.test"};
  const AddrFilter denySpam{true, false, "*@spam.test"};
  const AddrFilter disabledAllow{false, true, "*"};
  const AddrFilter disabledBad{false, true, "[a"};
  struct Case {
    bool useFilters;
    std::vector<AddrFilter> filters;
    std::vector<ResultRow> rows;
  } cases[] = {
      {true, {}, {{"a@spam.test", quarrow::kMarkAdmitted}}},
      {true, {denySpam}, {}},
      {true, {denySpam, allowTest}, {{"a@spam.test", quarrow::kMarkAllowed}}},
      {true, {allowTest, denySpam}, {{"a@spam.test", quarrow::kMarkAllowed}}},
      {true, {allowTest, allowTest}, {{"a@spam.test", quarrow::kMarkAllowed}}},
      {true, {disabledAllow, denySpam, disabledBad}, {}},
      {false, {}, {{"a@spam.test", quarrow::kMarkAdmitted}}},
      {false, {denySpam}, {{"a@spam.test", quarrow::kMarkAdmitted}}},
      {false, {denySpam, allowTest}, {{"a@spam.test", quarrow::kMarkAllowed}}},
      {false, {{true, true, "*@other.test"}}, {{"a@spam.test", quarrow::kMarkAdmitted}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    AddressLists lists;
    lists.SetUseFilters(cases[i].useFilters);
    lists.SetFilters(cases[i].filters);
    lists.AddAddrToList("a@spam.test");
    EXPECT_EQ(lists.SourceRows(), (Strings{"a@spam.test"})) << "case " << i;
    EXPECT_EQ(lists.ResultRows(), cases[i].rows) << "case " << i;
  }
}

TEST(AddToResultList, InvalidMaskRaisesAfterTheSourceList) {
  AddressLists lists;
  lists.SetFilters({{true, true, "*.test"}, {true, false, "[abc"}});
  try {
    lists.AddAddrToList("a@b.test");
    FAIL() << "no error";
  } catch (const quarrow::MaskError &e) {
    EXPECT_EQ(std::string(e.what()), "'[abc' is an invalid mask at (" + std::to_string(e.position) + ")");
  }
  EXPECT_EQ(lists.SourceRows(), (Strings{"a@b.test"}));
  // the allow filter before the bad one has already admitted the address
  EXPECT_EQ(lists.ResultRows(), (std::vector<ResultRow>{{"a@b.test", quarrow::kMarkAllowed}}));
  EXPECT_EQ(lists.WebFoundCount(), 1u);
  EXPECT_EQ(lists.ExtractedCount(), 0u);
  // a duplicate stops before the filters
  EXPECT_NO_THROW(lists.AddAddrToList("a@b.test"));
  EXPECT_THROW(lists.Refilter(), quarrow::MaskError);
}

TEST(AddressLists, DuplicatesDeletesAndClears) {
  AddressLists lists;
  lists.AddAddrToList("a@x.test");
  lists.AddAddrToList("b@x.test");
  lists.AddAddrToList("a@x.test");
  EXPECT_EQ(lists.SourceRows(), (Strings{"a@x.test", "b@x.test"}));
  EXPECT_EQ(lists.ExtractedCount(), 2u);

  // A deleted source row is not collected again until the source list is cleared.
  lists.DeleteSourceRows({0, 7});
  lists.AddAddrToList("a@x.test");
  EXPECT_EQ(lists.SourceRows(), (Strings{"b@x.test"}));
  EXPECT_EQ(lists.SourceAddrsCount(), 2u);

  // Clearing the source keeps the result list; the address comes back to the
  // source list but not twice into the result list.
  lists.ClearSource();
  EXPECT_EQ(lists.SourceRowCount(), 0u);
  EXPECT_EQ(lists.ResultCaptions(), (Strings{"a@x.test", "b@x.test"}));
  lists.AddAddrToList("b@x.test");
  lists.AddAddrToList("c@x.test");
  EXPECT_EQ(lists.SourceRows(), (Strings{"b@x.test", "c@x.test"}));
  EXPECT_EQ(lists.ResultCaptions(), (Strings{"a@x.test", "b@x.test", "c@x.test"}));
  EXPECT_FALSE(lists.NotInResultList("a@x.test"));
  EXPECT_TRUE(lists.NotInResultList("A@x.test"));  // bytes compared

  lists.DeleteResultRows({1});
  EXPECT_TRUE(lists.NotInResultList("b@x.test"));
  lists.ClearResult();
  EXPECT_TRUE(lists.NotInResultList("a@x.test"));
  EXPECT_EQ(lists.SourceRows(), (Strings{"b@x.test", "c@x.test"}));
  lists.AddAddrToList("c@x.test");  // still collected
  EXPECT_EQ(lists.ResultRowCount(), 0u);
  lists.AddAddrToList("a@x.test");  // forgotten by the clear of the source list
  EXPECT_EQ(lists.ResultCaptions(), (Strings{"a@x.test"}));
}

TEST(AddressLists, RefilterDropsCopiesAndRestoresDeletedRows) {
  AddressLists lists;
  lists.SetFilters({{true, false, "*@spam.test"}, {true, true, "vip@*"}});
  for (const char *a : {"a@spam.test", "b@ok.test", "vip@spam.test"}) lists.AddAddrToList(a);
  EXPECT_EQ(lists.ResultRows(), (std::vector<ResultRow>{{"b@ok.test", quarrow::kMarkAdmitted},
                                                         {"vip@spam.test", quarrow::kMarkAllowed}}));
  lists.CopyToResult({0, 1});  // b@ok.test is already there
  lists.DeleteResultRows({0});
  EXPECT_EQ(lists.ResultRows(), (std::vector<ResultRow>{{"vip@spam.test", quarrow::kMarkAllowed},
                                                         {"a@spam.test", quarrow::kMarkCopied}}));
  lists.SetUseFilters(false);
  lists.Refilter();
  EXPECT_EQ(lists.ResultRows(), (std::vector<ResultRow>{{"a@spam.test", quarrow::kMarkAdmitted},
                                                         {"b@ok.test", quarrow::kMarkAdmitted},
                                                         {"vip@spam.test", quarrow::kMarkAllowed}}));
  lists.SetUseFilters(true);
  lists.Refilter();
  EXPECT_EQ(lists.ResultCaptions(), (Strings{"b@ok.test", "vip@spam.test"}));
}

TEST(AddressLists, SortsByHostOrName) {
  AddressLists lists;
  for (const char *a : {"b@a.test", "a@z.test", "c@m.test"}) lists.AddAddrToList(a);
  lists.SortRows(true, 1);
  EXPECT_EQ(lists.SourceRows(), (Strings{"b@a.test", "c@m.test", "a@z.test"}));
  lists.SortRows(true, -1);
  EXPECT_EQ(lists.ResultCaptions(), (Strings{"a@z.test", "c@m.test", "b@a.test"}));
  lists.SortRows(false, 1);
  EXPECT_EQ(lists.SourceRows(), (Strings{"a@z.test", "b@a.test", "c@m.test"}));
}

// The sort packs the first sixteen characters of each key: keys around that
// length, equal keys and letter case must order as the plain comparison does
// (stable), also for lists long enough to be sorted side by side.
TEST(AddressLists, SortAgreesWithThePlainComparison) {
  auto cmp = [](std::string_view a, std::string_view b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      const char x = quarrow::AsciiUpper(a[i]), y = quarrow::AsciiUpper(b[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  };
  auto host = [](std::string_view s) { return s.substr(s.find('@') + 1); };
  std::mt19937 rng(11);
  const char alphabet[] = "ab.-_09";
  for (int round = 0; round < 40; ++round) {
    AddressLists lists;
    const int n = round == 0 ? 70000 : 20 + static_cast<int>(rng() % 2000);
    for (int i = 0; i < n; ++i) {
      std::string a;
      for (int k = 1 + static_cast<int>(rng() % 18); k > 0; --k) a += alphabet[rng() % 7];
      // Half the hosts share a long beginning, so keys tie beyond sixteen characters.
      a += rng() % 2 ? "@" : std::string("@aa.bb-cc_dd0.ee").substr(0, 12 + rng() % 6);
      for (int k = 1 + static_cast<int>(rng() % 12); k > 0; --k) a += alphabet[rng() % 7];
      lists.AddAddrToList(a + ".test");
    }
    for (bool byHost : {true, false})
      for (int direction : {1, -2}) {
        Strings expected = lists.SourceRows();
        std::stable_sort(expected.begin(), expected.end(), [&](const std::string &a, const std::string &b) {
          const int c = byHost ? cmp(host(a), host(b)) : cmp(a, b);
          return direction > 0 ? c < 0 : c > 0;
        });
        lists.SortRows(byHost, direction);
        ASSERT_EQ(lists.SourceRows(), expected) << "round " << round;
        ASSERT_EQ(lists.ResultCaptions(), expected) << "round " << round;
      }
  }
}

TEST(AddressLists, ChangeListenerFiresOncePerState) {
  AddressLists lists;
  int calls = 0;
  lists.SetChangeListener([&] { ++calls; });
  lists.AddAddrToList("a@x.test");
  lists.AddAddrToList("b@x.test");
  EXPECT_EQ(calls, 1);
  auto st = lists.State();
  EXPECT_EQ(st.sourceRows, 2u);
  lists.AddAddrToList("c@x.test");
  EXPECT_EQ(calls, 2);
  auto st2 = lists.State();
  EXPECT_EQ(st2.sourceLayout, st.sourceLayout);  // appended only
  lists.SortRows(true, 1);
  EXPECT_NE(lists.State().sourceLayout, st.sourceLayout);
}

// A worker adds while the window's thread reads and re-filters: nothing lost,
// nothing doubled, and the worker's own order kept.
TEST(AddressLists, WorkerAndWindowThreadShareTheLists) {
  AddressLists lists;
#if defined(__SANITIZE_THREAD__)
  // Each re-filter walks every row under the lock; at ThreadSanitizer's pace
  // fewer rows interleave just as well.
  constexpr int kCount = 1000;
#else
  constexpr int kCount = 20000;
#endif
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < kCount; ++i) lists.AddAddrToList("u" + std::to_string(i) + "@w.test");
    done = true;
  });
  size_t seen = 0;
  while (!done) {
    auto st = lists.State();
    EXPECT_GE(st.sourceRows, seen);
    seen = st.sourceRows;
    if (st.sourceRows > 0) {
      EXPECT_FALSE(lists.SourceRow(st.sourceRows - 1).empty());
    }
    lists.Refilter();
  }
  worker.join();
  lists.Refilter();
  const Strings rows = lists.SourceRows();
  ASSERT_EQ(rows.size(), size_t{kCount});
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(rows[i], "u" + std::to_string(i) + "@w.test");
  EXPECT_EQ(lists.ResultCaptions(), rows);
}

TEST(AddressFiles, FilterLinesAndExport) {
  struct Case { std::string line; AddrFilter f; } cases[] = {
      {"++*.test", {true, true, "*.test"}},
      {"-+*.test", {false, true, "*.test"}},
      {"+-*@spam.test", {true, false, "*@spam.test"}},
      {"x?mask", {false, false, "mask"}},
      {"", {false, false, ""}},
      {"+", {true, false, ""}},
      {"++" + std::string(90, 'a'), {true, true, std::string(80, 'a')}},
      {"++" + std::string(79, 'a') + "\xC3\xA9" "b", {true, true, std::string(79, 'a') + "\xC3\xA9"}},
  };
  for (const Case &c : cases) EXPECT_EQ(quarrow::ParseFilterLine(c.line), c.f) << c.line;
  EXPECT_EQ(quarrow::FilterFileLines({{false, false, ""}, {true, false, "x*"}, {false, true, "y"}}),
            (Strings{"--", "+-x*", "-+y"}));
  EXPECT_EQ(quarrow::JoinLinesCrlf(quarrow::ExportLines({"a@b.test", "c@d.test"}, true)),
            "a@b.test;\r\nc@d.test;\r\n");
  EXPECT_EQ(quarrow::ExportLines({"a@b.test"}, false), (Strings{"a@b.test"}));
  EXPECT_TRUE(quarrow::ExportLines({}, true).empty());
}

// The indexes give the results of the plain linear searches: a random mix of
// candidates and row operations against a model built from vectors alone.
TEST(AddressLists, IndexesAgreeWithLinearSearches) {
  struct Model {
    Strings sourceAddrs, sourceRows;
    std::vector<ResultRow> result;
    std::vector<AddrFilter> filters;
    bool useFilters = true;
    uint64_t extracted = 0;
    bool NotIn(const std::string &a) const {
      for (const auto &r : result)
        if (r.Address == a) return false;
      return true;
    }
    void ToResult(const std::string &a) {
      bool matched = false;
      for (const auto &f : filters)
        if (f.Enabled && quarrow::MaskMatch(a, f.Mask)) {
          matched = true;
          if (f.Allow && NotIn(a)) result.push_back({a, quarrow::kMarkAllowed});
        }
      if (!useFilters) matched = false;
      if (!matched && NotIn(a)) result.push_back({a, quarrow::kMarkAdmitted});
    }
    void Add(std::string c) {
      if (c.empty() || !CheckAndClearAddr(c)) return;
      for (const auto &s : sourceAddrs)
        if (s == c) return;
      sourceAddrs.push_back(c);
      sourceRows.push_back(c);
      ToResult(c);
      ++extracted;
    }
  };
  const std::vector<AddrFilter> filters = {
      {true, false, "*7*"}, {true, true, "a*"}, {false, true, "*"}, {true, false, "*@h1.test"}};
  std::mt19937 rng(7);
  AddressLists lists;
  Model m;
  lists.SetFilters(filters);
  m.filters = filters;
  auto pick = [&](size_t n) {
    std::vector<size_t> idx;
    for (int k = rng() % 4; k > 0 && n > 0; --k) idx.push_back(rng() % (n + 1));  // some past the end
    return idx;
  };
  auto eraseAt = [](auto &rows, std::vector<size_t> idx) {
    std::sort(idx.begin(), idx.end(), std::greater<>());
    idx.erase(std::unique(idx.begin(), idx.end()), idx.end());
    for (size_t i : idx)
      if (i < rows.size()) rows.erase(rows.begin() + static_cast<long>(i));
  };
  for (int step = 0; step < 6000; ++step) {
    const unsigned op = rng() % 100;
    if (op < 80) {
      const char *deco[] = {"", "<", "(", "-", "."};
      std::string c = std::string(deco[rng() % 5]) + static_cast<char>('a' + rng() % 6) + std::to_string(rng() % 40) +
                      "@h" + std::to_string(rng() % 3) + ".test" + (rng() % 2 ? ">" : "");
      if (rng() % 3 == 0) c[1] = static_cast<char>(c[1] - 32);  // some upper case
      lists.AddAddrToList(c);
      m.Add(c);
    } else if (op < 85) {
      const auto idx = pick(m.sourceRows.size());
      lists.DeleteSourceRows(idx);
      eraseAt(m.sourceRows, idx);
    } else if (op < 90) {
      const auto idx = pick(m.result.size());
      lists.DeleteResultRows(idx);
      eraseAt(m.result, idx);
    } else if (op < 93) {
      auto idx = pick(m.sourceRows.size());
      lists.CopyToResult(idx);
      std::sort(idx.begin(), idx.end());
      idx.erase(std::unique(idx.begin(), idx.end()), idx.end());
      for (size_t i : idx)
        if (i < m.sourceRows.size() && m.NotIn(m.sourceRows[i])) m.result.push_back({m.sourceRows[i], quarrow::kMarkCopied});
    } else if (op < 96) {
      m.useFilters = !m.useFilters;
      lists.SetUseFilters(m.useFilters);
      lists.Refilter();
      m.result.clear();
      for (const auto &s : m.sourceRows) m.ToResult(s);
    } else if (op < 98) {
      lists.ClearSource();
      m.sourceRows.clear();
      m.sourceAddrs.clear();
    } else {
      lists.ClearResult();
      m.result.clear();
    }
    ASSERT_EQ(lists.SourceRows(), m.sourceRows) << "step " << step;
    ASSERT_EQ(lists.ResultRows(), m.result) << "step " << step;
    ASSERT_EQ(lists.SourceAddrsCount(), m.sourceAddrs.size()) << "step " << step;
    ASSERT_EQ(lists.ExtractedCount(), m.extracted) << "step " << step;
  }
}
