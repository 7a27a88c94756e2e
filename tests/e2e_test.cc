// SPDX-License-Identifier: MIT
// End-to-end tests of the command line.
#include "tests/e2e.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST_F(Stampdup, CopiesOneStampAndIgnoresFurtherNames) {
  for (const char* tz : kZones) {
    long long t = local(tz, 2021, 7, 1, 12, 34, 56);
    make("A", t + 1, 900000000);  // 12:34:57.9 copies as 12:34:56
    make("B", 1000000000);
    make("E", 1000000000);
    file_state a = state("A"), e = state("E");
    expect_success(run({"A", "B", "E"}, tz));
    expect_stamped("B", t);
    EXPECT_EQ(state("A"), a);
    EXPECT_EQ(state("E"), e);
  }
}

TEST_F(Stampdup, UpdateModeGivesTheNewestStampToACreatedDestination) {
  for (const char* tz : kZones) {
    unlink((dir / "D").c_str());
    long long t = local(tz, 2020, 2, 29, 23, 59, 58);
    make("A", t - 86400);
    make("B", t);
    make("E", t - 2);
    expect_success(run({"-uD", "A", "B", "E"}, tz));
    file_state d = state("D");
    EXPECT_EQ(d.mtime, t);
    EXPECT_EQ(d.mtime_ns, 0);
    EXPECT_EQ(d.size, 0);
    EXPECT_EQ(d.mode, 0644u);  // 0666 less the umask of 022
  }
}

TEST_F(Stampdup, ClassifiesNamesBeforeAndAfterUpdateMode) {
  const long long t = 1600000000;
  struct {
    std::vector<std::string> args;
    long long newest;  // of the sources
  } cases[] = {
      {{"E", "-uD", "A"}, t + 40},       // E stays a source
      {{"-UD", "E", "A"}, t + 40},       // -U is -u
      {{"A", "B", "-uD", "E"}, t + 40},  // B was the destination, replaced
      {{"-uX", "A", "-uD"}, t + 20},     // a later -u replaces the earlier
  };
  for (const auto& c : cases) {
    make("A", t + 20);
    make("B", t + 60);  // newest of all: must never be read in case 3
    make("E", t + 40);
    make("D", t);
    file_state b = state("B");
    expect_success(run(c.args));
    expect_stamped("D", c.newest);
    if (c.args[2] == "-uD") {
      EXPECT_EQ(state("B"), b);
    }
    EXPECT_FALSE(state("X").exists);
  }
}

TEST_F(Stampdup, UpdateModeWithoutSourcesWritesTheZeroStamp) {
  for (const char* tz : kZones) {
    unlink((dir / "D").c_str());
    expect_success(run({"-uD"}, tz));
    EXPECT_EQ(state("D").mtime, local(tz, 1980, 1, 1, 0, 0, 0)) << tz;
  }
}

TEST_F(Stampdup, ClampsAndRoundsTheCopiedTime) {
  for (const char* tz : kZones) {
    const struct {
      long long source, want;
    } cases[] = {
        {0, local(tz, 1980, 1, 1, 0, 0, 0)},
        {local(tz, 1979, 12, 31, 23, 59, 59), local(tz, 1980, 1, 1, 0, 0, 0)},
        {local(tz, 1980, 1, 1, 0, 0, 1), local(tz, 1980, 1, 1, 0, 0, 0)},
        {local(tz, 2107, 12, 31, 23, 59, 59),
         local(tz, 2107, 12, 31, 23, 59, 58)},
        {local(tz, 2200, 6, 1, 0, 0, 0), local(tz, 2107, 12, 31, 23, 59, 58)},
        {local(tz, 2021, 1, 15, 11, 0, 3), local(tz, 2021, 1, 15, 11, 0, 2)},
        {local(tz, 2021, 7, 15, 11, 0, 3), local(tz, 2021, 7, 15, 11, 0, 2)},
    };
    for (const auto& c : cases) {
      make("A", c.source, 999999999);
      make("B", 1000000000);
      expect_success(run({"A", "B"}, tz));
      EXPECT_EQ(state("B").mtime, c.want) << tz << " from " << c.source;
      EXPECT_EQ(state("B").mtime_ns, 0);
    }
  }
}

TEST_F(Stampdup, CopyingAStampOntoItselfChangesNothing) {
  make("A", 1600000001, 123456789);
  make("B", 1600000000, 5);  // packs to the same stamp as A
  file_state a = state("A"), b = state("B");
  expect_success(run({"A", "A"}));
  EXPECT_EQ(state("A"), a);
  expect_success(run({"A", "B"}));
  EXPECT_EQ(state("B"), b);
}

TEST_F(Stampdup, ShowsTheUsageText) {
  const std::vector<std::string> cases[] = {
      {}, {"A"}, {"-"}, {"-?"}, {"-?x"}, {"A", "-?", "-x"}, {"-uD", "-"},
  };
  for (const auto& args : cases) {
    outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, usage_text());
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(state("D").exists);
  }
}

TEST_F(Stampdup, RejectsAnUnknownOptionAtOnce) {
  make("B", 1000000000);
  file_state b = state("B");
  for (std::string bad : {"-x", "-Xyz", "-1"}) {
    expect_failure(run({"A", "B", bad, "-?"}),
                   "Incorrect command line option : " + bad + "\n");
    EXPECT_EQ(state("B"), b);
  }
}

TEST_F(Stampdup, ReportsFilesThatCannotBeUsed) {
  make("A", 1600000000);
  make("RO", 1000000000);
  chmod((dir / "RO").c_str(), 0444);
  mkdir((dir / "DIR").c_str(), 0755);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"MISSING", "D"}, cannot_open("MISSING")},
      {{"DIR", "D"}, cannot_open("DIR")},
      {{"", "D"}, cannot_open("")},
      {{"-uD", "A", "MISSING"}, cannot_open("MISSING")},
      {{"A", "DIR"}, cannot_open("DIR")},
      {{"A", "NODIR/D"}, cannot_open("NODIR/D")},
      {{"A", "A/D"}, cannot_open("A/D")},
      {{"A", "RO"}, cannot_open("RO")},     // even for the superuser
      {{"-u", "A", "A"}, cannot_open("")},  // A read twice, then ""
  };
  file_state a = state("A"), ro = state("RO");
  for (const auto& c : cases) {
    expect_failure(run(c.args), c.message);
    EXPECT_FALSE(state("D").exists);
    EXPECT_FALSE(state("NODIR").exists);
    EXPECT_EQ(state("A"), a);
    EXPECT_EQ(state("RO"), ro);
  }
}

TEST_F(Stampdup, ReadsTheStampOfAFifoWithoutOpeningIt) {
  ASSERT_EQ(mkfifo((dir / "F").c_str(), 0644), 0);
  set_times(dir / "F", kAtime, 0, 1600000000, 0);
  make("B", 1000000000);
  expect_success(run({"F", "B"}));
  expect_stamped("B", 1600000000);
}

class AsNobody : public Stampdup {
 protected:
  void SetUp() override {
    std::string why_not = why_not_unprivileged();
    if (!why_not.empty())
      GTEST_SKIP() << why_not;
  }
};

TEST_F(AsNobody, ReadsTheStampOfAnUnreadableSource) {
  make("A", 1600000000);
  chmod((dir / "A").c_str(), 0);
  expect_success(run_unprivileged({"A", "D"}));
  EXPECT_EQ(state("D").mtime, 1600000000);
  EXPECT_EQ(state("A").mode, 0u);
}

TEST_F(AsNobody, CannotOpenASourceInADirectoryItMayNotSearch) {
  mkdir((dir / "closed").c_str(), 0700);
  make("closed/A", 1600000000);
  expect_failure(run_unprivileged({"closed/A", "D"}), cannot_open("closed/A"));
  EXPECT_FALSE(state("D").exists);
}

TEST_F(AsNobody, ReportsAnAccessFailureOnAFileItMayWriteButDoesNotOwn) {
  make("A", 1600000000);
  make("B", 1000000000);
  chmod((dir / "B").c_str(), 0666);
  file_state b = state("B");
  expect_failure(run_unprivileged({"A", "B"}), access_failed("B"));
  EXPECT_EQ(state("B"), b);
}

}  // namespace
