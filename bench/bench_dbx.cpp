// An Outlook Express store of 100,000 messages (Folders.dbx and ten folder
// files, made by the test writer under the temp folder): libvelka opens it
// and reads every message's properties through the C interface, then every
// message's source as well; undbx extracts the same store in the same run.
//
//   bench_dbx [messages]      (default 100000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dbx_writer.h"
#include "velka.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Wall seconds from `since` to now, on the steady clock, so clock adjustments do not skew the
// timings.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string Body(int i) {
  std::string b;
  // The line count cycles with the index: message 75 gets 10 + 75 % 60 = 25 lines, and message 59
  // gets the most, 69.
  const int lines = 10 + i % 60;  // 0.7 to 4.5 KB per message
  for (int l = 0; l < lines; ++l)
    b += "Line " + std::to_string(l) + " of message " + std::to_string(i) + ": some words to fill the text.\r\n";
  return b;
}

// Reads every folder and every message's props; with source, GetMail too.
// Answers the number of messages read, -1 when the open fails.
long ReadStore(const fs::path &path, bool source, size_t &bytes) {
  MailboxHandle h = OpenMailbox(path.c_str());
  if (!IsMailboxHandle(h)) return -1;
  long count = 0;
  std::string buf;
  const int32_t folders = GetFolderCount(h);
  for (int32_t f = 0; f < folders; ++f) {
    FolderInfo fi;
    // A folder whose props fail is skipped whole, so none of its messages are counted.
    if (GetFolderProp(h, f, &fi) != OMS_OK) continue;
    for (int32_t m = 0; m < fi.MessageCount; ++m) {
      MessageInfo mi;
      // Only messages whose props were read add to the count, which main compares with the number
      // written.
      if (GetMailProp(h, f, m, &mi) != OMS_OK) continue;
      ++count;
      // The subject length goes into `bytes`, a running total the caller passes in and keeps
      // across calls.
      bytes += FieldText(mi.Subject).size();
      uint32_t len = 0;
      if (source && GetMailLength(h, f, m, &len) == OMS_OK) {
        // One buffer serves every message, resized to each message's length before GetMail fills
        // it.
        buf.resize(len);
        // Source bytes are added only when GetMail succeeds; a failed fetch still counts the
        // message, since its props were read.
        if (GetMail(h, f, m, buf.data()) == OMS_OK) bytes += len;
      }
    }
  }
  CloseMailbox(h);
  return count;
}

}  // namespace

int main(int argc, char **argv) {
  // Without an argument, 100,000 messages; with a non-numeric one, atoi gives 0 and the store
  // holds no messages.
  const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int folderCount = 10;
  // The process id in the folder name keeps concurrent runs from sharing a store.
  const fs::path dir = fs::temp_directory_path() / ("bench_dbx_" + std::to_string(getpid()));
  const fs::path store = dir / "store", out = dir / "undbx";
  fs::create_directories(store);
  fs::create_directories(out);

  auto t = Clock::now();
  std::vector<dbxtest::Folder> tree = {{0, -1, true, "Outlook Express", ""}, {1, 0, true, "Local Folders", ""}};
  uintmax_t storeBytes = 0;
  for (int f = 0; f < folderCount; ++f) {
    const std::string file = "Folder" + std::to_string(f) + ".dbx";
    tree.push_back({10 + f, 1, true, "Folder " + std::to_string(f), file});
    std::vector<dbxtest::Message> ms;
    // Messages go round-robin: folder f holds indexes f, f + 10, f + 20, and so on, so 25 messages
    // give five folders of 3 and five of 2.
    for (int i = f; i < total; i += folderCount) {
      dbxtest::Message m;
      m.subject = "Message " + std::to_string(i);
      m.senderName = "Sender " + std::to_string(i % 97);
      m.senderAddress = "sender" + std::to_string(i % 97) + "@example.org";
      m.receiverName = "Receiver";
      m.receiverAddress = "receiver@example.org";
      // Creation and receipt times are equal and grow by 10,000,000 per message index.
      m.created = m.received = 127000000000000000ull + uint64_t(i) * 10000000ull;
      m.text = dbxtest::MailText(m.senderName + " <" + m.senderAddress + ">", "Receiver <receiver@example.org>",
                                 m.subject, Body(i));
      ms.push_back(std::move(m));
    }
    dbxtest::WriteBytes((store / file).string(), dbxtest::MessageFile(ms));
    storeBytes += fs::file_size(store / file);
  }
  dbxtest::WriteBytes((store / "Folders.dbx").string(), dbxtest::FolderFile(tree));
  std::printf("store: %d messages in %d folder files, %.1f MB, written in %.1f s\n", total, folderCount,
              double(storeBytes) / 1e6, Seconds(t));

  // Read once untimed so that every run below finds the files in the page cache.
  size_t sink = 0;
  ReadStore(store / "Folders.dbx", true, sink);

  t = Clock::now();
  MailboxHandle opened = OpenMailbox((store / "Folders.dbx").c_str());
  // Only the open is timed; the close below falls outside the measurement.
  const double openSeconds = Seconds(t);
  if (IsMailboxHandle(opened)) CloseMailbox(opened);

  t = Clock::now();
  // Props alone, without sources; the same sink keeps accumulating and is never printed.
  const long props = ReadStore(store / "Folders.dbx", false, sink);
  const double propsSeconds = Seconds(t);
  t = Clock::now();
  const long sources = ReadStore(store / "Folders.dbx", true, sink);
  const double sourceSeconds = Seconds(t);

  t = Clock::now();
  // undbx's output is thrown away; only its exit status and the files it leaves are used.
  const std::string cmd = "undbx -v 0 '" + store.string() + "' '" + out.string() + "' >/dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  const double undbxSeconds = Seconds(t);
  long extracted = 0;
  // Extracted messages are counted as the .eml files anywhere under the output folder.
  for (auto &e : fs::recursive_directory_iterator(out))
    if (e.is_regular_file() && e.path().extension() == ".eml") ++extracted;

  std::printf("velka, opening the store (index of every folder file): %.3f s\n", openSeconds);
  std::printf("velka, props of every message:        %ld messages in %.2f s = %.0f messages/s\n", props,
              propsSeconds, props / propsSeconds);
  std::printf("velka, props and source of every one: %ld messages in %.2f s = %.0f messages/s\n", sources,
              sourceSeconds, sources / sourceSeconds);
  // A nonzero status also covers undbx not being installed, since the shell then fails to run it.
  if (rc != 0) {
    std::printf("undbx: not run (exit %d); install the Debian package undbx for the comparison\n", rc);
  } else {
    std::printf("undbx, extracting every message:      %ld messages in %.2f s = %.0f messages/s\n", extracted,
                undbxSeconds, extracted / undbxSeconds);
    std::printf("ratio velka/undbx (messages per second): props %.1fx, props and source %.1fx\n",
                (props / propsSeconds) / (extracted / undbxSeconds),
                (sources / sourceSeconds) / (extracted / undbxSeconds));
  }
  fs::remove_all(dir);
  // Success needs the props pass to have read every generated message and undbx, when it ran, to
  // have written as many files; the sources count is not checked.
  return props == total && (rc != 0 || extracted == total) ? 0 : 1;
}
