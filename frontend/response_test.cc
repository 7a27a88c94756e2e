// SPDX-License-Identifier: MIT
#include "frontend/response.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/text_stream.h"
#include "tests/test_util.h"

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

}  // namespace
