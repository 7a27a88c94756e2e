// SPDX-License-Identifier: MIT
// The fixture of the end-to-end tests: the built program run in a temporary
// directory, and what it may have changed there.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "tests/test_util.h"

// Zones without and with daylight saving time.
inline const char* const kZones[] = {"UTC", "Europe/Berlin"};

// Seconds since the epoch of a local time in |tz|.
inline long long local(const char* tz, int y, int mo, int d, int h, int mi,
                       int s) {
  setenv("TZ", tz, 1);
  tzset();
  struct tm tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  long long t = mktime(&tm);
  unsetenv("TZ");
  tzset();
  return t;
}

// The program's own texts as the tests write them, in UTF-8.
inline const char kUsageUtf8[] =
    "stampdup  v" STAMPDUP_VERSION
    "\n"
    ">stampdup SRC_FILE DST_FILE\n"
    "  SRC_FILE のファイル日付を DST_FILE にコピーします\n"
    "\n"
    ">stampdup -uDST_FILE SRC_FILE(s)\n"
    "  SRC_FILE(s)のうち一番日付の新しいものを DST_FILEにコピーします\n"
    "\n"
    "  @file指定でfileより、オプションやファイル名を入力\n"
    "\n";
inline const char kCannotOpenUtf8[] = " がオープンできません\n";

// The program's texts as it writes them today: code page 932.
inline std::string usage_text() {
  return sjis(kUsageUtf8);
}

inline std::string cannot_open(const std::string& name) {
  return name + sjis(kCannotOpenUtf8);  // names are bytes
}

inline std::string access_failed(const std::string& name) {
  return name + sjis(" のアクセスに失敗しました\n");
}

// Everything about a file that the program might change.
struct file_state {
  bool exists;
  unsigned type;  // the S_IFMT bits
  long long mtime, mtime_ns, atime, atime_ns;
  long long size;
  unsigned mode;
  std::string contents;
  bool operator==(const file_state&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const file_state& f) {
  return os << (f.exists ? "file" : "missing") << " mtime " << f.mtime << "."
            << f.mtime_ns << " atime " << f.atime << "." << f.atime_ns
            << " size " << f.size << " mode " << std::oct << f.mode << std::dec;
}

// An atime that no test writes, to show that the program leaves it alone.
inline constexpr long long kAtime = 1234567890;

class Stampdup : public testing::Test {
 protected:
  outcome run(const std::vector<std::string>& args, const char* tz = "UTC") {
    run_options options;
    options.tz = tz;
    return run_with(args, options);
  }

  outcome run_with(const std::vector<std::string>& args,
                   const run_options& options) {
    std::vector<std::string> argv =
        options.unprivileged ? unprivileged_command() : command();
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv[0], {argv.begin() + 1, argv.end()}, dir.path(),
                       options);
  }

  // Why the program cannot be run as "nobody" here, or "" where it can: the
  // tests must run as root, and nobody must be able to start every word of
  // unprivileged_command() that is a path.
  static std::string why_not_unprivileged() {
    if (geteuid() != 0)
      return "runs the program as nobody, which needs root";
    const std::vector<std::string>& words = unprivileged_command();
    outcome o = run_in_child([&words] {
      bool ok = setgroups(0, nullptr) == 0 && setgid(65534) == 0 &&
                setuid(65534) == 0;
      for (const auto& word : words) {
        if (word[0] == '/')
          ok = ok && access(word.c_str(), X_OK) == 0;
      }
      _exit(ok ? 0 : 1);
    });
    if (o.status != 0)
      return "nobody cannot start the program copied to " + words.back();
    return "";
  }

  outcome run_unprivileged(const std::vector<std::string>& args) {
    run_options options;
    options.unprivileged = true;
    return run_with(args, options);
  }

  // command() with the program, its last word, copied once into a folder of
  // its own under /tmp that everyone may enter: the build tree may lie where
  // nobody may go (a checkout under /root). The folder is removed when the
  // test program ends.
  static const std::vector<std::string>& unprivileged_command() {
    static temp_dir folder;
    static const std::vector<std::string> words = [] {
      std::vector<std::string> w = command();
      std::string copy = folder / "stampdup";
      write_file(copy, read_file(w.back()));
      chmod(copy.c_str(), 0755);
      // Not temp_dir's 0777: no one else may replace the program.
      chmod(folder.path().c_str(), 0755);
      w.back() = copy;
      return w;
    }();
    return words;
  }

  // The words that start the program: the sanitizer build, or the plain
  // build under valgrind where STAMPDUP_TEST_VALGRIND names valgrind, or
  // the build under the emulator that STAMPDUP_TEST_EMULATOR names.
  static std::vector<std::string> command() {
    if (const char* valgrind = getenv("STAMPDUP_TEST_VALGRIND")) {
      return {valgrind, "-q", "--error-exitcode=1", "--leak-check=no",
              STAMPDUP_PLAIN_BINARY};
    }
    if (const char* emulator = getenv("STAMPDUP_TEST_EMULATOR"))
      return {emulator, STAMPDUP_BINARY};
    return {STAMPDUP_BINARY};
  }

  // Creates |name| with the contents "<name> contents" and the given mtime.
  void make(const std::string& name, long long mtime, long mtime_ns = 0) {
    write_file(dir / name, name + " contents");
    chmod((dir / name).c_str(), 0644);
    set_times(dir / name, kAtime, 0, mtime, mtime_ns);
  }

  file_state state(const std::string& name) {
    struct stat st;
    if (lstat((dir / name).c_str(), &st) != 0)
      return file_state{};
    return {true,
            st.st_mode & S_IFMT,
            st.st_mtim.tv_sec,
            st.st_mtim.tv_nsec,
            st.st_atim.tv_sec,
            st.st_atim.tv_nsec,
            st.st_size,
            st.st_mode & 07777,
            S_ISREG(st.st_mode) ? read_file(dir / name) : ""};
  }

  // Expects |name|, made by make(), to keep its contents, size, mode and
  // access time and to carry |mtime|.
  void expect_stamped(const std::string& name, long long mtime) {
    file_state f = state(name);
    EXPECT_EQ(f.mtime, mtime) << name;
    EXPECT_EQ(f.mtime_ns, 0) << name;
    EXPECT_EQ(f.atime, kAtime) << name;
    EXPECT_EQ(f.contents, name + " contents") << name;
    EXPECT_EQ(f.size, static_cast<long long>(f.contents.size())) << name;
    EXPECT_EQ(f.mode, 0644u) << name;
  }

  void expect_success(const outcome& o) {
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
  }

  void expect_failure(const outcome& o, const std::string& message) {
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, message);
    EXPECT_EQ(o.err, "");
  }

  temp_dir dir;
};
