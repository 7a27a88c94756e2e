// SPDX-License-Identifier: MIT
// End-to-end tests of many sources, which are read on several threads above
// a threshold and on one below it: every case is run at both lengths, with
// the same answers.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "stamp/newest.h"
#include "tests/e2e.h"

namespace {

using names = std::vector<std::string>;

// A list read on one thread, and one read on several.
const size_t kLengths[] = {parallel_threshold / 16, 3 * parallel_threshold};

class Parallel : public Stampdup {
 protected:
  // Writes the list L of |count| names cycling over |cycle|, with the names
  // of |at| put in their places; returns the arguments that read it.
  std::vector<std::string> list(
      size_t count, const names& cycle,
      const std::vector<std::pair<size_t, std::string>>& at = {}) {
    names all;
    for (size_t i = 0; i < count; i++)
      all.push_back(cycle[i % cycle.size()]);
    for (const auto& [i, name] : at)
      all[i] = name;
    std::string text;
    for (const auto& name : all)
      text += name + "\n";
    write_file(dir / "L", text);
    return {"-uD", "@L"};
  }
};

TEST_F(Parallel, GivesTheNewestOfEqualEarlierAndLaterStampsAnywhere) {
  for (const char* tz : kZones) {
    long long t = local(tz, 2019, 3, 31, 12, 0, 0);
    names older;
    for (int i = 0; i < 9; i++) {
      older.push_back("old" + std::to_string(i));
      make(older.back(), t - 2 - i * 86400 * 5);
    }
    make("eq0", t);
    make("eq1", t + 1);  // the same stamp as eq0
    make("new", t + 2);
    for (size_t count : kLengths) {
      // The newest in the middle: the unit tests put it at every place on
      // every thread count.
      std::vector<std::pair<size_t, std::string>> put;
      for (size_t i = 5; i < count; i += count / 5)
        put.push_back({i, i % 2 ? "eq0" : "eq1"});
      put.push_back({count / 2 + 1, "new"});
      make("D", 1000000000);
      expect_success(run(list(count, older, put), tz));
      expect_stamped("D", t + 2);
      put.pop_back();  // the equal stamps are then the newest
      expect_success(run(list(count, older, put), tz));
      expect_stamped("D", t);
    }
  }
}

TEST_F(Parallel, ReportsTheFirstFailingSourceInListOrder) {
  make("a", 1600000000);
  make("b", 1600000100);
  mkdir((dir / "dir").c_str(), 0755);
  for (size_t count : kLengths) {
    const struct {
      std::vector<std::pair<size_t, std::string>> failing;
      std::string message;
    } cases[] = {
        // The unit tests put failures at every place; here, the first of
        // several wherever the threads meet them.
        {{{count / 2, "dir"}, {count / 2 + 1, "gone"}, {count / 3, "lost"}},
         cannot_open("lost")},
    };
    for (const auto& c : cases) {
      auto args = list(count, {"a", "b"}, c.failing);
      unlink((dir / "D").c_str());
      expect_failure(run(args), c.message);
      EXPECT_FALSE(state("D").exists) << count;
      make("D", 1000000000);
      file_state d = state("D");
      expect_failure(run(args), c.message);
      EXPECT_EQ(state("D"), d) << count;
    }
  }
}

TEST_F(Parallel, AnOptionOrACtrlZAnywhereInTheListTakesEffectThere) {
  // Sources are read while the list is read: a failing source before a bad
  // option, the usage text or a read error does not win over it, and names
  // after a Ctrl-Z are never read. The list has CR LF line ends.
  make("a", 1600000000);
  make("b", 1600000100);
  for (size_t count : kLengths) {
    const struct {
      std::string at_middle;  // what stands in the middle of the list
      int status;
      std::string out;
      long long stamped;  // D's time after, 0 for none
    } cases[] = {
        {"-x", 1, "Incorrect command line option : -x\n", 0},
        {"-?", 0, usage_text(), 0},
        // Every name is a source still: the first failing one is reported.
        {"-uE", 1, cannot_open("missing"), 0},
        {"\x1a", 0, "", 1600000000},
        {"-", 0, usage_text(), 0},
    };
    for (const auto& c : cases) {
      std::string text;
      for (size_t i = 0; i < count; i++) {
        if (i == count / 2)
          text += c.at_middle + "\r\n";
        // A missing name before the middle, a newer one after.
        text += i == count / 4 && c.at_middle[0] == '-' ? "missing"
                : i == count - 2                        ? "b"
                : i == count - 1                        ? "gone"
                                                        : "a";
        text += "\r\n";
      }
      write_file(dir / "L", text);
      make("D", 1000000000);
      file_state d = state("D");
      outcome o = run({"-uD", "@L"});
      EXPECT_EQ(o.status, c.status) << c.at_middle << ", " << count;
      EXPECT_EQ(o.out, c.out) << c.at_middle << ", " << count;
      EXPECT_EQ(o.err, "");
      if (c.stamped != 0)
        expect_stamped("D", c.stamped);
      else
        EXPECT_EQ(state("D"), d) << c.at_middle << ", " << count;
      EXPECT_FALSE(state("E").exists);
    }
  }
}

TEST_F(Parallel, ReadsSourcesFromArgumentsAndSeveralFilesInTurn) {
  // Names on the command line, in two lists, in a list read twice, and the
  // destination named in the middle of the second list.
  for (int i = 0; i < 10; i++)
    make("s" + std::to_string(i), 1600000000 + 100 * i);
  for (size_t count : kLengths) {
    std::string l1, l2;
    for (size_t i = 0; i < count; i++) {
      l1 += "s" + std::to_string(i % 3) + (i % 5 ? " " : "\n");
      l2 += (i == count / 2 ? "-uE\n" : "") + std::string("s") +
            std::to_string(3 + i % 3) + "\n";
    }
    write_file(dir / "L1", l1);
    write_file(dir / "L2", l2);
    const struct {
      std::vector<std::string> args;
      std::string dest;
      long long stamped;
    } cases[] = {
        {{"-uD", "@L1", "s9", "@L1"}, "D", 1600000900},
        {{"s8", "-uD", "@L1", "@L2", "s6"}, "E", 1600000800},
        {{"-uD", "@L2", "@L1"}, "E", 1600000500},
        {{"s7", "D", "@L1", "-uD", "@L1"}, "D", 1600000700},
    };
    for (const auto& c : cases) {
      make("D", 1000000000);
      make("E", 1000000000);
      expect_success(run(c.args));
      expect_stamped(c.dest, c.stamped);
    }
  }
}

TEST_F(Parallel, ReadsASourceRepeatedManyTimes) {
  make("a", 1600000000);
  make("b", 1600000100);
  for (size_t count : kLengths) {
    make("D", 1000000000);
    expect_success(run(list(count, {"a"})));
    expect_stamped("D", 1600000000);
    expect_success(run(list(count, {"a", "a", "b", "a"})));
    expect_stamped("D", 1600000100);
    // The same name many times on the command line, and in the list.
    std::vector<std::string> args = list(count, {"b"});
    for (size_t i = 0; i < count; i++)
      args.push_back("a");
    make("D", 1000000000);
    expect_success(run(args));
    expect_stamped("D", 1600000100);
  }
}

TEST_F(Parallel, ReadsACommandLineNameLongerThanALineInItsPlace) {
  // A command-line name of 20,000 bytes, past a line of a response file,
  // after 4,100 names: its own message, or that of a failing name before
  // it; the destination untouched.
  make("a", 1600000000);
  const std::string longer(20000, 'n');
  for (bool failing_before : {false, true}) {
    std::vector<std::string> args = {"-uD"};
    for (size_t i = 0; i < 4100; i++)
      args.push_back(failing_before && i == 2050 ? "missing" : "a");
    args.push_back(longer);
    args.push_back("gone");
    make("D", 1000000000);
    file_state d = state("D");
    expect_failure(run(args), cannot_open(failing_before ? "missing" : longer));
    EXPECT_EQ(state("D"), d) << failing_before;
  }
}

TEST_F(Parallel, KeepsTheOrderOfStampsWhereOffsetsDifferByTwoDays) {
  // A zone may be almost 25 hours either side of UTC: a file two days and
  // two hours older than another can then have the later stamp (02:03:18
  // against 00:03:22 the same day), and only reading every time shows it.
  const char* tz = "AAA+24:59:59BBB-24:59:59,M3.2.0,M11.1.0";
  make("T", 1699059802);
  make("S", 1698887000);
  for (size_t count : kLengths) {
    make("D", 1000000000);
    expect_success(run(list(count, {"T"}, {{count - 1, "S"}}), tz));
    expect_stamped("D", 1698886999);  // 02:03:18 local, an odd offset
  }
}

}  // namespace
