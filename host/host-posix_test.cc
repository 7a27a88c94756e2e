// SPDX-License-Identifier: MIT
#include "host/host-posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "host/host.h"
#include "tests/test_util.h"
#include "tests/zoned_test.h"

namespace {

class HostTime : public ZonedTest {};

int64_t instant(int64_t y, int mo, int d, int h, int mi, int s) {
  int64_t seconds = -1;
  EXPECT_TRUE(host_instant_of_local({y, mo, d, h, mi, s}, &seconds));
  return seconds;
}

TEST_F(HostTime, TakesTheEarlierInstantOfARepeatedHourAndTheOldOffsetInAGap) {
  const struct {
    const char* tz;
    host_local_time local;
    int64_t want;
  } cases[] = {
      // 02:30 is read at 00:30 and 01:30 UTC.
      {"Europe/Berlin", {2021, 10, 31, 2, 30, 0}, 1635640200},
      {"Europe/Berlin", {2021, 10, 31, 2, 0, 0}, 1635638400},
      {"Europe/Berlin", {2021, 10, 31, 2, 59, 58}, 1635641998},
      {"Europe/Berlin", {2021, 10, 31, 3, 0, 0}, 1635645600},    // CET only
      {"Europe/Berlin", {2021, 10, 31, 1, 59, 58}, 1635638398},  // CEST only
      // 02:30 is never read: taken in CET, the offset before the change.
      {"Europe/Berlin", {2021, 3, 28, 2, 30, 0}, 1616895000},
      {"Europe/Berlin", {2021, 3, 28, 3, 0, 0}, 1616893200},
      // 01:30 is read at 05:30 and 06:30 UTC.
      {"America/New_York", {2021, 11, 7, 1, 30, 0}, 1636263000},
      {"America/New_York", {2005, 11, 6, 1, 30, 0}, 1131258600},
      // 02:30 is never read: taken in EST.
      {"America/New_York", {2021, 3, 14, 2, 30, 0}, 1615707000},
      // Summer time began on April 3 in 2005: March 20 is still EST.
      {"America/New_York", {2005, 3, 20, 7, 0, 0}, 1111320000},
      {"UTC", {2150, 6, 1, 0, 0, 0}, 5693328000},
      // Summer times shorter than the days either side: 01:00 to 04:00 UTC
      // on 10 April, then 04:00 to 05:00 is read twice.
      {"AAA0BBB-1,J100/1,J100/5", {2021, 4, 10, 4, 30, 0}, 1618025400},
      {"AAA0BBB-1,J100/1,J100/5", {2021, 4, 10, 1, 30, 0}, 1618018200},
      // From 19:00 UTC on 29 March 2025 to 14:00 UTC on the 30th.
      {"XXX-5YYY-6,M3.5.0/0,M3.5.0/20", {2025, 3, 30, 18, 29, 4}, 1743337744},
      // Half an hour, 01:00 to 01:30 UTC: 02:00 to 02:30 is read twice.
      {"AAA0BBB-1,J100/1,J100/2:30", {2021, 4, 10, 2, 15, 0}, 1618017300},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", {2024, 6, 1, 12, 0, 0}, 1717250400},
      // Parts past their largest value are held to it: 0:90 is 0:59.
      {"AAA0BBB-0:90,J100/1,J100/2", {2021, 4, 10, 1, 59, 0}, 1618016400},
      // The summer time of the farthest standard offset, 25:59:59 east.
      {"AAA-24:59:59BBB,0/0,J365/25", {1980, 1, 1, 0, 30, 0}, 315441001},
  };
  for (const auto& c : cases) {
    zone(c.tz);
    const host_local_time& l = c.local;
    // Asked after the other instant of the hour, mktime would answer that
    // one: the answer must not depend on what was converted before.
    for (int64_t before : {c.want - 3600, c.want + 3600}) {
      host_local_time ignored;
      ASSERT_TRUE(host_local_of_instant(before, &ignored));
      EXPECT_EQ(instant(l.year, l.month, l.day, l.hour, l.minute, l.second),
                c.want)
          << c.tz << " " << l.year << "-" << l.month << "-" << l.day << " "
          << l.hour << ":" << l.minute;
    }
  }
}

TEST_F(HostTime, GivesTheYearOfTheFarthestInstantsInFull) {
  zone("UTC");
  host_local_time t;
  ASSERT_TRUE(host_local_of_instant(67767976233532800, &t));
  EXPECT_EQ(t.year, 2147483648);  // tm_year + 1900 would overflow an int
  ASSERT_TRUE(host_local_of_instant(-62135596800, &t));  // 0001-01-01
  EXPECT_EQ(t.year, 1);
}

TEST(HostInit, KeepsTheOutputDescriptorsTakenAndStandardInputAsItIs) {
  // With standard output closed, the next file opened would become
  // descriptor 1 and receive the messages. A closed standard input stays
  // closed, so that opening /dev/stdin fails.
  const struct {
    bool closed[3];
  } cases[] = {{{false, true, false}}, {{false, false, true}},
               {{true, true, false}},  {{true, false, true}},
               {{true, true, true}},   {{true, false, false}},
               {{false, true, true}}};
  for (const auto& c : cases) {
    outcome o = run_in_child([&] {
      for (int fd = 0; fd <= 2; fd++) {
        if (c.closed[fd])
          close(fd);
      }
      host_init();
      struct stat st, null;
      bool ok = stat("/dev/null", &null) == 0;
      for (int fd = 1; fd <= 2; fd++) {
        ok = ok && fstat(fd, &st) == 0 &&
             (!c.closed[fd] || st.st_rdev == null.st_rdev);
      }
      ok = ok && (fcntl(0, F_GETFD) < 0) == c.closed[0];
      int fd = open("/dev/null", O_RDONLY);
      _exit(ok && (c.closed[0] ? fd == 0 : fd > 2) ? 0 : 1);
    });
    EXPECT_EQ(o.status, 0) << c.closed[0] << c.closed[1] << c.closed[2];
  }
}

// What a destination is made of before host_open_update looks at it.
enum class entry {
  none,
  file,
  read_only,
  dir,
  fifo,
  link_to_t,
  link_to_link,
  link_to_dir_t,
  link_absolute,
  link_missing_dir,
  link_loop
};

// Creates the symbolic link |path| to |target|, or aborts the test.
void link_to(const std::string& target, const std::string& path) {
  if (symlink(target.c_str(), path.c_str()) != 0)
    abort();
}

void make_entry(const temp_dir& dir, const std::string& name, entry e) {
  const std::string path = dir / name;
  switch (e) {
    case entry::none:
      break;
    case entry::file:
    case entry::read_only:
      write_file(path, "data");
      chmod(path.c_str(), e == entry::file ? 0644 : 0444);
      break;
    case entry::dir:
      mkdir(path.c_str(), 0755);
      break;
    case entry::fifo:
      mkfifo(path.c_str(), 0644);
      break;
    case entry::link_to_t:
      link_to("T", path);
      break;
    case entry::link_to_link:
      link_to("T", dir / "L2");
      link_to("L2", path);
      break;
    case entry::link_to_dir_t:
      mkdir((dir / "S").c_str(), 0755);
      link_to("../T", dir / "S/L");
      link_to("S/L", path);
      break;
    case entry::link_absolute:
      link_to(dir / "T", path);
      break;
    case entry::link_missing_dir:
      link_to("NODIR/T", path);
      break;
    case entry::link_loop:
      link_to(name, path);
      break;
  }
}

// What host_open_update should come to, and what T, a link's target, is.
struct open_case {
  entry before;
  bool opened;
  const char* contents;  // of D after, or nullptr when it is no file
  bool target_made;      // an empty T was created
};

const open_case kOpenCases[] = {
    {entry::none, true, "", false},
    {entry::file, true, "data", false},  // never truncated
    {entry::read_only, false, "data", false},
    {entry::dir, false, nullptr, false},
    {entry::fifo, true, nullptr, false},  // opened without waiting
    {entry::link_to_t, true, nullptr, true},
    {entry::link_to_link, true, nullptr, true},
    {entry::link_to_dir_t, true, nullptr, true},
    {entry::link_absolute, true, nullptr, true},
    {entry::link_missing_dir, false, nullptr, false},
    {entry::link_loop, false, nullptr, false},
};

void expect_open(const temp_dir& dir, const open_case& c, host_file f) {
  EXPECT_EQ(f != host_no_file, c.opened);
  if (f != host_no_file) {
    EXPECT_EQ(fcntl(static_cast<int>(f), F_GETFL) & O_ACCMODE, O_RDWR);
    host_close(f);
  }
  struct stat st;
  bool regular = stat((dir / "D").c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (c.contents != nullptr && !c.target_made) {
    EXPECT_TRUE(regular);
    if (regular) {
      EXPECT_EQ(read_file(dir / "D"), c.contents);
    }
  }
  EXPECT_EQ(stat((dir / "T").c_str(), &st) == 0, c.target_made);
  if (c.target_made) {
    EXPECT_EQ(st.st_size, 0);
  }
}

TEST(HostFileTime, TellsANameThatCannotBeOpenedFromATimeThatCannotBeHad) {
  temp_dir dir;
  write_file(dir / "F", "");
  set_times(dir / "F", 0, 0, 1625133600, 5);
  mkdir((dir / "sub").c_str(), 0755);
  ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  // An I/O error, a lost connection, is host_access_failed: the tests of
  // the fault file system show it.
  const struct {
    std::string name;
    host_result want;
  } cases[] = {
      {dir / "F", host_ok},
      {dir / "fifo", host_ok},
      {dir / "missing", host_open_failed},              // ENOENT
      {"", host_open_failed},                           // ENOENT
      {dir / "F/x", host_open_failed},                  // ENOTDIR
      {dir / "loop", host_open_failed},                 // ELOOP
      {dir / std::string(300, 'n'), host_open_failed},  // ENAMETOOLONG
      {dir / "sub", host_open_failed},                  // a directory
  };
  for (const auto& c : cases) {
    int64_t seconds = 0;
    EXPECT_EQ(host_file_time_of_name(c.name.c_str(), &seconds), c.want)
        << c.name.substr(0, 80);
  }
  int64_t seconds = 0;
  ASSERT_EQ(host_file_time_of_name((dir / "F").c_str(), &seconds), host_ok);
  EXPECT_EQ(seconds, 1625133600);
}

TEST(HostOpenUpdate, OpensOrCreatesWritableFilesOnly) {
  for (const auto& c : kOpenCases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    temp_dir dir;
    make_entry(dir, "D", c.before);
    expect_open(dir, c, host_open_update((dir / "D").c_str()));
  }
}

// The seam: at the |act_at|th open, |act| changes the file system first.
int open_calls, act_at;
std::function<void()> act;

int open_after_act(const char* name, int flags, mode_t mode) {
  if (++open_calls == act_at)
    act();
  return open(name, flags, mode);
}

// Calls host_open_update(name) with open_after_act in place of open.
host_file open_update_with_act(const std::string& name) {
  open_calls = 0;
  auto* saved = host_open_call;
  host_open_call = open_after_act;
  host_file f = host_open_update(name.c_str());
  host_open_call = saved;
  return f;
}

TEST(HostOpenUpdate, JudgesTheFileItOpenedNotTheNameBefore) {
  // The destination is missing when host_open_update starts, and each entry
  // appears at the moment of the first open: the result is that of the
  // entry, as if it had been there all along.
  for (const auto& c : kOpenCases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    temp_dir dir;
    act_at = 1;
    act = [&] { make_entry(dir, "D", c.before); };
    expect_open(dir, c, open_update_with_act(dir / "D"));
  }
}

TEST(HostOpenUpdate, CreatesAFileRemovedBetweenItsOpens) {
  temp_dir dir;
  make_entry(dir, "D", entry::read_only);
  act_at = 2;  // after the create found it, before it is opened
  act = [&] { unlink((dir / "D").c_str()); };
  expect_open(dir, {entry::none, true, "", false},
              open_update_with_act(dir / "D"));
  EXPECT_EQ(open_calls, 3);
}

// Held to k CPUs, as taskset -c holds it, the process counts k, whatever
// the machine has.
TEST(HostThreads, CountsTheCpusThisProcessIsHeldTo) {
  for (int k : {1, 2, 3}) {
    outcome o = run_in_child([k] {
      cpu_set_t all, some;
      sched_getaffinity(0, sizeof all, &all);
      CPU_ZERO(&some);
      int held = 0;
      for (int cpu = 0; cpu < CPU_SETSIZE && held < k; cpu++) {
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &some);
          held++;
        }
      }
      if (held < k)
        _exit(2);  // not so many here
      bool ok = sched_setaffinity(0, sizeof some, &some) == 0 &&
                host_cpu_count() == k;
      _exit(ok ? 0 : 1);
    });
    if (o.status != 2) {
      EXPECT_EQ(o.status, 0) << k << " CPUs";
    }
  }
}

}  // namespace
