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
  const char* block = blocks[calls++];
  if (block == nullptr)
    return -1;
  size_t n = strlen(block);
  EXPECT_LE(n, size);
  memcpy(buffer, block, n);
  return static_cast<long>(n);
}

TEST(RespRead, AFailedReadReportsTheReadsCompletedBeforeIt) {
  outcome o = run_in_child([] {
    static text_stream s{};
    s.read = failing_read;
    resp_stream = &s;
    resp_name = const_cast<char*>("list.txt");
    resp_line_no = 0;
    while (resp_read(resp_line, sizeof resp_line)) {
    }
  });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "list.txt         2 : file read error\n");
}

TEST(RespReport, PadsTheNameAndTheCountButNeverCutsThem) {
  const struct {
    const char* name;
    int32_t line_no;
    const char* want;
  } cases[] = {
      {"", 0, "                 0 : m\n"},
      {"a.rsp", 12345, "a.rsp        12345 : m\n"},
      {"a-long-name.rsp", 1234567, "a-long-name.rsp 1234567 : m\n"},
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
