/*
 * Tests the update check: parsing the published update file into a code and a download address,
 * normalising the update host from main.ini, filtering download addresses down to web ones, and
 * the UpdateCheck flow. RecordingPrompts stands in for the user, logging every question, message
 * and browser call in order. Each fixture test points the program folder at a fresh temporary
 * folder that holds main.ini and an English language.ini. Each check begins with Start(host).
 * DocumentComplete then feeds it loaded pages, while MayFollow decides redirects and RequestReport
 * asks for a "no update" message.
 */
#include "updatecheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "keyvalue.h"
#include "text.h"

using namespace quarrow;
namespace fs = std::filesystem;

namespace {
// What the user would have seen, in order.
struct RecordingPrompts : UpdatePrompts {
  // Each prompt is logged with a kind prefix ("ask", "message", "open") and its caption, so a test
  // can compare the whole sequence the user saw.
  std::vector<std::string> seen;
  bool answer = true;       // Yes to the question
  bool openResult = true;   // the browser accepts the address
  bool AskToUpdate(const std::string &text, const std::string &caption) override {
    seen.push_back("ask " + caption + ": " + text);
    return answer;
  }
  void ShowMessage(const std::string &text, const std::string &caption) override {
    seen.push_back("message " + caption + ": " + text);
  }
  // Returning openResult lets a case act as a browser that refuses the address; the refusal
  // message then follows the "open" entry.
  bool OpenDownload(const std::string &address) override {
    seen.push_back("open " + address);
    return openResult;
  }
};

// Tab-separated key and value lines ending in CRLF, in the language.ini format; the keys are
// spelled exactly as the check looks them up.
const char *kLanguage =
    "RedyToUpdate\tA new version is ready. Download it now?\r\n"
    "NoUpdateForThisVersion\tThis version is the newest.\r\n"
    "UpdateAddressRefused\tNot a web address:\r\n";
const std::string kAsk = "ask Morvale ready for Update: A new version is ready. Download it now?";
const std::string kNoUpdate = "message Quarrow 2.7 [based on Tessary]: This version is the newest.";
const std::string kHost = "http://127.0.0.1:8080";
// The address Start returns for kHost; kFile below is the only address it may forward to.
const std::string kCheck = kHost + "/connect/link.aspx?app=Quarrow&ver=1&minorver=0&action=checkUpdate";
const std::string kFile = kHost + "/Quarrow/update.txt";
}  // namespace

TEST(UpdateFile, CodeBeforeTheFirstCrAddressAfterCrLf) {
  struct Case {
    std::string body;
    int32_t code;
    std::string address;
  } cases[] = {
      {"5\r\nhttp://h/setup.exe", 5, "http://h/setup.exe"},
      {"5\r\nhttp://h/setup.exe\r\nmore\r\n", 5, "http://h/setup.exe\r\nmore\r\n"},  // the rest, unchanged
      {"5\r\n", 5, ""},
      {"5\r", 5, ""},
      {"5\rhttp://h/x", 5, "ttp://h/x"},  // two characters after the CR, LF or not
      {"-3\r\nx", -3, "x"},
      {"+7\r\nx", 7, "x"},
      {"abc\r\nhttp://h/x", 0, "http://h/x"},  // not a number
      {" 5\r\nx", 0, "x"},
      {"5 \r\nx", 0, "x"},
      {"2147483648\r\nx", 0, "x"},  // beyond 32 bits
      {"\xEF\xBB\xBF" "6\r\nhttp://h/a", 6, "http://h/a"},  // a byte-order mark is no text
      // Without any CR: code 0, the address is the text less its first character.
      {"5", 0, ""},
      {"5\nhttp://h/x", 0, "\nhttp://h/x"},
      {"", 0, ""},
  };
  for (const Case &c : cases) {
    const UpdateFile f = ParseUpdateFile(c.body);
    // Each expectation prints the body, so a failing case can be told apart in the loop.
    EXPECT_EQ(f.code, c.code) << c.body;
    EXPECT_EQ(f.downloadAddress, c.address) << c.body;
  }
}

// A usable host is trimmed, its scheme and host are lower-cased and a trailing slash is dropped.
// Any path, query, user part, space, port outside 1 to 65535, empty port, open bracket or leading
// hyphen rejects it.
TEST(UpdateHost, OnlyHttpAndHttpsHostsAreUsable) {
  struct Case {
    std::string text;
    std::optional<std::string> host;
  } cases[] = {
      {"https://www.example.org", "https://www.example.org"},
      {"  HTTPS://Updates.Example.ORG/ ", "https://updates.example.org"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://[::1]:65535/", "http://[::1]:65535"},
      {"http://localhost", "http://localhost"},
      {"ftp://example.org", std::nullopt},
      {"file:///etc", std::nullopt},
      {"example.org", std::nullopt},
      {"https://", std::nullopt},
      {"https://example.org/updates", std::nullopt},  // the path is fixed
      {"https://example.org?x=1", std::nullopt},
      {"https://user@example.org", std::nullopt},
      {"https://exa mple.org", std::nullopt},
      {"https://example.org:0", std::nullopt},
      {"https://example.org:65536", std::nullopt},
      {"https://example.org:", std::nullopt},
      {"http://[::1", std::nullopt},
      {"http://-x.org", std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(NormalizeUpdateHost(c.text), c.host) << c.text;
}

// Only http or https with a non-empty host passes. Surrounding blanks and CR/LF are trimmed, but
// the rest keeps its case ("HTTPS" stays). A CRLF inside the address rejects it, even when the
// part before it is valid.
TEST(DownloadAddress, OnlyWebAddressesGoToTheBrowser) {
  struct Case {
    std::string address;
    std::optional<std::string> web;
  } cases[] = {
      {"http://example.org/setup.exe", "http://example.org/setup.exe"},
      {"HTTPS://example.org/a?b=c#d", "HTTPS://example.org/a?b=c#d"},
      {"https://example.org/setup.exe\r\n", "https://example.org/setup.exe"},  // browsers strip these ends
      {" \thttp://example.org/x ", "http://example.org/x"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:a@example.org", std::nullopt},
      {"ftp://example.org/setup.exe", std::nullopt},
      {"smb://server/share/setup.exe", std::nullopt},
      {"/Quarrow/setup.exe", std::nullopt},
      {"", std::nullopt},
      {"http://", std::nullopt},
      {"http:///etc/passwd", std::nullopt},
      {"http:\\\\server\\share", std::nullopt},
      {"http://example.org/a\r\nfile:///etc/passwd", std::nullopt},
      {"http://exa mple.org/", std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(WebDownloadAddress(c.address), c.web) << c.address;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so concurrent runs and separate
    // tests never share files.
    dir = fs::temp_directory_path() / ("qupdate_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run that stopped before TearDown.
    fs::remove_all(dir);
    fs::create_directories(dir / "Settings" / "English");
    SetProgramFolder(dir.string());
    // Slot 0 named English and selected, so the check's messages come from
    // Settings/English/language.ini.
    LanguageTable()[0] = "English";
    SelectedLanguage() = 0;
    WriteFileAtomic(Ini(), "SelectedLanguage\t0\r\n");
    WriteFileAtomic(LanguageFile(), kLanguage);
  }
  void TearDown() override {
    // The language table is process-wide, so clearing it keeps one test's language from leaking
    // into the next.
    LanguageTable().fill("");
    fs::remove_all(dir);
  }
  std::string Ini() const { return (dir / "Settings" / "main.ini").string(); }
  std::string LanguageFile() const { return (dir / "Settings" / "English" / "language.ini").string(); }

  fs::path dir;
  RecordingPrompts prompts;
  // prompts is declared above check, so it is constructed before check receives it; swapping the
  // two fields would hand over an object not yet built.
  UpdateCheck check{prompts};
};

// updateCode is the running version's code against the published 5: only a lower value (4, -1,
// INT32_MIN) asks. DownloadAddress is filled either way.
TEST_F(UpdateCheckTest, AsksOnlyWhenThePublishedCodeIsHigher) {
  struct Case {
    int32_t updateCode;
    bool asked;
  } cases[] = {{4, true}, {5, false}, {6, false}, {-1, true}, {INT32_MIN, true}};
  for (const Case &c : cases) {
    prompts.seen.clear();
    check.Start(kHost);
    EXPECT_EQ(check.DocumentComplete(kFile, "5\r\nhttp://h/setup.exe", c.updateCode), UpdateCheck::Load::Handled);
    const std::vector<std::string> expected =
        c.asked ? std::vector<std::string>{kAsk, "open http://h/setup.exe"} : std::vector<std::string>{};
    EXPECT_EQ(prompts.seen, expected) << c.updateCode;
    EXPECT_EQ(check.DownloadAddress(), "http://h/setup.exe");
  }
  // A first line that is not a number never offers an update.
  prompts.seen.clear();
  check.Start(kHost);
  // The first line is not a number, so it parses to 0, which is not above the running code 1.
  check.DocumentComplete(kCheck, "<html>Service unavailable\r\n</html>", 1);
  EXPECT_EQ(prompts.seen, std::vector<std::string>{});
}

TEST_F(UpdateCheckTest, OnlyTheFirstUpdateFileOfACheckIsHandled) {
  EXPECT_EQ(check.Start(kHost), kCheck);
  EXPECT_EQ(check.FileAddress(), kFile);
  // The check address forwards to the file address and both loads complete.
  EXPECT_EQ(check.DocumentComplete(kCheck, "7\r\nhttp://h/first.exe", 1), UpdateCheck::Load::Handled);
  EXPECT_EQ(check.DocumentComplete(kFile, "7\r\nhttp://h/second.exe", 1), UpdateCheck::Load::AlreadyHandled);
  EXPECT_EQ(prompts.seen, (std::vector<std::string>{kAsk, "open http://h/first.exe"}));
  EXPECT_EQ(check.DownloadAddress(), "http://h/first.exe");

  // An update file without an address handles the check all the same.
  prompts.seen.clear();
  check.Start(kHost);
  prompts.answer = false;
  // With No as the answer only the question is logged; the second load of this check is still
  // AlreadyHandled.
  check.DocumentComplete(kFile, "7\r\n", 1);
  EXPECT_EQ(check.DocumentComplete(kFile, "7\r\n", 1), UpdateCheck::Load::AlreadyHandled);
  EXPECT_EQ(prompts.seen, std::vector<std::string>{kAsk});

  // A new check empties the address and handles its file anew.
  prompts.seen.clear();
  prompts.answer = true;
  check.Start(kHost);
  // Start clears the previous check's download address before any file loads.
  EXPECT_EQ(check.DownloadAddress(), "");
  EXPECT_EQ(check.DocumentComplete(kFile, "8\r\nhttp://h/third.exe", 1), UpdateCheck::Load::Handled);
  EXPECT_EQ(prompts.seen, (std::vector<std::string>{kAsk, "open http://h/third.exe"}));
}

TEST_F(UpdateCheckTest, PagesElsewhereAreNotUpdateFiles) {
  // Before any check, and without a usable host, nothing is handled (not even an empty location).
  EXPECT_EQ(check.DocumentComplete("", "9\r\nhttp://h/x", 1), UpdateCheck::Load::NotTheUpdateFile);
  EXPECT_EQ(check.Start(std::nullopt), "");
  EXPECT_EQ(check.DocumentComplete("", "9\r\nhttp://h/x", 1), UpdateCheck::Load::NotTheUpdateFile);
  check.RequestReport();
  check.Start(kHost);
  // The root, the file with a query, a blank page and the file under https all differ from kFile,
  // so none is treated as the update file.
  for (const std::string &location : {kHost + "/", kHost + "/Quarrow/update.txt?x", std::string("about:blank"),
                                      std::string("https://127.0.0.1:8080/Quarrow/update.txt")})
    EXPECT_EQ(check.DocumentComplete(location, "9\r\nhttp://h/x", 1), UpdateCheck::Load::NotTheUpdateFile)
        << location;
  EXPECT_EQ(prompts.seen, std::vector<std::string>{});
  // No update file was handled, so the requested report is still pending.
  EXPECT_TRUE(check.ReportRequested());  // nothing was reported yet
  EXPECT_EQ(check.DocumentComplete(kFile, "9\r\nhttp://h/x", 1), UpdateCheck::Load::Handled);
}

TEST_F(UpdateCheckTest, UpdateNowReportsNoUpdateOnceThenChecksStaySilent) {
  check.RequestReport();
  check.Start(kHost);
  // The published code equals the running one, so the requested report shows once and is then
  // cleared; the later loads and checks log nothing.
  check.DocumentComplete(kCheck, "3\r\nhttp://h/old.exe", 3);
  EXPECT_EQ(prompts.seen, std::vector<std::string>{kNoUpdate});
  EXPECT_FALSE(check.ReportRequested());
  check.DocumentComplete(kFile, "3\r\nhttp://h/old.exe", 3);  // second load of the same check
  check.Start(kHost);  // a later automatic check
  check.DocumentComplete(kFile, "3\r\nhttp://h/old.exe", 3);
  EXPECT_EQ(prompts.seen, std::vector<std::string>{kNoUpdate});

  // When there is an update, "Update now" asks; the report stays due for a check without one.
  prompts.seen.clear();
  check.RequestReport();
  check.Start(kHost);
  check.DocumentComplete(kFile, "4\r\nhttp://h/new.exe", 3);
  EXPECT_EQ(prompts.seen, (std::vector<std::string>{kAsk, "open http://h/new.exe"}));
  // An update was offered instead, so the report stays due for a later check without one.
  EXPECT_TRUE(check.ReportRequested());
}

// Yes with a non-web address shows the refusal with the address on a new line. Control characters
// appear as spaces, so "\tb\x01" shows as " b ". An empty address is refused too.
TEST_F(UpdateCheckTest, YesOpensOnlyWebAddresses) {
  struct Case {
    std::string file;
    bool answer, openResult;
    std::vector<std::string> seen;
  } cases[] = {
      {"2\r\nhttps://h/setup.exe\r\n", true, true, {kAsk, "open https://h/setup.exe"}},
      {"2\r\nhttps://h/setup.exe", false, true, {kAsk}},
      {"2\r\nfile:///etc/passwd", true, true,
       {kAsk, "message Quarrow 2.7 [based on Tessary]: Not a web address:\r\nfile:///etc/passwd"}},
      {"2\r\n", true, true, {kAsk, "message Quarrow 2.7 [based on Tessary]: Not a web address:\r\n"}},
      {"2\r\nhttp://h/a\tb\x01", true, true,
       {kAsk, "message Quarrow 2.7 [based on Tessary]: Not a web address:\r\nhttp://h/a b "}},
      // The browser side refuses what it cannot parse as a web address.
      {"2\r\nhttp://[zz]/", true, false,
       {kAsk, "open http://[zz]/", "message Quarrow 2.7 [based on Tessary]: Not a web address:\r\nhttp://[zz]/"}},
  };
  for (const Case &c : cases) {
    prompts.seen.clear();
    prompts.answer = c.answer;
    prompts.openResult = c.openResult;
    check.Start(kHost);
    check.DocumentComplete(kFile, c.file, 1);
    EXPECT_EQ(prompts.seen, c.seen) << c.file;
  }
  // A very long address is cut in the message.
  prompts.seen.clear();
  check.Start(kHost);
  // A 1000-character address is cut so the whole message stays under 400 characters and ends in
  // "...".
  check.DocumentComplete(kFile, "2\r\njavascript:" + std::string(1000, 'a'), 1);
  ASSERT_EQ(prompts.seen.size(), 2u);
  EXPECT_LT(prompts.seen[1].size(), 400u);
  EXPECT_TRUE(prompts.seen[1].ends_with("aaa...")) << prompts.seen[1];
}

TEST_F(UpdateCheckTest, MissingMessageKeysShowTheMarker) {
  // With an empty language file, missing keys show as "%" plus the key. Only the refusal falls
  // back to kAddressRefusedDefault.
  WriteFileAtomic(LanguageFile(), "");
  check.RequestReport();
  check.Start(kHost);
  check.DocumentComplete(kFile, "1\r\n", 1);
  check.Start(kHost);
  check.DocumentComplete(kFile, "2\r\nftp://h/x", 1);
  EXPECT_EQ(prompts.seen, (std::vector<std::string>{
                              "message Quarrow 2.7 [based on Tessary]: %NoUpdateForThisVersion",
                              "ask Morvale ready for Update: %RedyToUpdate",
                              "message Quarrow 2.7 [based on Tessary]: " + std::string(kAddressRefusedDefault) +
                                  "\r\nftp://h/x"}));
  // The refusal's built-in text is written for the translator; the other keys stay empty.
  EXPECT_EQ(ReadFileBytes(LanguageFile()),
            "NoUpdateForThisVersion\t\r\nRedyToUpdate\t\r\nUpdateAddressRefused\t" + std::string(kAddressRefusedDefault) +
                "\r\n");
}

TEST_F(UpdateCheckTest, OnlyTheCheckAddressForwardsAndOnlyToTheFile) {
  // With no Start yet there is no check address, so nothing may forward.
  EXPECT_FALSE(check.MayFollow(kCheck, kFile));  // no check yet
  check.Start(kHost);
  struct Case {
    std::string from, to;
    bool allowed;
  } cases[] = {
      {kCheck, kFile, true},
      {kCheck, kHost + "/elsewhere.txt", false},
      {kCheck, "https://127.0.0.1:8080/Quarrow/update.txt", false},
      {kCheck, kCheck, false},
      {kFile, kFile, false},
      {kFile, kHost + "/Quarrow/update2.txt", false},
      {kHost + "/elsewhere.txt", kFile, false},
      {"", kFile, false},
  };
  // Only the exact check address may forward, and only to the exact file address; same-address,
  // other-scheme and other-path pairs are refused.
  for (const Case &c : cases) EXPECT_EQ(check.MayFollow(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

TEST_F(UpdateCheckTest, HostComesFromMainIni) {
  // A missing UpdateHost key reads as the default host, and the key is appended empty; an empty
  // value keeps giving the default.
  EXPECT_EQ(ReadUpdateHost(), std::optional<std::string>(kDefaultUpdateHost));
  EXPECT_EQ(ReadFileBytes(Ini()), "SelectedLanguage\t0\r\nUpdateHost\t\r\n");  // appended, empty
  EXPECT_EQ(ReadUpdateHost(), std::optional<std::string>(kDefaultUpdateHost));
  WriteValue(Ini(), "UpdateHost", "HTTP://127.0.0.1:8080/");
  EXPECT_EQ(ReadUpdateHost(), std::optional<std::string>(kHost));
  WriteValue(Ini(), "UpdateHost", "file:///tmp");
  // An unusable value gives no host at all rather than the default.
  EXPECT_EQ(ReadUpdateHost(), std::nullopt);
  fs::remove_all(dir / "Settings");
  // Without the Settings folder the read throws FileError instead of returning a host.
  EXPECT_THROW(ReadUpdateHost(), FileError);
}
