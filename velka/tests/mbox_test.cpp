// Finding messages in mbox files, and the folder helpers of the file stores.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "folders/folder_store.h"
#include "mail_fixtures.h"
#include "folders/mbox_index.h"
#include "kept_store.h"
#include "velka.h"
#include "platform.h"

namespace {

// Indexes the whole text with IndexSeparators and cuts out each message with MessageAt, in file
// order; a text with no separator gives an empty list. The cases below fix what a cut holds: no
// separator line, and no single empty line before the next separator, so "body\n\nFrom b ..."
// yields "body\n".
std::vector<std::string> Split(const std::string &data) {
  std::vector<uint64_t> starts = velka::mbox::IndexSeparators(data);
  std::vector<std::string> out;
  for (size_t i = 0; i < starts.size(); ++i) out.emplace_back(velka::mbox::MessageAt(data, starts, i));
  return out;
}

TEST(MboxIndex, SeparatorsAndBodyLines) {
  // Each case's messages are what Split must return; an empty list means the text is read as no
  // mbox. The two byte-order-mark cases differ in one place: a tab before "From - " (nothing
  // found) against a tab on the blank line before it (one message). Likewise a bare "From " after
  // an empty line starts a message when "Subject: 3" follows it, but stays body text when "not a
  // header" follows.
  struct Case {
    const char *name;
    std::string data;
    std::vector<std::string> messages;
  } cases[] = {
      {"two messages", "From a Tue Jan  2 10:20:30 2024\nSubject: 1\n\nbody\n\nFrom b Tue Jan  2 10:20:31 2024\nSubject: 2\n\nx\n",
       {"Subject: 1\n\nbody\n", "Subject: 2\n\nx\n"}},
      {"CRLF lines", "From a Tue Jan  2 10:20:30 2024\r\nSubject: 1\r\n\r\nb\r\n\r\nFrom a Tue Jan  2 10:20:30 2024\r\nS: 2\r\n\r\n",
       {"Subject: 1\r\n\r\nb\r\n", "S: 2\r\n"}},
      {"Eudora: no empty line before the separator",
       "From ???@??? Mon Dec 13 18:45:29 2010\r\nSubject: 1\r\n\r\nb\r\nFrom ???@??? Mon Dec 13 18:45:29 2010\r\nSubject: 2\r\n\r\nc\r\n",
       {"Subject: 1\r\n\r\nb\r\n", "Subject: 2\r\n\r\nc\r\n"}},
      {"byte order mark and blank lines first", "\xEF\xBB\xBF\n \n\tFrom - \nSubject: 1\n\nb\n", {}},
      {"byte order mark and blank lines first", "\xEF\xBB\xBF\n \t\nFrom - \nSubject: 1\n\nb\n", {"Subject: 1\n\nb\n"}},
      {"bare separators without a date",
       "From - \nSubject: 1\n\nb\nFrom -\nSubject: 2\n\nc\n\nFrom \nSubject: 3\n\nd\n",
       {"Subject: 1\n\nb\n", "Subject: 2\n\nc\n", "Subject: 3\n\nd\n"}},
      {"unquoted body lines stay in the body",
       "From a Tue Jan  2 10:20:30 2024\nSubject: 1\n\nFrom Russia with love\nYear: 1963\n\nFrom \nnot a header\n"
       "text\nFrom me\nTo: you\n\nFrom 10:00 to 12:00 in 2024\nsee you\n",
       {"Subject: 1\n\nFrom Russia with love\nYear: 1963\n\nFrom \nnot a header\ntext\nFrom me\nTo: you\n\n"
        "From 10:00 to 12:00 in 2024\nsee you\n"}},
      {"a lone sender after an empty line", "From a@b\nSubject: 1\n\nx\n\nFrom c@d\nSubject: 2\n\ny\n",
       {"Subject: 1\n\nx\n", "Subject: 2\n\ny\n"}},
      {"quoted lines are left to the reader",
       "From a Tue Jan  2 10:20:30 2024\nSubject: 1\n\n>From a Tue Jan  2 10:20:30 2024\nTo: x\n",
       {"Subject: 1\n\n>From a Tue Jan  2 10:20:30 2024\nTo: x\n"}},
      {"last message without an ending line break", "From a Tue Jan  2 10:20:30 2024\nSubject: 1\n\nend", {"Subject: 1\n\nend"}},
      {"separator only", "From a Tue Jan  2 10:20:30 2024\n", {""}},
      {"not an mbox: headers first", "Subject: x\nFrom a Tue Jan  2 10:20:30 2024\n", {}},
      {"not an mbox: prose", "From here to there we walked.\nIt was fine.\n", {}},
      {"empty", "", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(Split(c.data), c.messages) << c.name;
}

TEST(MboxIndex, GeneratedMboxesRoundTrip) {
  std::vector<std::string> messages;
  for (int i = 0; i < 5; ++i) {
    fixtures::Message m;
    m.subject = "n" + std::to_string(i);
    m.body = "From the start\n>From quoted once\nline\n";
    messages.push_back(fixtures::Render(m));
  }
  // The bodies start lines with "From " and ">From "; in each mbox style the five messages must
  // split back into five, and the fifth must still hold its own "Subject: n4" line.
  for (auto style : {fixtures::MboxStyle::kMboxo, fixtures::MboxStyle::kMboxrd, fixtures::MboxStyle::kEudora}) {
    std::vector<std::string> got = Split(fixtures::MboxOf(messages, style));
    ASSERT_EQ(got.size(), messages.size()) << static_cast<int>(style);
    EXPECT_NE(got[4].find("Subject: n4\n"), std::string::npos);
  }
}

// The index built piece by piece, as a file is read, equals the index of the
// whole text for every piece size, whatever falls on a piece's edge.
TEST(MboxIndex, PiecewiseIndexEqualsTheWhole) {
  std::vector<std::string> texts = {
      "\xEF\xBB\xBF\n \t\nFrom - \nSubject: 1\n\nb\n",
      "From a@b\nSubject: 1\n\nx\n\nFrom c@d\nSubject: 2\n\ny\n>From c\n>>>From d\n>>>>\n",
      "From a Tue Jan  2 10:20:30 2024\r\nSubject: 1\r\n\r\nb\r\n\r\nFrom a Tue Jan  2 10:20:30 2024\r\nS: 2\r\n",
      "Subject: x\nFrom a Tue Jan  2 10:20:30 2024\n",
  };
  // Separators after long lines, a separator line too long to count, a long
  // run of '>' before "From ", a field name far out on the next line.
  std::string big = "From a Tue Jan  2 10:20:30 2024\nSubject: 0\n\n";
  // Each of the 39 rounds adds a line of i*97 'x' bytes (97 up to 3783) and ends with a dated
  // "From s<i>" separator; with the first line that makes 40 separators, so the check at the end
  // needs at least one of the extra separators written on rounds divisible by 7 or 11 to be found
  // as well.
  for (int i = 1; i < 40; ++i) {
    big += std::string(static_cast<size_t>(i * 97), 'x') + "\n\n";
    // Rounds divisible by 5 add a run of i*60 '>' bytes (300 up to 2100) before "From quoted", so
    // that line does not start with "From ".
    if (i % 5 == 0) big += std::string(static_cast<size_t>(i * 60), '>') + "From quoted\n";
    if (i % 7 == 0) big += "From a Tue Jan  2 10:20:30 2024 " + std::string(990, 'y') + "\nSubject: long\n\n";
    if (i % 11 == 0) big += "From a Tue Jan  2 10:20:30 2024\n" + std::string(99, 'z') + ": late colon\n\n";
    big += "From s" + std::to_string(i) + " Tue Jan  2 10:20:30 2024\nSubject: " + std::to_string(i) + "\n\n";
  }
  texts.push_back(big);
  for (const std::string &text : texts) {
    velka::mbox::Index whole = velka::mbox::IndexMbox(text);
    // Sizes 1, 2 and 3 put a piece edge inside every separator and field name; 1000 is shorter
    // than the padded separator line (32 + 990 = 1022 bytes), and 4099 is longer than any single
    // line of big, the longest being 3783 bytes.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{17}, size_t{1000}, size_t{4099}}) {
      velka::mbox::Indexer indexer;
      std::string buf;
      uint64_t base = 0;
      size_t next = 0;
      // buf holds the text from file offset base on; Feed returns how many leading bytes it no
      // longer needs, which are erased while base moves on by as many, so the offsets in the index
      // stay those of the whole text. Done() lets the loop stop before the end, and eof is true
      // only on the call that holds the last byte.
      for (;;) {
        // For a 10-byte text and piece 3 the calls get 3, 3, 3 and 1 new bytes, with eof on the
        // fourth; an empty text gets a single call with an empty buffer and eof set.
        size_t n = std::min(piece, text.size() - next);
        buf.append(text, next, n);
        next += n;
        bool eof = next == text.size();
        size_t drop = indexer.Feed(buf, base, eof);
        if (eof || indexer.Done()) break;
        buf.erase(0, drop);
        base += drop;
      }
      velka::mbox::Index got = indexer.Finish();
      EXPECT_EQ(got.starts, whole.starts) << "piece " << piece << " of text " << text.substr(0, 20);
      EXPECT_EQ(got.quoted, whole.quoted) << "piece " << piece;
    }
  }
  EXPECT_GT(velka::mbox::IndexMbox(big).starts.size(), 40u);
}

TEST(MboxIndex, SeparatorDates) {
  struct Case {
    const char *line;
    platform::DateTimeParts when;  // year 0: no date
  } cases[] = {
      {"From MAILER-DAEMON Fri Jul  8 12:08:34 2011", {2011, 7, 8, 12, 8, 34}},
      {"From ???@??? Mon Dec 13 18:45:29 2010", {2010, 12, 13, 18, 45, 29}},
      {"From - Thu Feb  8 18:49:08 1996", {1996, 2, 8, 18, 49, 8}},
      {"From a@b Sat, 01 Jan 2000 10:00:00 +0000", {2000, 1, 1, 10, 0, 0}},
      {"From may@example.com Wed Oct  2 07:05 2019", {2019, 10, 2, 7, 5, 0}},
      {"From - ", {0}},
      {"From a@b Feb 30 10:00:00", {0}},
      {"Subject: Tue Jan  2 10:20:30 2024", {0}},
  };
  for (const Case &c : cases) {
    // The expected value is the file time of the listed parts, or 0 where the case has year 0. The
    // cases cover the weekday-month-day-time-year form, a form with a comma and a zone, and a time
    // without seconds, read as 0 seconds; a line with no year, or one that does not start with
    // "From ", gives 0.
    int64_t want = c.when.year ? platform::JoinFileTime(c.when) : 0;
    EXPECT_EQ(velka::mbox::SeparatorDate(c.line), want) << c.line;
  }
}

// How many of this process's file descriptors name the file.
int OpenDescriptorsOf(const std::string &path) {
  // Each entry of /proc/self/fd is a link to what that descriptor has open, counted on an exact
  // string match with path. Errors go into error codes, so without /proc the count is 0, and a
  // link that cannot be read gives an empty path that matches nothing.
  int n = 0;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code rec;
    if (std::filesystem::read_symlink(e.path(), rec) == path) ++n;
  }
  return n;
}

// A closed mailbox's store is kept for a short while only: then its file is
// closed, though no further call comes.
TEST(KeptStore, EndsWhenItsTimeIsUp) {
  fixtures::TempDir dir;
  std::string box = dir / "box";
  fixtures::WriteFile(box, fixtures::MboxOf({"Subject: a\n\nx\n", "Subject: b\n\ny\n"}));
  // The keep time is set for the whole process, so the test sets 300 ms here and 10 seconds at its
  // end, which later tests then run with.
  velka::SetClosedStoreKeep(std::chrono::milliseconds(300));
  MailboxHandle h = OpenMailbox(box.c_str());
  ASSERT_TRUE(IsMailboxHandle(h));
  ASSERT_EQ(CloseMailbox(h), OMS_OK);
  // Right after CloseMailbox the store is kept, so its file is still open exactly once.
  EXPECT_EQ(OpenDescriptorsOf(box), 1);  // kept
  // Polls up to 100 times at 50 ms, about five seconds, far past the 300 ms keep, and stops as
  // soon as no descriptor is left; no mailbox call is made meanwhile.
  for (int i = 0; i < 100 && OpenDescriptorsOf(box) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(OpenDescriptorsOf(box), 0);
  velka::SetClosedStoreKeep(std::chrono::seconds(10));
}

// "&-" stands for a literal '&', and a shifted run that never ends, as in "broken &AB", leaves the
// text as written.
TEST(FolderNames, ImapModifiedUtf7) {
  EXPECT_EQ(velka::DecodeImapUtf7("Entw&APw-rfe"), "Entwürfe");
  EXPECT_EQ(velka::DecodeImapUtf7("&ZeVnLIqe-"), "日本語");
  EXPECT_EQ(velka::DecodeImapUtf7("Tom &- Jerry"), "Tom & Jerry");
  EXPECT_EQ(velka::DecodeImapUtf7("broken &AB"), "broken &AB");
}

// Passes the home folder and the optional spool, data and config locations to
// DefaultMailStorePath; an empty one means not given, and the cases below show a relative data
// location being ignored.
std::string DefaultIn(const fixtures::TempDir &home, const std::string &spool = "", const std::string &data = "",
                      const std::string &config = "") {
  return velka::DefaultMailStorePath({home.path(), spool, data, config});
}

TEST(DefaultStore, ProfileThenMaildirThenSpool) {
  fixtures::TempDir home;
  std::string spool = home / "spool";
  // The spool is an empty file: being there is enough for it to be chosen, while a spool path that
  // does not exist gives "".
  fixtures::WriteFile(spool, "");
  EXPECT_EQ(DefaultIn(home), "");
  EXPECT_EQ(DefaultIn(home, home / "missing"), "");
  EXPECT_EQ(DefaultIn(home, spool), spool);

  // A Maildir under home is preferred to the spool.
  fixtures::WriteMaildir(home / "Maildir", {"Subject: x\n\n"});
  EXPECT_EQ(DefaultIn(home, spool), home / "Maildir");

  // Two profiles; the one marked Default=1 wins, relative to profiles.ini.
  std::filesystem::create_directories(home / ".thunderbird/aaa.first/Mail/Local Folders");
  std::filesystem::create_directories(home / ".thunderbird/bbb.second/Mail/Local Folders");
  // Lines end in CR LF here; only Profile1 carries Default=1, so its Path, relative to the folder
  // of profiles.ini, is chosen with "/Mail/Local Folders" added.
  fixtures::WriteFile(home / ".thunderbird/profiles.ini",
                      "[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile0]\r\nName=first\r\nIsRelative=1\r\n"
                      "Path=aaa.first\r\n\r\n[Profile1]\r\nName=second\r\nIsRelative=1\r\nPath=bbb.second\r\nDefault=1\r\n");
  EXPECT_EQ(DefaultIn(home, spool), home / ".thunderbird/bbb.second/Mail/Local Folders");
  // An [Install...] section names the profile of the installed program; it wins.
  fixtures::WriteFile(home / ".thunderbird/profiles.ini",
                      "[Install4F96D1932A9F858E]\nDefault=aaa.first\nLocked=1\n\n[Profile0]\nName=first\nIsRelative=1\n"
                      "Path=aaa.first\n\n[Profile1]\nName=second\nIsRelative=1\nPath=bbb.second\nDefault=1\n");
  // The [Install...] section's Default names aaa.first, and that beats Profile1's Default=1.
  EXPECT_EQ(DefaultIn(home, spool), home / ".thunderbird/aaa.first/Mail/Local Folders");
  // Absolute paths, in a profile and in an [Install...] section.
  fixtures::WriteFile(home / ".thunderbird/profiles.ini",
                      "[Profile0]\nName=x\nIsRelative=0\nPath=" + (home / ".thunderbird/bbb.second") + "\n");
  // IsRelative=0 makes Path an absolute path; it is the only profile listed.
  EXPECT_EQ(DefaultIn(home, spool), home / ".thunderbird/bbb.second/Mail/Local Folders");
  std::filesystem::create_directories(home / "elsewhere/p/Mail/Local Folders");
  // Here the [Install1] Default is an absolute path, and it wins over the relative Profile1 marked
  // Default=1.
  fixtures::WriteFile(home / ".thunderbird/profiles.ini",
                      "[Install1]\nDefault=" + (home / "elsewhere/p") + "\n\n[Profile0]\nName=x\nIsRelative=0\nPath=" +
                          (home / "elsewhere/p") + "\n\n[Profile1]\nName=y\nIsRelative=1\nPath=aaa.first\nDefault=1\n");
  EXPECT_EQ(DefaultIn(home, spool), home / "elsewhere/p/Mail/Local Folders");
}

// The snap and the flatpak of Thunderbird keep their profiles in folders of
// their own. Where several installs have a profile (a snap that started
// from a copy of the older one), the one used last is the one in use.
TEST(DefaultStore, ThunderbirdOfTheDistributionSnapOrFlatpak) {
  const std::string ini = "[Profile0]\nName=default\nIsRelative=1\nPath=x.default\nDefault=1\n";
  const char *kinds[] = {".thunderbird", "snap/thunderbird/common/.thunderbird",
                         ".var/app/org.mozilla.Thunderbird/.thunderbird"};
  // Each of the three profile folders, alone under a fresh home, is found with the same
  // profiles.ini.
  for (const char *kind : kinds) {
    SCOPED_TRACE(kind);
    fixtures::TempDir home;
    std::string base = home / kind;
    std::filesystem::create_directories(base + "/x.default/Mail/Local Folders");
    fixtures::WriteFile(base + "/profiles.ini", ini);
    EXPECT_EQ(DefaultIn(home), base + "/x.default/Mail/Local Folders");
  }
  fixtures::TempDir home;
  // Builds a profile under the given folder and sets its prefs.js modification time secondsAgo in
  // the past; returns the mail folder that should then be chosen.
  auto profile = [&](const char *kind, int64_t secondsAgo) {
    std::string base = home / kind;
    std::filesystem::create_directories(base + "/x.default/Mail/Local Folders");
    fixtures::WriteFile(base + "/profiles.ini", ini);
    fixtures::WriteFile(base + "/x.default/prefs.js", "// prefs\n");
    std::filesystem::last_write_time(base + "/x.default/prefs.js",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
    return base + "/x.default/Mail/Local Folders";
  };
  // With ages of 3600, 60 and 7200 seconds the second folder has the newest prefs.js and is
  // chosen; writing the third again with an age of 1 second makes it the choice instead.
  profile(kinds[0], 3600);
  std::string snap = profile(kinds[1], 60);
  profile(kinds[2], 7200);
  EXPECT_EQ(DefaultIn(home), snap);
  std::string flatpak = profile(kinds[2], 1);
  EXPECT_EQ(DefaultIn(home), flatpak);
}

// Evolution's and KMail's local folders, under $XDG_DATA_HOME (else
// ~/.local/share); KMail's folder as its Maildir resource names it. They
// come after Thunderbird and before ~/Maildir.
TEST(DefaultStore, EvolutionAndKMailLocalFolders) {
  fixtures::TempDir home;
  fixtures::WriteMaildir(home / "Maildir", {"Subject: x\n\n"});
  std::filesystem::create_directories(home / ".local/share/local-mail/inbox/cur");
  // A local-mail folder holding inbox/cur under ~/.local/share is preferred to ~/Maildir.
  EXPECT_EQ(DefaultIn(home), home / ".local/share/local-mail");
  // The resource's own path; "$HOME" in a value marked for expansion.
  std::filesystem::create_directories(home / "Mail/kmail/inbox/cur");
  // "[$e]" marks the value for expansion, so $HOME becomes the home folder; the trailing slash
  // does not appear in the expected path.
  fixtures::WriteFile(home / ".config/akonadi/agent_config_akonadi_maildir_resource_0rc",
                      "[General]\nPath[$e]=$HOME/Mail/kmail/\nTopLevelIsContainer=true\n");
  EXPECT_EQ(DefaultIn(home), home / "Mail/kmail");
  // A path that is not there is passed over.
  fixtures::WriteFile(home / ".config/akonadi/agent_config_akonadi_maildir_resource_0rc",
                      "[General]\nPath=" + (home / "gone") + "\n");
  EXPECT_EQ(DefaultIn(home), home / ".local/share/local-mail");

  // Evolution before 2.30 kept mbox files in ~/.evolution.
  fixtures::WriteFile(home / ".evolution/mail/local/Inbox", "From a@b Mon Jan  1 00:00:00 2024\nSubject: y\n\n");
  EXPECT_EQ(DefaultIn(home), home / ".evolution/mail/local");
  fixtures::WriteMaildir(home / ".local/share/evolution/mail/local", {"Subject: y\n\n"});
  EXPECT_EQ(DefaultIn(home), home / ".local/share/evolution/mail/local");
  // Other data and config folders.
  fixtures::WriteMaildir(home / "xdg/data/evolution/mail/local", {"Subject: z\n\n"});
  // A given data folder is searched in place of ~/.local/share; a relative one is ignored, and the
  // folder under ~/.local/share counts again.
  EXPECT_EQ(DefaultIn(home, "", home / "xdg/data"), home / "xdg/data/evolution/mail/local");
  EXPECT_EQ(DefaultIn(home, "", "relative/is/ignored"), home / ".local/share/evolution/mail/local");
  // With both evolution folders removed, a resource file under the given config folder names
  // Mail/kmail, which still beats local-mail.
  std::filesystem::remove_all(home / ".local/share/evolution");
  std::filesystem::remove_all(home / ".evolution");
  fixtures::WriteFile(home / "xdg/config/akonadi/agent_config_akonadi_maildir_resource_0rc",
                      "[General]\nPath=" + (home / "Mail/kmail") + "\n");
  EXPECT_EQ(DefaultIn(home, "", "", home / "xdg/config"), home / "Mail/kmail");

  // Thunderbird comes first.
  std::filesystem::create_directories(home / ".thunderbird/p/Mail/Local Folders");
  fixtures::WriteFile(home / ".thunderbird/profiles.ini", "[Profile0]\nPath=p\n");
  EXPECT_EQ(DefaultIn(home), home / ".thunderbird/p/Mail/Local Folders");
}

}  // namespace
