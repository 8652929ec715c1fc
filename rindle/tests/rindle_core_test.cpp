/*
 * Unit tests for rindle's helpers that need no window: address completion, ready-state texts,
 * dialog-title and user-agent rewriting, temp-folder creation, view-tab presets, script stripping,
 * line splitting and CR LF file writing, command-line switches, window titles and per-view
 * document queries. Most tests are tables of inputs and expected outputs, each run through one
 * helper. The script stripper is also compared with std::regex on thousands of random texts. File
 * tests work inside a TempDir that is deleted when the test ends. The size-limit test changes the
 * process's file size limit and its SIGXFSZ handler, and puts both back before it checks anything.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "browser.h"
#include "pagescripts.h"
#include "switches.h"
#include "textlines.h"
#include "views.h"

using namespace rindle;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string &path) {
  // Binary mode keeps CR LF pairs as they are on disk, which the CR LF checks below depend on.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh folder under the test's temp folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must live in a writable
    // buffer; tmpl.data() gives one since C++17.
    std::string tmpl = (fs::temp_directory_path() / "rindle-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

TEST(CompleteAddress, Table) {
  struct Case { const char *typed, *address; } cases[] = {
      {"example", "http://www.example.com"},
      {"www.example.com", "http://www.example.com"},
      {"example.com", "http://example.com"},           // ".com" not doubled
      {"www.example.org", "http://www.example.org"},   // only the scheme added
      {"EXAMPLE.COM", "http://EXAMPLE.COM"},
      {"WWW.example.net", "http://WWW.example.net"},
      {"example.org", "http://www.example.org.com"},
      {"https://example.org/a?b=c", "https://example.org/a?b=c"},
      {"127.0.0.1:8080/page.html", "127.0.0.1:8080/page.html"},
      {"C:\\pages\\a.htm", "C:\\pages\\a.htm"},
      {"file:///tmp/a.html", "file:///tmp/a.html"},
      {"/tmp/a.html", "/tmp/a.html"},                  // a local file, as typed
      {"  example \t", "http://www.example.com"},
      {"www.", "http://www."},
      {".com", "http://.com"},
      {"", ""},
      {"   ", ""},
  };
  // The input is printed in quotes so that leading or trailing blanks show in a failure message.
  for (const Case &c : cases) EXPECT_EQ(CompleteAddress(c.typed), c.address) << '"' << c.typed << '"';
}

TEST(CompleteAddress, CtrlEnterBuildsTheSameAddressInOneStep) {
  for (const char *word : {"example", "rindle-test", "a"}) {
    const std::string once = CtrlEnterAddress(word);
    EXPECT_EQ(once, CompleteAddress(word));
    EXPECT_EQ(CompleteAddress(once), once);  // now holding ":", it stays as it is
  }
  EXPECT_EQ(CtrlEnterAddress("www.example.com"), "http://www.www.example.com.com");
  EXPECT_EQ(CtrlEnterAddress(" "), "");
}

TEST(StatusText, ReadyStatesAndLoadPhases) {
  const char *texts[] = {"Uninitialized", "Loading...", "Loaded", "Communicating...", "Done"};
  // Indices 0 to 4 map to the five texts; anything outside that range gives "".
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadyStateText(i), texts[i]);
  EXPECT_EQ(ReadyStateText(-1), "");
  EXPECT_EQ(ReadyStateText(5), "");

  // Loading splits by progress: 0 is Loading, 1 to 99 is Interactive, and 100 is Loaded. Ended is
  // Complete whatever the progress.
  struct Case { LoadPhase phase; int progress; ReadyState state; } cases[] = {
      {LoadPhase::NotStarted, 0, ReadyState::Uninitialized},
      {LoadPhase::Loading, 0, ReadyState::Loading},
      {LoadPhase::Loading, 1, ReadyState::Interactive},
      {LoadPhase::Loading, 99, ReadyState::Interactive},
      {LoadPhase::Loading, 100, ReadyState::Loaded},
      {LoadPhase::Ended, 40, ReadyState::Complete},
      {LoadPhase::Ended, 100, ReadyState::Complete},
  };
  for (const Case &c : cases)
    EXPECT_EQ(static_cast<int>(ReadyStateOf(c.phase, c.progress)), static_cast<int>(c.state)) << c.progress;
}

TEST(DialogTitle, RewritesFirstOccurrencesOnly) {
  // At most one replacement is made per title. In the fourth case the longer phrase is replaced
  // once and the shorter phrase after it is kept. A first word alone, with no following space, is
  // left untouched.
  struct Case { const char *in, *out; } cases[] = {
      {"Microsoft Internet Explorer", "Rindle"},
      {"Message from webpage - Microsoft Internet Explorer", "Message from webpage - Rindle"},
      {"Internet Explorer Script Error", "Rindle Script Error"},
      {"Microsoft Microsoft Internet Explorer Internet Explorer", "Microsoft Rindle Internet Explorer"},
      {"Print", "Print"},
      {"Microsoft", "Microsoft"},  // without the space it stays
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(RewriteDialogTitle(c.in), c.out) << c.in;
}

TEST(UserAgent, NamesRindleOnce) {
  const std::string engine =
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 "
      "Chrome/102.0.5005.177 Safari/537.36";
  // The engine's own product token is swapped for "Rindle/<version>", and every other token keeps
  // its place.
  const std::string ua = RindleUserAgent(engine, "2.7");
  EXPECT_EQ(ua,
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Rindle/2.7 "
            "Chrome/102.0.5005.177 Safari/537.36");
  // Applying the rewrite to its own result changes nothing, so the agent names Rindle once.
  EXPECT_EQ(RindleUserAgent(ua, "2.7"), ua);
  // Without an engine token, " Rindle/2.7" is appended; an empty agent gets the token with no
  // leading space.
  EXPECT_EQ(RindleUserAgent("Agent/1", "2.7"), "Agent/1 Rindle/2.7");
  EXPECT_EQ(RindleUserAgent("", "2.7"), "Rindle/2.7");
}

TEST(TempFolder, CreatedWithParentsOrReportedWithItsText) {
  TempDir dir;
  const std::string cache = dir.path() + "/new/cache";
  // "/RindleFiles" is appended, and the missing parents "new" and "cache" are created along with
  // it.
  TempFolderResult r = PrepareTempFolder(cache);
  EXPECT_EQ(r.folder, cache + "/RindleFiles");
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(fs::is_directory(r.folder));
  EXPECT_EQ(PrepareTempFolder(cache).error, "");  // already there

  const std::string file = dir.path() + "/plainfile";
  // The temporary ofstream is flushed and closed at the end of the statement, so the file exists
  // before the call.
  std::ofstream(file) << "x";
  r = PrepareTempFolder(file);
  EXPECT_EQ(r.folder, file + "/RindleFiles");
  // A regular file in the path blocks creation. The folder path is still reported, and the error
  // text names it.
  EXPECT_EQ(r.error, "Cannot create temporary folder " + file + "/RindleFiles");
}

TEST(Views, TabsPresetNamesAndFilters) {
  struct Case { int index; const char *caption, *file, *filter; } cases[] = {
      {0, "HTML Source", "ExtractedSource.html", "HTML Files (*.html)"},
      {1, "Extracted HTML", "ExtractedHTML.html", "HTML Files (*.html)"},
      {2, "Extracted HTML without Scripts", "ExtractedHTMLNoScripts.html", "HTML Files (*.html)"},
      {3, "Extracted Text", "ExtractedText.txt", "Text Files (*.txt)"},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(ViewTabInfo(c.index).caption, c.caption);
    EXPECT_STREQ(ViewTabInfo(c.index).fileName, c.file);
    EXPECT_EQ(PresetNameFilter(c.index), c.filter);
  }
  // Only indices 0 to 3 have a tab; others throw.
  EXPECT_THROW(ViewTabInfo(4), std::out_of_range);
  EXPECT_THROW(ViewTabInfo(-1), std::out_of_range);

  std::vector<std::string> names;
  for (const SaveFilter &f : SaveFilters()) names.push_back(DialogNameFilter(f));
  // SaveFilters keeps this order, and the "All Files" entry comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"HTML Files (*.html)", "Text Files (*.txt)", "All Files (*)"}));
}

TEST(RemoveScripts, Table) {
  // Removal runs from "<script", matched in any case, to the nearest following "/script>". The
  // closing "<" is not needed, which is why "<scriptx>/script>" vanishes completely. A "<script"
  // with no "/script>" after it is left in place, together with all the text after it.
  struct Case { const char *in, *out; } cases[] = {
      {"a<script>x</script>b", "ab"},
      {"a<SCRIPT type=\"t\">x</SCRIPT>b<script>y</script>c", "abc"},      // both cases, text between stays
      {"a<script>\nvar s = 1;\r\nif (s) {}\n</script>b", "ab"},             // spans lines
      {"a<script>x</script>b<script src=y", "ab<script src=y"},            // unclosed stays
      {"<script src=y", "<script src=y"},
      {"a<script>1</script><script>2</script>b", "ab"},                    // shortest match each
      {"<scriptx>/script>", ""},
      {"<script/script>", ""},
      {"a/script><script", "a/script><script"},                          // "/script>" must follow "<script"
      {"<script>a</scr ipt>b", "<script>a</scr ipt>b"},
      {"<ScRiPt>x</sCrIpT>", ""},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(RemoveScripts(c.in), c.out) << c.in;
}

// The hand-written scan agrees with the regular expression itself on many
// random texts built from the pieces that matter.
TEST(RemoveScripts, AgreesWithTheRegularExpression) {
  // [\s\S]*? matches any character, line breaks included, and stops at the first "/script>". icase
  // makes both markers case-insensitive.
  const std::regex re("<script([\\s\\S]*?)/script>", std::regex::icase | std::regex::ECMAScript);
  // The pieces include whole, partial and mixed-case markers and line breaks, so random joins form
  // overlapping and unclosed cases.
  const char *pieces[] = {"<script", "<SCRIPT", "<Script", "/script>", "/SCRIPT>", "</script>", "<",
                          "/", "script", ">", "a", "\n", "\r\n", " ", "<scrip", "t>"};
  // Fixed seed 7 makes the 5000 texts the same on every run, so a failing text can be reproduced.
  std::mt19937 rng(7);
  // Lengths run from 0 to 12 pieces, so the empty text is among the inputs.
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), len(0, 12);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (size_t n = len(rng); n > 0; --n) text += pieces[pick(rng)];
    // ASSERT stops at the first text that disagrees and prints it.
    ASSERT_EQ(RemoveScripts(text), std::regex_replace(text, re, "")) << text;
  }
}

TEST(TextLines, SplitOnCrLfAndCrLfAndStopAtZero) {
  using V = std::vector<std::string>;
  // CR LF, LF and a lone CR each end one line.
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (V{"a", "b", "c", "d"}));
  // A trailing break adds no empty last line, while an empty line in the middle is kept.
  EXPECT_EQ(SplitLines("a\n\nb\n"), (V{"a", "", "b"}));
  // CR followed by CR LF is two breaks, which gives "a", "", "b".
  EXPECT_EQ(SplitLines("a\r\r\nb"), (V{"a", "", "b"}));
  // The length of 7 keeps the embedded NUL in the string; splitting stops there, so "c" and "d"
  // are dropped.
  EXPECT_EQ(SplitLines(std::string("a\nb\0c\nd", 7)), (V{"a", "b"}));
  EXPECT_EQ(SplitLines(""), V{});
  // Every break becomes LF, and the final break is dropped.
  EXPECT_EQ(NormalizeLineBreaks("x\r\ny\rz\n"), "x\ny\nz");
}

TEST(TextLines, WritesCrLfAfterEveryLineAndReplacesTheFile) {
  TempDir dir;
  const std::string path = dir.path() + "/out.txt";
  std::ofstream(path) << "an older and longer text";
  // An unusual mode is set first so the check below shows that writing keeps the file's
  // permissions.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(WriteLinesCrlf(path, {"one", "", "tw\xc3\xb6"}).ok());
  // Each line, the last included, ends with CR LF; the UTF-8 bytes are written unchanged and the
  // longer old text is gone.
  EXPECT_EQ(ReadAll(path), "one\r\n\r\ntw\xc3\xb6\r\n");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Written through a link, which stays a link.
  const std::string link = dir.path() + "/link.txt";
  // The link points at out.txt, so writing through it must change the target's contents.
  fs::create_symlink(path, link);
  ASSERT_TRUE(WriteLinesCrlf(link, {"via link"}).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(path), "via link\r\n");

  // The folder holds only out.txt and link.txt, so the writes leave no other file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);  // no leftovers
}

TEST(TextLines, CreateAndWriteFailuresCarryTheErrorNumber) {
  TempDir dir;
  // The parent folder does not exist, so creation fails with ENOENT.
  WriteResult r = WriteLinesCrlf(dir.path() + "/missing/out.txt", {"x"});
  EXPECT_EQ(r.kind, WriteResult::CreateFailed);
  EXPECT_EQ(r.error, ENOENT);
  fs::create_directory(dir.path() + "/sub");
  r = WriteLinesCrlf(dir.path() + "/sub", {"x"});  // a folder cannot be replaced by a file
  EXPECT_EQ(r.kind, WriteResult::CreateFailed);
  EXPECT_NE(r.error, 0);

  // A file size limit makes the write fail half-way; the earlier file stays.
  const std::string path = dir.path() + "/big.txt";
  std::ofstream(path) << "kept";
  struct rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, going past RLIMIT_FSIZE makes write fail with EFBIG instead of killing
  // the test process.
  auto *oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 100 lines of 50 bytes plus CR LF come to 5200 bytes, far above the 1000-byte limit, so the
  // write fails part-way.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  r = WriteLinesCrlf(path, std::vector<std::string>(100, std::string(50, 'x')));
  // The limit and handler are put back before any check, so the reads that follow and later tests
  // run without them.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r.kind, WriteResult::WriteFailed);
  EXPECT_EQ(r.error, EFBIG);
  // The earlier content survives the failed write.
  EXPECT_EQ(ReadAll(path), "kept");
  EXPECT_EQ(SaveAbortedText(r.error), "Save aborted with error: " + std::to_string(EFBIG));
  // Two entries remain, sub and big.txt, so the failed write leaves nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);
}

TEST(Switches, Table) {
  // As the table shows: "/" or "-" marks a switch, names are matched whole and in any case, and
  // REGSERVER or UNREGSERVER sets exitAtOnce while Automation or embedding sets automation. An
  // unknown "-" argument is dropped. Any other "/" argument, and any bare argument, is an address,
  // and only the first address is kept.
  struct Case { std::vector<std::string> args; bool exitAtOnce, automation; std::string address; } cases[] = {
      {{}, false, false, ""},
      {{"/REGSERVER"}, true, false, ""},
      {{"-regserver"}, true, false, ""},
      {{"/UnRegServer"}, true, false, ""},
      {{"-UNREGSERVER"}, true, false, ""},
      {{"/Automation"}, false, true, ""},
      {{"-embedding"}, false, true, ""},
      {{"REGSERVER"}, false, false, "REGSERVER"},  // no switch character: an address
      {{"//REGSERVER"}, false, false, "//REGSERVER"},
      {{"/REGSERVERX"}, false, false, "/REGSERVERX"},
      {{"/"}, false, false, "/"},
      {{"-x"}, false, false, ""},  // an unknown switch is no address
      {{"x", "/embedding", "-RegServer"}, true, true, "x"},
      {{"https://example.test/a?b", "second"}, false, false, "https://example.test/a?b"},
      {{"/tmp/page.html"}, false, false, "/tmp/page.html"},  // a local file, not a switch
  };
  for (const Case &c : cases) {
    StartOptions o = ParseCommandLine(c.args);
    // The last argument labels any failure.
    const std::string what = c.args.empty() ? "" : c.args.back();
    EXPECT_EQ(o.exitAtOnce, c.exitAtOnce) << what;
    EXPECT_EQ(o.automation, c.automation) << what;
    EXPECT_EQ(o.address, c.address) << what;
  }
}

TEST(Browser, WindowTitleFollowsThePage) {
  EXPECT_EQ(WindowTitleFor("Views"), "Views - Rindle");
  // The page title is trimmed before " - Rindle" is appended.
  EXPECT_EQ(WindowTitleFor("  Padded  "), "Padded - Rindle");
  // An empty title, or the program's own name, gives just "Rindle" with nothing appended.
  EXPECT_EQ(WindowTitleFor(""), "Rindle");
  EXPECT_EQ(WindowTitleFor("Rindle"), "Rindle");
}

TEST(PageScripts, DocumentQueryReadsOnlyWhatTheViewNeeds) {
  struct Case { int view; bool html, text; } cases[] = {
      {kViewSource, false, false}, {kViewHtml, true, false}, {kViewHtmlNoScripts, true, false}, {kViewText, false, true}};
  for (const Case &c : cases) {
    const std::string s = DocumentQueryScript(c.view);
    EXPECT_EQ(s.find("outerHTML") != std::string::npos, c.html) << c.view;
    EXPECT_EQ(s.find("outerText") != std::string::npos, c.text) << c.view;
  }
}
