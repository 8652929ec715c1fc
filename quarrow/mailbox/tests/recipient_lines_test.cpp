// The viewer's To, Cc and Bcc lines: every recipient the library lists,
// whole, and the record's lines where it lists none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_library.h"
#include "messagelist.h"

using namespace quarrow;
using K = MailAddress::Kind;

// The cases show how a line is built: a name with an address becomes "Name <addr>", and an address
// or a name alone stays bare. Entries are joined by ", ". A name holding a comma, a semicolon or
// quotes is wrapped in double quotes, with its inner quotes backslash-escaped.
TEST(RecipientLines, OneLineOfAKind) {
  struct Case {
    const char *what;
    std::vector<MailAddress> list;
    K kind;
    std::string want;
  };
  const Case cases[] = {
      {"name and address, address alone, name alone",
       {{K::To, "Ann", "ann@x.test"}, {K::To, "", "bob@x.test"}, {K::To, "Carl", ""}},
       K::To,
       "Ann <ann@x.test>, bob@x.test, Carl"},
      {"names that would read as two quoted, quotes escaped",
       {{K::Cc, "Doe, John", "j@x.test"}, {K::Cc, "a;b", "ab@x.test"}, {K::Cc, "say \"hi\"", "h@x.test"}},
       K::Cc,
       "\"Doe, John\" <j@x.test>, \"a;b\" <ab@x.test>, \"say \\\"hi\\\"\" <h@x.test>"},
      {"other kinds left out", {{K::From, "F", "f@x.test"}, {K::Bcc, "", "b@x.test"}, {K::To, "", "t@x.test"}},
       K::Bcc, "b@x.test"},
      {"none of the kind", {{K::From, "F", "f@x.test"}}, K::To, ""},
  };
  // The case's description is printed with a failed check, so the failing case can be found.
  for (const Case &c : cases) EXPECT_EQ(AddressLineText(c.list, c.kind), c.want) << c.what;
}

// Both messages carry the same record fields, but only listed has an address list. The list is
// text with one line per entry: kind, name and address separated by tabs. The joined To line must
// match all forty entries and run past 261 characters, so it is not cut at that length.
TEST(RecipientLines, TheListWhereItHoldsTheKindElseTheRecord) {
  test::FakeLibrary lib;
  test::FakeMessage listed, unlisted;
  for (test::FakeMessage *m : {&listed, &unlisted}) {
    test::SetField(m->info.ToName, "Record To");
    test::SetField(m->info.ToAddress, "rec@x.test");
    test::SetField(m->info.CcText, "Record Cc");
    test::SetField(m->info.BccText, "Record Bcc");
  }
  std::string text = "From\tF\tf@x.test\n";
  std::string wantTo;
  for (int i = 0; i < 40; ++i) {
    text += "To\tPerson " + std::to_string(i) + "\tp" + std::to_string(i) + "@x.test\n";
    wantTo += (i ? ", Person " : "Person ") + std::to_string(i) + " <p" + std::to_string(i) + "@x.test>";
  }
  // A Cc entry with an empty name comes out as the bare address.
  text += "Cc\t\tc@x.test\n";
  listed.addressList = text;
  lib.handed.folders = {test::FakeFolder("Inbox", {listed, unlisted})};

  const RecipientLines a = ReadRecipientLines(lib, 1, 0, 0, listed.info);
  EXPECT_EQ(a.to, wantTo);
  EXPECT_GT(a.to.size(), 261u);
  EXPECT_EQ(a.cc, "c@x.test");
  EXPECT_EQ(a.bcc, "Record Bcc");  // the list has no Bcc line
  // The second message in the folder has no list, so all three lines come from the record: To
  // joins the record's name and address, and Cc and Bcc are taken as they are.
  const RecipientLines b = ReadRecipientLines(lib, 1, 0, 1, unlisted.info);
  EXPECT_EQ(b.to, "Record To <rec@x.test>");
  EXPECT_EQ(b.cc, "Record Cc");
  EXPECT_EQ(b.bcc, "Record Bcc");
}

// Through libvelka: a message to 300 people with 200 more in Cc shows them all.
TEST(RecipientLines, EveryRecipientOfAnMboxMessage) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quarrow-recipients-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string to, cc;
  // The 300 To addresses are folded over continuation lines, so the reader must unfold the header
  // to find all of them.
  for (int i = 0; i < 300; ++i) to += (i ? ",\n " : "") + std::string("to") + std::to_string(i) + "@x.test";
  for (int i = 0; i < 200; ++i) cc += (i ? ", " : "") + std::string("\"Cc ") + std::to_string(i) + "\" <cc" + std::to_string(i) + "@x.test>";
  {
    // The file starts with the mbox "From " separator line. The stream is closed at the end of
    // this block, before the library opens the file.
    std::ofstream out(dir / "box", std::ios::binary);
    out << "From a@x.test Tue Jan  2 10:20:30 2024\nFrom: a@x.test\nTo: " << to << "\nCc: " << cc
        << "\nSubject: many\n\nbody\n";
  }
  MailLibrary &lib = Velka();
  const MailboxHandle h = lib.OpenMailbox((dir / "box").c_str());
  ASSERT_TRUE(IsMailboxHandle(h));
  MessageInfo info{};
  ASSERT_EQ(lib.GetMailProp(h, 0, 0, &info), OMS_OK);
  const RecipientLines lines = ReadRecipientLines(lib, h, 0, 0, info);
  lib.CloseMailbox(h);
  std::filesystem::remove_all(dir);
  // Counting '@' checks that no recipient was dropped from either line.
  EXPECT_EQ(std::count(lines.to.begin(), lines.to.end(), '@'), 300);
  EXPECT_EQ(std::count(lines.cc.begin(), lines.cc.end(), '@'), 200);
  EXPECT_EQ(lines.to.substr(0, 20), "to0@x.test, to1@x.te");
  EXPECT_NE(lines.to.find(", to299@x.test"), std::string::npos);
  EXPECT_NE(lines.cc.find("Cc 199 <cc199@x.test>"), std::string::npos);
  // The message has no Bcc header, so the Bcc line is empty.
  EXPECT_EQ(lines.bcc, "");
}
