// SPDX-License-Identifier: MIT
#include "stamp/pacer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int64_t kUs = 1000, kMs = 1000000;

// A window of the reader that times each of its |n| calls, each taking
// |each_ns|, with the waits meanwhile: no time between the calls.
reading_window calls(uint64_t n, int64_t each_ns, int64_t waits) {
  int64_t time = static_cast<int64_t>(n) * each_ns;
  return {time, n, 0, waits, time, n};
}

// A window of the reader of |span_ns| in which it read |names| names and
// timed |n| calls taking |calls_ns| in all.
reading_window reader_window(int64_t span_ns, uint64_t names, uint64_t n,
                             int64_t calls_ns, int64_t waits) {
  return {span_ns, names, 0, waits, calls_ns, n};
}

// A window of a worker: |names| read in |wall_ns|, |cpu_ns| of it on the
// CPU, and the waits meanwhile.
reading_window chunk_window(uint64_t names, int64_t wall_ns, int64_t cpu_ns,
                            int64_t waits) {
  return {wall_ns, names, cpu_ns, waits, 0, 0};
}

struct judged {
  bool reader;
  reading_window w;
};

// |n| copies of |w|.
std::vector<judged> times(size_t n, judged w) {
  return std::vector<judged>(n, w);
}

std::vector<judged> operator+(std::vector<judged> a,
                              const std::vector<judged>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Pacer, JudgesNamesSlowByTheirWindowsAndCountsThreads) {
  // Windows of 2 ms. Local names take the reader 1 to 2 us a call, a cold
  // disk 13 to 300 us, a FUSE mount 1 ms; a worker's window of local names
  // is on its CPU, one of slow names off it and waiting.
  const judged local = {true, calls(1300, 1500, 0)};
  const judged local_worker = {false,
                               chunk_window(1000, 2 * kMs, 1900 * kUs, 0)};
  const judged fuse = {true, calls(2, kMs, 4)};
  const judged fuse_worker = {false, chunk_window(2, 2 * kMs, 20 * kUs, 4)};
  const judged fuse_windows = {true, calls(2, kMs, -1)};
  // One FUSE name among local ones: 1 ms and 500 names of 2 us.
  const judged one_slow = {
      true, reader_window(2 * kMs, 501, 501, kMs + 500 * 2 * kUs, 2)};
  // A worker's window that holds the FUSE name and a few local ones.
  const judged one_slow_worker = {false, chunk_window(9, 2 * kMs, 50 * kUs, 2)};
  // A list from a pipe: the reads wait, the calls between them are quick.
  const judged bursts = {true, reader_window(2 * kMs, 40, 40, 40 * 1500, 20)};
  // Both: the calls take long, but the list's reads take most of the time,
  // or give the only waits.
  const judged busy_bursts = {
      true, reader_window(2 * kMs, 40, 40, 40 * 20 * kUs, 20)};
  const judged busier_bursts = {
      true, reader_window(2 * kMs, 40, 40, 40 * 30 * kUs, 2)};
  // Busy CPUs: the calls and windows take longer, and the thread loses its
  // CPU rather than gives it up.
  const judged busy = {true, calls(100, 20 * kUs, 0)};
  const judged busy_worker = {false, chunk_window(16, 2 * kMs, 400 * kUs, 0)};
  const struct {
    const char* what;
    int cpus;
    uint64_t names, list_taken, list_left;
    std::vector<judged> windows;
    bool slow;
    int threads;
  } cases[] = {
      {"local names", 15, 100000, 0, 0,
       times(5, local) + times(5, local_worker), false, 23},
      {"local names, a list of 10^5 from its first lines", 15, 100, 3000,
       3000000, times(2, local), false, 23},
      {"local names from a pipe, as many so far", 15, 100, 3000, 0,
       times(2, local), false, 1},
      {"a cold disk",
       15,
       40,
       0,
       0,
       {{true, calls(20, 13 * kUs, 20)}, {true, calls(8, 250 * kUs, 8)}},
       true,
       64},
      {"a FUSE mount, one window", 4, 2, 0, 0, {fuse}, false, 1},
      {"a FUSE mount, two windows", 4, 4, 0, 0, {fuse, fuse}, true, 64},
      {"a FUSE mount, the workers' windows", 4, 2000, 0, 0,
       times(2, fuse_worker), true, 64},
      {"one slow name among 10^5 local ones", 15, 100000, 0, 0,
       times(3, local) + std::vector<judged>{one_slow} + times(3, local), false,
       23},
      {"slow windows apart, local ones between", 15, 100000, 0, 0,
       std::vector<judged>{one_slow_worker} + times(3, local_worker) +
           std::vector<judged>{one_slow_worker} + times(1, local_worker),
       false, 23},
      {"a list that arrives in bursts", 15, 5000, 0, 0, times(4, bursts), false,
       10},
      {"slow names in a list that arrives in bursts", 15, 5000, 0, 0,
       times(2, {true, reader_window(2 * kMs, 8, 8, 8 * 200 * kUs, 10)}), true,
       64},
      {"a busy machine", 8, 10000, 0, 0, times(4, busy) + times(4, busy_worker),
       false, 14},
      {"a list in bursts on a busy machine", 8, 10000, 0, 0,
       times(4, busy_bursts) + times(4, busier_bursts), false, 14},
      {"a cold disk, one call in 8 timed", 15, 2000, 0, 0,
       times(2, {true, reader_window(2 * kMs, 64, 8, 8 * 30 * kUs, 40)}), true,
       64},
      {"a host that counts no waits: a FUSE mount", 2, 4, 0, 0,
       times(2, fuse_windows), true, 64},
      {"a host that counts no waits: local names", 2, 100000, 0, 0,
       times(4, {true, calls(1300, 1500, -1)}), false, 4},
      {"a host that counts no waits: local names behind a filter", 2, 100000, 0,
       0, times(4, {true, calls(100, 20 * kUs, -1)}), false, 4},
      {"a host that counts no waits: a busy machine", 2, 100000, 0, 0,
       times(4, {true, calls(50, 40 * kUs, -1)}), false, 4},
      {"one CPU", 1, 1000000, 0, 0, times(2, local), false, 1},
      {"one CPU, slow names", 1, 10, 0, 0, times(2, fuse), true, 64},
      {"below the threshold", 15, parallel_threshold - 1, 0, 0, {}, false, 1},
      {"at the threshold", 15, parallel_threshold, 0, 0, {}, false, 4},
      {"two threads a CPU", 4, 1000000, 0, 0, {}, false, 2 * 4},
      {"the CPUs and 8 more", 40, 10000000, 0, 0, {}, false, 40 + 8},
  };
  for (const auto& c : cases) {
    pacer p;
    pacer_begin(&p, source_rule{0, 64}, c.cpus);
    p.names = p.told_names = p.list_names = c.names;
    p.list_taken = c.list_taken;
    p.list_left = c.list_left;
    for (const judged& j : c.windows)
      pacer_judge(&p, j.w, j.reader);
    EXPECT_EQ(p.slow, c.slow) << c.what;
    EXPECT_EQ(pacer_threads(&p), c.threads) << c.what;
  }
}

TEST(Pacer, AWorkerMostlyOnItsCpuIsNotSlow) {
  // 800 us off the CPU in 2 ms, more than 50 us a name, with waits of its
  // own, but 40 % of the window: the thread works rather than waits.
  pacer p;
  pacer_begin(&p, source_rule{0, 64}, 15);
  const reading_window w = chunk_window(10, 2 * kMs, 1200 * kUs, 4);
  EXPECT_FALSE(pacer_window_is_slow(&p, w, false));
  pacer_judge(&p, w, false);
  pacer_judge(&p, w, false);
  EXPECT_FALSE(p.slow);
  // Most of it off the CPU, it waits.
  EXPECT_TRUE(
      pacer_window_is_slow(&p, chunk_window(10, 2 * kMs, 400 * kUs, 4), false));
}

TEST(Pacer, ARuleOfZerosJudgesEveryWindowSlow) {
  // The old seam's case: with every figure of the rule 0, a window is a
  // call, any is slow, and names are after two, however local.
  pacer p;
  pacer_begin(&p, source_rule{1, 8, 0, 0, 0, 0, 0}, 15);
  for (int i = 0; i < 2; i++)
    pacer_judge(&p, calls(1, 1500, 0), true);
  EXPECT_TRUE(p.slow);
  EXPECT_EQ(pacer_threads(&p), 8);
}

TEST(Pacer, FixedThreadsHoldUntilNamesAreSlow) {
  pacer p;
  pacer_begin(&p, source_rule{4, 8}, 15);
  p.names = 10;
  EXPECT_EQ(pacer_threads(&p), 4);
  pacer_judge(&p, calls(2, kMs, 4), true);
  pacer_judge(&p, calls(2, kMs, 4), true);
  EXPECT_EQ(pacer_threads(&p), 8);
  // The rule's most is the host's at most.
  pacer_begin(&p, source_rule{0, 1000}, 15);
  p.slow = true;
  EXPECT_EQ(pacer_threads(&p), most_source_threads);
}

TEST(Pacer, ExpectsNamesFromTheListsBytes) {
  const struct {
    uint64_t names, taken, left, want;
  } cases[] = {
      {100, 3000, 3000000, 100100},  // 30 bytes a name
      {100, 3000, 0, 100},           // no size: the names so far
      {1, 30, 2970, 100},            // the first line of 30-byte names
      {8, 16, 1000, 508},
      {1000000, 1, UINT64_MAX, 1000000 + (uint64_t{1} << 60)},  // bounded
      {1023, 2046, 0, 1023},  // the last line of 2-byte names
  };
  for (const auto& c : cases) {
    pacer p;
    pacer_begin(&p, source_rule(), 4);
    p.names = p.told_names = p.list_names = c.names;
    p.list_taken = c.taken;
    p.list_left = c.left;
    EXPECT_EQ(pacer_expected(&p), c.want) << c.names << " " << c.left;
  }
  // Names counted since the bytes were told are among those unread then:
  // 1023 lines of 2 bytes, told at the 960th, expect 1023 at the 1008th.
  pacer p;
  pacer_begin(&p, source_rule(), 4);
  p.names = 1008;
  p.told_names = p.list_names = 960;
  p.list_taken = 1920;
  p.list_left = 126;
  EXPECT_EQ(pacer_expected(&p), 1023u);
  EXPECT_EQ(pacer_threads(&p), 1);
  // Names of the command line are no list's: 2,000 of them, then a list's
  // first line of 30 bytes, with 9,999,970 bytes more, expect 335,333.
  p.names = p.told_names = 2001;
  p.list_names = 1;
  p.list_taken = 30;
  p.list_left = 9999970;
  EXPECT_EQ(pacer_expected(&p), 2001u + 333332);
}

TEST(Pacer, CutsChunksByTheNamesSoFarAndSlowOnesByTheirShare) {
  const struct {
    uint64_t names, left;
    bool slow;
    size_t bytes;
    uint64_t most_names;
  } cases[] = {
      {0, 0, false, least_chunk_bytes, UINT64_MAX},
      {10000, 0, false, 10000, UINT64_MAX},
      {1000000, 0, false, most_chunk_bytes, UINT64_MAX},
      {10, 0, true, least_chunk_bytes, 1},
      {2000, 0, true, 2000, 2000 / (8 * 64)},
      // Slow names share out the names expected.
      {100, 300000, true, 100, 100100 / (8 * 64)},
  };
  for (const auto& c : cases) {
    pacer p;
    pacer_begin(&p, source_rule{0, 64}, 15);
    p.names = p.told_names = p.list_names = c.names;
    p.list_taken = c.left > 0 ? 300 : 0;
    p.list_left = c.left;
    p.slow = c.slow;
    EXPECT_EQ(pacer_chunk_bytes(&p), c.bytes) << c.names;
    EXPECT_EQ(pacer_chunk_names(&p), c.most_names) << c.names;
  }
}

// The text of the source file |path|.
std::string source_text(const std::string& path) {
  std::ifstream in(std::string(STAMPDUP_SOURCE_DIR) + "/" + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Pacer, TheManPagesGiveItsFigures) {
  const std::string threshold = std::to_string(parallel_threshold);
  const std::string a_cpu = std::to_string(threads_a_cpu);
  const std::string more = std::to_string(more_than_cpus);
  const std::string most = std::to_string(most_source_threads);
  const struct {
    const char* page;
    std::vector<std::string> phrases;
  } pages[] = {
      {"frontend/stampdup.1",
       {"When " + threshold + " sources or more",
        "at most " + a_cpu + " for each CPU", more + " more than those CPUs",
        "from the " + threshold + "th on", "up to " + most + " threads"}},
      {"frontend/ja/stampdup.1",
       {"コピー元が " + threshold + " 以上",
        "CPU 1 つにつき最大 " + a_cpu + " つ",
        "CPU の数より最大 " + more + " つ多い", threshold + " 番目から",
        "最大 " + most + " まで"}},
  };
  for (const auto& p : pages) {
    std::string text = source_text(p.page);
    ASSERT_FALSE(text.empty()) << p.page;
    for (const std::string& phrase : p.phrases)
      EXPECT_NE(text.find(phrase), std::string::npos)
          << p.page << ": " << phrase;
  }
}

}  // namespace
