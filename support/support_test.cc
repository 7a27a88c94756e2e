// SPDX-License-Identifier: MIT
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/text_stream.h"
#include "tests/test_util.h"

namespace {

void* no_memory(size_t, size_t) {
  return nullptr;
}

const std::string kNoMemory = sjis("メモリが足りない");

TEST(Die, WritesTheMessageToStandardOutputAndExitsWithOne) {
  outcome o = run_in_child([] { die("x %s %d\n", "name", 7); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "x name 7\n");
  EXPECT_EQ(o.err, "");
}

TEST(AllocOrDie, ReturnsDistinctZeroFilledMemory) {
  // Small requests are cut from shared blocks, large ones are not: neither
  // may overlap another, and a zero size still gets a byte of its own.
  const struct {
    size_t count, size, bytes;
  } cases[] = {{3, 5, 15},           {0, 5, 1},       {5, 0, 1},
               {1, 16, 16},          {1, 4096, 4096}, {1, 5000, 5000},
               {1000, 1000, 1000000}};
  std::vector<std::pair<unsigned char*, size_t>> got;
  for (int round = 0; round < 3; round++) {
    for (const auto& c : cases) {
      auto* p = static_cast<unsigned char*>(alloc_or_die(c.count, c.size));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      for (size_t i = 0; i < c.bytes; i++)
        ASSERT_EQ(p[i], 0) << i;
      memset(p, 0xff, c.bytes);
      got.emplace_back(p, c.bytes);
    }
  }
  for (size_t i = 0; i < got.size(); i++) {
    for (size_t j = i + 1; j < got.size(); j++) {
      EXPECT_TRUE(got[i].first + got[i].second <= got[j].first ||
                  got[j].first + got[j].second <= got[i].first);
    }
  }
}

TEST(AllocOrDie, ReportsTheSizesActuallyRequested) {
  const struct {
    size_t count, size;
    std::string want;
  } cases[] = {
      {0, 5, kNoMemory + "(1*1 byte(s))\n"},
      {3, 16, kNoMemory + "(3*16 byte(s))\n"},
      // Sizes past the range of an int are printed in full.
      {SIZE_MAX, 2,
       kNoMemory + "(" + std::to_string(SIZE_MAX) + "*2 byte(s))\n"},
  };
  for (const auto& c : cases) {
    outcome o = run_in_child([&] {
      if (c.count != SIZE_MAX)
        zeroed_alloc = no_memory;
      alloc_or_die(c.count, c.size);
    });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, c.want);
  }
}

TEST(DupOrDie, CopiesIntoFreshMemory) {
  const char* text = "A.DAT";
  char* copy = dup_or_die(text);
  EXPECT_STREQ(copy, text);
  EXPECT_NE(copy, text);
  const char* empty = "";
  char* empty_copy = dup_or_die(empty);
  EXPECT_STREQ(empty_copy, "");
  EXPECT_NE(empty_copy, empty);
  EXPECT_STREQ(dup_or_die(nullptr), "");
}

TEST(DupOrDie, ReportsTheLengthOfTheText) {
  outcome o = run_in_child([] {
    zeroed_alloc = no_memory;
    dup_or_die("0123456789");
  });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, kNoMemory + sjis("(長さ10+1)\n"));

  o = run_in_child([] {
    zeroed_alloc = no_memory;
    dup_or_die(nullptr);
  });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, kNoMemory + "(1*1 byte(s))\n");
}

TEST(OpenOrDie, ReportsAFileThatCannotBeOpened) {
  temp_dir dir;
  for (std::string name : {dir / "missing", dir.path(), std::string()}) {
    outcome o = run_in_child([&] {
      text_stream stream{};
      open_or_die(&stream, name.c_str());
    });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, sjis("ファイル " + name + " をオープンできません\n"));
  }
}

TEST(OpenOrDie, StartsTheStreamAfreshForEveryFile) {
  temp_dir dir;
  write_file(dir / "A", "A1\nA2\n");
  write_file(dir / "B", "B1\n");
  static text_stream stream{};
  char line[16];
  // Left in the middle of A, at its end, and after a failed read.
  for (int state = 0; state < 3; state++) {
    open_or_die(&stream, (dir / "A").c_str());
    ASSERT_TRUE(read_text_line(&stream, line, sizeof line));
    if (state > 0) {
      while (read_text_line(&stream, line, sizeof line)) {
      }
    }
    close_text_stream(&stream);
    stream.error = state == 2;
    open_or_die(&stream, (dir / "B").c_str());
    ASSERT_TRUE(read_text_line(&stream, line, sizeof line)) << state;
    EXPECT_STREQ(line, "B1\n");
    EXPECT_FALSE(read_text_line(&stream, line, sizeof line));
    EXPECT_FALSE(stream.error);
    close_text_stream(&stream);
  }
}

}  // namespace
