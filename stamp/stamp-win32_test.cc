// SPDX-License-Identifier: MIT
// The stamps of instants in the zones the Windows tests run in, as this host
// converts them by each year's rules.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "stamp/stamp.h"
#include "tests/stamps.h"

namespace {

constexpr int64_t kJst = 9 * 3600;

// The zone's standard bias now, in minutes (UTC = local time + bias).
LONG bias_now() {
  TIME_ZONE_INFORMATION tz;
  GetTimeZoneInformation(&tz);
  return tz.Bias;
}

// Each suite runs in the zone its name says (CTest sets TZ, which Wine
// honours); in any other zone it fails rather than pass untested.
class Tokyo : public testing::Test {
 protected:
  void SetUp() override {
    // Japan has had no daylight saving time since 1951.
    ASSERT_EQ(bias_now(), -540) << "run with TZ=Asia/Tokyo";
  }
};

class Berlin : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bias_now(), -60) << "run with TZ=Europe/Berlin";
  }
};

class NewYork : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bias_now(), 300) << "run with TZ=America/New_York";
  }
};

file_stamp stamp_of(int64_t seconds) {
  file_stamp stamp = 0;
  EXPECT_TRUE(stamp_of_instant(seconds, &stamp)) << seconds;
  return stamp;
}

int64_t instant_of(file_stamp stamp) {
  int64_t seconds = -1;
  EXPECT_TRUE(instant_of_stamp(stamp, &seconds)) << std::hex << stamp;
  return seconds;
}

// Expects the stamp of |seconds| to be that of the instant it is written as:
// a write checks that what reads back packs as the time it wrote.
void expect_round_trip(int64_t seconds) {
  file_stamp stamp = stamp_of(seconds);
  EXPECT_EQ(stamp_of(instant_of(stamp)), stamp) << seconds;
}

TEST_F(Tokyo, PacksLocalTimeAndClampsToTheRange) {
  const struct {
    int64_t seconds;
    file_stamp want;
  } cases[] = {
      {INT64_MIN, kFirst},
      {0, kFirst},
      {315532800 - kJst - 1, kFirst},  // 1979-12-31 23:59:59
      {315532800 - kJst, kFirst},
      {315532800, pack(1980, 1, 1, 9, 0, 0)},
      {1625133600, pack(2021, 7, 1, 19, 0, 0)},
      {1625133601, pack(2021, 7, 1, 19, 0, 0)},  // odd second dropped
      {4115534400 - kJst, pack(2100, 6, 1, 12, 0, 0)},
      {4354819199 - kJst, kLast},  // 2107-12-31 23:59:59
      {4354819200 - kJst, kLast},  // 2108-01-01 00:00:00
      {67767976233532800, kLast},
      {INT64_MAX, kLast},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stamp_of(c.seconds), c.want) << c.seconds;
    expect_round_trip(c.seconds);
  }
}

TEST_F(Tokyo, UnpacksAsLocalTime) {
  EXPECT_EQ(instant_of(0), 315532800 - kJst);
  EXPECT_EQ(instant_of(kFirst), 315532800 - kJst);
  EXPECT_EQ(instant_of(pack(2021, 7, 1, 19, 0, 0)), 1625133600);
  EXPECT_EQ(instant_of(0xffffffff), 4354819198 - kJst);
}

// Instants and the stamps they pack to, and the instant each stamp is
// written as: in a repeated hour the earlier one.
struct zone_case {
  int64_t seconds;
  file_stamp stamp;
  int64_t written;
};

void expect_zone(const zone_case* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    EXPECT_EQ(stamp_of(cases[i].seconds), cases[i].stamp) << cases[i].seconds;
    EXPECT_EQ(instant_of(cases[i].stamp), cases[i].written) << cases[i].seconds;
    expect_round_trip(cases[i].seconds);
  }
}

TEST_F(Berlin, TakesEachYearsChangesAndTheEarlierInstantOfARepeatedHour) {
  const zone_case cases[] = {
      {1610704800, pack(2021, 1, 15, 11, 0, 0), 1610704800},   // CET
      {1625133600, pack(2021, 7, 1, 12, 0, 0), 1625133600},    // CEST
      {1635640200, pack(2021, 10, 31, 2, 30, 0), 1635640200},  // 02:30 CEST
      {1635643800, pack(2021, 10, 31, 2, 30, 0), 1635640200},  // 02:30 CET
      {1616893198, pack(2021, 3, 28, 1, 59, 58), 1616893198},
      {1616893200, pack(2021, 3, 28, 3, 0, 0), 1616893200},
  };
  expect_zone(cases, std::size(cases));
  // 02:30 on the day summer time begins is never read: taken in CET.
  EXPECT_EQ(instant_of(pack(2021, 3, 28, 2, 30, 0)), 1616895000);
}

TEST_F(NewYork, TakesEachYearsChangesAndTheEarlierInstantOfARepeatedHour) {
  const zone_case cases[] = {
      // 2005: summer time from April 3 to October 30.
      {1111320000, pack(2005, 3, 20, 7, 0, 0), 1111320000},
      {1131258600, pack(2005, 11, 6, 1, 30, 0), 1131258600},
      // 2021: from March 14 to November 7, when 01:30 is read twice.
      {1636263000, pack(2021, 11, 7, 1, 30, 0), 1636263000},
      {1636266600, pack(2021, 11, 7, 1, 30, 0), 1636263000},
      {1615705198, pack(2021, 3, 14, 1, 59, 58), 1615705198},
      {1615705200, pack(2021, 3, 14, 3, 0, 0), 1615705200},
  };
  expect_zone(cases, std::size(cases));
  EXPECT_EQ(instant_of(pack(2021, 3, 14, 2, 30, 0)), 1615707000);
}

}  // namespace
