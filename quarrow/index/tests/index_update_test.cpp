// Keeping the index up to date: unchanged mailboxes are not opened, a grown
// mbox reads only its new messages, changed and removed messages and
// mailboxes leave, a stopped or crashed run resumes, and a damaged, locked
// or foreign index is told as such and can be rebuilt without touching mail.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xapian.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "mail_generator.h"
#include "mail_index.h"
#include "mail_search.h"
#include "message_doc.h"

namespace fs = std::filesystem;
using namespace quarrow;
using namespace quarrow::index;
using namespace quarrow::index::test;

namespace {

// mkdtemp names and creates a unique directory. It is removed with everything in it when the
// object goes, and any error is ignored.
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

// libvelka, with the opens and message reads counted and a hook on each read.
struct Watched : MailLibrary {
  // Counts OpenMailbox calls, so a test can show that an unchanged or removed mailbox is never
  // opened.
  int opens = 0;
  // Counts GetMail calls, which include any re-reads the indexer makes on top of messagesRead.
  int reads = 0;
  // Called with the running count after it is raised and before the real read. A test can
  // therefore set the stop flag or end the process at an exact read.
  std::function<void(int)> onRead;
  MailboxHandle OpenMailbox(const char *path) override {
    ++opens;
    return MailLibrary::OpenMailbox(path);
  }
  int32_t GetMail(MailboxHandle h, int32_t f, int32_t m, void *buffer) override {
    ++reads;
    if (onRead) onRead(reads);
    return MailLibrary::GetMail(h, f, m, buffer);
  }
};

// Reads the whole file as bytes, so a changed or truncated mailbox is caught by a plain string
// compare.
std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One complete run. The writer is opened, updated once with a stop flag that is never set, and
// destroyed on return, so the next call can open the database again.
UpdateReport IndexNow(const std::string &db, MailLibrary &library, const std::vector<std::string> &boxes,
                 UpdateOptions options = {}) {
  MailIndex index(db);
  std::atomic<bool> stop{false};
  return index.Update(library, boxes, options, nullptr, stop);
}

// A fresh searcher on each call, so the count reflects everything written up to then.
uint64_t Count(const std::string &db, const std::string &query) {
  MailSearcher s({db});
  return s.Search(query).total;
}

// Returns an empty list unless exactly one document has the ID. A missing or duplicated message
// then fails the size ASSERT that follows.
std::vector<Place> PlacesOf(const std::string &db, const std::string &messageId) {
  MailSearcher s({db});
  const SearchResult r = s.Search("id:" + messageId);
  if (r.hits.size() != 1) return {};
  return r.hits[0].message.places;
}

TEST(IndexUpdate, AGrownMboxReadsOnlyItsNewMessagesAndAnUnchangedOneIsNotOpened) {
  TempDir dir;
  const auto messages = Generate(40);
  const fs::path mbox = dir.path / "inbox.mbox";
  // First run: only messages 0 to 29.
  WriteMbox(mbox, {messages.begin(), messages.begin() + 30});
  const std::string db = (dir.path / "db").string();
  Watched lib;
  UpdateReport r = IndexNow(db, lib, {mbox.string()});
  EXPECT_EQ(r.messagesRead, 30u);
  EXPECT_EQ(r.documentsAdded, 30u);

  // Assigning a fresh Watched resets both counters and clears onRead for the next run.
  lib = Watched();
  r = IndexNow(db, lib, {mbox.string()});
  EXPECT_EQ(lib.opens, 0) << "an unchanged mailbox is not opened";
  EXPECT_EQ(r.unchanged, 1u);
  EXPECT_EQ(r.messagesRead, 0u);

  // Messages 30 to 39 are appended to the same file. The stored state, read without running an
  // update, already shows the mailbox as Changed.
  WriteMbox(mbox, {messages.begin() + 30, messages.end()}, /*append=*/true);
  EXPECT_EQ(ReadMailboxStates(db, {mbox.string()})[0].state, MailboxState::Changed);
  lib = Watched();
  r = IndexNow(db, lib, {mbox.string()});
  EXPECT_EQ(r.messagesRead, 10u);
  EXPECT_EQ(r.documentsAdded, 10u);
  // messagesRead is 10 while GetMail is called 11 times, so the extra check read of message 29 is
  // not counted as a message read.
  EXPECT_EQ(lib.reads, 11) << "the ten new ones and the last one indexed before, to check it";
  EXPECT_EQ(Count(db, "id:" + messages[35].messageId), 1u);
  ASSERT_EQ(PlacesOf(db, messages[35].messageId).size(), 1u);
  // The appended messages keep their mbox order, so message 35 lies at position 35.
  EXPECT_EQ(PlacesOf(db, messages[35].messageId)[0].message, 35);
  EXPECT_EQ(ReadMailboxStates(db, {mbox.string()})[0].state, MailboxState::Indexed);
  EXPECT_EQ(ReadMailboxStates(db, {mbox.string()})[0].messages, 40u);
  MailSearcher s({db});
  EXPECT_EQ(s.DocumentCount(), 40u);
}

TEST(IndexUpdate, AChangedOrRemovedMessageLeavesAndTheOthersKeepTheirPlaces) {
  TempDir dir;
  auto messages = Generate(20);
  const fs::path mbox = dir.path / "inbox.mbox";
  WriteMbox(mbox, messages);
  const std::string db = (dir.path / "db").string();
  Watched lib;
  (void)IndexNow(db, lib, {mbox.string()});
  // This is the Message-ID, which the changed copy keeps; only its bytes and so its digest change.
  const std::string oldKey = messages[7].messageId;

  // Message 7 gets an attachment (same Message-ID, other bytes); message 3 goes.
  messages[7].attachment = "changed-notes.txt";
  auto shorter = messages;
  // Removing message 3 shifts every later one up by one: old message 7 now lies at position 6 and
  // old message 8 at position 7.
  shorter.erase(shorter.begin() + 3);
  WriteMbox(mbox, shorter);
  lib = Watched();
  const UpdateReport r = IndexNow(db, lib, {mbox.string()});
  // The 18 untouched messages keep their documents and only have their positions updated.
  EXPECT_EQ(r.documentsAdded, 1u) << "only the changed message is read whole";
  // Exactly one document still has this Message-ID. The new copy replaced the old one instead of
  // being added beside it.
  EXPECT_EQ(Count(db, "id:" + oldKey), 1u) << "the old copy of message 7 is gone";
  EXPECT_EQ(Count(db, "attachment:changed"), 1u);
  EXPECT_EQ(Count(db, "id:" + messages[3].messageId), 0u);
  ASSERT_EQ(PlacesOf(db, messages[8].messageId).size(), 1u);
  EXPECT_EQ(PlacesOf(db, messages[8].messageId)[0].message, 7) << "moved up by one";
  MailSearcher s({db});
  // 20 messages minus the removed one; the changed one replaced its document.
  EXPECT_EQ(s.DocumentCount(), 19u);
}

TEST(IndexUpdate, OneMessageInTwoMailboxesIsOneHitWithTwoPlacesUntilAMailboxLeaves) {
  TempDir dir;
  const auto messages = Generate(15);
  const fs::path mbox = dir.path / "old.mbox";
  const fs::path maildir = dir.path / "Maildir";
  WriteMbox(mbox, {messages.begin(), messages.begin() + 10});
  // The mbox holds messages 0 to 9 and the Maildir holds 5 to 14. Messages 5 to 9 lie in both,
  // which gives 15 documents with 10 per mailbox.
  WriteMaildir(maildir, {messages.begin() + 5, messages.end()});
  const std::string db = (dir.path / "db").string();
  Watched lib;
  UpdateOptions whole;
  // With removeOthers, an indexed mailbox that is missing from the list is taken out of the index,
  // as the second run shows.
  whole.removeOthers = true;
  (void)IndexNow(db, lib, {mbox.string(), maildir.string()}, whole);
  {
    MailSearcher s({db});
    EXPECT_EQ(s.DocumentCount(), 15u);
  }
  const std::vector<Place> both = PlacesOf(db, messages[6].messageId);
  ASSERT_EQ(both.size(), 2u);
  // The places follow the order of the mailbox list given to Update.
  EXPECT_EQ(both[0].mailbox, mbox.string());
  EXPECT_EQ(both[1].mailbox, maildir.string());
  EXPECT_EQ(Count(db, "mailbox:old"), 10u);
  // "maildir" finds the Maildir mailbox, so mailbox: matches regardless of letter case.
  EXPECT_EQ(Count(db, "mailbox:maildir"), 10u);

  // The mbox leaves the catalog.
  lib = Watched();
  // Only the Maildir is listed, so the mbox is dropped without being opened.
  const UpdateReport r = IndexNow(db, lib, {maildir.string()}, whole);
  EXPECT_EQ(r.removed, 1u);
  EXPECT_EQ(lib.opens, 0);
  EXPECT_EQ(Count(db, "mailbox:old"), 0u);
  // Message 0 lay only in the mbox, so its document goes. Message 6 keeps just its Maildir place.
  EXPECT_EQ(Count(db, "id:" + messages[0].messageId), 0u);
  const std::vector<Place> one = PlacesOf(db, messages[6].messageId);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].mailbox, maildir.string());
  MailSearcher s({db});
  // 15 documents minus the 5 (messages 0 to 4) that lay only in the mbox.
  EXPECT_EQ(s.DocumentCount(), 10u);
  EXPECT_EQ(ReadMailboxStates(db, {mbox.string()})[0].state, MailboxState::NotIndexed);
}

TEST(IndexUpdate, AStoppedRunKeepsWhatItCommittedAndTheNextGoesOnWhereItStopped) {
  TempDir dir;
  const auto messages = Generate(60);
  const fs::path maildir = dir.path / "Maildir";
  WriteMaildir(maildir, messages);
  const std::string db = (dir.path / "db").string();
  std::atomic<bool> stop{false};
  Watched lib;
  // The stop flag is set on the 25th read. With commitEvery 10 the last periodic commit is at 20,
  // so the 25 documents expected below show that a stopped run commits what it had read.
  lib.onRead = [&](int n) {
    if (n == 25) stop = true;
  };
  UpdateOptions options;
  options.commitEvery = 10;
  {
    MailIndex index(db);
    const UpdateReport r = index.Update(lib, {maildir.string()}, options, nullptr, stop);
    EXPECT_TRUE(r.stopped);
  }
  {
    MailSearcher s({db});
    EXPECT_EQ(s.DocumentCount(), 25u);
  }
  // The mailbox stays Changed until a run finishes it.
  EXPECT_EQ(ReadMailboxStates(db, {maildir.string()})[0].state, MailboxState::Changed);
  lib = Watched();
  const UpdateReport r = IndexNow(db, lib, {maildir.string()}, options);
  // Only the 35 messages not yet committed are read as messages.
  EXPECT_EQ(r.messagesRead, 35u);
  EXPECT_EQ(r.documentsAdded, 35u);
  MailSearcher s({db});
  EXPECT_EQ(s.DocumentCount(), 60u);
  EXPECT_EQ(ReadMailboxStates(db, {maildir.string()})[0].state, MailboxState::Indexed);
}

TEST(IndexUpdate, AProcessThatDiesMidRunLeavesTheLastCommitAndTheNextRunResumes) {
  TempDir dir;
  const auto messages = Generate(60);
  const fs::path mbox = dir.path / "inbox.mbox";
  WriteMbox(mbox, messages);
  const std::string db = (dir.path / "db").string();
  UpdateOptions options;
  options.commitEvery = 10;
  // The child process runs the update and dies inside it. The parent then checks what a process
  // killed mid-run leaves on disk.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Watched lib;
    lib.onRead = [](int n) {
      if (n == 35) _exit(0);  // as if the power went: no commit, no close
    };
    // Returning normally or throwing both end in _exit(1). Only reaching the 35th read gives
    // status 0, which the parent requires.
    try {
      (void)IndexNow(db, lib, {mbox.string()}, options);
    } catch (...) {
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  {
    MailSearcher s({db});
    // With commitEvery 10 and death at read 35, the last commit held 30 documents.
    EXPECT_EQ(s.DocumentCount(), 30u);
    // A query that only excludes a word no message holds matches every document.
    EXPECT_EQ(s.Search("NOT zzzznothing", {0, 100}).total, 30u);
  }
  Watched lib;
  const UpdateReport r = IndexNow(db, lib, {mbox.string()}, options);
  EXPECT_EQ(r.messagesRead, 30u);
  // 30 message reads plus one re-read of a message from before the commit makes 31 GetMail calls.
  EXPECT_EQ(lib.reads, 31) << "the thirty after the commit and the last one before it, to check it";
  MailSearcher s({db});
  EXPECT_EQ(s.DocumentCount(), 60u);
}

TEST(IndexUpdate, AMailboxThatFailsIsListedWithItsReasonAndTheRestIsIndexed) {
  TempDir dir;
  const fs::path mbox = dir.path / "good.mbox";
  WriteMbox(mbox, Generate(5));
  const std::string missing = (dir.path / "gone.pst").string();
  const std::string db = (dir.path / "db").string();
  Watched lib;
  // The missing mailbox comes first, to show that one failure does not stop the rest of the list.
  const UpdateReport r = IndexNow(db, lib, {missing, mbox.string()});
  ASSERT_EQ(r.mailboxes.size(), 2u);
  EXPECT_EQ(r.mailboxes[0].state, MailboxState::Failed);
  // The reason carries the library's own error name.
  EXPECT_NE(r.mailboxes[0].reason.find("OMS_FILENOTEXISTS"), std::string::npos) << r.mailboxes[0].reason;
  EXPECT_EQ(r.mailboxes[1].state, MailboxState::Indexed);
  EXPECT_EQ(r.mailboxes[1].messages, 5u);
  // Each failure and its reason are kept in the database, so they can be read back later without
  // running an update.
  const auto states = ReadMailboxStates(db, {missing, mbox.string()});
  EXPECT_EQ(states[0].state, MailboxState::Failed);
  EXPECT_EQ(states[0].reason, r.mailboxes[0].reason);
  EXPECT_EQ(states[1].state, MailboxState::Indexed);
}

TEST(IndexDamage, ADamagedIndexIsToldAndARebuildTouchesNoMail) {
  TempDir dir;
  const fs::path mbox = dir.path / "inbox.mbox";
  WriteMbox(mbox, Generate(30));
  const std::string mail = Slurp(mbox);
  const fs::path db = dir.path / "db";
  Watched lib;
  (void)IndexNow(db.string(), lib, {mbox.string()});
  // A foreign file in the database directory, to check that RemoveIndexFiles deletes only the
  // index's own files.
  std::ofstream(db / "notes.txt") << "mine";
  // Garbage over the posting lists, and over the version file.
  for (const char *name : {"postlist.glass", "iamglass"}) {
    SCOPED_TRACE(name);
    const std::string before = Slurp(db / name);
    // Same length as the file but every byte the same, so the content is unreadable while the size
    // is kept.
    std::string garbage(before.size(), '\x5a');
    std::ofstream(db / name, std::ios::binary | std::ios::trunc) << garbage;
    bool told = false;
    try {
      MailSearcher s({db.string()});
      (void)s.Search("zorblax");
    } catch (const IndexError &e) {
      told = true;
      EXPECT_TRUE(e.NeedsRebuild()) << e.what();
      EXPECT_NE(std::string(e.what()).find("rebuild"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(told);
    told = false;
    try {
      (void)IndexNow(db.string(), lib, {mbox.string()});
    } catch (const IndexError &e) {
      told = true;
      EXPECT_TRUE(e.NeedsRebuild()) << e.what();
    }
    EXPECT_TRUE(told);
    RemoveIndexFiles(db.string());
    EXPECT_TRUE(fs::exists(db / "notes.txt")) << "a file that is not the index's stays";
    EXPECT_FALSE(fs::exists(db / "iamglass"));
    // After RemoveIndexFiles the next run starts from nothing and reads all 30 messages again.
    const UpdateReport r = IndexNow(db.string(), lib, {mbox.string()});
    EXPECT_EQ(r.documentsAdded, 30u);
    // The mailbox bytes are compared with the copy taken before any indexing.
    EXPECT_EQ(Slurp(mbox), mail) << "the mailbox is never written";
  }
}

TEST(IndexDamage, AnIndexOfAnotherFormatIsToldAsSuch) {
  TempDir dir;
  const std::string db = (dir.path / "db").string();
  {
    // A real Xapian database whose schema metadata holds a value this code reports as a newer
    // format.
    Xapian::WritableDatabase x(db, Xapian::DB_CREATE_OR_OPEN);
    x.add_document(Xapian::Document());
    x.set_metadata("quarrow-index-schema", "999");
    x.commit();
  }
  try {
    MailIndex index(db);
    ADD_FAILURE() << "opened";
  } catch (const IndexError &e) {
    EXPECT_EQ(e.kind(), IndexError::Kind::NewerFormat);
    EXPECT_TRUE(e.NeedsRebuild());
  }
  // A searcher refuses the same database too.
  EXPECT_THROW(MailSearcher({db}), IndexError);
  try {
    // A path that was never created is reported as Missing, not created.
    MailSearcher s({(dir.path / "none").string()});
    ADD_FAILURE() << "opened";
  } catch (const IndexError &e) {
    EXPECT_EQ(e.kind(), IndexError::Kind::Missing);
  }
}

TEST(IndexLock, ASecondWriterIsToldOrWaitsUntilTheFirstHasFinished) {
  TempDir dir;
  const std::string db = (dir.path / "db").string();
  // The first writer holds the database until it is reset below.
  auto first = std::make_unique<MailIndex>(db);
  try {
    MailIndex second(db);
    ADD_FAILURE() << "two writers";
  } catch (const IndexError &e) {
    EXPECT_EQ(e.kind(), IndexError::Kind::Locked);
    EXPECT_NE(std::string(e.what()).find("another program"), std::string::npos) << e.what();
  }
  // Removing the index files is refused while another writer holds the database.
  EXPECT_THROW(RemoveIndexFiles(db), IndexError);
  std::atomic<bool> got{false};
  std::thread waiter([&]() {
    // With waitForLock the constructor blocks until the first writer is destroyed.
    MailIndex second(db, /*waitForLock=*/true);
    got = true;
  });
  // This shows only that the second writer was still waiting 150 ms in.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(got.load()) << "the second waits while the first writes";
  first.reset();
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST(MessageDoc, KeysAreEqualForEqualBytesOnly) {
  const std::string a = "Message-ID: <x1@y>\nSubject: s\n\nbody\n";
  std::string id;
  const std::string key = MessageKey(a, &id);
  EXPECT_EQ(id, "x1@y");
  EXPECT_EQ(key, MessageKey(a));
  EXPECT_NE(key, MessageKey(a + " "));
  // 64 hex digits and one space come before the Message-ID, so the ID starts at offset 65.
  EXPECT_EQ(key.substr(65), "x1@y");
  EXPECT_EQ(MessageKey("Subject: none\n\nbody").size(), 64u) << "no Message-ID: the digest alone";
  const struct {
    const char *message;
    const char *id;
  } ids[] = {
      {"message-id:   <a@b>\r\n\r\n", "a@b"},
      {"Subject: x\nMessage-Id:\n <folded@host>\n\n", "folded@host"},
      {"Subject: x\n\nMessage-ID: <in-body@x>\n", ""},
      {"X-Message-ID: <no@x>\n\n", ""},
  };
  for (const auto &c : ids) EXPECT_EQ(HeaderMessageId(c.message), c.id) << c.message;
}

TEST(MessageDoc, HtmlBecomesText) {
  const struct {
    const char *html;
    const char *text;
  } cases[] = {
      {"<p>Hello <b>world</b></p>", "\nHello  world \n"},
      {"a<script>var zorblax = 1;</script>b", "a b"},
      {"a<STYLE type=x>p{}</style>b", "a b"},
      {"x<!-- hidden -->y", "xy"},
      {"Tom &amp; Jerry &lt;3 &#1055;&#x440; &nbsp;&bogus; &", "Tom & Jerry <3 Пр  &bogus; &"},
      {"<br>one<br/>two", "\none\ntwo"},
      {"unclosed <tag", "unclosed "},
  };
  for (const auto &c : cases) EXPECT_EQ(HtmlToText(c.html), c.text) << c.html;
  EXPECT_TRUE(LooksLikeHtml("<!DOCTYPE html><html>"));
  EXPECT_TRUE(LooksLikeHtml("text\n<div>x</div>"));
  // Bare < and > signs in plain text are not taken as markup.
  EXPECT_FALSE(LooksLikeHtml("a < b and c > d"));
}

TEST(MessageDoc, StoredDataReadsBackAndRefusesDamage) {
  StoredMessage m;
  // A date one year before 1970 checks that negative dates survive the encoding.
  m.date = -86400 * 365;
  m.from = "Ann <a@b>";
  m.to = "Bo";
  m.subject = "Привет";
  m.messageId = "id@x";
  m.hasAttachments = true;
  // Two places with a non-zero folderIndex and a backslash in the folder path, so that operator==
  // compares every field after the round trip.
  m.places = {{"/m/a.mbox", "a", 0, 7, 1}, {"/m/Maildir", "Maildir\\Sent", 1, 2, 9}};
  const std::string data = EncodeStored(m);
  StoredMessage back;
  ASSERT_TRUE(DecodeStored(data, back));
  EXPECT_EQ(back.date, m.date);
  EXPECT_EQ(back.from, m.from);
  EXPECT_EQ(back.subject, m.subject);
  EXPECT_EQ(back.places, m.places);
  EXPECT_TRUE(back.hasAttachments);
  // Every proper prefix, the empty one included, is refused, and so is one extra byte. The data
  // must therefore be read to exactly its end.
  for (size_t cut = 0; cut < data.size(); ++cut) EXPECT_FALSE(DecodeStored(data.substr(0, cut), back)) << cut;
  EXPECT_FALSE(DecodeStored(data + "x", back));
}

}  // namespace
