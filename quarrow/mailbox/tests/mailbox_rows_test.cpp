// The manager's rows and sort state, the viewer's folder tree, message rows,
// sorted message list, loader and attachment file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <random>

#include "catalog.h"
#include "foldertree.h"
#include "keyvalue.h"
#include "mailboxrows.h"
#include "messagelist.h"
#include "platform.h"
#include "rowsort.h"
#include "text.h"

using namespace quarrow;
namespace fs = std::filesystem;

namespace {

// A program folder of its own with an empty main.ini.
class ProgramFolderFixture : public ::testing::Test {
 protected:
  // Each test gets its own program folder, named by process id and test name, so tests and
  // concurrent runs never share a main.ini. The folder is wiped before it is created because a run
  // that died with the same id and name would otherwise leave settings behind. SetProgramFolder
  // then points every settings read and write at it.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mailbox_rows_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Settings");
    // An empty main.ini holds no keys, so every read in a test starts from the defaults the cases
    // expect.
    WriteFileAtomic((dir_ / "Settings" / "main.ini").string(), "");
    SetProgramFolder(dir_.string());
  }
  // Removing the whole folder also takes away the "temporary" attachment folder that
  // AttachmentFolder creates beneath it.
  void TearDown() override { fs::remove_all(dir_); }
  // Returns the raw bytes, so tests can search for the exact "key\tvalue\r\n" lines a write
  // produced.
  std::string Ini() const { return ReadFileBytes((dir_ / "Settings" / "main.ini").string()); }
  fs::path dir_;
};

// The entry is passed by non-const reference because ApplyCheckCommand later changes entries
// through their rows. Each entry has to stay where it is while its row is in use, which is why the
// vectors of entries are never resized after their rows are made.
MailboxRow Row(MailboxEntry &e) { return MakeMailboxRow(e); }

// The whole fixed field is zeroed first, and at most VELKA_TEXT_FIELD - 1 bytes are copied, so the
// last byte always stays zero. Longer text is cut rather than overrun the field.
void SetText(char (&field)[VELKA_TEXT_FIELD], const std::string &text) {
  std::memset(field, 0, VELKA_TEXT_FIELD);
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), VELKA_TEXT_FIELD - 1));
}

// All other FolderInfo fields stay zero. In these tests parent 0 marks a root, since no folder has
// id 0.
FolderInfo Folder(const std::string &name, int32_t id, int32_t parent, int32_t count) {
  FolderInfo f{};
  SetText(f.FolderName, name);
  f.FolderId = id;
  f.ParentId = parent;
  f.MessageCount = count;
  return f;
}

// The To field gets only a name, "To " plus the sender's name, and no address. That is how
// TextsOfARow checks a row showing the name alone. HasAttachments stays zero unless a test sets
// it.
MessageInfo Message(const std::string &fromName, const std::string &fromAddr, const std::string &subject,
                    int64_t size, int64_t date) {
  MessageInfo m{};
  SetText(m.FromName, fromName);
  SetText(m.FromAddress, fromAddr);
  SetText(m.ToName, "To " + fromName);
  SetText(m.Subject, subject);
  m.MessageSize = size;
  m.MessageDate = date;
  return m;
}

// Turns a calendar time into the file-time value used for message and catalog dates. The tests
// treat 10'000'000 units as one second.
int64_t Ft(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return platform::JoinFileTime({y, mo, d, h, mi, s});
}

}  // namespace

// ---- the order value ----

TEST(RowSort, OrderValueGoesOneMinusTwoOneAndZeroBecomesOne) {
  // The four cases match a bitwise complement with one exception. 1 gives -2 and -2 gives 1, but
  // -1, whose complement is 0, gives 1 so the order is never zero after a click.
  EXPECT_EQ(ComplementSortOrder(1), -2);
  EXPECT_EQ(ComplementSortOrder(-2), 1);
  EXPECT_EQ(ComplementSortOrder(-1), 1);  // the complement 0 becomes 1
  EXPECT_EQ(ComplementSortOrder(0), -1);
  // ApplySortOrder keeps a comparison's sign under a positive order and flips it under a negative
  // one. A raw -2 under 1 becomes -1, and INT32_MIN under -1 becomes 1, with no overflow from
  // negation.
  EXPECT_EQ(ApplySortOrder(-2, 1), -1);
  EXPECT_EQ(ApplySortOrder(INT32_MIN, -1), 1);
  EXPECT_EQ(ApplySortOrder(0, 1), 0);
}

// Only ASCII letters are folded. Multi-byte letters compare by their bytes, and a string that is a
// prefix of another sorts first.
TEST(RowSort, TextComparisonFoldsAsciiLettersOnly) {
  EXPECT_LT(CompareTextNoCase("alpha", "BETA"), 0);
  EXPECT_EQ(CompareTextNoCase("MiXeD", "mixed"), 0);
  EXPECT_LT(CompareTextNoCase("abc", "abcd"), 0);
  EXPECT_NE(CompareTextNoCase("\xC3\x84rger", "\xC3\xA4rger"), 0);  // Ä and ä are not folded
}

// ---- the manager's rows ----

TEST(MailboxRows, CompareByEveryColumnInBothDirections) {
  // a and b differ in every key; for each column the expected sign with order 1.
  MailboxEntry ea = MakeMailboxEntry("alpha", "/x/zeta.pst", 5'000'000'000, CatalogDateFromFileTime(Ft(2020, 1, 2)));
  // The 5'000'000'000 size exceeds 32 bits, so a size key cut to 32 bits would flip the size case.
  MailboxEntry eb = MakeMailboxEntry("Beta", "/x/Alpha.mbx", 4'000'000'000, CatalogDateFromFileTime(Ft(2021, 1, 2)));
  // In this test the .pst entry gets image 0 and the .mbx entry gets image 2, which is what the
  // type column compares.
  const MailboxRow a = Row(ea), b = Row(eb);
  ASSERT_EQ(a.image, 0);
  ASSERT_EQ(b.image, 2);
  struct Case {
    int column;
    int expected;  // sign of Compare(a, b) with order 1
  } cases[] = {
      {kTypeColumn, 1},   // higher image index first: b (2) before a (0)
      {kNameColumn, -1},  // alpha < Beta, case folded
      {kSizeColumn, -1},  // 5 GB before 4 GB (full 64-bit sizes)
      {kPathColumn, 1},   // /x/Alpha.mbx < /x/zeta.pst
      {kDateColumn, 1},   // newest first: b (2021) before a
  };
  // For each column the test checks four things. Swapping the arguments negates the result, order
  // -2 reverses it, and order 0 makes every pair equal.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(CompareMailboxRows(a, b, c.column, 1), c.expected);
    EXPECT_EQ(CompareMailboxRows(b, a, c.column, 1), -c.expected);
    EXPECT_EQ(CompareMailboxRows(a, b, c.column, -2), -c.expected);
    EXPECT_EQ(CompareMailboxRows(a, b, c.column, 0), 0);
  }
}

TEST(MailboxRows, RowsWithoutSizeOrDateSortConsistently) {
  // The MAPI and folder entries show "-" for size and date.
  MailboxEntry mapi = MakeMailboxEntry(kMapiEntryName, kDefaultMapiMailbox, -1, 0);
  MailboxEntry folder = MakeMailboxEntry(kFolderEntryName, "/", -1, 0);
  MailboxEntry file = MakeMailboxEntry("f.pst", "/nowhere/f.pst", 10, CatalogDateFromFileTime(Ft(2001, 5, 6, 7, 8, 9)));
  EXPECT_EQ(Row(mapi).sizeText, "-");
  EXPECT_EQ(Row(mapi).dateText, "-");
  EXPECT_EQ(Row(file).sizeText, "10");
  EXPECT_EQ(Row(file).dateText, "06.05.2001 7:08:09");
  // A "-" row gets size key 0, so under a descending size sort it falls below any real size.
  EXPECT_EQ(Row(mapi).sizeKey, 0);

  // Under order 1, f.pst is largest and newest, so it comes first; under -2 it comes last. The two
  // "-" rows keep their catalog order either way, which only a stable sort guarantees.
  for (int32_t order : {1, -2}) {
    for (int column : {kSizeColumn, kDateColumn}) {
      std::vector<MailboxRow> rows = {Row(mapi), Row(file), Row(folder)};
      SortMailboxRows(rows, column, order);
      // The dated / sized row first with order 1, last reversed; the two "-"
      // rows keep their catalog order either way.
      std::vector<std::string> names;
      for (const auto &r : rows) names.push_back(r.name);
      const std::vector<std::string> expected =
          order > 0 ? std::vector<std::string>{"f.pst", "MAPIDefault", "Folder"}
                    : std::vector<std::string>{"MAPIDefault", "Folder", "f.pst"};
      EXPECT_EQ(names, expected) << "column " << column << " order " << order;
      // The two "-" rows compare equal, so nothing but stability decides their order.
      EXPECT_EQ(CompareMailboxRows(rows[order > 0 ? 1 : 0], rows[order > 0 ? 2 : 1], column, order), 0);
    }
  }
}

// Forty rows alternate between sizes 9 and 7. Orders 7 and INT32_MIN show that any positive value
// sorts like 1 and any negative value like -2. Among equal sizes, the number after "n" must rise,
// which is catalog order. Across sizes, the larger comes first exactly when the order is positive.
TEST(MailboxRows, EqualKeysKeepCatalogOrderUnderAnyOrderValue) {
  std::vector<MailboxEntry> entries;
  for (int i = 0; i < 40; ++i)
    entries.push_back(MakeMailboxEntry("n" + std::to_string(i), "/p" + std::to_string(i % 3) + ".mbx", i % 2 ? 7 : 9, 0));
  for (int32_t order : {1, -2, 7, INT32_MIN}) {
    std::vector<MailboxRow> rows;
    for (auto &e : entries) rows.push_back(Row(e));
    SortMailboxRows(rows, kSizeColumn, order);
    for (size_t i = 1; i < rows.size(); ++i) {
      if (rows[i - 1].sizeKey == rows[i].sizeKey)
        EXPECT_LT(std::stoi(rows[i - 1].name.substr(1)), std::stoi(rows[i].name.substr(1)));
      else
        EXPECT_EQ(rows[i - 1].sizeKey > rows[i].sizeKey, order > 0);
    }
  }
}

TEST_F(ProgramFolderFixture, NameColourFollowsPathKindAndFavourite) {
  const std::string file = (dir_ / "box.pst").string(), gone = (dir_ / "gone.pst").string();
  // Only box.pst is written, so gone.pst stands for a path that does not exist.
  WriteFileAtomic(file, "x");
  struct Case {
    std::string path;
    bool favourite;
    NameColour expected;
  } cases[] = {
      {std::string(kDefaultMapiMailbox), false, NameColour::Green},
      {dir_.string(), false, NameColour::Green},
      {file, false, NameColour::Black},
      {gone, false, NameColour::Grey},
      {gone, true, NameColour::Red},
      {std::string(kDefaultMapiMailbox), true, NameColour::Red},
  };
  // The cases give these colours: the MAPI default and an existing folder are green, an existing
  // file is black, and a missing file is grey. Favourite turns both a missing file and the MAPI
  // entry red.
  for (const Case &c : cases) {
    MailboxEntry e = MakeMailboxEntry("n", c.path, 1, 0);
    e.Favorite = c.favourite;
    EXPECT_EQ(MailboxNameColour(e), c.expected) << c.path;
  }
}

TEST(MailboxRows, CheckCommandsSetBoxesAndCopyThemIntoTheEntries) {
  MailboxCatalog catalog;
  std::vector<MailboxEntry> entries = {MakeMailboxEntry("a", "/a", 1, 0), MakeMailboxEntry("b", "/b", 1, 0),
                                       MakeMailboxEntry("c", "/c", 1, 0)};
  // Entry 1 starts unchecked and the others start checked.
  entries[1].Checked = 0;
  std::vector<MailboxRow> rows;
  for (auto &e : entries) rows.push_back(Row(e));
  rows[2].checked = false;  // a click the entry has not seen
  // A row's box reaches its entry only when a command copies it over.
  EXPECT_EQ(entries[2].Checked, 1);

  // UndoCheck inverts each row's own box, not the entry's. Row 2 is false, so it turns true and
  // entry 2 stays 1; rows 0 and 1 swap to 0 and 1.
  ApplyCheckCommand(rows, CheckCommand::UndoCheck, {}, catalog);
  EXPECT_EQ((std::vector<int>{entries[0].Checked, entries[1].Checked, entries[2].Checked}), (std::vector<int>{0, 1, 1}));
  // CheckSelected checks the selected rows and unchecks every other row.
  ApplyCheckCommand(rows, CheckCommand::CheckSelected, {false, true, true}, catalog);
  EXPECT_EQ((std::vector<int>{entries[0].Checked, entries[1].Checked, entries[2].Checked}), (std::vector<int>{0, 1, 1}));
  // A selection shorter than the rows counts the missing rows as unselected, so rows 1 and 2 are
  // unchecked.
  ApplyCheckCommand(rows, CheckCommand::CheckSelected, {true}, catalog);
  EXPECT_EQ((std::vector<int>{entries[0].Checked, entries[1].Checked, entries[2].Checked}), (std::vector<int>{1, 0, 0}));
  ApplyCheckCommand(rows, CheckCommand::CheckAll, {}, catalog);
  EXPECT_EQ((std::vector<int>{entries[0].Checked, entries[1].Checked, entries[2].Checked}), (std::vector<int>{1, 1, 1}));
}

// Unreadable values fall back to order 1 and column 2. Column 9 does not exist, so it falls back
// to 2, while the valid order -2 is kept.
TEST_F(ProgramFolderFixture, SortStateDefaultsAndRoundTripThroughMainIni) {
  struct Case {
    std::string ini;
    int32_t order;
    int column;
  } cases[] = {
      {"", 1, 2},
      {"MailboxSortOrder\tabc\r\nMailboxSortedColumn\t\r\n", 1, 2},
      {"MailboxSortOrder\t-1\r\nMailboxSortedColumn\t4\r\n", -1, 4},
      {"MailboxSortOrder\t-2\r\nMailboxSortedColumn\t9\r\n", -2, 2},  // no such column
  };
  for (const Case &c : cases) {
    WriteFileAtomic((dir_ / "Settings" / "main.ini").string(), c.ini);
    const MailboxSortState s = ReadMailboxSortState();
    EXPECT_EQ(s.order, c.order) << c.ini;
    EXPECT_EQ(s.column, c.column) << c.ini;
  }

  // From the defaults: size clicked, stored -2 and 2; name clicked next, 1 and 1.
  WriteFileAtomic((dir_ / "Settings" / "main.ini").string(), "");
  MailboxSortState s = ReadMailboxSortState();
  // Size is column 2, the default, so clicking it complements order 1 into -2. Clicking a
  // different column later switches to it with order 1.
  s.ColumnClick(kSizeColumn);
  ASSERT_TRUE(WriteMailboxSortState(s));
  EXPECT_NE(Ini().find("MailboxSortOrder\t-2\r\n"), std::string::npos) << Ini();
  EXPECT_NE(Ini().find("MailboxSortedColumn\t2\r\n"), std::string::npos) << Ini();
  s.ColumnClick(kNameColumn);
  // This write's result is not asserted; the read-back below shows whether it was stored.
  WriteMailboxSortState(s);
  const MailboxSortState back = ReadMailboxSortState();
  EXPECT_EQ(back.order, 1);
  EXPECT_EQ(back.column, 1);
}

// ---- the folder tree ----

TEST(FolderTree, TheRootShowsAndCountsItsMessages) {
  // A one-folder mailbox (mbox, Maildir, a folder of .eml files) holds its
  // messages in the root; a PST or DBX root holds none and shows its name alone.
  struct Case {
    // In these cases a folder with messages shows "name (count)" and is bold, while an empty one
    // shows its name alone. The status line sums the counts of every folder.
    std::vector<FolderInfo> folders;
    const char *rootCaption;
    bool bold;
    const char *status;
  } cases[] = {
      {{Folder("sample", 1, 0, 10)}, "sample (10)", true, "10 emails in mailbox in 1 folder(s)"},
      {{Folder("sample", 1, 0, 0)}, "sample", false, "0 emails in mailbox in 1 folder(s)"},
      {{Folder("Top", 1, 0, 0), Folder("Inbox", 2, 1, 4)}, "Top", false, "4 emails in mailbox in 2 folder(s)"},
      {{Folder("inbox", 1, 0, 3), Folder("sub", 2, 1, 4)}, "inbox (3)", true, "7 emails in mailbox in 2 folder(s)"},
  };
  for (const Case &c : cases) {
    const FolderTree t = BuildFolderTree(c.folders);
    ASSERT_FALSE(t.nodes.empty());
    EXPECT_EQ(t.nodes[0].caption, c.rootCaption);
    EXPECT_EQ(t.nodes[0].bold, c.bold) << c.rootCaption;
    EXPECT_EQ(FolderTreeStatusText(t), c.status);
  }
  // With no folders at all the status text is empty.
  EXPECT_EQ(FolderTreeStatusText(BuildFolderTree({})), "");
}

TEST(FolderTree, FolderWhoseParentComesLaterIsLeftOutButCounted) {
  // Folders are placed in list order, each only under a parent that is already placed. A folder
  // whose parent comes later is left out, and so are its children. Left-out folders still count:
  // 5+3+2+7+0+1 gives 18 messages in 6 folders.
  const FolderTree t = BuildFolderTree({
      Folder("Root", 1, 0, 5),     // shown and counted
      Folder("Early", 2, 4, 3),    // parent 4 comes later: not shown
      Folder("Child", 3, 2, 2),    // parent 2 never placed: not shown either
      Folder("Inbox", 4, 1, 7),    // shown, bold
      Folder("Empty", 5, 1, 0),    // shown without count
      Folder("Sub", 6, 4, 1),      // under Inbox
  });
  std::vector<std::string> shown;
  // DisplayOrder yields node indexes in tree order, each parent before its children.
  for (int n : t.DisplayOrder()) shown.push_back(t.nodes[static_cast<size_t>(n)].caption);
  EXPECT_EQ(shown, (std::vector<std::string>{"Root (5)", "Inbox (7)", "Sub (1)", "Empty"}));
  EXPECT_EQ(t.totalMessages, 5 + 3 + 2 + 7 + 0 + 1);
  EXPECT_EQ(FolderTreeStatusText(t), "18 emails in mailbox in 6 folder(s)");
  // Bold follows whether the caption contains "(".
  for (const FolderNode &n : t.nodes) EXPECT_EQ(n.bold, n.caption.find('(') != std::string::npos) << n.caption;
  // A node's parent holds the parent's node index, not its folder id. That is why Sub's parent
  // equals Inbox's position in DisplayOrder.
  EXPECT_EQ(t.nodes[static_cast<size_t>(t.DisplayOrder()[2])].parent, t.DisplayOrder()[1]);
}

TEST(FolderTree, RepeatedIdsHangUnderTheFirstInDisplayOrder) {
  // Two folders carry id 9: "Late" is placed after "Deep" but shows above it,
  // so a folder whose parent is 9 goes under "Late".
  const FolderTree t = BuildFolderTree({
      Folder("R", 1, 0, 0), Folder("A", 2, 1, 0), Folder("B", 3, 1, 0),
      Folder("Deep", 9, 3, 0),  // under B
      Folder("Late", 9, 2, 0),  // under A: above Deep in the tree
      Folder("Kid", 10, 9, 0),
  });
  std::vector<std::string> shown;
  for (int n : t.DisplayOrder()) shown.push_back(t.nodes[static_cast<size_t>(n)].caption);
  // Kid's parent id 9 resolves to whichever id-9 node comes first in display order. That is Late
  // under A, even though Deep was placed first.
  EXPECT_EQ(shown, (std::vector<std::string>{"R", "A", "Late", "Kid", "B", "Deep"}));
}

TEST(FolderTree, CaptionsOfAnyShapeMatchTheBoldMask) {
  // Every folder here has zero messages. Captions containing "(" still come out bold, which
  // matches the caption test at 507.
  const FolderTree t = BuildFolderTree({Folder("Mail (old)", 1, 0, 0), Folder("x", 2, 1, 0), Folder("(y)", 3, 1, 0)});
  EXPECT_TRUE(t.nodes[0].bold);  // the root's own name may look like a count
  EXPECT_FALSE(t.nodes[1].bold);
  EXPECT_TRUE(t.nodes[2].bold);
}

// ---- message rows and the sorted list ----

TEST(MessageRows, TextsOfARow) {
  MessageInfo m = Message("Ann", "ann@x.test", "Hello", 1234567, Ft(2008, 12, 31, 13, 5, 9));
  m.HasAttachments = 1;
  // Passing 42 as the index shows it is stored unchanged, so a sorted row can still be traced to
  // its message.
  const MessageRow r = MakeMessageRow(m, 42);
  EXPECT_EQ(r.index, 42);
  EXPECT_TRUE(r.hasAttachments);
  EXPECT_EQ(r.from, "Ann <ann@x.test>");
  EXPECT_EQ(r.to, "To Ann");  // no address: the name alone
  // The size text groups thousands with commas, while the key keeps the plain number.
  EXPECT_EQ(r.sizeText, "1,234,567");
  EXPECT_EQ(r.sizeKey, 1234567);
  EXPECT_EQ(r.dateText, "31.12.2008 13:05:09");
  // A time of exactly midnight drops the clock part and shows only the date.
  EXPECT_EQ(MakeMessageRow(Message("", "", "", 0, Ft(2008, 12, 31)), 0).dateText, "31.12.2008");
}

TEST(MessageRows, CompareByEveryColumn) {
  const MessageRow a = MakeMessageRow(Message("anna", "", "zebra", 10, Ft(2020, 1, 1)), 0);
  const MessageRow b = MakeMessageRow(Message("Boris", "", "Apple", 20, Ft(2021, 1, 1)), 1);
  // a is zebra and b is Apple, so the subject column puts b first. Size and date sort largest and
  // newest first, which also puts b first.
  const int expected[kMessageColumns] = {-1, -1, 1, 1, 1};  // From, To, Subject A-Z; size and date: b first
  for (int c = 0; c < kMessageColumns; ++c) {
    EXPECT_EQ(CompareMessageRows(a, b, c, 1), expected[c]) << c;
    EXPECT_EQ(CompareMessageRows(a, b, c, -2), -expected[c]) << c;
  }
  // Dates compare by the second their texts show.
  const MessageRow c1 = MakeMessageRow(Message("", "", "", 0, Ft(2020, 1, 1) + 3), 0);
  // 3 and 9'999'999 units past midnight both fall within second 00:00:00, so the two rows compare
  // equal.
  const MessageRow c2 = MakeMessageRow(Message("", "", "", 0, Ft(2020, 1, 1) + 9'999'999), 1);
  EXPECT_EQ(CompareMessageRows(c1, c2, kMessageDateColumn, 1), 0);
}

TEST(MessageList, BatchesMergeIntoTheSameOrderAsOneStableSort) {
  std::mt19937 rng(7);
  std::vector<MessageRow> all;
  for (int i = 0; i < 3000; ++i) {
    // Keys are drawn from few values (20 names, 7 subjects, 50 sizes, 20 seconds), so most rows
    // tie with others and stability is exercised.
    const std::string who = std::string(1, static_cast<char>('a' + rng() % 5)) + std::to_string(rng() % 4);
    all.push_back(MakeMessageRow(Message(who, "", "s" + std::to_string(rng() % 7), rng() % 50,
                                         Ft(2020, 1, 1) + static_cast<int64_t>(rng() % 20) * 10'000'000),
                                 i));
  }
  for (int column = 0; column < kMessageColumns; ++column) {
    for (int32_t order : {1, -2}) {
      std::vector<MessageRow> expected = all;
      std::stable_sort(expected.begin(), expected.end(), [&](const MessageRow &x, const MessageRow &y) {
        return CompareMessageRows(x, y, column, order) < 0;
      });
      MessageList list;
      list.Sort(column, order);
      size_t at = 0;
      // The batch sizes add up to 3000, so every row arrives exactly once. Ties must keep arrival
      // order, as stable_sort keeps it.
      for (size_t batch : {1u, 7u, 500u, 92u, 1400u, 1000u}) {
        list.Add(std::vector<MessageRow>(all.begin() + at, all.begin() + at + batch));
        at += batch;
      }
      ASSERT_EQ(list.Count(), all.size());
      const std::vector<uint32_t> pos = list.Positions();
      for (size_t p = 0; p < list.Count(); ++p) {
        ASSERT_EQ(list.At(p).index, expected[p].index) << "column " << column << " order " << order << " at " << p;
        // Positions is the inverse of IdAt: it maps a row's id back to its current place.
        ASSERT_EQ(pos[list.IdAt(p)], p);
      }
      // Sorting anew gives the same order.
      list.Sort(column, order);
      for (size_t p = 0; p < list.Count(); ++p) ASSERT_EQ(list.At(p).index, expected[p].index);
    }
  }
}

// ---- the loader ----

namespace {

// A folder of generated messages; some indexes fail.
class ScriptedLibrary : public MailLibrary {
 public:
  int32_t count = 0;
  std::vector<int32_t> failing;
  // Failing indexes return OMS_BADMESSAGE. Every other message n gets size n and a date n seconds
  // after the start of 2020.
  int32_t GetMailProp(MailboxHandle, int32_t, int32_t message, MessageInfo *info) override {
    if (std::find(failing.begin(), failing.end(), message) != failing.end()) return OMS_BADMESSAGE;
    *info = Message("m" + std::to_string(message), "", "", message, Ft(2020, 1, 1) + message * 10'000'000LL);
    return 0;
  }
};

// Closures kept until the test runs them ("the main thread").
struct ListQueue : MainThreadQueue {
  std::mutex mu;
  std::deque<std::function<void()>> pending;
  // Post only queues a closure, so no batch is delivered until the test drains the queue on its
  // own thread.
  void Post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu);
    pending.push_back(std::move(fn));
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mu);
    return pending.size();
  }
  // Each closure is taken under the lock but run outside it. A closure that posts again therefore
  // cannot deadlock, and its new closure runs in the same drain.
  void Drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (pending.empty()) return;
        fn = std::move(pending.front());
        pending.pop_front();
      }
      fn();
    }
  }
};

}  // namespace

TEST(MessageListLoader, DeliversEveryReadableMessageInBatchesEndingWithDone) {
  ScriptedLibrary lib;
  lib.failing = {3, 999};
  ListQueue queue;
  MessageListLoader loader(lib, queue);
  loader.SetBatching(10, 100, std::chrono::milliseconds(10'000));
  std::vector<MessageBatch> batches;
  // Messages 0 to 999 are read; 3 and 999 fail, which leaves 998 rows.
  loader.Start(0x1001, 0, 1000, [&](MessageBatch b) { batches.push_back(std::move(b)); });
  while (loader.Running()) std::this_thread::yield();
  queue.Drain();

  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(batches.front().rows.size(), 10u);  // the first batch is small
  size_t rows = 0;
  for (size_t i = 0; i < batches.size(); ++i) {
    // Only the last batch is marked done.
    EXPECT_EQ(batches[i].done, i + 1 == batches.size());
    rows += batches[i].rows.size();
  }
  EXPECT_EQ(rows, 998u);
  // Message 999 failed last: its text stands at the end.
  EXPECT_EQ(batches.back().lastFailure, ResultText(OMS_BADMESSAGE));
  bool sawThree = false;
  for (const auto &b : batches)
    for (const auto &r : b.rows) sawThree |= r.index == 3;
  EXPECT_FALSE(sawThree);
}

TEST(MessageListLoader, StopDropsBatchesNotYetDelivered) {
  ScriptedLibrary lib;
  ListQueue queue;
  MessageListLoader loader(lib, queue);
  // With one-row batches and no delay, a batch is posted for each message.
  loader.SetBatching(1, 1, std::chrono::milliseconds(0));
  int delivered = 0;
  loader.Start(0x1001, 0, 5000, [&](MessageBatch) { ++delivered; });
  while (queue.Size() < 3) std::this_thread::yield();
  // Stop has returned with the loader no longer running. The batches queued before it must deliver
  // nothing when drained afterwards.
  loader.Stop();
  EXPECT_FALSE(loader.Running());
  queue.Drain();
  EXPECT_EQ(delivered, 0);
}

// ---- attachments ----

TEST_F(ProgramFolderFixture, AttachmentNamesStayInsideTheTemporaryFolder) {
  AttachInfo none{}, named{};
  SetText(named.AttachName, "report.pdf");
  // An unnamed attachment gets "noname" plus its number and ".txt".
  EXPECT_EQ(AttachmentCaption(none, 0), "noname0.txt");
  EXPECT_EQ(AttachmentCaption(none, 3), "noname3.txt");
  EXPECT_EQ(AttachmentCaption(named, 0), "report.pdf");

  const std::string folder = AttachmentFolder();
  EXPECT_EQ(folder, dir_.string() + "/temporary");
  struct Case {
    std::string caption, file;  // file "" = a made-up "NoName n" name
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../evil.sh", ".._.._evil.sh"},
      {"/etc/passwd", "_etc_passwd"},
      {"..", "_"},
      {"a\\b.txt", "a_b.txt"},
      {"x:y.txt", ""},
      {"trailing. ", ""},
  };
  // Every result stays directly in the temporary folder. Slashes, backslashes and a bare ".."
  // become "_". A name with ":" or one ending in a dot or space gets a made-up name starting
  // "NoName ".
  for (const Case &c : cases) {
    const std::string path = AttachmentFilePath(c.caption);
    EXPECT_EQ(fs::path(path).parent_path().string(), folder) << c.caption;
    if (!c.file.empty())
      EXPECT_EQ(fs::path(path).filename().string(), c.file) << c.caption;
    else
      EXPECT_EQ(fs::path(path).filename().string().rfind("NoName ", 0), 0u) << c.caption;
  }
  // The folder exists once the calls above return.
  EXPECT_TRUE(fs::is_directory(folder));  // created when missing
}

// ---- the message pane ----

TEST(MessagePane, HtmlBodiesAreToldFromPlainText) {
  struct Case {
    const char *body;
    bool html;
  } cases[] = {
      {"<html><body><p>Hi</p></body></html>", true},
      {"\xEF\xBB\xBF\r\n  <!DOCTYPE html>\n<html><body>x</body></html>", true},
      {"<!-- generated -->\n<div>Hi</div>", true},
      {"<DIV style=\"x\">Hello<BR>world", true},
      {"<p>One paragraph</p>", true},
      {"<table><tr><td>1</td></tr></table>", true},
      {"Hello,\n<b>not</b> a document", false},       // text first
      {"<b>", false},                                   // a tag, nothing closed
      {"<john@example.test> wrote:\n> quoted\n</", false},  // an address, not a tag
      {"<3 love\n</3", false},
      {"<pre", false},
      {"", false},
      {"plain text", false},
  };
  // The cases show that a leading byte-order mark and white space are skipped, and that a doctype,
  // a comment or a closed tag marks HTML. Text before the first tag, a lone unclosed tag, or an
  // address in angle brackets do not.
  for (const Case &c : cases) EXPECT_EQ(BodyIsHtml(c.body), c.html) << c.body;
}

TEST(MessagePane, SuggestedFileNamesAreSafe) {
  struct Case {
    const char *name, *fallback, *ext, *want;
  } cases[] = {
      {"Meeting notes", "message", ".eml", "Meeting notes.eml"},
      {"Re: a/b \\ c? \"x\" <y> |z*", "message", ".eml", "Re_ a_b _ c_ _x_ _y_ _z_.eml"},
      {"  ends with dots... ", "message", ".eml", "ends with dots.eml"},
      {"", "message", ".eml", "message.eml"},
      {"/", "message", ".eml", "message.eml"},
      {"saved.EML", "message", ".eml", "saved.EML"},
      {"tab\there\x01", "attachment", "", "tab_here_"},
      {"report.pdf", "attachment", "", "report.pdf"},
  };
  for (const Case &c : cases) EXPECT_EQ(SuggestedFileName(c.name, c.fallback, c.ext), c.want) << c.name;
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "\xC3\xA9";  // é, two bytes each
  const std::string cut = SuggestedFileName(longName, "m", ".eml");
  // 150 characters of two bytes each are cut to 100 characters, 200 bytes, so no character is
  // split.
  EXPECT_EQ(cut, longName.substr(0, 200) + ".eml") << "100 characters, none split";
}

TEST(MessagePane, FirstPaneSizes) {
  // The width never drops below 185 and never exceeds 40 % of the window. At 300, 40 % is 120, so
  // the minimum of 185 wins.
  EXPECT_EQ(FirstFolderPaneWidth(120, 900), 185);   // never narrower than before
  EXPECT_EQ(FirstFolderPaneWidth(260, 900), 260);   // the captions fit
  EXPECT_EQ(FirstFolderPaneWidth(900, 1000), 400);  // at most 40 % of the window
  EXPECT_EQ(FirstFolderPaneWidth(300, 300), 185);
  EXPECT_EQ(FirstMessagePaneHeight(600), 300);
  EXPECT_EQ(FirstMessagePaneHeight(400), 242);
  // At a height of 300 the list keeps 120, leaving 180 for the message.
  EXPECT_EQ(FirstMessagePaneHeight(300), 180);  // the list keeps 120
}

TEST_F(ProgramFolderFixture, PaneSizesRoundTripThroughMainIni) {
  // With no keys stored, both sizes read as 0.
  EXPECT_EQ(ReadViewerPanes().folderWidth, 0);
  EXPECT_EQ(ReadViewerPanes().messageHeight, 0);
  WriteViewerPanes({240, 310});
  EXPECT_NE(Ini().find("ViewerFolderPaneWidth\t240\r\n"), std::string::npos) << Ini();
  EXPECT_EQ(ReadViewerPanes().folderWidth, 240);
  EXPECT_EQ(ReadViewerPanes().messageHeight, 310);
  WriteFileAtomic((dir_ / "Settings" / "main.ini").string(),
                  "ViewerFolderPaneWidth\t-5\r\nViewerMessagePaneHeight\twide\r\n");
  // A negative width and a non-numeric height both read as 0, the same as missing keys.
  EXPECT_EQ(ReadViewerPanes().folderWidth, 0);
  EXPECT_EQ(ReadViewerPanes().messageHeight, 0);
}
