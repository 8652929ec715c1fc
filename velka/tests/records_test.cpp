/*
 * Unit tests that pin the public records and helpers against tables of inputs and expected
 * outputs: the FolderInfo layout as seen from plain C, the range of values that count as handles,
 * result-code texts, digit grouping, and reading of fixed-size text fields.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "velka.h"

// Defined in the file compiled as plain C, so the size it returns is what the C compiler sees for
// FolderInfo.
extern "C" int velka_c_header_folder_size(void);

TEST(Records, CAndCxxAgreeOnLayout) { EXPECT_EQ(velka_c_header_folder_size(), 1072); }

TEST(HandleTest, BoundaryValues) {
  // The cases bracket the edge: 3840 and everything below it are rejected, while 3841 up to the
  // largest 32-bit value are accepted.
  struct Case { MailboxHandle value; bool handle; } cases[] = {
      {0, false}, {1, false}, {14, false}, {3839, false}, {3840, false},
      {3841, true}, {0x10000, true}, {0xFFFFFFFFu, true},
  };
  for (auto c : cases) EXPECT_EQ(IsMailboxHandle(c.value) != 0, c.handle) << c.value;
}

TEST(ResultText, KnownAndUnknownCodes) {
  EXPECT_STREQ(ResultText(OMS_OK), "Operation OK or bad handle (OMS_OK).");
  EXPECT_STREQ(ResultText(OMS_NOERROR), "No Error (OMS_NOERROR).");
  EXPECT_STREQ(ResultText(OMS_BADMESSAGE),
               "Bad message. Message is corrupt inside Mailbox or not valid message index (OMS_BADMESSAGE).");
  EXPECT_STREQ(ResultText(15), "Memory rellocation error. (OMS_MEMORYALLOCATIONERROR).");
  EXPECT_STREQ(ResultText(17), "Mailbox cannot be write accessible. (OMS_WRITEACCESSDENIDE).");
  // Gaps inside the code range, such as 16 and 19, and values on either side of the 3840 edge all
  // get the same fallback text.
  for (int code : {16, 19, 3839, 3841, -1}) EXPECT_STREQ(ResultText(code), "Unknown Error Code") << code;
}

TEST(GroupDigits, Table) {
  struct Case { const char *in, *out; } cases[] = {
      {"", ""}, {"0", "0"}, {"999", "999"}, {"1000", "1,000"}, {"1234567", "1,234,567"},
      {"123456", "123,456"}, {"9223372036854775807", "9,223,372,036,854,775,807"},
      {"-1", "-1"}, {"-100", "-,100"}, {"-1000", "-1,000"},  // counts characters, not digits
  };
  for (auto c : cases) EXPECT_EQ(GroupDigits(c.in), c.out) << c.in;
  // The integer overload groups a value above 32 bits the same way the string form does.
  EXPECT_EQ(GroupDigits(4294967296LL), "4,294,967,296");
}

TEST(FieldText, FullFieldGivesAt261Bytes) {
  char field[VELKA_TEXT_FIELD];
  std::memset(field, 'a', sizeof field);
  // The field holds 262 bytes, so a terminator at index 261 leaves 261 characters before it.
  field[261] = '\0';
  EXPECT_EQ(FieldText(field).size(), 261u);
  std::memset(field, 'b', sizeof field);  // no terminator at all: never read past the field
  EXPECT_EQ(FieldText(field).size(), 262u);
}
