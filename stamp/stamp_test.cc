#include "stamp/stamp.h"

#include <gtest/gtest.h>

namespace {

constexpr file_stamp pack(unsigned y, unsigned mo, unsigned d, unsigned h,
                          unsigned mi, unsigned s) {
  return (y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s / 2;
}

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

}  // namespace
