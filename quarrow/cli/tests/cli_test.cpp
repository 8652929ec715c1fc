// quarrow-cli run as a program: outputs and exit codes of scan and of bad arguments.
#include "cli_harness.h"

TEST_F(Cli, ScanStandardInputAndFiles) {
  Result r = Run({"scan"}, "Write to John.Smith@Shop.TEST. Thanks\r\na@b.test, c@d.test\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "john.smith@shop.test\na@b.test\nc@d.test\n");
  EXPECT_EQ(r.err, "");

  const std::string html = Write("page.html", "<a href=\"mailto:info@shop.test?subject=Hi\">x</a> <b> x@spam.test </b>\n");
  const std::string text = Write("notes.txt", "again info@shop.test and new@shop.test");
  // CRLF filter lines: an enabled deny filter for spam.test, then a disabled allow-all line.
  const std::string filters = Write("Filters.txt", "+-*@spam.test\r\n-+*\r\n");
  r = Run({"scan", "--filters", filters, html, text});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "info@shop.test\nnew@shop.test\n");
  r = Run({"scan", "--filters", filters, "--source", "--csv", html, "-"}, "from stdin: s@in.test");
  EXPECT_EQ(r.out, "info@shop.test;\r\nx@spam.test;\r\ns@in.test;\r\n");
  // --no-filters wins over the filters given with the "=" form, so the denied address passes.
  r = Run({"scan", "--filters=" + filters, "--no-filters", html});
  EXPECT_EQ(r.out, "info@shop.test\nx@spam.test\n");
}

TEST_F(Cli, UnreadableInputsAndBadArguments) {
  const std::string good = Write("good.txt", "ok@x.test\n");
  // A missing file and a folder are reported by path on stderr. The readable file in between is
  // still scanned, and the run ends with exit code 1.
  Result r = Run({"scan", (dir_ / "missing.txt").string(), good, dir_.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "ok@x.test\n");
  EXPECT_NE(r.err.find("missing.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir_.string()), std::string::npos) << r.err;

  const std::string badMask = Write("bad.txt", "++[abc\r\n");
  // Each argument error must exit with 2, print nothing on stdout and name the listed text on
  // stderr.
  struct Case { std::vector<std::string> args; std::string errPart; } cases[] = {
      {{}, "usage"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"scan", "--bogus"}, "unknown option '--bogus'"},
      {{"scan", "--filters"}, "--filters needs a file"},
      {{"scan", "--filters", (dir_ / "nofilters.txt").string()}, "nofilters.txt"},
      {{"scan", "--filters", badMask}, "'[abc' is an invalid mask at ("},
      {{"extract"}, "no mailbox given"},
      {{"extract", "--no-body", "--bogus", good}, "unknown option '--bogus'"},
  };
  for (const Case &c : cases) {
    r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.errPart;
    EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  r = Run({"help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("quarrow-cli extract"), std::string::npos);
  EXPECT_NE(r.out.find("quarrow-cli scan"), std::string::npos);
}


TEST_F(Cli, FoldersOfThePortableBuildTree) {
  // The build tree holds Settings/ beside the program: everything stays there.
  const std::string bin = fs::path(QUARROW_CLI).parent_path().string();
  // Settings/ beside the program makes the mode portable. The output is one tab-separated name and
  // path per line.
  Result r = Run({"folders"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "mode\tportable\nprogram\t" + bin + "\nsettings\t" + bin + "/Settings/\ndata\t" + bin +
                       "\ntemporary\t" + bin + "/temporary\nshipped\t" + bin + "\n");
  r = Run({"folders", "extra"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("folders takes no arguments"), std::string::npos) << r.err;
}
