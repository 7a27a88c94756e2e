// SPDX-License-Identifier: MIT
#include "stamp/newest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/stamps.h"
#include "tests/test_util.h"

namespace {

// Lists long enough for every thread count to get chunks of its own.
constexpr size_t kLong = 3 * parallel_threshold;
const int kThreads[] = {1, 2, 3, 8, 64};

class NewestOf : public testing::Test {
 protected:
  void SetUp() override {
    zone("UTC");
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  // Creates the file |name| with the modification time |mtime|; returns its
  // path.
  std::string make(const std::string& name, long long mtime) {
    std::string path = dir / name;
    write_file(path, name);
    set_times(path, mtime, 0, mtime, 0);
    return path;
  }
  // A list of |count| names cycling over |paths|.
  static std::vector<std::string> cycle(const std::vector<std::string>& paths,
                                        size_t count) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; i++)
      names.push_back(paths[i % paths.size()]);
    return names;
  }
  host_result newest(const std::vector<std::string>& names, int threads,
                     file_stamp* stamp, size_t* failed) {
    name_list list = {nullptr, nullptr};
    for (const auto& n : names)
      append_name(&list, n.c_str());
    return newest_of(index_list(list, names.size()), names.size(), threads,
                     threads, stamp, failed);
  }
  temp_dir dir;
};

TEST_F(NewestOf, FindsTheNewestWhereverItStandsOnAnyNumberOfThreads) {
  // 2001-06-15 12:30:20 UTC, earlier and equal stamps around it.
  const long long t = 992608220;
  std::vector<std::string> older;
  for (int i = 0; i < 7; i++)
    older.push_back(make("old" + std::to_string(i), t - 1 - i * 86400 * 3));
  std::vector<std::string> equal = {make("eq0", t), make("eq1", t + 1)};
  std::string newer = make("new", t + 2);
  const file_stamp want = pack(2001, 6, 15, 12, 30, 22);
  for (size_t at : {size_t{0}, kLong / 2 + 5, kLong - 1}) {
    std::vector<std::string> names = cycle(older, kLong);
    for (size_t i = 100; i < kLong; i += 700)
      names[i] = equal[i % 2];
    names[at] = newer;
    for (int threads : kThreads) {
      file_stamp stamp = 0;
      size_t failed = 7;
      EXPECT_EQ(newest(names, threads, &stamp, &failed), host_ok);
      EXPECT_EQ(stamp, want) << "newest at " << at << ", " << threads;
      EXPECT_EQ(failed, kLong);
    }
    // Without the newer file the equal ones are the newest.
    names[at] = older[0];
    file_stamp stamp = 0;
    size_t failed = 0;
    EXPECT_EQ(newest(names, 8, &stamp, &failed), host_ok);
    EXPECT_EQ(stamp, pack(2001, 6, 15, 12, 30, 20));
  }
}

TEST_F(NewestOf, TakesTheLaterStampOfTheEarlierInstantInARepeatedHour) {
  // In Berlin 2021-10-31 02:30 CEST comes 40 minutes before 02:10 CET.
  zone("Europe/Berlin");
  std::string early = make("early", 1635640200);  // 00:30 UTC
  std::string late = make("late", 1635642600);    // 01:10 UTC
  for (size_t at : {size_t{0}, kLong - 1}) {
    std::vector<std::string> names = cycle({late}, kLong);
    names[at] = early;
    for (int threads : kThreads) {
      file_stamp stamp = 0;
      size_t failed = 0;
      EXPECT_EQ(newest(names, threads, &stamp, &failed), host_ok);
      EXPECT_EQ(stamp, pack(2021, 10, 31, 2, 30, 0)) << at << ", " << threads;
    }
  }
}

TEST_F(NewestOf, ReportsTheFirstFailingNameInListOrder) {
  std::string a = make("a", 1600000000), b = make("b", 1600000100);
  std::string missing = dir / "missing", directory = dir / "dir";
  mkdir(directory.c_str(), 0755);
  const struct {
    std::vector<std::pair<size_t, std::string>> failing;
    size_t want;
  } cases[] = {
      {{{3, missing}, {kLong - 40, directory}}, 3},
      {{{3, directory}, {kLong - 40, missing}}, 3},
      {{{kLong - 1, missing}}, kLong - 1},
      {{{0, directory}}, 0},
      {{{2000, directory}, {2001, missing}, {1500, missing}}, 1500},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names = cycle({a, b}, kLong);
    for (const auto& [at, name] : c.failing)
      names[at] = name;
    for (int threads : kThreads) {
      file_stamp stamp = 0;
      size_t failed = 0;
      EXPECT_EQ(newest(names, threads, &stamp, &failed), host_open_failed);
      EXPECT_EQ(failed, c.want) << threads << " threads";
    }
  }
}

TEST_F(NewestOf, ReadsNoNamesAndOneName) {
  std::string a = make("a", 1600000000);
  for (int threads : kThreads) {
    file_stamp stamp = 1;
    size_t failed = 1;
    EXPECT_EQ(newest({}, threads, &stamp, &failed), host_ok);
    EXPECT_EQ(stamp, 0u);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(newest({a}, threads, &stamp, &failed), host_ok);
    EXPECT_EQ(stamp, pack(2020, 9, 13, 12, 26, 40));
  }
}

TEST_F(NewestOf, StartsWithFewerThreadsThanItMayUse) {
  // Local files are read fast, so no thread is added here; the count
  // started with and the most allowed differ.
  std::string a = make("a", 1600000000), b = make("b", 1600000100);
  std::vector<std::string> names = cycle({a, b}, kLong);
  name_list list = {nullptr, nullptr};
  for (const auto& n : names)
    append_name(&list, n.c_str());
  file_stamp stamp = 0;
  size_t failed = 0;
  EXPECT_EQ(newest_of(index_list(list, names.size()), names.size(), 1, 64,
                      &stamp, &failed),
            host_ok);
  EXPECT_EQ(stamp, pack(2020, 9, 13, 12, 28, 20));
}

TEST_F(NewestOf, NewestStampReadsShortAndLongLists) {
  std::string a = make("a", 1600000000), b = make("b", 1600000100);
  for (size_t count :
       {size_t{1}, parallel_threshold - 1, parallel_threshold, kLong}) {
    name_list list = {nullptr, nullptr};
    for (size_t i = 0; i < count; i++)
      append_name(&list, i == count / 2 ? b.c_str() : a.c_str());
    EXPECT_EQ(newest_stamp(list), pack(2020, 9, 13, 12, 28, 20)) << count;
  }
}

}  // namespace
