// SPDX-License-Identifier: MIT
#include "stamp/newest.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support/text_stream.h"
#include "tests/stamps.h"
#include "tests/test_util.h"
#include "tests/watchdog.h"
#include "tests/zoned_test.h"

namespace {

// Lists long enough for every thread count to get chunks of its own.
constexpr size_t kLong = 3 * parallel_threshold;
const int kThreads[] = {1, 2, 3, 8, 64};

class NewestOf : public ZonedTest {
 protected:
  void SetUp() override {
    zone("UTC");
  }
  void TearDown() override {
    // The phase's threads end with the test, and the seams are the
    // program's again.
    begin_sources(source_rule());
    start_thread_call = host_start_thread;
    file_time_call = host_file_time_of_name;
    ZonedTest::TearDown();
  }
  // Every case of the stamp phase ends within seconds, or fails saying
  // where the phase waits.
  watchdog guard{testing::UnitTest::GetInstance()->current_test_info()->name()};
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
  // The newest of |names| read on |threads| threads, handed over in turn
  // as they last, as copies and as pieces of lines of one or two names;
  // the failing name goes to |*failed|.
  host_result newest(const std::vector<std::string>& names, int threads,
                     file_stamp* stamp, std::string* failed) {
    begin_sources({threads, threads});
    read_sources_early();
    for (size_t i = 0; i < names.size(); i++) {
      if (i % 4 == 0) {
        add_source(names[i].c_str(), true);
      } else if (i % 4 == 1) {
        add_source(names[i].c_str(), false);
      } else {
        std::string piece = " " + names[i] + "\t";
        if (i % 4 == 3 && i + 1 < names.size())
          piece += names[++i] + "\n";
        size_t bytes = 0;
        bool option = false;
        size_t count = cut_tokens(piece.data(), piece.size(), &bytes, &option);
        add_source_piece(piece.data(), bytes, count);
      }
    }
    const char* name = nullptr;
    host_result result = settle_sources(stamp, &name);
    *failed = name != nullptr ? name : "";
    return result;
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
      std::string failed = "x";
      EXPECT_EQ(newest(names, threads, &stamp, &failed), host_ok);
      EXPECT_EQ(stamp, want) << "newest at " << at << ", " << threads;
      EXPECT_EQ(failed, "");
    }
    // Without the newer file the equal ones are the newest.
    names[at] = older[0];
    file_stamp stamp = 0;
    std::string failed;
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
      std::string failed;
      EXPECT_EQ(newest(names, threads, &stamp, &failed), host_ok);
      EXPECT_EQ(stamp, pack(2021, 10, 31, 2, 30, 0)) << at << ", " << threads;
    }
  }
}

TEST_F(NewestOf, ReportsTheFirstFailingNameInListOrder) {
  std::string a = make("a", 1600000000), b = make("b", 1600000100);
  // Each failing name is told apart by its place in the list.
  const std::string missing = dir / "missing", directory = dir / "dir";
  // Past the room that keeps a failing name, up to a piece of a line.
  const std::string longer = dir / std::string(line_room - 100, 'm');
  const struct {
    std::vector<std::pair<size_t, std::string>> failing;
    size_t want;
  } cases[] = {
      {{{3, missing}, {kLong - 40, directory}}, 3},
      {{{3, directory}, {kLong - 40, missing}}, 3},
      {{{kLong - 1, missing}}, kLong - 1},
      {{{0, directory}}, 0},
      {{{2000, directory}, {2001, missing}, {1500, missing}}, 1500},
      {{{kLong - 5, longer}, {kLong - 2, missing}}, kLong - 5},
      {{{1, longer}, {2, longer}, {kLong / 2, longer}}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names = cycle({a, b}, kLong);
    for (const auto& [at, name] : c.failing) {
      names[at] = name + std::to_string(at);
      if (name == directory)
        mkdir(names[at].c_str(), 0755);
    }
    for (int threads : kThreads) {
      file_stamp stamp = 0;
      std::string failed;
      EXPECT_EQ(newest(names, threads, &stamp, &failed), host_open_failed);
      EXPECT_EQ(failed, names[c.want]) << threads << " threads";
    }
  }
}

TEST_F(NewestOf, ReadsNoNamesAndOneName) {
  std::string a = make("a", 1600000000);
  for (int threads : kThreads) {
    file_stamp stamp = 1;
    std::string failed = "x";
    EXPECT_EQ(newest({}, threads, &stamp, &failed), host_ok);
    EXPECT_EQ(stamp, 0u);
    EXPECT_EQ(failed, "");
    EXPECT_EQ(newest({a}, threads, &stamp, &failed), host_ok);
    EXPECT_EQ(stamp, pack(2020, 9, 13, 12, 26, 40));
  }
}

// Reads the time of |name| after a wait off the CPU, as a cold disk makes
// a thread wait.
host_result waited_time(const char* name, int64_t* time) {
  usleep(200);
  return host_file_time_of_name(name, time);
}

TEST_F(NewestOf, AddsThreadsOnlyWhenNamesAreSlow) {
  // Local files are read on the CPU, so no thread is added under the usual
  // rule; with every window judged slow, or names that wait off the CPU,
  // threads are added up to the most, one as each chunk is handed over
  // while none is free to take it: all of them where names wait, fewer
  // where threads read faster than the list is cut. A fixed count of
  // threads that are never slow by the rule's time a name stays as it is.
  std::string a = make("a", 1600000000), b = make("b", 1600000100);
  std::vector<std::string> names = cycle({a, b}, kLong);
  const struct {
    source_rule rule;
    bool wait;
    int least, most;
  } cases[] = {
      {{1, 8}, false, 1, 1},
      {{1, 8, 0, 0, 0, 0, 0}, false, 2, 8},
      {{1, 8, 1000000000}, true, 8, 8},
      {{4, 8, 1000000000}, true, 4, 4},
  };
  for (const auto& c : cases) {
    file_time_call = c.wait ? waited_time : host_file_time_of_name;
    begin_sources(c.rule);
    read_sources_early();
    for (const auto& n : names)
      add_source(n.c_str(), true);
    file_stamp stamp = 0;
    const char* name = nullptr;
    EXPECT_EQ(settle_sources(&stamp, &name), host_ok);
    EXPECT_EQ(stamp, pack(2020, 9, 13, 12, 28, 20));
    EXPECT_GE(source_threads(), c.least)
        << c.rule.threads << " threads, " << c.rule.slow_name_ns;
    EXPECT_LE(source_threads(), c.most)
        << c.rule.threads << " threads, " << c.rule.slow_name_ns;
  }
}

TEST_F(NewestOf, TakesNoWaitForTheListForSlowNames) {
  // The reader alone, and a list that arrives in bursts, as from a pipe or
  // a terminal: 1 ms off the CPU before every few names. Local names are
  // not slow for it; names that each wait 200 us are, unless the list
  // keeps it waiting far longer than they do (10 ms before each name, as
  // typed: a call that loses its CPU to another process meanwhile still
  // takes less than half the time).
  std::string a = make("a", 1600000000), b = make("b", 1600000100);
  std::vector<std::string> names = cycle({a, b}, kLong);
  const struct {
    size_t names_a_read, count;
    useconds_t list_us;
    bool wait;
    int want;
  } cases[] = {{20, kLong, 1000, false, 1},
               {20, kLong, 1000, true, 8},
               {1, 60, 10000, true, 1}};
  for (const auto& c : cases) {
    file_time_call = c.wait ? waited_time : host_file_time_of_name;
    begin_sources({1, 8});
    read_sources_early();
    // Slow names need not all be read: the threads come after a few.
    for (size_t i = 0; i < c.count && source_threads() == 1; i++) {
      if (i % c.names_a_read == 0)
        usleep(c.list_us);
      add_source(names[i].c_str(), true);
    }
    file_stamp stamp = 0;
    const char* name = nullptr;
    EXPECT_EQ(settle_sources(&stamp, &name), host_ok);
    // Threads come as chunks wait for them: the first is the verdict.
    EXPECT_EQ(source_threads() > 1, c.want > 1) << c.names_a_read;
  }
}

TEST_F(NewestOf, ReadsANameLongerThanAPieceInItsPlace) {
  // A command-line name longer than a piece of a line goes in no chunk: it
  // is read once every name before it is, and a failure before it is still
  // the one told.
  std::string a = make("a", 1600000000);
  const std::string longer = dir / std::string(line_room + 3616, 'n');
  const std::string missing = dir / "missing";
  for (int threads : kThreads) {
    for (size_t before : {size_t{0}, size_t{4100}}) {
      std::vector<std::string> names = cycle({a}, before);
      names.push_back(longer);
      names.push_back(missing);
      begin_sources({threads, threads});
      read_sources_early();
      for (const auto& n : names)
        add_source(n.c_str(), false);
      file_stamp stamp = 0;
      const char* name = nullptr;
      EXPECT_EQ(settle_sources(&stamp, &name), host_open_failed);
      EXPECT_EQ(name, longer) << threads << ", " << before;
      // With a failure before it, that one.
      names[before / 2] = missing;
      begin_sources({threads, threads});
      read_sources_early();
      for (const auto& n : names)
        add_source(n.c_str(), false);
      EXPECT_EQ(settle_sources(&stamp, &name), host_open_failed);
      EXPECT_EQ(name, missing) << threads << ", " << before;
    }
  }
}

TEST_F(NewestOf, ReadsNothingBeforeItMay) {
  // Until stamps may be read early, a source's time is read when the
  // sources are settled, however many threads there may be, on this one.
  std::string a = make("a", 1600000000);
  for (int threads : kThreads) {
    begin_sources({threads, threads});
    add_source(a.c_str(), false);
    set_times(a, 1600000100, 0, 1600000100, 0);
    file_stamp stamp = 0;
    const char* name = nullptr;
    EXPECT_EQ(settle_sources(&stamp, &name), host_ok);
    EXPECT_EQ(stamp, pack(2020, 9, 13, 12, 28, 20)) << threads;
    EXPECT_EQ(source_threads(), 1);
    set_times(a, 1600000000, 0, 1600000000, 0);
  }
}

TEST_F(NewestOf, NewestStampReadsShortAndLongLists) {
  std::string a = make("a", 1600000000), b = make("b", 1600000100);
  for (size_t count :
       {size_t{1}, parallel_threshold - 1, parallel_threshold, kLong}) {
    begin_sources(source_rule());
    read_sources_early();
    for (size_t i = 0; i < count; i++)
      add_source(i == count / 2 ? b.c_str() : a.c_str(), false);
    EXPECT_EQ(newest_source_stamp(), pack(2020, 9, 13, 12, 28, 20)) << count;
    // Threads from the threshold on, where there is more than one CPU.
    EXPECT_EQ(source_threads() > 1,
              count >= parallel_threshold && host_cpu_count() > 1)
        << count;
  }
}

// The thread starts refused from the |refuse|th on (0: none), or that one
// alone; the number of starts asked for.
int refuse_from = 0;
bool refuse_one = false;
std::atomic<int> starts{0};

bool refusing_start(host_thread* thread) {
  int n = ++starts;
  if (refuse_from > 0 && (n == refuse_from || (!refuse_one && n > refuse_from)))
    return false;
  return host_start_thread(thread);
}

TEST_F(NewestOf, DoesWithoutEveryThreadTheHostRefuses) {
  // The first, second, ... start refused, and every one after it or that
  // one alone: the threads that run (this one at least) read every name,
  // and a failure is still the first in list order. Names that wait keep
  // every thread busy, so that each chunk asks for one more.
  std::string a = make("a", 1600000000), b = make("b", 1600000100);
  std::vector<std::string> names = cycle({a, b}, kLong / 4);
  std::vector<std::string> failing = names;
  failing[names.size() / 2] = dir / "missing";
  failing[names.size() - 3] = dir / "gone";
  start_thread_call = refusing_start;
  file_time_call = waited_time;
  for (int refuse = 1; refuse <= 4; refuse++) {
    for (bool one : {false, true}) {
      refuse_from = refuse;
      refuse_one = one;
      starts = 0;
      file_stamp stamp = 0;
      std::string failed;
      EXPECT_EQ(newest(names, 8, &stamp, &failed), host_ok);
      EXPECT_EQ(stamp, pack(2020, 9, 13, 12, 28, 20)) << refuse << one;
      // Threads started until the first refusal, which is not asked again.
      EXPECT_EQ(source_threads(), refuse) << refuse << one;
      EXPECT_EQ(starts, refuse) << refuse << one;
      starts = 0;
      EXPECT_EQ(newest(failing, 8, &stamp, &failed), host_open_failed);
      EXPECT_EQ(failed, failing[names.size() / 2]) << refuse << one;
    }
  }
}

// A stand-in for the host that holds the first name back until the name
// named |late| has failed, as a slow disk or server might.
struct held_back {
  host_lock lock;
  host_condition changed;
  std::string first, late;
  bool late_failed = false;
} hold;

host_result held_time(const char* name, int64_t* time) {
  if (hold.first == name) {
    int64_t deadline = host_clock_ns() + 5 * int64_t{1000000000};
    host_lock_take(&hold.lock);
    while (!hold.late_failed &&
           host_wait_until(&hold.changed, &hold.lock, deadline)) {
    }
    host_lock_give(&hold.lock);
    // Time for the late failure to be recorded once its read has returned.
    usleep(50000);
    return host_open_failed;
  }
  host_result result = host_file_time_of_name(name, time);
  if (hold.late == name) {
    host_lock_take(&hold.lock);
    hold.late_failed = true;
    host_wake_all(&hold.changed);
    host_lock_give(&hold.lock);
  }
  return result;
}

TEST_F(NewestOf, ReportsTheFirstFailureInListOrderWhenALaterOneIsFoundFirst) {
  // The first name is slow to fail: a later failing name, in a later chunk
  // on another thread, fails before it, and the first is still the one.
  std::string a = make("a", 1600000000);
  std::vector<std::string> names = cycle({a}, kLong);
  names[0] = hold.first = dir / "slow-missing";
  names[300] = hold.late = dir / "late-missing";
  host_lock_init(&hold.lock);
  host_condition_init(&hold.changed);
  file_time_call = held_time;
  for (int threads : {3, 8}) {
    hold.late_failed = false;
    file_stamp stamp = 0;
    std::string failed;
    EXPECT_EQ(newest(names, threads, &stamp, &failed), host_open_failed);
    EXPECT_EQ(failed, names[0]) << threads;
    EXPECT_TRUE(hold.late_failed) << threads;
  }
}

TEST_F(NewestOf, HoldsOneSourceBeforeStampsMayBeRead) {
  // The driver adds one source at most before stamps may be read; a second
  // is a bug, and ends the program before anything is read.
  std::string a = make("a", 1600000000);
  outcome o = run_in_child([&] {
    begin_sources(source_rule());
    add_source(a.c_str(), false);
    add_source(a.c_str(), true);
  });
  EXPECT_EQ(o.status, 128 + SIGABRT);
  EXPECT_EQ(o.out, "");
  // Under qemu-user the emulator adds a line of its own on the abort.
  const std::string message =
      "stampdup: a second source before stamps may be read\n";
  EXPECT_EQ(o.err.substr(0, message.size()), message) << o.err;
}

// The names of the stand-in for the host's call: "ok" has a time, "late"
// answers 300 ms after it is asked, "dead" never, and "missing" fails once
// two calls of a late or dead name have begun: the other two threads are
// inside them when the outcome is decided, and chunks of them are left.
// While threads read, the thread that reads the arguments asks for no name
// itself: any chunk may hold names after the failure.
std::atomic<int> late_begun, late_returned;
std::atomic<int64_t> decided_ns;
pthread_t reader;

host_result stand_in(const char* name, int64_t* seconds) {
  if (pthread_equal(pthread_self(), reader)) {
    fputs("the reader reads a name while threads run\n", stderr);
    _exit(3);
  }
  *seconds = 1600000000;
  if (strcmp(name, "ok") == 0)
    return host_ok;
  if (strcmp(name, "missing") == 0) {
    for (int i = 0; i < 10000 && late_begun.load() < 2; i++)
      usleep(1000);
    decided_ns.store(host_clock_ns());
    return host_open_failed;
  }
  late_begun++;
  if (strcmp(name, "dead") == 0) {
    for (;;)
      pause();
  }
  usleep(300000);
  late_returned++;
  return host_ok;
}

// What the end of the program waited for, told as the process ends: whether
// every call begun has returned, and whether the bound of 2 s has passed
// since the outcome was decided.
void tell_the_end() {
  double waited =
      static_cast<double>(host_clock_ns() - decided_ns.load()) / 1e9;
  fprintf(stderr, "%s, %s\n",
          late_returned.load() == late_begun.load() ? "every call returned"
                                                    : "a call left behind",
          waited >= 2 ? "after the bound" : "before the bound");
}

// Reads 3000 names that have a time, then "missing", then 5000 of |late|
// on 4 threads (chunks enough for each thread to take one), and ends the
// program with the missing name's message.
[[noreturn]] void end_behind(const char* late) {
  // In the child, where a hang would otherwise outlive the parent's checks.
  watchdog guard("end_behind", 10);
  if (freopen("/dev/null", "w", stdout) == nullptr)
    _exit(98);
  file_time_call = stand_in;
  reader = pthread_self();
  atexit(tell_the_end);
  begin_sources({4, 4});
  read_sources_early();
  for (int i = 0; i < 3000; i++)
    add_source("ok", true);
  add_source("missing", true);
  for (int i = 0; i < 5000; i++)
    add_source(late, true);
  // A name longer than a piece, read in its place: after the failure, so
  // never.
  std::string longer(line_room + 10, 'n');
  add_source(longer.c_str(), true);
  newest_source_stamp();
  _exit(99);  // not reached: the program ends with the message
}

// The stand-in for a later chunk read while an earlier one fails: "missing"
// fails once "gate" has begun, "gate" answers once the failure is known,
// and the calls of "after" are counted.
std::atomic<bool> gate_begun, gate_done;
std::atomic<int> after_read;

host_result gated_time(const char* name, int64_t* seconds) {
  *seconds = 1600000000;
  int64_t deadline = host_clock_ns() + 2 * int64_t{1000000000};
  if (strcmp(name, "missing") == 0) {
    while (!gate_begun.load() && host_clock_ns() < deadline)
      usleep(100);
    return host_open_failed;
  }
  if (strcmp(name, "gate") == 0) {
    gate_begun.store(true);
    usleep(200000);  // the failure is known well within this
    gate_done.store(true);
    return host_ok;
  }
  if (strcmp(name, "after") == 0)
    after_read++;
  return host_ok;
}

TEST_F(NewestOf, AThreadStopsAtTheNamesPastAFailureKnown) {
  // The chunk after the failing one is being read when the failure is
  // found: its names past that point are not asked for.
  file_time_call = gated_time;
  gate_begun = gate_done = false;
  after_read = 0;
  begin_sources({3, 3});
  read_sources_early();
  add_source("missing", true);
  for (int i = 0; i < 20; i++)
    add_source("ok", true);  // the first chunk, 64 bytes
  add_source("gate", true);
  for (int i = 0; i < 300; i++)
    add_source("after", true);
  file_stamp stamp = 0;
  const char* name = nullptr;
  EXPECT_EQ(settle_sources(&stamp, &name), host_open_failed);
  EXPECT_STREQ(name, "missing");
  // The outcome does not wait for the gate's chunk: its thread goes on
  // while this one waits, before the phase is ended.
  for (int i = 0; i < 3000 && !gate_done.load(); i++)
    usleep(1000);
  usleep(50000);
  EXPECT_TRUE(gate_done.load());
  EXPECT_EQ(after_read.load(), 0);
}

TEST(NewestOfDeathTest, ReaderReadsNoNameWhileThreadsRunAndTheEndWaitsUpTo2s) {
  // A fork alone: the threads start in the child, and "threadsafe" would
  // execute the test program again, which under qemu-user fails where no
  // binfmt handler is registered (a fresh machine, a container).
  GTEST_FLAG_SET(death_test_style, "fast");
  // However long the late calls take here, the end waits for them.
  EXPECT_EXIT(end_behind("late"), testing::ExitedWithCode(1),
              "^every call returned, ");
  EXPECT_EXIT(end_behind("dead"), testing::ExitedWithCode(1),
              "^a call left behind, after the bound\n$");
}

}  // namespace
