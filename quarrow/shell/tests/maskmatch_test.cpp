/*
 * Table tests of MaskMatch. The tests expect case-insensitive matching, '*' for any run, '?' for
 * one UTF-8 character, and bracket sets with ranges and '!' negation. A '-' at the edge of a set
 * stands for itself. An unclosed or empty set throws MaskError, whose message quotes the mask and
 * a position.
 */
#include <gtest/gtest.h>

#include "maskmatch.h"

using quarrow::MaskError;
using quarrow::MaskMatch;

TEST(MaskMatch, Table) {
  struct Case { const char *text, *mask; bool match; } cases[] = {
      {"john@mail.com", "*@mail.com", true},
      {"john@MAIL.COM", "*@mail.com", true},
      {"john@mail.co", "*@mail.com", false},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abc", "[a-c]bc", true},
      {"Bbc", "[a-c]bc", true},
      {"dbc", "[a-c]bc", false},
      {"dbc", "[!a-c]bc", true},
      {"abc", "[!a-c]bc", false},
      {"x-y", "x[-]y", true},
      {"a-", "a[b-]", true},
      {"ab", "a[b-]", true},
      {"info@x.ru", "info@*", true},
      {"noinfo@x.ru", "info@*", false},
      {"a.b.c", "*.*.*", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
      {"x@\xC3\xA9.fr", "x@?.fr", true},  // "?" is one character, not one byte
      {"PATH\\MAIL.PST", "*.PST", true},
      {"/home/u/Mail.pst", "*.PST", true},
  };
  for (auto c : cases) EXPECT_EQ(MaskMatch(c.text, c.mask), c.match) << c.text << " ~ " << c.mask;
}

// The position can point past the mask's end, as 6 does for the five-character "*[a-z".
TEST(MaskMatch, InvalidMasks) {
  struct Case { const char *mask; const char *message; } cases[] = {
      {"*[a-z", "'*[a-z' is an invalid mask at (6)"},
      {"[", "'[' is an invalid mask at (2)"},
      {"a[]", "'a[]' is an invalid mask at (3)"},
  };
  for (auto c : cases) {
    try {
      MaskMatch("abc", c.mask);
      ADD_FAILURE() << "no error for " << c.mask;
    } catch (const MaskError &e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}
