// SPDX-License-Identifier: MIT
// End-to-end tests of memory running out: the program ends with one of its
// two memory messages, formatted with the sizes it asked for, and status 1,
// before the destination is touched.
#include <sched.h>

#include <cstdio>
#include <string>
#include <vector>

#include "stamp/newest.h"
#include "tests/e2e.h"

namespace {

class Memory : public Stampdup {
 protected:
  void SetUp() override {
    if (getenv("STAMPDUP_TEST_VALGRIND") != nullptr) {
      GTEST_SKIP() << "runs the program builds of its own";
    }
  }

  // Writes L, a list long enough to be read on threads, of 50 sources made
  // with stamps 2 seconds apart, the newest 1600000098.
  void write_threaded_list() {
    std::string list;
    for (size_t i = 0; i < 3 * parallel_threshold; i++)
      list += "source-" + std::to_string(i % 50) + "\n";
    for (int i = 0; i < 50; i++)
      make("source-" + std::to_string(i), 1600000000 + 2 * i);
    write_file(dir / "L", list);
  }

  // Runs the program without sanitizers on |args| in an address space of
  // |bytes|.
  outcome run_limited(long long bytes, const std::vector<std::string>& args) {
    run_options options;
    options.address_space = bytes;
    return run_program(STAMPDUP_PLAIN_BINARY, args, dir.path(), options);
  }
};

TEST_F(Memory, EveryAllocationFailingInTurn) {
  std::string l1, l2;
  for (int i = 0; i < 40; i++) {
    std::string name = "source-" + std::to_string(i) + std::string(i % 7, 'x');
    make(name, 1600000000 + i);
    (i < 25 ? l1 : l2) += name + (i % 3 ? " " : "\r\n");
  }
  make("A", 1500000000);
  write_file(dir / "L1", l1);
  write_file(dir / "L2", "-uE " + l2);
  const std::vector<std::string> args = {"A", "-uD", "@L1", "A", "@L2"};
  const std::string no_memory = sjis("メモリが足りない");

  int failed = 0;
  for (int n = 1;; n++) {
    run_options options;
    options.env = {"STAMPDUP_FAIL_ALLOC=" + std::to_string(n)};
    outcome o =
        run_program(STAMPDUP_FAILING_ALLOC_BINARY, args, dir.path(), options);
    if (o.status == 0 && o.err.empty())
      break;  // the job no longer fails
    ASSERT_LT(n, 1000) << "the job never completes";
    size_t count = 0, size = 0;
    ASSERT_EQ(sscanf(o.err.c_str(), "refused %zu %zu\n", &count, &size), 2)
        << "request " << n << ": " << o.err;
    EXPECT_EQ(o.err, "refused " + std::to_string(count) + " " +
                         std::to_string(size) + "\n");
    EXPECT_EQ(o.status, 1) << "request " << n;
    // A copy asks for its length and 8 bytes, one byte each.
    std::string alloc_message = no_memory + "(" + std::to_string(count) + "*" +
                                std::to_string(size) + " byte(s))\n";
    std::string copy_message =
        count >= 8 && size == 1
            ? no_memory + sjis("(長さ" + std::to_string(count - 8) + "+1)\n")
            : "";
    EXPECT_TRUE(o.out == alloc_message || o.out == copy_message)
        << "request " << n << ": " << o.out;
    EXPECT_FALSE(state("D").exists) << "request " << n;
    EXPECT_FALSE(state("E").exists) << "request " << n;
    failed++;
  }
  // The copies of the two destinations and of the two files' names: the
  // sources take no memory of their own.
  EXPECT_EQ(failed, 4);
  EXPECT_EQ(state("E").mtime, 1600000038);  // the newest, to 2 seconds
}

TEST_F(Memory, ThreeMillionNamesInLittleMemory) {
  // No name is kept once its stamp is read: three million of them, some
  // 100 MB had they been kept, need no more than one does, within an
  // address space of 64 MB.
  std::string list;
  for (int i = 0; i < 3000000; i++)
    list += i == 1234567 ? "B\n" : "A\n";
  make("A", 1600000000);
  make("B", 1600000100);
  write_file(dir / "L", list);
  run_options options;
  options.address_space = 64ll << 20;
  outcome o =
      run_program(STAMPDUP_PLAIN_BINARY, {"-uD", "@L"}, dir.path(), options);
  expect_success(o);
  EXPECT_EQ(state("D").mtime, 1600000100);
}

TEST_F(Memory, ResponseFilesWithoutEnd) {
  // Response files are read one at a time and share one stream: 20,000 of
  // them, one empty and one naming A in turn, fit in 64 MB as one does.
  make("A", 1600000000);
  write_file(dir / "E", "");
  write_file(dir / "L", "A\n");
  std::vector<std::string> args = {"-uD"};
  for (int i = 0; i < 20000; i++)
    args.push_back(i % 2 ? "@L" : "@E");
  run_options options;
  options.address_space = 64ll << 20;
  outcome o = run_program(STAMPDUP_PLAIN_BINARY, args, dir.path(), options);
  expect_success(o);
  EXPECT_EQ(state("D").mtime, 1600000000);
}

TEST_F(Memory, ThreadsAskForOneRequestMore) {
  // A list read on this thread alone makes the same requests as a list of
  // one name; threads and the chunks they share come in one request more,
  // made when names first go to them (never on one CPU, where there are
  // none).
  make("A", 1600000000);
  // -uD @L with the |n|th request to the allocator refused.
  auto refusing = [&](long n) {
    unlink((dir / "D").c_str());
    run_options options;
    options.env = {"STAMPDUP_FAIL_ALLOC=" + std::to_string(n)};
    return run_program(STAMPDUP_FAILING_ALLOC_BINARY, {"-uD", "@L"}, dir.path(),
                       options);
  };
  auto fewest = [&](size_t count) {
    std::string list;
    for (size_t i = 0; i < count; i++)
      list += "A\n";
    write_file(dir / "L", list);
    for (long n = 1;; n++) {
      outcome o = refusing(n);
      if (o.status == 0)
        return n;
      EXPECT_EQ(o.status, 1) << count << ", request " << n;
      EXPECT_FALSE(state("D").exists) << count << ", request " << n;
      if (n > 100)
        return -1L;
    }
  };
  long one = fewest(1);
  EXPECT_EQ(one, 3);  // two requests, the copies of D and L
  EXPECT_EQ(fewest(parallel_threshold - 1), one);
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  EXPECT_EQ(fewest(3 * parallel_threshold), one + (CPU_COUNT(&cpus) > 1));
  // A failure known before the threads would pay asks for none: refusing
  // the request after the copy of the failing name changes nothing of the
  // message.
  std::string list = "MISSING\n";
  for (size_t i = 0; i < 3 * parallel_threshold; i++)
    list += "A\n";
  write_file(dir / "L", list);
  outcome o = refusing(one + 1);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, cannot_open("MISSING"));
  EXPECT_FALSE(state("D").exists);
}

TEST_F(Memory, ThreadsUnderAnAddressSpaceLimit) {
  // Under a limit that leaves room for the list but not for every thread's
  // stack, the threads the host cannot start are done without: the job
  // completes, or ends with the memory message, and never crashes.
  write_threaded_list();
  auto limited = [&](long long mb, const std::vector<std::string>& args) {
    return run_limited(mb << 20, args);
  };
  // From the least space in which the program starts at all.
  long long least = 1;
  while (limited(least, {"-?"}).status != 0)
    ASSERT_LT(++least, 64);
  int completed = 0;
  for (long long mb = least; mb <= least + 16; mb++) {
    unlink((dir / "D").c_str());
    outcome o = limited(mb, {"-uD", "@L"});
    EXPECT_EQ(o.err, "") << mb << " MB";
    if (o.status == 0) {
      EXPECT_EQ(o.out, "") << mb << " MB";
      EXPECT_EQ(state("D").mtime, 1600000098) << mb << " MB";
      completed++;
    } else {
      EXPECT_EQ(o.status, 1) << mb << " MB";
      EXPECT_EQ(o.out.rfind(sjis("メモリが足りない"), 0), 0u) << o.out;
      EXPECT_FALSE(state("D").exists) << mb << " MB";
    }
  }
  EXPECT_GT(completed, 0);
}

TEST_F(Memory, ATightAddressSpaceGivesTheMessageOrTheJob) {
  // From the least address space in which the program starts at all, in
  // steps of 128 KB: a list read on threads, which then obtain their
  // memory, a short list and a single copy each end with the job done or
  // with the memory message, the destination untouched, never with a
  // signal. Where there are several CPUs, some limit leaves room for the
  // program but not for the threads' memory.
  write_threaded_list();
  write_file(dir / "S", "source-7 source-49\n");
  auto limited = [&](long long kb, const std::vector<std::string>& args) {
    return run_limited(kb << 10, args);
  };
  long long least = 256;
  while (limited(least, {"-?"}).status != 0)
    ASSERT_LT(least += 128, 64 << 10);
  const struct {
    std::vector<std::string> args;
    long long stamped;
  } cases[] = {
      {{"-uD", "@L"}, 1600000098},
      {{"-uD", "@S"}, 1600000098},
      {{"source-7", "D"}, 1600000014},
  };
  int messages = 0;
  for (long long kb = least; kb <= least + 4096; kb += 128) {
    for (const auto& c : cases) {
      unlink((dir / "D").c_str());
      outcome o = limited(kb, c.args);
      std::string where = std::to_string(kb) + " KB, " + c.args[1];
      EXPECT_EQ(o.err, "") << where;
      if (o.status == 0) {
        EXPECT_EQ(o.out, "") << where;
        EXPECT_EQ(state("D").mtime, c.stamped) << where;
      } else {
        EXPECT_EQ(o.status, 1) << where;
        EXPECT_EQ(o.out.rfind(sjis("メモリが足りない"), 0), 0u) << where;
        EXPECT_FALSE(state("D").exists) << where;
        messages++;
      }
    }
  }
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  if (CPU_COUNT(&cpus) > 1) {
    EXPECT_GT(messages, 0);
  }
}

}  // namespace
