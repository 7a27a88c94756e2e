// SPDX-License-Identifier: MIT
#include "frontend/response.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frontend/driver.h"
#include "stamp/newest.h"
#include "support/text_stream.h"
#include "tests/test_util.h"
#include "tests/watchdog.h"

namespace {

// Serves "A\n", "B\n" and then a line whose second block cannot be read.
long failing_read(host_file, char* buffer, size_t size) {
  static const char* const blocks[] = {"A\nB\nC", nullptr};
  static int calls = 0;
  const char* block = blocks[calls];
  if (block == nullptr)
    return -1;  // and so does every read after it
  calls++;
  size_t n = strlen(block);
  EXPECT_LE(n, size);
  memcpy(buffer, block, n);
  return static_cast<long>(n);
}

TEST(RespRead, AFailedReadReportsTheReadsCompletedBeforeIt) {
  // Counts from 0, and from where 2^31 and 2^32 reads would have left it:
  // printed in full and unsigned, wrapping to 0 after 4294967295.
  const struct {
    uint32_t start;
    const char* want;
  } cases[] = {
      {0, "list.txt         2 : file read error\n"},
      {2147483646, "list.txt     2147483648 : file read error\n"},
      {4294967293, "list.txt     4294967295 : file read error\n"},
      {4294967295, "list.txt         1 : file read error\n"},
  };
  for (const auto& c : cases) {
    outcome o = run_in_child([&] {
      static text_stream s{};
      s.read = failing_read;
      resp_stream = &s;
      resp_name = const_cast<char*>("list.txt");
      resp_line_no = c.start;
      while (resp_read(resp_line, sizeof resp_line)) {
      }
    });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, c.want);
  }
}

TEST(RespReport, PadsTheNameAndTheCountButNeverCutsThem) {
  const struct {
    const char* name;
    uint32_t line_no;
    const char* want;
  } cases[] = {
      {"", 0, "                 0 : m\n"},
      {"a.rsp", 12345, "a.rsp        12345 : m\n"},
      {"a-long-name.rsp", 1234567, "a-long-name.rsp 1234567 : m\n"},
      {"a.rsp", 4294967295, "a.rsp        4294967295 : m\n"},
  };
  for (const auto& c : cases) {
    outcome o = run_in_child([&] {
      resp_name = const_cast<char*>(c.name);
      resp_line_no = c.line_no;
      resp_report("%s\n", "m");
    });
    EXPECT_EQ(o.out, c.want);
  }
}

// The outcome of reading the arguments |args| in |dir| (names in the list
// relative to it) and then settling the sources, on the parallel path or
// the serial one: the messages, the status, and the newest stamp or the
// first failing source.
std::string settled(const temp_dir& dir, const std::vector<std::string>& args,
                    bool parallel) {
  outcome o = run_in_child([&] {
    // In the child, which alone has the phase's threads: a hang ends it
    // with the place where the phase waits.
    watchdog guard("reading @L " +
                   std::string(parallel ? "on threads" : "here"));
    if (chdir(dir.path().c_str()) != 0)
      abort();
    resp_pieces_to_sources = parallel;
    begin_sources({parallel ? 4 : 1, parallel ? 4 : 1});
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (auto& a : copies)
      argv.push_back(a.data());
    read_arguments(static_cast<int>(argv.size()), argv.data());
    file_stamp newest = 0;
    const char* name = nullptr;
    host_result r = settle_sources(&newest, &name);
    printf("newest %u result %d failed %s\n", newest, r,
           name != nullptr ? name : "-");
    fflush(stdout);
    _exit(0);  // the guard's thread with it
  });
  return std::to_string(o.status) + " " + o.out + o.err;
}

TEST(ReadResponseFile, GivesTheSameOnTheParallelPathAsOnTheSerialOne) {
  // Random lists of existing, missing and failing names, options, blanks,
  // line ends, carriage returns, NULs and Ctrl-Zs, lines around the length
  // of a piece and lists around the size of a block, read from the start in
  // update mode and from before it.
  temp_dir dir;
  const char* files[] = {"a", "b", "c", "e"};
  for (int i = 0; i < 4; i++) {
    write_file(dir / files[i], "");
    long long t = 1600000000 + (i == 3 ? -86400 * 5 : i);
    set_times(dir / files[i], t, 0, t, 0);
  }
  mkdir((dir / "d").c_str(), 0755);
  const std::vector<std::string> tokens = {
      "a", "b",       "c",   "e",   "a",  "b",  "c",  "e",
      "d", "missing", "-uD", "-UE", "-x", "-?", "@a", "a-b"};
  const std::vector<std::string> gaps = {
      " ", "\n", "\r\n", "\t", "  \r", "\n\n", std::string(1, '\0'), "\x1a"};
  const std::vector<std::vector<std::string>> heads = {
      {"-uD"}, {"a"}, {"a", "b"}, {}};
  std::mt19937 rng(16);
  auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  int differ = 0;
  for (int round = 0; round < 40 && differ < 3; round++) {
    std::string list;
    size_t names = 1 + pick(round % 3 == 0 ? 20000 : 300);
    for (size_t i = 0; i < names; i++) {
      size_t k = pick(1000);
      // Mostly names that read, now and then one of the rest.
      list += k < 992 ? tokens[k % 8] : tokens[8 + k % 8];
      if (k % 211 == 0)
        list += std::string(pick(20000), 'z');  // a long line
      size_t g = pick(1000);
      list += g < 995 ? gaps[g % 3] : gaps[g % gaps.size()];
    }
    write_file(dir / "L", list);
    std::vector<std::string> args = {"stampdup"};
    for (const auto& h : heads[round % heads.size()])
      args.push_back(h);
    args.push_back("@L");
    if (round % 5 == 0)
      args.push_back("@L");
    std::string serial = settled(dir, args, false);
    std::string parallel = settled(dir, args, true);
    EXPECT_EQ(parallel, serial) << "round " << round;
    differ += parallel != serial;
  }
}

TEST(ReadResponseFile, TakesNoWaitForTheListForSlowNames) {
  // A list from a pipe that delivers 20 names a millisecond, read alone
  // (as on one CPU): the waits for the pipe are the list's, not the names'
  // (which are local), so that no thread is added for them.
  temp_dir dir;
  write_file(dir / "a", "");
  ASSERT_EQ(mkfifo((dir / "F").c_str(), 0600), 0);
  outcome o = run_in_child([&] {
    watchdog guard("reading a list from a pipe");
    if (chdir(dir.path().c_str()) != 0)
      abort();
    std::thread writer([] {
      int fd = open("F", O_WRONLY);
      for (int burst = 0; fd >= 0 && burst < 150; burst++) {
        std::string lines;
        for (int i = 0; i < 20; i++)
          lines += "a\n";
        if (write(fd, lines.data(), lines.size()) < 0)
          break;
        usleep(1000);
      }
      close(fd);
    });
    resp_pieces_to_sources = true;
    begin_sources({1, 8});
    std::string args[] = {"stampdup", "-uD", "@F"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data()};
    read_arguments(3, argv);
    file_stamp newest = 0;
    const char* name = nullptr;
    host_result r = settle_sources(&newest, &name);
    writer.join();
    printf("result %d threads %d\n", r, source_threads());
    fflush(stdout);
    _exit(0);
  });
  EXPECT_EQ(o.out, "result 0 threads 1\n") << o.err;
}

}  // namespace
