// The reader of mail store database files: the real files of the test data
// (also against what undbx extracts from them), then files of the test writer
// with every shape and damage the reader must cope with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dbx/dbx_file.h"
#include "dbx_writer.h"
#include "velka.h"

namespace fs = std::filesystem;
using velka::dbx::File;
using velka::dbx::InfoRecord;
using velka::dbx::Kind;

namespace {

// Root of the test data, taken from the QUARROW_TESTDATA macro given at build time.
fs::path Testdata() { return fs::path(QUARROW_TESTDATA); }

// Skips the current test when the test data directory does not exist.
#define NEED_TESTDATA() \
  if (!fs::is_directory(Testdata())) GTEST_SKIP() << "no test data at " << Testdata()

// Searches "\n" + text so a header on the very first line also matches. The value runs up to the
// next CRLF; an absent header gives an empty string. For example, in "Subject: Hi\r\n" the key
// matches at 0, at becomes 9 and the value is "Hi".
std::string HeaderValue(const std::string &text, const std::string &name) {
  const std::string key = "\n" + name + ": ";
  size_t at = ("\n" + text).find(key);
  if (at == std::string::npos) return {};
  at += key.size() - 1;
  return text.substr(at, text.find("\r\n", at) - at);
}

// Texts of all listed messages in index order. A failed read is recorded, and whatever text was
// produced is still kept.
std::vector<std::string> Texts(const File &f) {
  std::vector<std::string> out;
  for (size_t i = 0; i < f.MessageCount(); ++i) {
    std::string t;
    EXPECT_EQ(f.MessageText(i, t), OMS_OK) << "message " << i;
    out.push_back(t);
  }
  return out;
}

// A per-process directory, numbered by a shared counter and removed with everything in it on
// destruction.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("dbx_file_test_" + std::to_string(getpid()) + "_" + std::to_string(++n));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  static inline int n = 0;
};

// True when running undbx -V exits with status 0.
bool HaveUndbx() { return std::system("undbx -V >/dev/null 2>&1") == 0; }

// What undbx extracts from one file: the bytes of every message it writes.
std::vector<std::string> UndbxTexts(const fs::path &file) {
  TempDir out;
  const std::string cmd = "undbx -v 0 '" + file.string() + "' '" + out.path.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<std::string> texts;
  // Directory order is unspecified, so callers sort these texts before comparing.
  for (auto &e : fs::recursive_directory_iterator(out.path))
    if (e.is_regular_file() && e.path().extension() == ".eml") texts.push_back(dbxtest::ReadBytes(e.path().string()));
  return texts;
}

// ---- the real files ----

TEST(DbxFileReal, EveryFileOpensWithItsMessages) {
  // For each real file, the kind, message count and absence of skipped records are checked. For
  // every message, the text length must match the info record's stored kMsgSize, and its Subject
  // header must match the record's subject.
  NEED_TESTDATA();
  struct Case {
    const char *path;
    Kind kind;
    size_t messages;
    const char *subject;  // of the first message
  } cases[] = {
      {"dbx-outlookexpress/Inbox.dbx", Kind::Messages, 1, "Welcome to Outlook Express 6"},
      {"dbx-outlookexpress/Outbox.dbx", Kind::Messages, 0, nullptr},
      {"dbx-outlookexpress/Offline.dbx", Kind::Other, 0, nullptr},
      {"dbx-outlookexpress/Folders.dbx", Kind::Folders, 0, nullptr},
      {"mail-transport-dbx/test.dbx", Kind::Messages, 1, "Please read you won't be sorry........"},
      {"mail-transport-dbx/test1.dbx", Kind::Messages, 1, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const std::string bytes = dbxtest::ReadBytes((Testdata() / c.path).string());
    File f;
    ASSERT_EQ(f.Open(bytes), OMS_OK);
    EXPECT_EQ(f.kind(), c.kind);
    EXPECT_EQ(f.MessageCount(), c.messages);
    EXPECT_EQ(f.Skipped(), 0u);
    for (size_t i = 0; i < f.MessageCount(); ++i) {
      std::string text;
      ASSERT_EQ(f.MessageText(i, text), OMS_OK);
      InfoRecord info;
      // MessageInfo(i) is an offset into the same bytes, where the message's info record is
      // loaded.
      ASSERT_TRUE(info.Load(bytes, f.MessageInfo(i)));
      uint32_t stored = 0;
      ASSERT_TRUE(info.Number(velka::dbx::kMsgSize, stored));
      EXPECT_EQ(text.size(), stored);
      EXPECT_EQ(HeaderValue(text, "Subject"), info.Text(velka::dbx::kMsgSubject));
      // Only the first message's subject is checked against a known string; nullptr means no
      // check.
      if (c.subject && i == 0) {
        EXPECT_EQ(info.Text(velka::dbx::kMsgSubject), c.subject);
      }
    }
  }
}

TEST(DbxFileReal, FolderRecordsOfTheRealStore) {
  NEED_TESTDATA();
  const std::string bytes = dbxtest::ReadBytes((Testdata() / "dbx-outlookexpress/Folders.dbx").string());
  File f;
  ASSERT_EQ(f.Open(bytes), OMS_OK);
  struct Want {
    int32_t id, parent;
    bool hasParent;
    const char *name, *file;
  } want[] = {
      {0, -1, true, "Outlook Express", ""}, {1, 0, false, "Local Folders", ""},
      {4, 1, true, "Inbox", "Inbox.dbx"},   {5, 1, true, "Outbox", "Outbox.dbx"},
      {6, 1, true, "Sent Items", ""},       {7, 1, true, "Deleted Items", ""},
      {8, 1, true, "Drafts", ""},           {9, 0, false, "Hotmail", ""},
  };
  // Folder records of the real Folders.dbx, in file order. The parent is compared only when
  // hasParent is set, and an empty fileName means the folder has no file of its own.
  ASSERT_EQ(f.Folders().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto &got = f.Folders()[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got.id, want[i].id);
    EXPECT_EQ(got.hasParent, want[i].hasParent);
    if (want[i].hasParent) {
      EXPECT_EQ(got.parentId, want[i].parent);
    }
    EXPECT_EQ(got.name, want[i].name);
    EXPECT_EQ(got.fileName, want[i].file);
  }
}

TEST(DbxFileReal, SameMessagesAsUndbx) {
  NEED_TESTDATA();
  if (!HaveUndbx()) GTEST_SKIP() << "undbx is not installed";
  for (const char *rel : {"dbx-outlookexpress/Inbox.dbx", "dbx-outlookexpress/Outbox.dbx",
                          "mail-transport-dbx/test.dbx", "mail-transport-dbx/test1.dbx"}) {
    SCOPED_TRACE(rel);
    const std::string bytes = dbxtest::ReadBytes((Testdata() / rel).string());
    File f;
    ASSERT_EQ(f.Open(bytes), OMS_OK);
    auto ours = Texts(f), theirs = UndbxTexts(Testdata() / rel);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    // Both lists are sorted because undbx's output order need not match the reader's index order.
    EXPECT_EQ(ours, theirs);
  }
}

// ---- files of the test writer ----

std::vector<dbxtest::Message> Numbered(int n, uint32_t perBlock = 0x200) {
  std::vector<dbxtest::Message> out;
  for (int i = 0; i < n; ++i) {
    dbxtest::Message m;
    m.subject = "Message " + std::to_string(i);
    m.text = dbxtest::MailText("a" + std::to_string(i) + "@example.org", "b@example.org", m.subject,
                               std::string(size_t(37 * i % 1500), char('a' + i % 26)));
    m.bytesPerBlock = perBlock;
    out.push_back(m);
  }
  return out;
}

// What the reader must list: deleted messages are left out, and header-only ones give empty text.
std::vector<std::string> Listed(const std::vector<dbxtest::Message> &ms) {
  std::vector<std::string> out;
  for (auto &m : ms)
    if (!m.deleted) out.push_back(m.noText ? "" : m.text);
  return out;
}

TEST(DbxFileWritten, ShapesReadBackInIndexOrder) {
  struct Case {
    const char *name;
    std::vector<dbxtest::Message> messages;
    uint32_t perPage;
  };
  // Every third message from 0 is deleted (14 of 40), and message 4 has no text.
  auto withGaps = Numbered(40);
  for (int i = 0; i < 40; i += 3) withGaps[i].deleted = true;
  withGaps[4].noText = true;
  auto longChains = Numbered(12, 1);
  longChains[5].text = std::string(70000, 'x');  // 70,000 one-byte blocks
  // With 0x33 (51) values per page, 51 messages fill one page, and the 52nd forces a second level.
  Case cases[] = {
      {"empty", {}, 0x33},
      {"one page", Numbered(51), 0x33},
      {"two levels", Numbered(52), 0x33},
      {"deep tree", Numbered(400), 2},
      {"one value per page", Numbered(200), 1},
      {"long chains", longChains, 0x33},
      {"odd block sizes", Numbered(30, 3), 7},
      {"deleted and header-only messages", withGaps, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // No layout is needed for these cases, so nullptr is passed.
    const std::string bytes = dbxtest::MessageFile(c.messages, nullptr, c.perPage);
    File f;
    ASSERT_EQ(f.Open(bytes), OMS_OK);
    EXPECT_EQ(f.kind(), Kind::Messages);
    EXPECT_EQ(Texts(f), Listed(c.messages));
    EXPECT_EQ(f.Skipped(), 0u);
  }
}

TEST(DbxFileWritten, FolderRecordsWithNonAsciiNamesAndLargeIds) {
  // The names are raw bytes, one in windows-1252 and one in UTF-8, and Folders() must return them
  // unchanged. The ids 20000000 and -5 cover large and negative values.
  std::vector<dbxtest::Folder> folders = {
      {0, -1, true, "Root", ""},
      {1, 0, false, "Local", ""},
      {20000000, 1, true, "Gel\xE9schte Objekte", "Gel\xE9schte Objekte.dbx"},  // windows-1252
      {-5, 1, true, "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", "x.dbx"},        // UTF-8
  };
  const std::string bytes = dbxtest::FolderFile(folders);
  File f;
  ASSERT_EQ(f.Open(bytes), OMS_OK);
  ASSERT_EQ(f.kind(), Kind::Folders);
  ASSERT_EQ(f.Folders().size(), folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(f.Folders()[i].id, folders[i].id);
    EXPECT_EQ(f.Folders()[i].hasParent, folders[i].hasParent);
    if (folders[i].hasParent) {
      EXPECT_EQ(f.Folders()[i].parentId, folders[i].parentId);
    }
    EXPECT_EQ(f.Folders()[i].name, folders[i].name);
    EXPECT_EQ(f.Folders()[i].fileName, folders[i].fileName);
  }
}

// undbx reads the writer's files as the reader does: the writer follows the
// format, not just the reader's idea of it.
TEST(DbxFileWritten, UndbxReadsTheSameMessages) {
  if (!HaveUndbx()) GTEST_SKIP() << "undbx is not installed";
  auto messages = Numbered(120, 100);
  // Every seventh message is deleted, and message 3 spans 50 blocks of 100 bytes.
  for (int i = 0; i < 120; i += 7) messages[i].deleted = true;
  messages[3].text = std::string(5000, 'y');
  TempDir dir;
  const fs::path path = dir.path / "Written.dbx";
  dbxtest::WriteBytes(path.string(), dbxtest::MessageFile(messages, nullptr, 5));
  File f;
  const std::string bytes = dbxtest::ReadBytes(path.string());
  ASSERT_EQ(f.Open(bytes), OMS_OK);
  auto ours = Texts(f), theirs = UndbxTexts(path);
  // The count is checked before sorting, in case undbx lists a different number of messages.
  EXPECT_EQ(ours.size(), Listed(messages).size());
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);
}

// Damage at known places: the file is refused only when its header or root is
// unreadable; otherwise exactly the damaged messages go, the rest stays.
TEST(DbxFileWritten, DamageLeavesTheRestReadable) {
  // lay records the offsets of the good file's pages, info records and text blocks, so each case
  // can damage a known spot.
  const auto messages = Numbered(30);
  dbxtest::Layout lay;
  const std::string good = dbxtest::MessageFile(messages, &lay, 3);
  // The cases below use pages 0 to 2, so more than three pages must exist.
  ASSERT_GT(lay.pages.size(), 3u);
  // Used to build offsets at or past the end of the file.
  const uint32_t size = uint32_t(good.size());
  using Mutate = std::function<void(std::string &)>;
  struct Case {
    const char *name;
    Mutate mutate;
    int32_t open;                 // result of Open
    std::set<size_t> gone = {};   // messages of the good file no longer listed
    std::set<size_t> broken = {};  // listed, but their text answers OMS_BADMESSAGE
    bool someGone = false;    // a subtree went: only check that what is left is sound
  };
  // Builds a mutation that writes one 32-bit value at a fixed offset; captures by value so it
  // outlives the lambda.
  auto put = [](uint32_t at, uint32_t v) { return [=](std::string &b) { dbxtest::Put32(b, at, v); }; };
  Case cases[] = {
      {"cut inside the header", [](std::string &b) { b.resize(0x2000); }, OMS_INVALIDSTORAGEVERSION},
      {"wrong signature", put(0, 0x12345678), OMS_INVALIDSTORAGEVERSION},
      {"unknown header tail", [](std::string &b) { b[10] ^= 1; }, OMS_INVALIDSTORAGEVERSION},
      {"root beyond the end", put(0xE4, size + 4), OMS_INVALIDSTORAGEVERSION},
      {"root near the end", put(0xE4, size - 8), OMS_INVALIDSTORAGEVERSION},
      {"root without its marker", put(lay.pages[0], 0), OMS_INVALIDSTORAGEVERSION},
      {"root inside the header", put(0xE4, 0x100), OMS_INVALIDSTORAGEVERSION},
      {"info marker wrong", put(lay.infos[7], 1), OMS_OK, {7}},
      {"info length past the end", put(lay.infos[8] + 4, 0xFFFFFFF0), OMS_OK, {8}},
      {"info with more entries than bytes", [&](std::string &b) { b[lay.infos[9] + 10] = char(0xFF); }, OMS_OK, {9}},
      {"text pointer past the end", [&](std::string &b) {
         // the text field is direct: its value sits in the upper 24 bits of the entry
         InfoRecord r;
         ASSERT_TRUE(r.Load(b, lay.infos[3]));
         // Entries are 4 bytes each, starting 12 bytes into the record. The loop finds the one
         // whose low 7 bits name kMsgText.
         for (uint32_t at = lay.infos[3] + 12;; at += 4)
           if ((velka::dbx::Le32(b, at) & 0x7F) == velka::dbx::kMsgText) {
             // Rewrites that entry with the value 0xFFFFF0 in its upper 24 bits.
             dbxtest::Put32(b, at, 0x84 | (0xFFFFF0u << 8));
             // Only the first text entry is changed.
             break;
           }
       }, OMS_OK, {}, {3}},
      {"chain loops to itself", [&](std::string &b) { dbxtest::Put32(b, lay.blocks[10] + 12, lay.blocks[10]); },
       OMS_OK, {}, {10}},
      {"chain points into the header", put(lay.blocks[11] + 12, 0x10), OMS_OK, {}, {11}},
      {"block longer than its room", put(lay.blocks[12] + 8, 0x201), OMS_OK, {}, {12}},
      {"block room past the end", put(lay.blocks[13] + 4, size), OMS_OK, {}, {13}},
      {"block without its marker", put(lay.blocks[14], 0), OMS_OK, {}, {14}},
      {"page refers to itself", [&](std::string &b) { dbxtest::Put32(b, lay.pages[1] + 8, lay.pages[1]); },
       OMS_OK, {}, {}, true},
      {"page with too many entries", [&](std::string &b) { b[lay.pages[2] + 0x11] = char(0x34); }, OMS_OK, {}, {},
       true},
      {"child page past the end", put(lay.pages[0] + 8, size + 0x1000), OMS_OK, {}, {}, true},
  };
  // Each case damages a fresh copy of the good file.
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.mutate(bytes);
    File f;
    ASSERT_EQ(f.Open(bytes), c.open);
    // A refused file has nothing more to check.
    if (c.open != OMS_OK) continue;
    std::vector<uint32_t> want;
    for (size_t i = 0; i < messages.size(); ++i)
      if (!c.gone.count(i)) want.push_back(lay.infos[i]);
    std::vector<uint32_t> got;
    for (size_t i = 0; i < f.MessageCount(); ++i) got.push_back(f.MessageInfo(i));
    if (c.someGone) {
      EXPECT_LT(got.size(), messages.size());
      EXPECT_GT(got.size(), 0u);
      // When a subtree is lost, some messages must remain, fewer than all of them, and every one
      // listed must be one of the good file's.
      EXPECT_TRUE(std::includes(want.begin(), want.end(), got.begin(), got.end()));
    } else {
      EXPECT_EQ(got, want);
    }
    // Skipped() is non-zero exactly when something went unlisted. Messages that are listed but
    // have unreadable text do not count as skipped.
    EXPECT_EQ(f.Skipped() > 0, !c.gone.empty() || c.someGone);
    for (size_t i = 0; i < f.MessageCount(); ++i) {
      // Maps the listed offset back to the message's index in the good file, to pick the expected
      // text.
      const size_t original = size_t(std::find(lay.infos.begin(), lay.infos.end(), got[i]) - lay.infos.begin());
      std::string text;
      if (c.broken.count(original)) {
        EXPECT_EQ(f.MessageText(i, text), OMS_BADMESSAGE) << "message " << original;
      } else {
        ASSERT_EQ(f.MessageText(i, text), OMS_OK) << "message " << original;
        EXPECT_EQ(text, messages[original].text);
      }
    }
  }
}

// A chain of pages deeper than the bound is cut there; the values above stay.
TEST(DbxFileWritten, TreeDepthIsBounded) {
  const auto messages = Numbered(100);
  dbxtest::Layout lay;
  std::string b = dbxtest::MessageFile(messages, &lay, 1);
  // Relink: page k holds message k and its only child is page k+1 (100 levels).
  std::vector<uint32_t> pages;
  for (size_t k = 0; k < messages.size(); ++k) {
    // Each new page is appended as kPageSize zero bytes. Its first word is its own offset, byte
    // 0x11 holds 1 entry, and the entry at 0x18 is message k's info offset.
    const uint32_t at = uint32_t(b.size());
    b.append(velka::dbx::kPageSize, '\0');
    dbxtest::Put32(b, at, at);
    b[at + 0x11] = 1;
    dbxtest::Put32(b, at + 0x18, lay.infos[k]);
    pages.push_back(at);
  }
  // The word after each entry points to the next page, forming a single chain 100 levels deep.
  for (size_t k = 0; k + 1 < pages.size(); ++k) dbxtest::Put32(b, pages[k] + 0x18 + 4, pages[k + 1]);
  // The header's root offset now names the first new page, so the writer's original pages are no
  // longer reached.
  dbxtest::Put32(b, 0xE4, pages[0]);
  File f;
  ASSERT_EQ(f.Open(b), OMS_OK);
  // Pages down to depth kMaxTreeDepth each give one message, and the rest of the chain is cut. The
  // cut counts as one skipped record.
  EXPECT_EQ(f.MessageCount(), size_t(velka::dbx::kMaxTreeDepth + 1));
  EXPECT_EQ(f.Skipped(), 1u);
  // The messages kept are the first ones in chain order.
  for (size_t i = 0; i < f.MessageCount(); ++i) EXPECT_EQ(f.MessageInfo(i), lay.infos[i]);
}

}  // namespace
