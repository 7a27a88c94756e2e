// SPDX-License-Identifier: MIT
// End-to-end tests of the form of the program's own text: UTF-8 on a
// terminal whose locale's character set is UTF-8, code page 932 in every
// other case, and the names inside a message as given in both.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e.h"

namespace {

// Shift_JIS names; the second byte of 表 is a backslash.
const std::string kSjisName = sjis("日付表.c");
const std::string kSjisList = sjis("一覧");

// Where standard output goes.
enum output { terminal, pipe_output, file_output };

// A run of the program and what it writes.
struct message {
  std::vector<std::string> args;
  int status;
  std::string out;
  bool as_nobody = false;
};

class MessageForm : public Stampdup {
 protected:
  void SetUp() override {
    // A response file whose first read fails.
    ASSERT_EQ(symlink("/proc/self/mem", (dir / kSjisList).c_str()), 0);
    make("A", 1600000000);
    make("R", 1000000000);
    chmod((dir / "R").c_str(), 0666);  // writable, but not nobody's
  }

  // Every kind of message, the program's own text in UTF-8 or in code page
  // 932 as |utf8| says, the names as bytes.
  static std::vector<message> messages(bool utf8) {
    auto own = [utf8](const std::string& text) {
      return utf8 ? text : sjis(text);
    };
    const std::string read_error = " : file read error\n";
    return {
        {{}, 0, own(kUsageUtf8)},
        {{"-?"}, 0, own(kUsageUtf8)},
        {{"MISSING", "D"}, 1, "MISSING" + own(kCannotOpenUtf8)},
        {{kSjisName, "D"}, 1, kSjisName + own(kCannotOpenUtf8)},
        {{"A", "R"}, 1, "R" + own(" のアクセスに失敗しました\n"), true},
        {{"-uD", "@MISSING"},
         1,
         own("ファイル MISSING をオープンできません\n")},
        {{"-uD", "@" + kSjisName},
         1,
         own("ファイル ") + kSjisName + own(" をオープンできません\n")},
        {{"-uD", "@/proc/self/mem"}, 1, "/proc/self/mem     0" + read_error},
        // The name is padded to 12 bytes, not characters.
        {{"-uD", "@" + kSjisList},
         1,
         kSjisList + "             0" + read_error},
        {{"-x"}, 1, "Incorrect command line option : -x\n"},
    };
  }

  // Runs every message with standard output |where| and the settings |env|
  // and expects each in UTF-8 or code page 932 as |utf8| says.
  void expect_messages(output where, const std::vector<std::string>& env,
                       bool utf8) {
    std::string why_not = why_not_unprivileged();
    for (const auto& m : messages(utf8)) {
      if (m.as_nobody && !why_not.empty())
        continue;  // the test is marked skipped below
      run_options options;
      options.env = env;
      options.terminal = where == terminal;
      options.unprivileged = m.as_nobody;
      if (where == file_output) {
        write_file(dir / "out", "");
        options.stdout_file = dir / "out";
      }
      outcome o = run_with(m.args, options);
      if (where == file_output)
        o.out = read_file(dir / "out");
      std::string context =
          testing::PrintToString(env) + " " + testing::PrintToString(m.args);
      EXPECT_EQ(o.status, m.status) << context;
      EXPECT_EQ(o.out, m.out) << context;
      EXPECT_EQ(o.err, "") << context;
      EXPECT_FALSE(state("D").exists) << context;
      EXPECT_EQ(state("R").mtime, 1000000000) << context;
    }
    // The other messages are still checked; the skip says, once, which
    // case is left out and why.
    if (!why_not.empty() && !skip_said_) {
      skip_said_ = true;
      GTEST_SKIP() << "the access message as nobody is left out: " << why_not;
    }
  }

  bool skip_said_ = false;  // whether this test is marked skipped yet
};

TEST_F(MessageForm, IsUtf8OnATerminalWhoseLocaleIsUtf8) {
  const std::vector<std::string> envs[] = {
      {"LANG=C.UTF-8"},
      {"LC_ALL=C.utf8", "LANG=C"},
      {"LC_CTYPE=C.UTF-8", "LANG=C"},  // only the character set counts
      // A locale that cannot be loaded: its name gives the character set.
      {"LANG=xx_YY.UTF-8"},
      {"LC_ALL=xx_YY.utf8@euro"},
  };
  for (const auto& env : envs) {
    expect_messages(terminal, env, true);
  }
}

TEST_F(MessageForm, IsCodePage932OnATerminalWhoseLocaleIsNotUtf8) {
  const std::vector<std::string> envs[] = {
      {},
      {"LANG=C"},
      {"LC_ALL=C", "LANG=C.UTF-8"},  // LC_ALL comes first
      {"LC_CTYPE=POSIX", "LANG=C.UTF-8"},
      {"LANG=xx_YY.ISO-8859-1"},
      {"LANG=xx_YY.UTF-88"},
  };
  for (const auto& env : envs) {
    expect_messages(terminal, env, false);
  }
}

TEST_F(MessageForm, IsCodePage932IntoAPipeOrAFileWhateverTheLocale) {
  for (output where : {pipe_output, file_output}) {
    expect_messages(where, {"LANG=C.UTF-8"}, false);
  }
}

TEST_F(MessageForm, MemoryMessagesAreUtf8OnAUtf8Terminal) {
  if (getenv("STAMPDUP_TEST_VALGRIND") != nullptr)
    GTEST_SKIP() << "runs the program build of its own";
  // The first request is the copy of "D", the second the copy of "DEST";
  // the sources take none.
  const struct {
    int refused;
    std::string utf8;
  } cases[] = {
      {1, "メモリが足りない(長さ1+1)\n"},
      {2, "メモリが足りない(長さ4+1)\n"},
  };
  for (const auto& c : cases) {
    for (bool on_terminal : {true, false}) {
      run_options options;
      options.env = {"LANG=C.UTF-8",
                     "STAMPDUP_FAIL_ALLOC=" + std::to_string(c.refused)};
      options.terminal = on_terminal;
      outcome o = run_program(STAMPDUP_FAILING_ALLOC_BINARY,
                              {"-uD", "-uDEST", "A"}, dir.path(), options);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, on_terminal ? c.utf8 : sjis(c.utf8)) << c.refused;
    }
  }
}

}  // namespace
