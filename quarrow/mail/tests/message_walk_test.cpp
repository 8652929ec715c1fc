// The walk over a list of mailboxes: the order of its steps, a failing
// mailbox that costs only itself, and the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_library.h"
#include "message_walk.h"

using namespace quarrow;
using namespace quarrow::test;
using Strings = std::vector<std::string>;

namespace {

// Every step as a line; hooks let a test act inside a step.
struct Recorder : MessageVisitor {
  // One line per visitor call, compared whole against the expected lists, so both a missing step
  // and a step out of order fail the test.
  Strings steps;
  // When unset, every mailbox is walked. Returning false passes over the mailbox without opening
  // it.
  std::function<bool(const std::string &)> starting;  // MailboxStarting's answer
  std::function<void(int32_t, int32_t)> onMessage;
  // Returning false skips that folder's messages and its FolderEnded; the walk goes straight on to
  // the next folder.
  std::function<bool(int32_t)> walkFolder;

  bool MailboxStarting(size_t i, const std::string &path) override {
    steps.push_back("start " + std::to_string(i) + " " + path);
    return starting ? starting(path) : true;
  }
  void MailboxNotOpened(size_t i, const std::string &path, MailboxHandle code) override {
    steps.push_back("not opened " + path + " " + std::to_string(code));
  }
  void MailboxOpened(size_t i, MailboxHandle, int32_t folders) override {
    steps.push_back("opened " + std::to_string(folders));
  }
  bool FolderStarting(MailboxHandle, int32_t f, const FolderInfo &info, int32_t messages) override {
    steps.push_back("folder " + std::to_string(f) + " " + FieldText(info.FolderPath) + " " + std::to_string(messages));
    return walkFolder ? walkFolder(f) : true;
  }
  void Message(MailboxHandle, int32_t f, int32_t m) override {
    steps.push_back("message " + std::to_string(f) + "/" + std::to_string(m));
    if (onMessage) onMessage(f, m);
  }
  void FolderEnded(MailboxHandle, int32_t f) override { steps.push_back("folder end " + std::to_string(f)); }
  // Rethrowing is how the message of the caught failure is read. A failure not derived from
  // std::exception adds no line.
  void MailboxFailed(size_t, const std::string &path, std::exception_ptr failure) override {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception &e) {
      steps.push_back("failed " + path + ": " + e.what());
    }
  }
  void MailboxEnding(size_t i, MailboxHandle) override { steps.push_back("ending " + std::to_string(i)); }
  void MailboxClosed(size_t i) override { steps.push_back("closed " + std::to_string(i)); }
};

// A folder with the given number of default messages. FakeFolder fills in the folder number and
// message count.
FakeFolder Folder(const std::string &path, int messages) {
  return FakeFolder(path, std::vector<FakeMessage>(static_cast<size_t>(messages)));
}

// Each test gets a fresh library, recorder and stop flag. ForEachMessage reads the flag as a
// std::atomic<bool>.
struct WalkTest : ::testing::Test {
  FakeLibrary lib;
  Recorder rec;
  std::atomic<bool> stop{false};
};

}  // namespace

TEST_F(WalkTest, StepsInOrderAcrossMailboxes) {
  FakeFolder broken = Folder("Top\\Broken", 3);
  broken.propFails = true;
  lib.boxes["a"].folders = {Folder("Top", 0), Folder("Top\\Inbox", 2), broken};
  lib.boxes["b"].folders = {Folder("Mail", 1)};
  lib.boxes["refuses"].openAnswer = OMS_NOERROR;
  EXPECT_TRUE(ForEachMessage(lib, {"a", "missing", "refuses", "b"}, rec, stop));
  // The indexes are positions in the path list, so b is 3. FolderEnded follows only folders whose
  // messages were walked: the empty "Top" and the failed folder get none.
  EXPECT_EQ(rec.steps, (Strings{"start 0 a", "opened 3", "folder 0 Top 0", "folder 1 Top\\Inbox 2", "message 1/0",
                                "message 1/1", "folder end 1",
                                // The failed folder counts as empty; its record still holds the last one read.
                                "folder 2 Top\\Inbox 0", "ending 0", "closed 0", "start 1 missing",
                                "not opened missing 2", "start 2 refuses", "not opened refuses 3840", "start 3 b",
                                "opened 1", "folder 0 Mail 1", "message 0/0", "folder end 0", "ending 3", "closed 3"}));
  // One close per opened mailbox; the mailboxes that failed to open need none.
  EXPECT_EQ(lib.calls, (Strings{"open a", "close", "open missing", "open refuses", "open b", "close"}));
  EXPECT_EQ(lib.OpenCount(), 0u);
}

TEST_F(WalkTest, VisitorPassesOverMailboxesAndFolders) {
  lib.boxes["a"].folders = {Folder("One", 2), Folder("Two", 1)};
  lib.boxes["b"].folders = {Folder("Three", 1)};
  rec.starting = [](const std::string &path) { return path != "b"; };
  rec.walkFolder = [](int32_t f) { return f != 0; };
  EXPECT_TRUE(ForEachMessage(lib, {"a", "b"}, rec, stop));
  EXPECT_EQ(rec.steps, (Strings{"start 0 a", "opened 2", "folder 0 One 2", "folder 1 Two 1", "message 1/0",
                                "folder end 1", "ending 0", "closed 0", "start 1 b"}));
  EXPECT_EQ(lib.calls, (Strings{"open a", "close"}));
}

TEST_F(WalkTest, AFailureEndsOnlyItsMailbox) {
  lib.boxes["a"].folders = {Folder("One", 3), Folder("Two", 1)};
  lib.boxes["b"].folders = {Folder("Three", 1)};
  // The throw at message 0/1 ends mailbox a: no folder end 0 and no folder 1, but ending and
  // closed still come. b is then walked in full, and the result stays true.
  rec.onMessage = [](int32_t f, int32_t m) {
    if (f == 0 && m == 1) throw std::runtime_error("broken message");
  };
  EXPECT_TRUE(ForEachMessage(lib, {"a", "b"}, rec, stop));
  EXPECT_EQ(rec.steps, (Strings{"start 0 a", "opened 2", "folder 0 One 3", "message 0/0", "message 0/1",
                                "failed a: broken message", "ending 0", "closed 0", "start 1 b", "opened 1",
                                "folder 0 Three 1", "message 0/0", "folder end 0", "ending 1", "closed 1"}));
  EXPECT_EQ(lib.OpenCount(), 0u);
}

// Each case stops the walk during one message. The current folder still ends and the mailbox still
// closes, but nothing after it is visited, and the walk returns false.
TEST_F(WalkTest, StopIsSeenBeforeTheNextMessageFolderAndMailbox) {
  struct Case {
    int32_t folder, message;  // the message during which the stop comes
    Strings tail;             // the steps after it
  } cases[] = {
      {0, 0, {"folder end 0", "ending 0", "closed 0"}},
      {0, 1, {"folder end 0", "ending 0", "closed 0"}},  // the folder's last message: no second folder
      {1, 0, {"folder end 1", "ending 0", "closed 0"}},  // the mailbox's last: no second mailbox
  };
  // Each case builds its own library, recorder and flag so that steps and calls do not carry over
  // from the previous case.
  for (const Case &c : cases) {
    FakeLibrary lib;
    Recorder rec;
    std::atomic<bool> stop{false};
    lib.boxes["a"].folders = {Folder("One", 2), Folder("Two", 1)};
    lib.boxes["b"].folders = {Folder("Three", 1)};
    rec.onMessage = [&](int32_t f, int32_t m) {
      if (f == c.folder && m == c.message) stop = true;
    };
    EXPECT_FALSE(ForEachMessage(lib, {"a", "b"}, rec, stop));
    const std::string last = "message " + std::to_string(c.folder) + "/" + std::to_string(c.message);
    const auto at = std::find(rec.steps.begin(), rec.steps.end(), last);
    ASSERT_NE(at, rec.steps.end()) << last;
    EXPECT_EQ(Strings(at + 1, rec.steps.end()), c.tail) << last;
    EXPECT_EQ(lib.calls, (Strings{"open a", "close"})) << last;
  }
}

// With the flag already set, the walk returns false before any visitor call or open.
TEST_F(WalkTest, StopBeforeTheWalkOpensNothing) {
  lib.boxes["a"].folders = {Folder("One", 1)};
  stop = true;
  EXPECT_FALSE(ForEachMessage(lib, {"a"}, rec, stop));
  EXPECT_TRUE(rec.steps.empty());
  EXPECT_TRUE(lib.calls.empty());
}
