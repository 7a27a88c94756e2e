// SPDX-License-Identifier: MIT
// The stamps of instants in zones with and without daylight saving time, as
// this host converts them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "stamp/stamp.h"
#include "tests/stamps.h"
#include "tests/zoned_test.h"

namespace {

class StampTime : public ZonedTest {};

struct to_stamp_case {
  int64_t seconds;
  file_stamp want;
};

void expect_stamps(const char* tz, const to_stamp_case* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    file_stamp got = 0;
    EXPECT_TRUE(stamp_of_instant(cases[i].seconds, &got));
    EXPECT_EQ(got, cases[i].want) << tz << " at " << cases[i].seconds;
  }
}

TEST_F(StampTime, PacksUtcTimesWithinTheRangeAndClampsOutside) {
  zone("UTC");
  const to_stamp_case cases[] = {
      {INT64_MIN, kFirst},
      {-1, kFirst},
      {0, kFirst},
      {315532799, kFirst},  // 1979-12-31 23:59:59
      {315532800, kFirst},  // 1980-01-01 00:00:00
      {315532803, pack(1980, 1, 1, 0, 0, 2)},
      {1000000001, pack(2001, 9, 9, 1, 46, 40)},  // odd second dropped
      {1000000000, pack(2001, 9, 9, 1, 46, 40)},
      {2147483648, pack(2038, 1, 19, 3, 14, 8)},  // past a 32-bit time_t
      {4102488000, pack(2100, 1, 1, 12, 0, 0)},   // 2100: no leap day
      {4354819198, kLast},                        // 2107-12-31 23:59:58
      {4354819199, kLast},         // 23:59:59 drops its odd second
      {4354819200, kLast},         // 2108-01-01 00:00:00
      {67767976233532800, kLast},  // a year that overflows tm_year + 1900
      {INT64_MAX, kLast},
  };
  expect_stamps("UTC", cases, std::size(cases));
}

TEST_F(StampTime, PacksLocalTimeWithDaylightSaving) {
  zone("Europe/Berlin");
  const to_stamp_case cases[] = {
      {315529199, kFirst},                         // 1979-12-31 23:59:59 CET
      {315532800, pack(1980, 1, 1, 1, 0, 0)},      // midnight UTC is 01:00
      {1610704800, pack(2021, 1, 15, 11, 0, 0)},   // CET, UTC+1
      {1625133600, pack(2021, 7, 1, 12, 0, 0)},    // CEST, UTC+2
      {1616893199, pack(2021, 3, 28, 1, 59, 58)},  // the last second of CET
      {1616893200, pack(2021, 3, 28, 3, 0, 0)},    // ... and CEST begins
      {1635640200, pack(2021, 10, 31, 2, 30, 0)},  // 02:30 CEST ...
      {1635643800, pack(2021, 10, 31, 2, 30, 0)},  // ... and 02:30 CET again
      {4354815599, kLast},                         // 2107-12-31 23:59:59 CET
      {4354815600, kLast},
  };
  expect_stamps("Europe/Berlin", cases, std::size(cases));
}

TEST_F(StampTime, PacksTheFirstTimesOfTheFarthestZone) {
  // 25:59:59 east in summer: 1980 begins there a day and more before UTC's.
  zone("AAA-24:59:59BBB,0/0,J365/25");
  const to_stamp_case cases[] = {
      {315439200, kFirst},  // 1979-12-31 23:59:59 there
      {315439203, pack(1980, 1, 1, 0, 0, 2)},
      {315441001, pack(1980, 1, 1, 0, 30, 0)},
  };
  expect_stamps("AAA-24:59:59BBB", cases, std::size(cases));
}

// The instant of a local time, as the host gives it.
TEST_F(StampTime, UnpacksAsLocalTimeWithFieldsBroughtIntoRange) {
  const struct {
    const char* tz;
    file_stamp stamp;
    int64_t want;
  } cases[] = {
      {"UTC", 0, 315532800},  // the all-zero stamp is 1980-01-01 00:00:00
      {"UTC", kFirst, 315532800},
      {"UTC", pack(2001, 9, 9, 1, 46, 40), 1000000000},
      {"UTC", pack(2100, 6, 1, 12, 0, 0), 4115534400},
      {"UTC", kLast, 4354819198},
      {"UTC", 0xffffffff, 4354819198},  // every field past its end
      {"Europe/Berlin", 0, 315529200},
      {"Europe/Berlin", pack(2021, 7, 1, 12, 0, 0), 1625133600},
      {"Europe/Berlin", pack(2021, 1, 15, 11, 0, 0), 1610704800},
      {"Europe/Berlin", pack(2001, 2, 30, 0, 0, 0), 983314800},  // to Feb 28
      {"Europe/Berlin", pack(2001, 15, 31, 31, 63, 62), 1009839598},
      {"Europe/Berlin", pack(2021, 10, 31, 2, 30, 0), 1635640200},
      {"America/New_York", pack(2005, 3, 20, 7, 0, 0), 1111320000},
  };
  for (const auto& c : cases) {
    zone(c.tz);
    int64_t got = -1;
    EXPECT_TRUE(instant_of_stamp(c.stamp, &got));
    EXPECT_EQ(got, c.want) << c.tz << " " << std::hex << c.stamp;
  }
}

TEST_F(StampTime, RealStampsSurviveTheRoundTrip) {
  for (const char* tz : {"UTC", "Europe/Berlin", "America/New_York"}) {
    zone(tz);
    for (file_stamp s :
         {kFirst, kLast, pack(2021, 7, 1, 12, 0, 0),
          pack(2000, 2, 29, 23, 59, 58), pack(2021, 10, 31, 3, 0, 0),
          pack(2021, 10, 31, 2, 30, 0), pack(2021, 11, 7, 1, 30, 0),
          pack(2021, 3, 28, 3, 0, 0), pack(2100, 2, 28, 12, 0, 0)}) {
      int64_t seconds = 0;
      file_stamp back = 0;
      EXPECT_TRUE(instant_of_stamp(s, &seconds));
      EXPECT_TRUE(stamp_of_instant(seconds, &back));
      EXPECT_EQ(back, s) << tz << " " << std::hex << s;
    }
  }
}

// What the write checks after setting a time: instant to stamp to instant
// gives back the stamp, on every instant around the hard dates, so that no
// valid time fails to land on a local disk; and the instant written is never
// later than the one read.
TEST_F(StampTime, InstantsSurviveTheRoundTripAroundEveryChange) {
  const char* const zones[] = {
      "UTC",
      "Europe/Berlin",
      "America/New_York",
      "Australia/Lord_Howe",  // half an hour of summer time
      "AAA0BBB-1,J100/1,J100/5",
      "XXX-5YYY-6,M3.5.0/0,M3.5.0/20",
      "AAA0BBB-1,J100/1,J100/2:30",
  };
  const int64_t centres[] = {
      315532800,  1616893200, 1635642000, 1131258600, 1615705200,
      1618018200, 1743337744, 1743274800, 1617465600, 1633190400,
      4354819198, 4354815600, 2147483648, 1111320000,
  };
  for (const char* tz : zones) {
    zone(tz);
    for (int64_t centre : centres) {
      for (int64_t t = centre - 3 * 3600; t <= centre + 3 * 3600; t += 599) {
        file_stamp first = 0, again = 0;
        int64_t back = 0;
        ASSERT_TRUE(stamp_of_instant(t, &first)) << tz << " " << t;
        ASSERT_TRUE(instant_of_stamp(first, &back)) << tz << " " << t;
        ASSERT_TRUE(stamp_of_instant(back, &again)) << tz << " " << t;
        EXPECT_EQ(again, first) << tz << " at " << t << " back " << back;
        if (first != kFirst && first != kLast) {
          EXPECT_LE(back, t) << tz << " at " << t;  // never later
        }
      }
    }
  }
}

}  // namespace
