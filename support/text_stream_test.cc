// SPDX-License-Identifier: MIT
#include "support/text_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// What the fake host delivers, one entry a read; "FAIL" is a failed read,
// and so is every read after it, as where a file cannot be read from some
// place on.
std::vector<std::string> script;
size_t next_read;

long scripted_read(host_file, char* buffer, size_t size) {
  if (next_read == script.size())
    return 0;
  const std::string& chunk = script[next_read];
  if (chunk == "FAIL")
    return -1;
  next_read++;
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

TEST(CutTokens, PacksTheTokensEachWithItsNulAndSeesOptions) {
  using namespace std::string_literals;
  const struct {
    std::string piece;
    std::string cut;  // the tokens as they then lie, their NULs included
    size_t tokens;
    bool option;
  } cases[] = {
      {"", "", 0, false},
      {" \t\n", "", 0, false},
      {"a", "a\0"s, 1, false},
      {"  a\tb  c\n", "a\0b\0c\0"s, 3, false},
      {"a-b c-", "a-b\0c-\0"s, 2, false},  // a dash inside a name is none
      {"a -u b", "a\0-u\0b\0"s, 3, true},
      {"-", "-\0"s, 1, true},
      {"\xe3\x81\x82 @x\r", "\xe3\x81\x82\0@x\r\0"s, 2, false},
      {"a\0b c"s, "a\0"s, 1, false},  // the first NUL ends the piece
      {std::string(20, ' ') + "\0"s + std::string(40, ' ') + "b", "", 0, false},
      {std::string(40, 'n') + "\0"s + std::string(40, 'm'),
       std::string(40, 'n') + "\0"s, 1, false},
      {std::string(16383, 'x'), std::string(16383, 'x') + "\0"s, 1, false},
      // Runs of each kind, short and long, in turn.
      {std::string(40, 'y') + "\t\t" + std::string(40, ' ') + "-z",
       std::string(40, 'y') + "\0-z\0"s, 2, true},
  };
  for (const auto& c : cases) {
    std::string piece = c.piece + "\0"s;
    bool option = !c.option;
    size_t bytes = 99;
    // The length of the line as read: bytes after a NUL are no tokens.
    EXPECT_EQ(cut_tokens(piece.data(), c.piece.size(), &bytes, &option),
              c.tokens)
        << c.piece;
    EXPECT_EQ(option, c.option) << c.piece;
    ASSERT_EQ(bytes, c.cut.size()) << c.piece;
    EXPECT_EQ(piece.substr(0, bytes), c.cut) << c.piece;
  }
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

// A file of |text| whose byte at |bad| cannot be read: a read that would
// take it in fails whole, as a disk fails a request. Reads return at most
// |most| bytes.
struct {
  std::string text;
  size_t bad, pos, most;
} faulty;

long faulty_read(host_file, char* buffer, size_t size) {
  size_t n = std::min({size, faulty.most, faulty.text.size() - faulty.pos});
  if (faulty.bad >= faulty.pos && faulty.bad < faulty.pos + n)
    return -1;
  memcpy(buffer, faulty.text.data() + faulty.pos, n);
  faulty.pos += n;
  return static_cast<long>(n);
}

// The pieces read from |text| in reads of at most |most| bytes, the byte at
// |bad| unreadable; "!" marks the error. After each piece the stream tells
// the bytes it took: those of the pieces so far, where |text| holds no byte
// that a piece drops.
V faulty_lines(const std::string& text, size_t bad, size_t most) {
  faulty = {text, bad, 0, most};
  bool whole = text.find_first_of(std::string("\r\x1a\0", 3)) ==
               std::string::npos;
  text_stream s{};
  s.read = faulty_read;
  V got;
  std::vector<char> line(16384);
  size_t taken = 0;
  while (size_t n = read_text_line(&s, line.data(), line.size())) {
    got.emplace_back(line.data());
    taken += n;
    if (whole) {
      EXPECT_EQ(text_stream_taken(&s), taken);
    }
  }
  if (s.error) {
    got.push_back("!");
  } else if (whole) {
    EXPECT_EQ(text_stream_taken(&s), text.size());
  }
  return got;
}

TEST(TextStream, AFailedReadComesAtTheFirstByteThatCannotBeRead) {
  // Whatever the size of the reads, every piece that ends before that byte
  // is read, as if the file were read a byte at a time.
  std::string a(16383, 'a');
  const struct {
    std::string text;
    size_t bad;
    V want;
  } cases[] = {
      {"A\nB\nC\n", 4, {"A\n", "B\n", "!"}},
      {"A\nB\nC\n", 3, {"A\n", "!"}},
      {"A\nB\nC\n", 0, {"!"}},
      {a + "bb\n", 16383, {a, "!"}},
      {a + "bb\n", 16382, {"!"}},
      {"A\n\x1a\n", 3, {"A\n"}},  // after a Ctrl-Z nothing is read
  };
  for (const auto& c : cases) {
    EXPECT_EQ(faulty_lines(c.text, c.bad, SIZE_MAX), c.want) << c.bad;
    EXPECT_EQ(faulty_lines(c.text, c.bad, 1), c.want) << c.bad;
  }
  // Random files of every kind of byte, lines around the length of a piece
  // and files around the size of a block.
  std::mt19937 rng(17);
  const char kinds[] = {'a', 'b', ' ', '\t', '\n', '\r', '\x1a', '\0'};
  for (int round = 0; round < 100; round++) {
    size_t size = std::uniform_int_distribution<size_t>(1, 140000)(rng);
    int line_bytes = std::uniform_int_distribution<int>(1, 3)(rng);
    std::string text;
    while (text.size() < size) {
      int k = std::uniform_int_distribution<int>(0, 999)(rng);
      // Mostly plain bytes, line ends as often as the round wants, the
      // rest seldom.
      char c = k < 1000 - 4 * line_bytes   ? kinds[k % 3]
               : k < 1000 - 2 * line_bytes ? '\n'
                                           : kinds[3 + k % 5];
      if (c == '\x1a' && rng() % 8 != 0)
        c = 'z';
      text += c;
    }
    size_t bad = std::uniform_int_distribution<size_t>(0, size)(rng);
    EXPECT_EQ(faulty_lines(text, bad, SIZE_MAX), faulty_lines(text, bad, 1))
        << "round " << round << ", bad byte " << bad;
  }
}

// The lines of |text| by the rules, as read in pieces of at most size - 1
// bytes: carriage returns dropped, nothing after a Ctrl-Z.
std::vector<std::string> model_lines(const std::string& text, size_t size) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\x1a')
      break;
    if (c == '\r')
      continue;
    line += c;
    if (c == '\n' || line.size() == size - 1) {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty())
    lines.push_back(line);
  return lines;
}

// The tokens of |piece| by the rules, each with its NUL, and whether one
// is an option: the first NUL ends the piece.
std::string model_tokens(const std::string& piece, size_t* count,
                         bool* option) {
  std::string upto = piece.substr(0, piece.find('\0')), cut;
  *count = 0;
  *option = false;
  auto separates = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  for (size_t i = 0; i < upto.size();) {
    if (separates(upto[i])) {
      i++;
      continue;
    }
    size_t j = i;
    while (j < upto.size() && !separates(upto[j]))
      j++;
    *option = *option || upto[i] == '-';
    cut += upto.substr(i, j - i) + '\0';
    ++*count;
    i = j;
  }
  return cut;
}

TEST(TextStream, LinesAndTheirTokensKeepTheRulesOnRandomText) {
  // Runs of every kind of byte, short and long, read in reads of random
  // sizes into lines of random room; each piece is then cut where it lies
  // in a buffer of its exact size, so that a read past it is seen.
  std::mt19937 rng(23);
  const char kinds[] = {'a', '-', ' ', '\t', '\n', '\r', '\0', '\x1a'};
  auto below = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 5000; round++) {
    std::string text;
    for (size_t runs = 1 + below(40); runs > 0; runs--) {
      size_t k = below(100);
      // Mostly plain bytes; a Ctrl-Z seldom, as it ends the file.
      char c = k < 45 ? 'x' : k == 99 ? kinds[7] : kinds[k % 7];
      text.append(below(3) == 0 ? 1 + below(150) : 1, c);
    }
    size_t size = 2 + below(below(2) ? 70 : 400);
    std::vector<std::string> chunks;
    for (size_t at = 0; at < text.size();) {
      size_t n = std::min(text.size() - at, 1 + below(40));
      chunks.push_back(text.substr(at, n));
      at += n;
    }
    script = chunks;
    next_read = 0;
    text_stream s{};
    s.read = scripted_read;
    std::vector<char> line(size);
    std::vector<std::string> got;
    while (size_t n = read_text_line(&s, line.data(), size)) {
      ASSERT_LT(n, size);
      ASSERT_EQ(line[n], '\0');
      got.emplace_back(line.data(), n);
      size_t count = 0;
      bool option = false;
      std::string cut = model_tokens(got.back(), &count, &option);
      std::vector<char> exact(line.data(), line.data() + n + 1);
      size_t bytes = 0;
      bool cut_option = !option;
      ASSERT_EQ(cut_tokens(exact.data(), n, &bytes, &cut_option), count)
          << "round " << round;
      ASSERT_EQ(std::string(exact.data(), bytes), cut) << "round " << round;
      ASSERT_EQ(cut_option, option) << "round " << round;
    }
    ASSERT_EQ(got, model_lines(text, size))
        << "round " << round << ", room " << size;
  }
}

}  // namespace
