// quarrow-cli backup over a written mbox: files, log, exception reports,
// archives and exit codes.
#include <zip.h>

#include "cli_harness.h"
#include "datetime.h"

namespace {

// Two messages. The first is multipart, with a text part and a base64 attachment named a.pdf. The
// second is a plain message from a bare address with the body "body two".
const char kMbox[] =
    "From ann@example.com Thu May  4 03:02:10 2006\n"
    "From: \"Ann Lee\" <ann@example.com>\nTo: \"Bob\" <bob@example.com>\nSubject: hello\n"
    "Date: Thu, 04 May 2006 03:02:10 +0000\nMIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
    "--b\nContent-Type: text/plain\n\nthe text\n"
    "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=\"a.pdf\"\n"
    "Content-Transfer-Encoding: base64\n\nQUFB\n--b--\n\n"
    "From cid@example.com Fri May  5 10:00:00 2006\n"
    "From: cid@example.com\nSubject: second\n\nbody two\n\n";

// Lists the regular files under dir as sorted relative paths, so comparisons do not depend on
// directory iteration order.
std::vector<std::string> Files(const fs::path &dir) {
  std::vector<std::string> out;
  for (auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_F(Cli, BackupSourcesLogAndFailedMailbox) {
  const std::string box = Write("inbox", kMbox);
  const std::string out = (dir_ / "out").string(), missing = (dir_ / "missing").string();
  // --no-date keeps a date out of the output path. The second mailbox does not exist.
  Result r = Run({"backup", "--type", "source", "--no-date", "--to", out, box, missing});
  // One mailbox fails while the other is backed up, which gives exit 1.
  EXPECT_EQ(r.code, 1);  // a mailbox failed
  // Files land in out/<mailbox>/<folder>/<n> <sender name, or address when there is no name>.eml.
  EXPECT_EQ(Files(out), (std::vector<std::string>{"inbox/inbox/1 Ann Lee.eml", "inbox/inbox/2 cid@example.com.eml"}));
  // The log: mailbox header, folder header, one line per message.
  std::vector<std::string> log;
  // Splits standard output into lines; text after the last newline is dropped.
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) log.push_back(r.out.substr(at, nl - at));
  ASSERT_EQ(log.size(), 7u) << r.out;
  EXPECT_NE(log[1].find(" mailbox \"inbox\""), std::string::npos);
  EXPECT_EQ(log[2], "Mailbox path: \"" + box + "\"");
  EXPECT_EQ(log[4], "Mailbox folder: \"inbox\"");
  EXPECT_EQ(log[5], "[#1] From: \"Ann Lee\" To: \"Bob\" CC: \"\" BCC: \"\" Aubject: \"hello\"");
  EXPECT_EQ(log[6], "[#2] From: \"\" To: \"\" CC: \"\" BCC: \"\" Aubject: \"second\"");
  // The missing mailbox fails in both passes and is reported once.
  const std::string reported = "Exception: Mailbox file not exists (OMS_FILENOTEXISTS).\n\nDetails:\nMailbox path: " +
                               missing + "\n\nMailbox folder: \n\n";
  // Searching again from just past the first match must find nothing, which proves the report
  // appears only once.
  size_t first = r.err.find(reported);
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(reported, first + 1), std::string::npos) << r.err;

  // A second run into the same folder writes text files, ends with exit 0 and prints nothing on
  // standard error.
  r = Run({"backup", "--type", "text", "--no-date", "--to", out, box});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(quarrow_cli_test::Slurp(fs::path(out) / "inbox/inbox/2 cid@example.com.txt"), "body two\n");
}

TEST_F(Cli, BackupIntoAFolderThatCannotBeWritten) {
  const std::string box = Write("inbox", kMbox);
  const std::string blocker = Write("blocker", "a file where a folder should be");
  // The backup folder itself: refused before anything is done.
  Result r = Run({"backup", "--type", "source", "--no-date", "--to", blocker + "/out", box});
  // Exit 2, with nothing written or logged.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "quarrow-cli: Cannot write into the backup folder \"" + blocker + "/out\". Not a directory\n");
  EXPECT_EQ(r.out, "");
  // A folder inside it: every file fails, is reported, and fails the run.
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  // A file named "inbox" stands where the mailbox's folder must be created.
  std::ofstream(out / "inbox") << "in the way";
  r = Run({"backup", "--type", "source", "--no-date", "--to", out.string(), box});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Cannot create file \"" + (out / "inbox/inbox/1 Ann Lee.eml").string() + "\"."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");  // nothing was written, so nothing is logged
}

// Without --no-date, the archive is named "<mailbox> <today's short date>.zip" inside the output
// folder.
TEST_F(Cli, BackupAttachmentsIntoAnArchive) {
  const std::string box = Write("inbox.mbx", kMbox);
  const fs::path out = dir_ / "out";
  Result r = Run({"backup", "--type", "attach", "--zip", "--to", out.string(), box});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string today = quarrow::ShortDateText(quarrow::NowLocalFileTime());
  const fs::path archive = out / ("inbox.mbx " + today + ".zip");
  EXPECT_EQ(Files(out), (std::vector<std::string>{archive.filename().string()}));  // loose files deleted
  zip_t *za = zip_open(archive.c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(za, nullptr);
  ASSERT_EQ(zip_get_num_entries(za, 0), 1);
  // The entry name is the full path of the loose file without its leading "/".
  EXPECT_EQ("/" + std::string(zip_get_name(za, 0, 0)), (out / today / "inbox.mbx/inbox/a.pdf").string());
  // Closes the archive without writing to it.
  zip_discard(za);
}

// Each argument list lacks a required part or holds a wrong one; every case must exit 2 and print
// the backup usage line.
TEST_F(Cli, BackupUsageErrors) {
  const std::string box = Write("inbox", kMbox);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"backup", "--to", "x", box}, {"backup", "--type", "eml", "--to", "x", box},
        {"backup", "--type", "source", box}, {"backup", "--type", "source", "--to", "x"},
        {"backup", "--type", "source", "--to", "x", "--keep", box}, {"backup", "--type"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.code, 2) << args.size();
    EXPECT_NE(r.err.find("usage: quarrow-cli backup --type"), std::string::npos) << r.err;
  }
  // No folder was created at the relative --to path "x" in the working directory.
  EXPECT_FALSE(fs::exists("x"));
}
