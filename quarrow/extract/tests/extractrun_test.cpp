// The extraction run over scripted mailboxes: every library answer is chosen by
// the test, so failures the real library rarely gives (a folder whose
// properties fail, a body that fails after its length) are covered too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "addresslists.h"
#include "extractrun.h"

using quarrow::AddressLists;
using quarrow::ExtractRun;
using Strings = std::vector<std::string>;

namespace {

// One scripted message, built positionally as {from, cc, bcc, to, body, propFails, bodyFails}, so
// the order of these fields fixes what each brace entry in the tests means; GetMailProp copies the
// four header strings into the record through Put.
struct Msg {
  std::string from, cc, bcc, to;
  std::optional<std::string> body;  // none: GetMailBodyLength fails
  bool propFails = false;
  bool bodyFails = false;          // GetMailBody fails after a good length
  // GetMailAddressList's text; none: its length call fails (the run then
  // reads the record's fields).
  std::optional<std::string> addresses = std::nullopt;
};
// A folder's messages in index order; with propFails set, GetFolderProp returns OMS_FOLDERNOTFOUND
// without writing MessageCount.
struct Folder {
  std::vector<Msg> messages;
  bool propFails = false;
};
// OpenMailbox returns a nonzero openAnswer as it is and registers nothing, so the run has to treat
// that answer as a failed open: any later call with it would throw from map::at.
struct Box {
  std::vector<Folder> folders;
  MailboxHandle openAnswer = 0;  // 0: a handle is made up
};

// Answers every library call from boxes, keyed by path, with open_ tying each handle to its Box.
// calls logs opens, closes, record reads and body reads in the order they happen, and tests
// compare it whole; folder counts, lengths and address lists are not logged.
class ScriptedLibrary : public quarrow::MailLibrary {
 public:
  std::map<std::string, Box> boxes;
  std::vector<std::string> calls;  // "open path", "close path", "prop f/k", "body f/k"
  // Invoked at the start of every GetMailBody, before any failure, with the folder and message
  // index; tests use it to stop or block the run from inside a body read.
  std::function<void(int32_t, int32_t)> onBody;

  MailboxHandle OpenMailbox(const char *path) override {
    calls.push_back(std::string("open ") + path);
    auto it = boxes.find(path);
    // An unknown path gives OMS_FILENOTEXISTS, which the tests see reported as code 2 for
    // "missing".
    if (it == boxes.end()) return OMS_FILENOTEXISTS;
    if (it->second.openAnswer != 0) return it->second.openAnswer;
    // Handles count up from 0x1000 by the number of mailboxes open now, so the first open gets
    // 0x1000 and, after its close, the next open gets 0x1000 again.
    const MailboxHandle h = 0x1000 + static_cast<MailboxHandle>(open_.size());
    open_[h] = &it->second;
    names_[h] = path;
    return h;
  }
  // Logs the name before erasing; open_ loses the handle, so OpenCount drops by one, while names_
  // keeps it.
  int32_t CloseMailbox(MailboxHandle h) override {
    calls.push_back("close " + names_.at(h));
    open_.erase(h);
    return OMS_OK;
  }
  int32_t GetFolderCount(MailboxHandle h) override { return static_cast<int32_t>(open_.at(h)->folders.size()); }
  // Not logged; a skipped folder shows instead as the absence of "prop f/" entries for it.
  int32_t GetFolderProp(MailboxHandle h, int32_t f, FolderInfo *info) override {
    const Folder &folder = open_.at(h)->folders.at(f);
    if (folder.propFails) return OMS_FOLDERNOTFOUND;  // the record keeps what it held
    info->MessageCount = static_cast<int32_t>(folder.messages.size());
    return OMS_OK;
  }
  // Logged before the failure check, so a failing record read still appears in calls.
  int32_t GetMailProp(MailboxHandle h, int32_t f, int32_t k, MessageInfo *info) override {
    calls.push_back("prop " + std::to_string(f) + "/" + std::to_string(k));
    const Msg &m = At(h, f, k);
    if (m.propFails) return OMS_BADMESSAGE;
    Put(info->FromAddress, m.from);
    Put(info->CcAddresses, m.cc);
    Put(info->BccAddresses, m.bcc);
    Put(info->ToAddress, m.to);
    return OMS_OK;
  }
  // A message with no body fails here, before GetMailBody, so its body read never shows in calls.
  int32_t GetMailBodyLength(MailboxHandle h, int32_t f, int32_t k, uint32_t *length) override {
    const Msg &m = At(h, f, k);
    if (!m.body) return OMS_BADMESSAGE;
    *length = static_cast<uint32_t>(m.body->size());
    return OMS_OK;
  }
  // Copies exactly the length GetMailBodyLength reported, with no terminating zero, so the buffer
  // must hold that many bytes. With bodyFails it fails only after onBody ran and the call was
  // logged.
  int32_t GetMailBody(MailboxHandle h, int32_t f, int32_t k, void *buffer) override {
    calls.push_back("body " + std::to_string(f) + "/" + std::to_string(k));
    if (onBody) onBody(f, k);
    const Msg &m = At(h, f, k);
    if (m.bodyFails) return OMS_BADMESSAGE;
    std::memcpy(buffer, m.body->data(), m.body->size());
    return OMS_OK;
  }
  // With no list text both the length call and the read fail, which sends the run to the record's
  // header fields.
  int32_t GetMailAddressListLength(MailboxHandle h, int32_t f, int32_t k, uint32_t *length) override {
    const Msg &m = At(h, f, k);
    if (!m.addresses) return OMS_BADMESSAGE;
    *length = static_cast<uint32_t>(m.addresses->size());
    return OMS_OK;
  }
  int32_t GetMailAddressList(MailboxHandle h, int32_t f, int32_t k, void *buffer) override {
    const Msg &m = At(h, f, k);
    if (!m.addresses) return OMS_BADMESSAGE;
    std::memcpy(buffer, m.addresses->data(), m.addresses->size());
    return OMS_OK;
  }
  // Mailboxes opened and not yet closed; zero after a run shows that each opened mailbox was
  // closed.
  size_t OpenCount() const { return open_.size(); }

 private:
  // Throws std::out_of_range for an unknown handle or an index past the script, so a stray call by
  // the run fails the test.
  const Msg &At(MailboxHandle h, int32_t f, int32_t k) { return open_.at(h)->folders.at(f).messages.at(k); }
  // Zero-fills the field, then copies at most VELKA_TEXT_FIELD - 1 bytes, so the text always ends
  // in a zero and longer text is cut the way the library's fixed fields cut it.
  static void Put(char (&field)[VELKA_TEXT_FIELD], const std::string &s) {
    std::memset(field, 0, VELKA_TEXT_FIELD);
    std::memcpy(field, s.data(), std::min<size_t>(s.size(), VELKA_TEXT_FIELD - 1));
  }
  std::map<MailboxHandle, Box *> open_;
  std::map<MailboxHandle, std::string> names_;
};

// headerReads counts how often the run asks for the header switch; with 15 messages the test
// expects 15, one per message.
struct Switches : quarrow::ExtractSwitches {
  bool header = true, body = true;
  int headerReads = 0;
  bool ExtractFromHeader() override {
    ++headerReads;
    return header;
  }
  bool ExtractFromBody() override { return body; }
};

// Keeps progress texts, RunEnded calls and the paths of failed mailboxes; onProgress runs after
// each text is stored, letting a test act between steps of the run.
struct Recorder : quarrow::ExtractReporter {
  Strings progress;
  int ended = 0;
  Strings notOpened, failed;
  std::function<void()> onProgress;
  void Progress(const std::string &text) override {
    progress.push_back(text);
    if (onProgress) onProgress();
  }
  void RunEnded() override { ++ended; }
  void MailboxNotOpened(const std::string &path, uint32_t code) override {
    notOpened.push_back(path + " " + std::to_string(code));
  }
  void MailboxFailed(const std::string &path, const std::string &what) override { failed.push_back(path); }
};

// run is declared last, so the library, lists, switches and recorder it holds references to are
// built before it and destroyed after it.
struct RunFixture : ::testing::Test {
  ScriptedLibrary lib;
  AddressLists lists;
  Switches switches;
  Recorder rec;
  ExtractRun run{lists, switches, rec, lib};
};

}  // namespace

// Digits are grouped by threes with commas: 1234567 becomes 1,234,567 and 1000 becomes 1,000.
TEST(ExtractProgress, GroupsDigits) {
  EXPECT_EQ(quarrow::ProgressText(0, 0), "processed emails: 0 addresses extracted: 0");
  EXPECT_EQ(quarrow::ProgressText(1234567, 1000), "processed emails: 1,234,567 addresses extracted: 1,000");
}

TEST_F(RunFixture, HeadersThenBodyInOrder) {
  lib.boxes["one"] = {{{{{"f@x.test", "c@x.test", "b@x.test", "t@x.test", "body a@y.test, b2@y.test"},
                         {"Ann <ann@x.test>", "", "", "p@x.test, q@x.test", "p@x.test, q@x.test"}}}}};
  run.Run({"one"});
  EXPECT_EQ(lists.SourceRows(), (Strings{"f@x.test", "c@x.test", "b@x.test", "t@x.test", "a@y.test", "b2@y.test",
                                         "p@x.test", "q@x.test"}));
  // The second message's To field gives both its addresses; its body then
  // finds nothing new.
  EXPECT_EQ(rec.progress, (Strings{"processed emails: 0 addresses extracted: 0",
                                   "processed emails: 0 addresses extracted: 4",
                                   "processed emails: 0 addresses extracted: 6",
                                   "processed emails: 1 addresses extracted: 8",
                                   "processed emails: 1 addresses extracted: 8", ""}));
  EXPECT_EQ(rec.ended, 1);
  EXPECT_EQ(run.ProcessedCount(), 2u);
  EXPECT_EQ(lib.OpenCount(), 0u);
  EXPECT_FALSE(run.Running());
}

TEST(HeaderFields, SplitAtTheLibrarysListSeparator) {
  // Addresses of 20 bytes (with the separator 22): a field of 12 of them is
  // cut by the library at 261 bytes, in the middle of the twelfth.
  std::string many, full;
  // Twelve addresses joined by ", " are longer than the field, so the substr at VELKA_TEXT_FIELD -
  // 1 ends inside the twelfth and only the first eleven are expected.
  for (int i = 0; i < 12; ++i) many += (i ? ", " : "") + std::string("user") + char('a' + i) + "@example.test.xx";
  full = many.substr(0, VELKA_TEXT_FIELD - 1);
  Strings firstEleven;
  for (int i = 0; i < 11; ++i) firstEleven.push_back(std::string("user") + char('a' + i) + "@example.test.xx");
  // Splitting is at ", " only: a bare comma leaves one candidate, an empty piece between
  // separators stays as "", an empty field gives one empty candidate, and a full-length field
  // without a separator stays whole.
  struct Case {
    std::string field;
    Strings candidates;
  } cases[] = {
      {"a@x.test", {"a@x.test"}},
      {"", {""}},
      {"a@x.test, b@y.test", {"a@x.test", "b@y.test"}},
      {"a@x.test,b@y.test", {"a@x.test,b@y.test"}},  // no list separator: one candidate, as before
      {"a@x.test, , b@y.test", {"a@x.test", "", "b@y.test"}},
      {std::string(270, 'a').substr(0, VELKA_TEXT_FIELD - 1), {std::string(VELKA_TEXT_FIELD - 1, 'a')}},
      {full, firstEleven},  // the cut twelfth is left out
  };
  for (const Case &c : cases) {
    Strings got;
    for (std::string_view v : quarrow::HeaderFieldCandidates(c.field)) got.emplace_back(v);
    EXPECT_EQ(got, c.candidates) << c.field;
  }
}

TEST_F(RunFixture, EveryAddressOfAHeaderFieldIsCollected) {
  // 200 recipients: the library gives as many as fit its field, joined by ", ".
  std::string to;
  Strings want{"bob@x.test", "c1@x.test", "c2@x.test", "b@x.test"};
  // The loop stops once to reaches 240 bytes: r0..r9 take 138 bytes and each later one adds 15, so
  // r16 brings it to 243, giving 17 addresses that all fit the field.
  for (int i = 0; i < 200 && to.size() < 240; ++i) {
    to += (to.empty() ? "" : ", ") + ("r" + std::to_string(i) + "@list.test");
    want.push_back("r" + std::to_string(i) + "@list.test");
  }
  lib.boxes["one"] = {{{{{"Ann <ann@x.test>, bob@x.test", "c1@x.test, Bad Name, c2@x.test", "b@x.test", to,
                         std::nullopt}}}}};
  run.Run({"one"});
  EXPECT_EQ(want.size(), 4u + 17);
  EXPECT_EQ(lists.SourceRows(), want);
  EXPECT_EQ(rec.progress[1], "processed emails: 0 addresses extracted: 21");
}

TEST_F(RunFixture, EveryListedAddressIsACandidateSenderCcBccThenTo) {
  Msg m{"cut@x.test", "", "", "", std::nullopt};
  // Each line is kind, tab, name, tab, address. The lines come To, Bcc, From, Cc, yet the expected
  // order is sender, Cc, Bcc, To, so the run groups them by kind; the To line with only a name
  // adds nothing, and 5 + 300 gives 305.
  std::string list = "To\tT\tt1@x.test\nBcc\t\tb1@x.test\nFrom\tAnn\tann@x.test\nCc\t\tc1@x.test\n";
  Strings tos;
  for (int i = 0; i < 300; ++i) {
    list += "To\t\tr" + std::to_string(i) + "@list.test\n";
    tos.push_back("r" + std::to_string(i) + "@list.test");
  }
  list += "To\tOnly a name\t\nCc\t\tc2@x.test\n";
  m.addresses = list;
  lib.boxes["one"] = {{{{m}}}};
  run.Run({"one"});
  Strings want{"ann@x.test", "c1@x.test", "c2@x.test", "b1@x.test", "t1@x.test"};
  want.insert(want.end(), tos.begin(), tos.end());
  EXPECT_EQ(lists.SourceRows(), want);
  // The list stands for the record: its fields are not read.
  EXPECT_EQ(std::count(lib.calls.begin(), lib.calls.end(), "prop 0/0"), 0);
  EXPECT_EQ(rec.progress[1], "processed emails: 0 addresses extracted: 305");
}

// With both switches off, each of the 5 + 5 + 5 messages is still counted and ExtractFromHeader is
// asked once for each.
TEST_F(RunFixture, SwitchesOffWalkEveryMessageAndAreReadPerMessage) {
  Folder f;
  for (int i = 0; i < 5; ++i) f.messages.push_back({"m" + std::to_string(i) + "@x.test", "", "", "", "z@x.test"});
  lib.boxes["a"] = {{f, f}};
  lib.boxes["b"] = {{f}};
  switches.header = switches.body = false;
  run.Run({"a", "b"});
  EXPECT_EQ(run.ProcessedCount(), 15u);
  EXPECT_EQ(lists.SourceRowCount(), 0u);
  EXPECT_EQ(switches.headerReads, 15);

  // A change of the settings during the run holds for the messages read after it.
  AddressLists lists2;
  Recorder rec2;
  ExtractRun run2(lists2, switches, rec2, lib);
  switches.header = true;
  int progressCalls = 0;
  // Report 1 is run2's start and report 2 follows message 0's header, so messages 1..4 are read
  // with the header switch off; the body switch is still off from above, so nothing else enters.
  rec2.onProgress = [&] {
    if (++progressCalls == 2) switches.header = false;  // after the first message's header
  };
  run2.Run({"b"});
  EXPECT_EQ(lists2.SourceRows(), (Strings{"m0@x.test"}));
}

// The run counts 2 + 0 + 2 = 4 and never reads "prop 1/", so the folder whose properties fail is
// skipped rather than walked with an earlier folder's count.
TEST_F(RunFixture, FailedFolderCountsAsEmpty) {
  Folder full{{{"a@x.test", "", "", "", "a@x.test"}, {"b@x.test", "", "", "", "b@x.test"}}};
  Folder broken = full;
  broken.propFails = true;
  lib.boxes["box"] = {{full, broken, full}};
  run.Run({"box"});
  EXPECT_EQ(run.ProcessedCount(), 4u);
  for (const std::string &c : lib.calls) EXPECT_NE(c.rfind("prop 1/", 0), 0u) << c;
}

TEST_F(RunFixture, UnopenableAndFailingMailboxesEndOnlyThemselves) {
  Folder f{{{"a@x.test", "", "", "", "see b@x.test"}, {"c@x.test", "", "", "", ""}}};
  lib.boxes["noerror"] = {{f}, OMS_NOERROR};
  lib.boxes["bad"] = {{f}};
  lib.boxes["good"] = {{{{{"g@x.test", "", "", "", ""}}}}};
  lists.SetFilters({{true, false, "*@none.test"}, {true, true, "[x"}});  // the second mask is invalid
  run.Run({"missing", "noerror", "bad", "good"});
  // "noerror" returns OMS_NOERROR as its handle; it is reported as not opened with code 3840 and
  // gets no close.
  EXPECT_EQ(rec.notOpened, (Strings{"missing 2", "noerror 3840"}));
  EXPECT_EQ(rec.failed, (Strings{"bad", "good"}));
  // The first address of each mailbox entered the source list, then the mask error ended the mailbox.
  EXPECT_EQ(lists.SourceRows(), (Strings{"a@x.test", "g@x.test"}));
  // After each failure the run goes on to the next path, and only mailboxes that opened are
  // closed.
  EXPECT_EQ(lib.calls, (Strings{"open missing", "open noerror", "open bad", "prop 0/0", "close bad", "open good",
                                "prop 0/0", "close good"}));
  EXPECT_EQ(rec.progress.back(), "");
  EXPECT_EQ(rec.ended, 1);
}

TEST_F(RunFixture, BodiesAreScannedUpToTheirFirstZeroByte) {
  Folder f{{{"", "", "", "", std::string("a@x.test\0b@x.test\nc@x.test", 26)},
            {"", "", "", "", std::string()},
            {"", "", "", "", "d@x.test", false, true},
            {"", "", "", "", std::nullopt}}};
  lib.boxes["box"] = {{f}};
  switches.header = false;
  run.Run({"box"});
  EXPECT_EQ(lists.SourceRows(), (Strings{"a@x.test"}));
  // The empty body and the failed one still write the progress; the failed length does not.
  EXPECT_EQ(rec.progress, (Strings{"processed emails: 0 addresses extracted: 0",
                                   "processed emails: 0 addresses extracted: 1",
                                   "processed emails: 1 addresses extracted: 1",
                                   "processed emails: 2 addresses extracted: 1", ""}));
  // All four messages are counted, though message 3 gave no progress text and the last count
  // reported was 2.
  EXPECT_EQ(run.ProcessedCount(), 4u);
}

TEST_F(RunFixture, StopIsSeenBeforeTheNextMessage) {
  Folder f;
  for (int i = 0; i < 10; ++i) f.messages.push_back({"", "", "", "", "u" + std::to_string(i) + "@x.test"});
  lib.boxes["a"] = {{f, f}};
  lib.boxes["b"] = {{f}};
  // The stop is asked during message 3's body in folder 0 of "a"; that message still completes,
  // giving 4 processed and u0..u3, and the run closes "a" without opening "b".
  lib.onBody = [&](int32_t folder, int32_t k) {
    if (k == 3) run.RequestStop();
  };
  switches.header = false;
  // Execute starts the run on another thread and returns true; Wait blocks until it has ended.
  ASSERT_TRUE(run.Execute({"a", "b"}));
  run.Wait();
  EXPECT_EQ(run.ProcessedCount(), 4u);
  EXPECT_EQ(lists.SourceRowCount(), 4u);
  EXPECT_EQ(lib.calls.back(), "close a");
  EXPECT_EQ(rec.ended, 1);
  EXPECT_FALSE(run.Running());

  // The next run starts afresh: the stop of the last one is cleared, the counter reset.
  lib.onBody = nullptr;
  ASSERT_TRUE(run.Execute({"b"}));
  run.Wait();
  EXPECT_EQ(run.ProcessedCount(), 10u);
  // ExtractedCount counts only addresses new in this run; u0..u3 are already in lists.
  EXPECT_EQ(lists.ExtractedCount(), 6u);  // u4..u9 are new
}

TEST_F(RunFixture, SecondPressStopsTheRun) {
  Folder f;
  for (int i = 0; i < 50; ++i) f.messages.push_back({"", "", "", "", "u@x.test"});
  lib.boxes["a"] = {{f}};
  std::atomic<bool> release{false};
  std::atomic<bool> inBody{false};
  // The first body read blocks until release, holding the worker inside message 0 of the first
  // "a".
  lib.onBody = [&](int32_t, int32_t) {
    inBody = true;
    while (!release) std::this_thread::yield();
  };
  ASSERT_TRUE(run.Execute({"a", "a"}));
  EXPECT_TRUE(run.Running());
  while (!inBody) std::this_thread::yield();
  // Execute returns false and only requests the stop; the run keeps going until the blocked read
  // returns.
  EXPECT_FALSE(run.Execute({"a"}));  // a press while running only asks for the stop
  EXPECT_TRUE(run.StopRequested());
  EXPECT_TRUE(run.Running());
  release = true;
  run.Wait();
  EXPECT_FALSE(run.Running());
  // Message 0 completes and the stop is seen before message 1, so the second "a" is never opened.
  EXPECT_EQ(run.ProcessedCount(), 1u);
  EXPECT_EQ(lib.calls.back(), "close a");
  EXPECT_EQ(std::count(lib.calls.begin(), lib.calls.end(), "open a"), 1);
}
