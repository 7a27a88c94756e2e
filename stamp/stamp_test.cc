// SPDX-License-Identifier: MIT
#include "stamp/stamp.h"

#include <gtest/gtest.h>

#include "tests/stamps.h"

namespace {

int sign(int v) {
  return (v > 0) - (v < 0);
}

TEST(CompareStamps, OrdersByEveryFieldInTurn) {
  const file_stamp base = pack(2001, 6, 15, 12, 30, 20);
  const struct {
    file_stamp a, b;
    int want;
  } cases[] = {
      {base, base, 0},
      {base, pack(2001, 6, 15, 12, 30, 22), -1},  // two-second field only
      {pack(2001, 6, 15, 12, 31, 0), pack(2001, 6, 15, 12, 30, 58), 1},
      {pack(2001, 6, 15, 13, 0, 0), pack(2001, 6, 15, 12, 59, 58), 1},
      {pack(2001, 6, 16, 0, 0, 0), pack(2001, 6, 15, 23, 59, 58), 1},
      {pack(2001, 7, 1, 0, 0, 0), pack(2001, 6, 30, 23, 59, 58), 1},
      {pack(2002, 1, 1, 0, 0, 0), pack(2001, 12, 31, 23, 59, 58), 1},
      {pack(2107, 12, 31, 0, 0, 0), pack(2106, 12, 31, 23, 59, 58), 1},
      {pack(2107, 12, 31, 0, 0, 0), 0x7fffffff, 1},  // year 127 vs 63
      {0, pack(1980, 1, 1, 0, 0, 0), -1},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compare_stamps(c.a, c.b)), c.want)
        << std::hex << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compare_stamps(c.b, c.a)), -c.want)
        << std::hex << c.b << " vs " << c.a;
  }
}

TEST(CompareStamps, HasTheSignOfTheUnsignedPackedOrder) {
  const file_stamp samples[] = {0,          1,          0x1f,       0x0021,
                                0x00210000, 0x7fffffff, 0x80000000, 0xfe21bf7d,
                                0xff9fbf7d, 0xffffffff};
  for (file_stamp a : samples) {
    for (file_stamp b : samples) {
      EXPECT_EQ(sign(compare_stamps(a, b)), (a > b) - (a < b))
          << std::hex << a << " vs " << b;
    }
  }
}

TEST(PackStamp, DropsOddSecondsAndClampsToTheRange) {
  const struct {
    host_local_time t;
    file_stamp want;
  } cases[] = {
      {{2001, 9, 9, 1, 46, 41}, pack(2001, 9, 9, 1, 46, 40)},
      {{2001, 9, 9, 1, 46, 40}, pack(2001, 9, 9, 1, 46, 40)},
      {{2016, 12, 31, 23, 59, 60}, pack(2016, 12, 31, 23, 59, 58)},  // leap
      {{1980, 1, 1, 0, 0, 0}, pack(1980, 1, 1, 0, 0, 0)},
      {{1979, 12, 31, 23, 59, 59}, pack(1980, 1, 1, 0, 0, 0)},
      {{1601, 1, 1, 0, 0, 0}, pack(1980, 1, 1, 0, 0, 0)},
      {{2107, 6, 15, 12, 30, 21}, pack(2107, 6, 15, 12, 30, 20)},
      {{2107, 12, 31, 23, 59, 59}, pack(2107, 12, 31, 23, 59, 58)},
      {{2108, 1, 1, 0, 0, 0}, pack(2107, 12, 31, 23, 59, 58)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pack_stamp(c.t), c.want) << c.t.year << "-" << c.t.month;
  }
}

TEST(UnpackStamp, BringsEveryFieldIntoItsRange) {
  const struct {
    file_stamp stamp;
    host_local_time want;
  } cases[] = {
      {pack(2001, 9, 9, 1, 46, 40), {2001, 9, 9, 1, 46, 40}},
      {0, {1980, 1, 1, 0, 0, 0}},  // the all-zero stamp names no day
      {0xffffffff, {2107, 12, 31, 23, 59, 58}},
      {pack(2001, 2, 30, 0, 0, 0), {2001, 2, 28, 0, 0, 0}},
      {pack(2000, 2, 31, 0, 0, 0), {2000, 2, 29, 0, 0, 0}},
      {pack(2100, 2, 29, 0, 0, 0), {2100, 2, 28, 0, 0, 0}},
      {pack(2001, 4, 31, 24, 60, 60), {2001, 4, 30, 23, 59, 58}},
  };
  for (const auto& c : cases) {
    host_local_time t = unpack_stamp(c.stamp);
    EXPECT_TRUE(t.year == c.want.year && t.month == c.want.month &&
                t.day == c.want.day && t.hour == c.want.hour &&
                t.minute == c.want.minute && t.second == c.want.second)
        << std::hex << c.stamp << std::dec << ": " << t.year << "-" << t.month
        << "-" << t.day << " " << t.hour << ":" << t.minute << ":" << t.second;
  }
}

}  // namespace
