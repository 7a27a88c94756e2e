// SPDX-License-Identifier: MIT
// End-to-end tests of memory running out: the program ends with one of its
// two memory messages, formatted with the sizes it asked for, and status 1,
// before the destination is touched.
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
  // Two copies and a node for each of the 42 names, and more for the files.
  EXPECT_GT(failed, 2 * 42);
  EXPECT_EQ(state("E").mtime, 1600000038);  // the newest, to 2 seconds
}

TEST_F(Memory, ExhaustedForReal) {
  // Three million names: some 100 MB of nodes and copies, against an address
  // space of 64 MB.
  std::string list;
  for (int i = 0; i < 3000000; i++)
    list += "n" + std::to_string(i) + "\n";
  write_file(dir / "L", list);
  run_options options;
  options.address_space = 64ll << 20;
  outcome o =
      run_program(STAMPDUP_PLAIN_BINARY, {"-uD", "@L"}, dir.path(), options);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out.rfind(sjis("メモリが足りない"), 0), 0u) << o.out;
  EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << o.out;
  EXPECT_FALSE(state("D").exists);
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

TEST_F(Memory, TheIndexOfALongListFailing) {
  // The sources of a long list are read on several threads over an index of
  // the list, the last request of the job: refused, it gives the usual
  // message for its sizes.
  const size_t count = 2 * parallel_threshold;
  std::string list;
  for (size_t i = 0; i < count; i++)
    list += "A\n";
  make("A", 1600000000);
  write_file(dir / "L", list);
  auto refusing = [&](long n) {
    run_options options;
    options.env = {"STAMPDUP_FAIL_ALLOC=" + std::to_string(n)};
    return run_program(STAMPDUP_FAILING_ALLOC_BINARY, {"-uD", "@L"}, dir.path(),
                       options);
  };
  // The fewest requests that let the job through, by halving.
  long low = 1, high = 100000;
  ASSERT_EQ(refusing(high).status, 0);
  while (low < high) {
    long mid = (low + high) / 2;
    if (refusing(mid).status == 0)
      high = mid;
    else
      low = mid + 1;
  }
  unlink((dir / "D").c_str());
  outcome o = refusing(low - 1);
  // One node of the list in 64, and one more.
  const std::string entries = std::to_string(count / 64 + 1);
  const std::string sizes = entries + " " + std::to_string(sizeof(void*));
  EXPECT_EQ(o.err, "refused " + sizes + "\n");
  EXPECT_EQ(o.out, sjis("メモリが足りない(" + entries + "*" +
                        std::to_string(sizeof(void*)) + " byte(s))\n"));
  EXPECT_EQ(o.status, 1);
  EXPECT_FALSE(state("D").exists);
}

TEST_F(Memory, ThreadsUnderAnAddressSpaceLimit) {
  // Under a limit that leaves room for the list but not for every thread's
  // stack, the threads the host cannot start are done without: the job
  // completes, or ends with the memory message, and never crashes.
  std::string list;
  for (size_t i = 0; i < 3 * parallel_threshold; i++)
    list += "source-" + std::to_string(i % 50) + "\n";
  for (int i = 0; i < 50; i++)
    make("source-" + std::to_string(i), 1600000000 + 2 * i);
  write_file(dir / "L", list);
  auto limited = [&](long long mb, const std::vector<std::string>& args) {
    run_options options;
    options.address_space = mb << 20;
    return run_program(STAMPDUP_PLAIN_BINARY, args, dir.path(), options);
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

}  // namespace
