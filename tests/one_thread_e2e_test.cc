// SPDX-License-Identifier: MIT
// End-to-end tests of the program built with the sizes of a host that has
// one thread and little memory (tests/sizes-one-thread.h): every name is
// read on the thread that reads the list, from where the line buffer holds
// it, with a text stream's block of 512 bytes. It gives what the program
// built for this host gives, byte for byte.
#include <string>
#include <vector>

#include "tests/e2e.h"

namespace {

class OneThread : public Stampdup {
 protected:
  // Runs |args| with both builds from the same files and compares the
  // output, the status and what became of D.
  void expect_same(const std::vector<std::string>& args, int status) {
    make("D", 1000000000);
    outcome host = run(args);
    file_state after_host = state("D");
    make("D", 1000000000);
    run_options options;
    outcome one =
        run_program(STAMPDUP_ONE_THREAD_BINARY, args, dir.path(), options);
    EXPECT_EQ(one.status, status) << args.back();
    EXPECT_EQ(one.status, host.status) << args.back();
    EXPECT_EQ(one.out, host.out) << args.back();
    EXPECT_EQ(one.err, "") << args.back();
    EXPECT_EQ(state("D"), after_host) << args.back();
  }
};

TEST_F(OneThread, GivesWhatTheHostsBuildGives) {
  make("a", 1600000000);
  make("b", 1600000100);
  mkdir((dir / "dir").c_str(), 0755);
  auto lines = [](size_t count, const std::string& line) {
    std::string text;
    for (size_t i = 0; i < count; i++)
      text += line;
    return text;
  };
  const struct {
    std::string list;
    int status;
  } cases[] = {
      {lines(3000, "a\n") + "b\n" + lines(3000, "a\r\n"), 0},
      {lines(2000, "a b\ta ") + "\n" + lines(100, "a\n"), 0},  // long lines
      {lines(1500, "a\n") + "missing\n" + lines(100, "dir\n"), 1},
      {lines(1500, "a\n") + "-x\n" + "b\n", 1},
      {lines(1500, "a\n") + "b\n\x1a" + "missing\n", 0},
      {std::string(20000, 'a') + "\nb\n", 1},  // cut into two names
      {"\n\n  \t\n", 0},
  };
  for (const auto& c : cases) {
    write_file(dir / "L", c.list);
    expect_same({"-uD", "@L"}, c.status);
  }
  // The one source before -u, copied from a list, and none at all.
  write_file(dir / "L", "b D\n");
  expect_same({"@L"}, 0);
  expect_same({"-uD"}, 0);
  expect_same({"missing", "D"}, 1);
}

}  // namespace
