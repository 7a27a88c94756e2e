// SPDX-License-Identifier: MIT
// End-to-end tests of response files.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e.h"

namespace {

using names = std::vector<std::string>;

class ResponseFile : public Stampdup {
 protected:
  // Expects |args| to read exactly the sources |sources| into D: each must be
  // read (it is made the newest in turn), and any other name would be a
  // missing file.
  void expect_sources(const std::vector<std::string>& args,
                      const names& sources) {
    for (size_t newest = 0; newest < sources.size(); newest++) {
      for (size_t i = 0; i < sources.size(); i++) {
        make(sources[i], 1600000000 + (i == newest ? 100 : 2 * i));
      }
      make("D", 1000000000);
      expect_success(run(args));
      expect_stamped("D", 1600000100);
    }
  }

  // Expects the sources of |args| to be read in the order |order|: with all
  // of them missing the first is reported, then the next once it exists.
  void expect_order(const std::vector<std::string>& args, const names& order) {
    for (const auto& name : order) {
      expect_failure(run(args), cannot_open(name));
      make(name, 1600000000);
    }
    expect_success(run(args));
  }
};

TEST_F(ResponseFile, TokenisesLinesAsText) {
  const std::string blanks(16380, ' ');
  const struct {
    std::string contents;
    names sources;
  } cases[] = {
      {"A B\nE\n", {"A", "B", "E"}},
      {"A B\r\nE\r\n", {"A", "B", "E"}},  // CR LF reads as LF
      {"A\rB\n\r", {"AB"}},               // a lone CR joins
      {"A\tB  \t E", {"A", "B", "E"}},    // no final line feed
      {"\n \t\n\r\n\nA\n\n", {"A"}},      // blank lines
      {"A\r\x1a"
       "B\nE\n",
       {"A"}},  // Ctrl-Z after CR ends the file
      {"A\nB\x1a"
       "E\nF\n",
       {"A", "B"}},
      {std::string("A\0B E\nF\n", 9), {"A", "F"}},  // NUL ends the piece
      {"@X\n", {"@X"}},  // response files do not nest
      // Pieces of 16383 bytes, carriage returns not counted: the cut falls
      // inside ABCE.
      {blanks + "ABCE\n", {"ABC", "E"}},
      {blanks + "\r\r\rABCE\n", {"ABC", "E"}},
      {blanks + "  A\nB\n", {"A", "B"}},  // 16383 bytes, then the line feed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.contents.substr(0, 20)));
    write_file(dir / "L", c.contents);
    expect_sources({"-uD", "@L"}, c.sources);
  }
}

TEST_F(ResponseFile, ClassifiesNamesLikeTheCommandLine) {
  // Without -u the first name is the source and the second, kept as a copy
  // while later lines are read, the destination.
  write_file(dir / "L", "A\nB\nEEEEEEEE\n");
  make("A", 1600000000);
  make("B", 1000000000);
  expect_success(run({"@L"}));
  expect_stamped("B", 1600000000);

  // -u in the file holds for the rest of it and for later arguments; B, the
  // destination chosen before, is replaced.
  write_file(dir / "L", "-uD F\n");
  make("B", 1700000000);
  file_state b = state("B");
  expect_sources({"A", "B", "@L", "E"}, {"A", "F", "E"});
  EXPECT_EQ(state("B"), b);
}

TEST_F(ResponseFile, ReadsSourcesInOrderAcrossFilesAndArguments) {
  write_file(dir / "L1", "C E\n");
  write_file(dir / "L2", "F\r\nG\r\n");
  expect_order({"A", "-uD", "@L1", "B", "@L2", "H"},
               {"A", "C", "E", "B", "F", "G", "H"});
}

TEST_F(ResponseFile, HandlesOptionsInsideTheFile) {
  write_file(dir / "L", "A\n-? -x\n");
  outcome o = run({"-uD", "@L"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, usage_text());
  EXPECT_FALSE(state("D").exists);

  write_file(dir / "L", "A\n-x -?\n");
  expect_failure(run({"-uD", "@L"}), "Incorrect command line option : -x\n");
  EXPECT_FALSE(state("D").exists);
}

TEST_F(ResponseFile, TakesSlashQuestionMarkForANameOnPosix) {
  // "/?" shows the usage text on MS-DOS and Windows alone: here it is a
  // name at the root, after -u or before it, in a file or not.
  write_file(dir / "L", "A\n/?x\n");
  write_file(dir / "P", "/? D\n");
  make("A", 1600000000);
  const struct {
    std::vector<std::string> args;
    std::string name;
  } cases[] = {
      {{"-uD", "A", "/?"}, "/?"},
      {{"/?", "D"}, "/?"},
      {{"-uD", "@L"}, "/?x"},
      {{"@P"}, "/?"},
  };
  for (const auto& c : cases) {
    expect_failure(run(c.args), c.name + sjis(" がオープンできません\n"));
    EXPECT_FALSE(state("D").exists);
  }
}

TEST_F(ResponseFile, ReportsFilesThatCannotBeOpenedOrRead) {
  mkdir((dir / "DIR").c_str(), 0755);
  write_file(dir / "L", "A\nB\nE\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-uD", "@MISSING"}, sjis("ファイル MISSING をオープンできません\n")},
      {{"-uD", "@DIR"}, sjis("ファイル DIR をオープンできません\n")},
      {{"-uD", "@"}, sjis("ファイル  をオープンできません\n")},
      // Its first read fails with an I/O error; the count starts again at 0
      // for every response file.
      {{"-uD", "@/proc/self/mem"}, "/proc/self/mem     0 : file read error\n"},
      {{"-uD", "@L", "@/proc/self/mem"},
       "/proc/self/mem     0 : file read error\n"},
  };
  for (const auto& c : cases) {
    expect_failure(run(c.args), c.message);
    EXPECT_FALSE(state("D").exists);
  }
}

TEST_F(ResponseFile, ReadsFromDevicesAndPipes) {
  // /dev/null is an empty file here: it contributes nothing.
  expect_success(run({"-uD", "@/dev/null"}));
  EXPECT_EQ(state("D").mtime, local("UTC", 1980, 1, 1, 0, 0, 0));

  make("A", 1600000000);
  make("B", 1600000100);
  std::vector<std::string> sh = {"-c", "\"$@\" -uD @<(printf 'A\\nB\\n')",
                                 "bash"};
  for (const auto& word : command())
    sh.push_back(word);
  outcome o = run_program("/bin/bash", sh, dir.path());
  expect_success(o);
  EXPECT_EQ(state("D").mtime, 1600000100);
}

TEST_F(ResponseFile, AClosedStandardInputCannotBeOpened) {
  make("A", 1600000000);
  make("B", 1500000000);
  run_options options;
  options.closed_stdin = true;
  expect_failure(run_with({"A", "B", "@/dev/stdin"}, options),
                 sjis("ファイル /dev/stdin をオープンできません\n"));
  expect_stamped("B", 1500000000);
}

}  // namespace
