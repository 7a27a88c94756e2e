// SPDX-License-Identifier: MIT
// End-to-end tests of the written time on the hard dates: the hour that a
// change of offset repeats and the one it skips, destinations outside the
// range, years past 2038 and files past 2 GiB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/e2e.h"

namespace {

// The two instants of one local time in the hour a zone repeats, and the
// last second before and the first after the hour it skips, as UTC seconds.
const struct zone_dates {
  const char* tz;
  long long repeated_first, repeated_second;
  long long before_gap, after_gap;
} kDates[] = {
    // 2021-10-31 02:30 CEST and CET; 2021-03-28 01:59:58 CET, 03:00 CEST.
    {"Europe/Berlin", 1635640200, 1635643800, 1616893198, 1616893200},
    // 2021-11-07 01:30 EDT and EST; 2021-03-14 01:59:58 EST, 03:00 EDT.
    {"America/New_York", 1636263000, 1636266600, 1615705198, 1615705200},
};

TEST_F(Stampdup, WritesTheEarlierInstantOfARepeatedHour) {
  for (const auto& z : kDates) {
    for (long long source : {z.repeated_first, z.repeated_second}) {
      // Onto a new file and onto an old one: never newer than the source.
      unlink((dir / "NEW").c_str());
      make("A", source, 500000000);
      make("OLD", 1000000000);
      expect_success(run({"A", "NEW"}, z.tz));
      expect_success(run({"A", "OLD"}, z.tz));
      EXPECT_EQ(state("NEW").mtime, z.repeated_first) << z.tz << " " << source;
      EXPECT_EQ(state("NEW").size, 0);
      expect_stamped("OLD", z.repeated_first);
      // Whatever the program converted before: the later instant first.
      make("OLD", 1000000000);
      expect_success(run({"-uOLD", "A", "A"}, z.tz));
      expect_stamped("OLD", z.repeated_first);
    }
  }
}

TEST_F(Stampdup, CopiesTheTimesAroundASkippedHourExactly) {
  for (const auto& z : kDates) {
    for (long long source : {z.before_gap, z.after_gap}) {
      make("A", source);
      make("B", 1000000000);
      expect_success(run({"A", "B"}, z.tz));
      expect_stamped("B", source);
    }
  }
}

TEST_F(Stampdup, BringsDestinationsOutsideTheRangeToItsEnds) {
  for (const char* tz : {"UTC", "Europe/Berlin", "America/New_York"}) {
    const long long first = local(tz, 1980, 1, 1, 0, 0, 0);
    const long long last = local(tz, 2107, 12, 31, 23, 59, 58);
    const long long y1975 = local(tz, 1975, 5, 5, 0, 0, 0);
    const long long y2150 = local(tz, 2150, 6, 1, 0, 0, 0);
    const struct {
      long long source, destination, want;
      bool update;  // -uD S rather than S D
    } cases[] = {
        {y1975, y1975, first, false}, {y1975, y1975, first, true},
        {y2150, y2150, last, false},  {y2150, y2150, last, true},
        {y2150, y1975, last, false},  {y1975, y2150, first, true},
    };
    for (const auto& c : cases) {
      make("S", c.source);
      make("D", c.destination);
      expect_success(c.update ? run({"-uD", "S"}, tz) : run({"S", "D"}, tz));
      expect_stamped("D", c.want);
    }
    // No sources at all: the all-zero stamp, 1980-01-01 00:00:00.
    make("D", y1975);
    expect_success(run({"-uD"}, tz));
    expect_stamped("D", first);
  }
}

TEST_F(Stampdup, CopiesAStampPast2038Exactly) {
  for (const char* tz : {"UTC", "Europe/Berlin", "America/New_York"}) {
    for (long long t :
         {local(tz, 2038, 1, 19, 3, 14, 8), local(tz, 2100, 6, 1, 12, 0, 0),
          local(tz, 2107, 12, 31, 23, 59, 58)}) {
      make("A", t);
      make("B", 1000000000);
      expect_success(run({"A", "B"}, tz));
      expect_stamped("B", t);
    }
  }
}

TEST_F(Stampdup, ReadsTheStampOfASourceLargerThan2GiB) {
  // Sparse: no blocks are written.
  const long long size = 3LL << 30;
  int fd = open((dir / "BIG").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  close(fd);
  set_times(dir / "BIG", kAtime, 0, 1600000000, 0);
  make("B", 1000000000);
  expect_success(run({"BIG", "B"}));
  expect_stamped("B", 1600000000);
  struct stat st;  // not state(): it would read 3 GiB of zeros
  ASSERT_EQ(stat((dir / "BIG").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_blocks, 0);
}

TEST_F(Stampdup, TakesAFarFutureSourceAsTheLastStamp) {
  // tmpfs keeps 64-bit seconds: a year that overflows an int.
  const std::string far = "/dev/shm/stampdup-far-" + std::to_string(getpid());
  write_file(far, "");
  struct timespec ts[2] = {{kAtime, 0}, {67767976233532800, 0}};
  if (utimensat(AT_FDCWD, far.c_str(), ts, 0) != 0) {
    unlink(far.c_str());
    GTEST_SKIP() << "/dev/shm keeps no time that far";
  }
  make("OLD", 1000000000);
  make("B", 1000000000);
  expect_success(run({far, "B"}));
  expect_success(run({"-uD", "OLD", far}));
  unlink(far.c_str());
  expect_stamped("B", local("UTC", 2107, 12, 31, 23, 59, 58));
  EXPECT_EQ(state("D").mtime, local("UTC", 2107, 12, 31, 23, 59, 58));
}

}  // namespace
