// quarrow-cli web: its arguments and settings, the browser engine that is
// not there, the program that links no Qt, and one real run against a
// server of the test's own (the program's own 3-second spacing, three pages
// of which one never finishes).
#include <unistd.h>

#include <cstdlib>

#include "cli_harness.h"
#include "local_http.h"

namespace {

const fs::path kBin = fs::path(QUARROW_CLI).parent_path();

// Sets or removes environment variables for the programs the test starts.
class Env {
 public:
  void Set(const char *name, const char *value) {
    Keep(name);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~Env() {
    for (auto &[name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  void Keep(const char *name) {
    for (auto &s : saved_)
      if (s.first == name) return;
    const char *v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class CliWeb : public Cli {
 protected:
  // A copy of the program in a folder of the test's own, with its Settings.
  std::string Program(const std::string &mainIni, bool withModule = true) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin / "Settings");
    fs::copy_file(QUARROW_CLI, bin / "quarrow-cli", fs::copy_options::overwrite_existing);
    fs::copy_file(kBin / "libvelka.so", bin / "libvelka.so", fs::copy_options::overwrite_existing);
    if (withModule && fs::exists(kBin / "libquarrow-web.so"))
      fs::create_symlink(kBin / "libquarrow-web.so", bin / "libquarrow-web.so");
    std::ofstream(bin / "Settings" / "main.ini", std::ios::binary) << mainIni;
    return (bin / "quarrow-cli").string();
  }
};

}  // namespace

TEST_F(CliWeb, BadArgumentsAndSettingsDoNothing) {
  const std::string hosts = Write("hosts", "a.test\n");
  struct Case {
    std::vector<std::string> args;
    const char *says;
  } cases[] = {
      {{"web", "--engines", "4", "--host", "a.test"}, "--engines takes engine numbers 1 to 3"},
      {{"web", "--engines", "1,,2", "--host", "a.test"}, "--engines takes"},
      {{"web", "--pages", "0", "--host", "a.test"}, "--pages takes a number from 1 to 501"},
      {{"web", "--pages", "502", "--host", "a.test"}, "--pages takes"},
      {{"web", "--pages", "99999999999999999999", "--host", "a.test"}, "--pages takes"},
      {{"web", "--host"}, "--host needs a value"},
      {{"web", "--host", ""}, "--host needs a host name"},
      {{"web", "--hosts-file", (dir_ / "none").string()}, "none"},
      {{"web", "--bogus"}, "unknown option '--bogus'"},
      {{"web", "a.test"}, "unexpected argument 'a.test'"},
      {{"web", "--host", "a.test", "--filters", (dir_ / "none").string()}, "none"},
  };
  for (const Case &c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.args[1];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }

  // No host or no engine at all, and a base address that is no web address.
  std::string program = Program("SelectedLanguage\t0\r\n");
  Result r = Run({"web"}, "", program);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("nothing to search"), std::string::npos) << r.err;
  r = Run({"web", "--hosts-file", hosts}, "", program);
  EXPECT_NE(r.err.find("nothing to search"), std::string::npos) << r.err;  // no SerachEngines.txt: none checked
  fs::remove_all(dir_ / "bin");
  program = Program("SearchEngine2BaseAddress\tjavascript:alert(1)\r\n");
  r = Run({"web", "--engines", "1", "--host", "a.test"}, "", program);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("SearchEngine2BaseAddress \"javascript:alert(1)\" is not an http or https address"),
            std::string::npos)
      << r.err;
  // The settings file is read, never written.
  EXPECT_EQ(quarrow_cli_test::Slurp(dir_ / "bin" / "Settings" / "main.ini"), "SearchEngine2BaseAddress\tjavascript:alert(1)\r\n");
}

TEST_F(CliWeb, TheProgramLinksNoQtAndSaysWhenTheEngineIsMissing) {
  // The loader lists what the program needs at its start: no Qt.
  {
    Env env;
    env.Set("LD_TRACE_LOADED_OBJECTS", "1");
    const Result r = Run({});
    ASSERT_NE(r.out.find("libvelka"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Qt6"), std::string::npos) << r.out;
  }
  Env env;
  env.Set("QTWEBENGINE_DISABLE_SANDBOX", "1");
  const std::string program = Program("", false);
  const Result r = Run({"web", "--engines", "1", "--host", "a.test"}, "", program);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the web browser engine cannot be loaded"), std::string::npos) << r.err;
}

TEST_F(CliWeb, RootWithTheSandboxOnIsRefusedBeforeTheEngineStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root";
  Env env;
  env.Set("QTWEBENGINE_DISABLE_SANDBOX", nullptr);
  env.Set("QTWEBENGINE_CHROMIUM_FLAGS", nullptr);
  const std::string program = Program("");
  const Result r = Run({"web", "--engines", "1", "--host", "a.test"}, "", program);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("does not run as root with its sandbox"), std::string::npos) << r.err;
}

// Three result pages (hosts from a file, engine 1) with the program's own
// spacing and watchdog; the second never finishes loading. It alone is
// counted as failed: the page after it is scanned. No display: the program
// draws off-screen by itself.
TEST_F(CliWeb, RealRunAgainstALocalServer) {
  if (!fs::exists(kBin / "libquarrow-web.so")) GTEST_SKIP() << "built without the browser engine";
  quarrow::testing::LocalHttpServer server([](const std::string &target) {
    quarrow::testing::LocalHttpServer::Response r;
    const bool hang = target.find("%40hang.test") != std::string::npos;
    const std::string host = target.find("%40a.test") != std::string::npos ? "a.test" : hang ? "hang.test" : "c.test";
    r.body = "<html><body><a href=\"mailto:html@" + host + "\">mail</a><p>Text@" + host + "</p>" +
             std::string(2000, ' ') + "</body></html>";
    if (hang) r.cutAfter = 1000;  // the head and part of the body, then silence
    return r;
  });
  ASSERT_GT(server.Port(), 0);
  const std::string program = Program("SearchEngine1BaseAddress\t" + server.Base() + "/\r\n");
  const std::string hosts = Write("hosts", "+A.test\n-b.test\n# not a host\n\nhang.test\nc.test\na.test\n");
  const std::string filters = Write("filters", "+-*@c.test\n");
  Env env;
  env.Set("DISPLAY", nullptr);
  env.Set("WAYLAND_DISPLAY", nullptr);
  env.Set("QT_QPA_PLATFORM", nullptr);
  env.Set("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.Set("QTWEBENGINE_CHROMIUM_FLAGS",
          "--disable-gpu --disable-background-networking --disable-component-update --disable-sync --disable-quic "
          "--no-first-run");
  const auto start = std::chrono::steady_clock::now();
  Result r = Run({"web", "--engines", "1", "--hosts-file", hosts, "--filters", filters, "--csv"}, "", program);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out, "html@a.test;\r\ntext@a.test;\r\n");
  EXPECT_NE(r.err.find("[1/3] " + server.Base() + "/search?q=%40a.test&start=0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[2/3] " + server.Base() + "/search?q=%40hang.test&start=0\n"
                       "        page not loaded in time, given up\n[3/3] "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("page scanned, 4 emails found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 of 3 pages could not be loaded in time"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("failed to load"), std::string::npos) << r.err;
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  std::vector<std::string> searches;
  for (const auto &q : server.Requests())
    if (q.target.rfind("/search?", 0) == 0) searches.push_back(q.target);
  EXPECT_EQ(searches, (std::vector<std::string>{"/search?q=%40a.test&start=0", "/search?q=%40hang.test&start=0",
                                                "/search?q=%40c.test&start=0"}));
}
