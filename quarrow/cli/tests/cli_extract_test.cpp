// quarrow-cli extract over generated mailboxes: outputs and exit codes.
#include "catalog.h"
#include "cli_harness.h"
#include "mbox_fixture.h"

using quarrow::testing::WriteMbox;

TEST_F(Cli, ExtractFromMailboxes) {
  const std::string one = (dir_ / "one").string();
  // One message whose header gives two addresses and whose body holds two more.
  WriteMbox(one, {{"Ann <ann@one.test>", "bob@one.test", "", "Body: sales@firm.test and x@spam.test\n"}});
  const std::string filters = Write("Filters.txt", "+-*@spam.test\r\n");
  const std::string missing = (dir_ / "missing").string();

  Result r = Run({"extract", one});
  EXPECT_EQ(r.code, 0) << r.err;
  // Exit 0 with all four addresses: header addresses first, then those from the body.
  EXPECT_EQ(r.out, "ann@one.test\nbob@one.test\nsales@firm.test\nx@spam.test\n");
  EXPECT_EQ(r.err, "");  // no progress line when standard error is not a terminal

  r = Run({"extract", "--no-body", "--csv", one});
  // --no-body keeps only the header addresses; each CSV row ends ";\r\n".
  EXPECT_EQ(r.out, "ann@one.test;\r\nbob@one.test;\r\n");
  // The missing mailbox makes the exit code 1, but the readable one is still scanned and filtered.
  r = Run({"extract", "--no-header", "--filters", filters, missing, one});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "sales@firm.test\n");
  EXPECT_NE(r.err.find("cannot open mailbox '" + missing + "': Mailbox file not exists (OMS_FILENOTEXISTS)."),
            std::string::npos)
      << r.err;
  // With both header and body off, nothing is found and the run still exits 0.
  r = Run({"extract", "--no-header", "--no-body", one});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  r = Run({"extract", "--no-header", "--filters", filters, "--source", one});
  EXPECT_EQ(r.out, "sales@firm.test\nx@spam.test\n");
}

// --catalog reads the catalog beside the program: run a copy of the program
// (with its library) from a folder of the test's own.
TEST_F(Cli, ExtractFromTheCheckedCatalogEntries) {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path program = bin / "quarrow-cli";
  fs::copy_file(QUARROW_CLI, program);
  fs::copy_file(fs::path(QUARROW_CLI).parent_path() / VELKA_SONAME, bin / VELKA_SONAME);
  const std::string a = (dir_ / "a").string(), b = (dir_ / "b").string();
  WriteMbox(a, {{"in@a.test", "", "", ""}});
  WriteMbox(b, {{"out@b.test", "", "", ""}});
  // Two catalog entries, of which only "a" is checked.
  auto ea = quarrow::MakeMailboxEntry("a", a, 0, 0), eb = quarrow::MakeMailboxEntry("b", b, 0, 0);
  ea.Checked = 1;
  eb.Checked = 0;
  // The catalog is the file mailboxlist.txt beside the program, written here as the raw bytes of
  // each entry.
  const std::string file = (bin / "mailboxlist.txt").string();
  {
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char *>(&ea), sizeof ea);
    f.write(reinterpret_cast<const char *>(&eb), sizeof eb);
  }
  const std::string extra = (dir_ / "extra").string();
  WriteMbox(extra, {{"named@x.test", "", "", ""}});
  // Checked entries plus the mailbox named on the command line are read; the unchecked "b" is left
  // out.
  Result r = Run({"extract", "--catalog", extra}, "", program.string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "in@a.test\nnamed@x.test\n");

  {
    // Rewritten with the unchecked entry alone: no output, exit 0, and a message on standard
    // error.
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char *>(&eb), sizeof eb);
  }
  r = Run({"extract", "--catalog"}, "", program.string());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no checked mailbox"), std::string::npos) << r.err;
}
