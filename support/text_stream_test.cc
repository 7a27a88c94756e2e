// SPDX-License-Identifier: MIT
#include "support/text_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// What the fake host delivers, one entry a read; "FAIL" is a failed read.
std::vector<std::string> script;
size_t next_read;

long scripted_read(host_file, char* buffer, size_t size) {
  if (next_read == script.size())
    return 0;
  const std::string& chunk = script[next_read++];
  if (chunk == "FAIL")
    return -1;
  EXPECT_LE(chunk.size(), size);
  memcpy(buffer, chunk.data(), chunk.size());
  return static_cast<long>(chunk.size());
}

// Reads every line in pieces of at most size - 1 bytes; "!" marks an error.
std::vector<std::string> lines(std::vector<std::string> chunks,
                               size_t size = 16384) {
  script = std::move(chunks);
  next_read = 0;
  text_stream s{};
  s.read = scripted_read;
  std::vector<std::string> got;
  std::vector<char> line(size);
  while (read_text_line(&s, line.data(), size)) {
    got.push_back(line.data());
  }
  if (s.error)
    got.push_back("!");
  return got;
}

using V = std::vector<std::string>;

TEST(TextStream, DropsCarriageReturnsAndKeepsLineFeeds) {
  EXPECT_EQ(lines({"A B\r\nC\n"}), (V{"A B\n", "C\n"}));
  EXPECT_EQ(lines({"A\rB\n\r"}), (V{"AB\n"}));
  EXPECT_EQ(lines({"A\r", "\nB"}), (V{"A\n", "B"}));  // last line unended
  EXPECT_EQ(lines({"\n\n  \t\n"}), (V{"\n", "\n", "  \t\n"}));
  EXPECT_EQ(lines({}), V{});
}

TEST(TextStream, EndsAtCtrlZ) {
  EXPECT_EQ(lines({"A\r\x1a"
                   "B\nC\n"}),
            (V{"A"}));
  EXPECT_EQ(lines({"A\n\x1a", "FAIL"}), (V{"A\n"}));  // nothing read after it
  EXPECT_EQ(lines({"\x1a"}), V{});
}

TEST(TextStream, CutsLinesIntoPiecesAcrossBlocks) {
  std::string a(16383, 'a');
  EXPECT_EQ(lines({a + "\n"}), (V{a, "\n"}));
  // Carriage returns do not count toward the length of a piece.
  std::string half(8000, 'b');
  EXPECT_EQ(
      lines({half + "\r", "\r" + half, std::string(400, 'c') + "\r\n"}),
      (V{half + half + std::string(383, 'c'), std::string(17, 'c') + "\n"}));
  EXPECT_EQ(lines({"abcdefg\n"}, 4), (V{"abc", "def", "g\n"}));
}

TEST(TextStream, AFailedReadEndsWithTheErrorAndLosesTheLineInProgress) {
  EXPECT_EQ(lines({"FAIL"}), V{"!"});
  EXPECT_EQ(lines({"A\nB", "FAIL", "C\n"}), (V{"A\n", "!"}));
  EXPECT_EQ(lines({"A\n", "FAIL"}), (V{"A\n", "!"}));
}

}  // namespace
