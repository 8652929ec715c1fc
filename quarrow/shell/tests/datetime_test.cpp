/*
 * Checks the date texts: dd.mm.yyyy, the time omitted at midnight, and an unpadded hour.
 */
#include <gtest/gtest.h>

#include "datetime.h"
#include "platform.h"

using namespace quarrow;

TEST(DateTimeText, MidnightShowsTheDateAlone) {
  int64_t midnight = platform::JoinFileTime({2008, 12, 31, 0, 0, 0});
  EXPECT_EQ(DateTimeText(midnight), "31.12.2008");
  EXPECT_EQ(DateTimeText(platform::JoinFileTime({2008, 12, 31, 9, 5, 7})), "31.12.2008 9:05:07");
  // 10,000,000 units of file time make one second.
  EXPECT_EQ(DateTimeText(midnight + 10000000LL), "31.12.2008 0:00:01");
  EXPECT_EQ(ShortDateText(platform::JoinFileTime({2009, 1, 2, 23, 0, 0})), "02.01.2009");
  EXPECT_EQ(DateTimeText(ZeroDateFileTime()), "30.12.1899");
}
