// SPDX-License-Identifier: MIT
// End-to-end tests of hostile file systems and inputs: whatever the names
// and files, the program ends with its own message and status 0 or 1, and
// changes nothing but the destination.
#include <dirent.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e.h"

namespace {

using snapshot = std::map<std::string, file_state>;

class Faults : public Stampdup {
 protected:
  snapshot take_snapshot() {
    snapshot s;
    DIR* d = opendir(dir.path().c_str());
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..")
        s[name] = state(name);
    }
    closedir(d);
    return s;
  }

  // Expects every file of |before| but |dest| to be as it was, and no file
  // but |dest| to have appeared. Reading a response file or following a
  // symbolic link may update its access time: that is the file system's
  // doing, and response files here have names that begin with R.
  void expect_unchanged_but(const snapshot& before, const std::string& dest) {
    snapshot after = take_snapshot();
    for (const auto& [name, f] : before) {
      if (name == dest)
        continue;
      file_state now = after[name];
      if (name[0] == 'R' || f.type == S_IFLNK) {
        now.atime = f.atime;
        now.atime_ns = f.atime_ns;
      }
      EXPECT_EQ(now, f) << name;
    }
    for (const auto& [name, f] : after) {
      EXPECT_TRUE(name == dest || before.count(name)) << "new file " << name;
    }
  }

  // Runs |args|, expecting |message| and |status| and changes to |dest| only.
  void expect_run(const std::vector<std::string>& args,
                  const std::string& message, int status,
                  const std::string& dest = "D") {
    snapshot before = take_snapshot();
    outcome o = run(args);
    EXPECT_EQ(o.status, status);
    EXPECT_EQ(o.out, message);
    EXPECT_EQ(o.err, "");
    expect_unchanged_but(before, dest);
  }

  void make_socket(const std::string& name) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string path = dir / name;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr),
              0);
    close(fd);
  }
};

TEST_F(Faults, SpecialFilesAsSourceAndDestination) {
  make("A", 1600000000);
  ASSERT_EQ(mkfifo((dir / "F").c_str(), 0644), 0);
  make_socket("S");
  // A FIFO with no reader neither blocks the read of its stamp nor the open
  // for setting one.
  expect_run({"F", "D"}, "", 0);
  expect_run({"A", "F"}, "", 0, "F");
  EXPECT_EQ(state("F").mtime, 1600000000);
  expect_run({"S", "D"}, "", 0);
  expect_run({"A", "S"}, cannot_open("S"), 1);
  if (geteuid() == 0) {
    ASSERT_EQ(mknod((dir / "N").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    expect_run({"N", "D"}, "", 0);
    expect_run({"A", "N"}, "", 0, "N");
    EXPECT_EQ(state("N").mtime, 1600000000);
  }
}

TEST_F(Faults, SymbolicLinks) {
  make("A", 1600000000);
  ASSERT_EQ(symlink("nowhere", (dir / "DANGLING").c_str()), 0);
  ASSERT_EQ(symlink("LOOP2", (dir / "LOOP1").c_str()), 0);
  ASSERT_EQ(symlink("LOOP1", (dir / "LOOP2").c_str()), 0);
  expect_run({"DANGLING", "D"}, cannot_open("DANGLING"), 1);
  expect_run({"LOOP1", "D"}, cannot_open("LOOP1"), 1);
  expect_run({"A", "LOOP1"}, cannot_open("LOOP1"), 1);
  // A dangling destination is created where it points, as opening it for
  // writing creates it.
  expect_run({"A", "DANGLING"}, "", 0, "nowhere");
  EXPECT_EQ(state("nowhere").size, 0);
  EXPECT_EQ(state("nowhere").mtime, 1600000000);
}

TEST_F(Faults, NamesThatNoFileCanHave) {
  make("A", 1600000000);
  const std::string long_name(16383, 'n');
  write_file(dir / "R1", "-uD\n" + long_name + "\n");
  write_file(dir / "R2", "A\n" + long_name + "\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"@R1"}, cannot_open(long_name)},
      {{"@R2"}, cannot_open(long_name)},
      {{"A/B", "D"}, cannot_open("A/B")},
      {{"-uD", "A", "A/"}, cannot_open("A/")},
  };
  for (const auto& c : cases)
    expect_run(c.args, c.message, 1);
}

TEST_F(Faults, NamesInShiftJis) {
  // ソ and 表 end in 0x5C, the byte of a backslash.
  const std::string so = "\x83\x5c", table = "\x95\x5c\x8e\xa6.txt";
  make(so, 1600000000);
  write_file(dir / "R", table + "\r\n");
  expect_run({"-u" + so + so, "@R", so}, cannot_open(table), 1, so + so);
  make(table, 1600000100);
  expect_run({"-u" + so + so, "@R", so}, "", 0, so + so);
  EXPECT_EQ(state(so + so).mtime, 1600000100);
  expect_run({table, so}, "", 0, so);
  expect_stamped(so, 1600000100);
}

TEST_F(Faults, DestinationsThatCannotBeWritten) {
  make("A", 1600000000);
  mkdir((dir / "RO").c_str(), 0755);
  if (geteuid() != 0 ||
      mount("tmpfs", (dir / "RO").c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a file system here";
  }
  write_file(dir / "RO/E", "");
  bool remounted = mount(nullptr, (dir / "RO").c_str(), nullptr,
                         MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  if (remounted) {
    expect_run({"A", "RO/E"}, cannot_open("RO/E"), 1);
    expect_run({"A", "RO/D"}, cannot_open("RO/D"), 1);
    EXPECT_FALSE(state("RO/D").exists);
  }
  umount((dir / "RO").c_str());
  ASSERT_TRUE(remounted);
}

TEST_F(Faults, DestinationInADirectoryNobodyMayWrite) {
  std::string why_not = why_not_unprivileged();
  if (!why_not.empty())
    GTEST_SKIP() << why_not;
  make("A", 1600000000);
  mkdir((dir / "RD").c_str(), 0555);
  outcome o = run_unprivileged({"A", "RD/D"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, cannot_open("RD/D"));
  EXPECT_FALSE(state("RD/D").exists);
}

TEST_F(Faults, ResponseFilesOfAnyBytes) {
  std::mt19937 random(20261220);
  for (int i = 0; i < 40; i++) {
    std::string bytes(static_cast<size_t>(random() % 8192), '\0');
    for (char& c : bytes) {
      c = static_cast<char>(random());
      if (c == '/')
        c = '.';  // names stay inside the test directory
    }
    write_file(dir / "R", bytes);
    make("A", 1600000000);
    snapshot before = take_snapshot();
    outcome o = run({"@R"});
    EXPECT_TRUE(o.status == 0 || o.status == 1) << o.status;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.out.empty() || o.out.back() == '\n');
    // Only a destination named in the bytes may have appeared, empty.
    snapshot after = take_snapshot();
    for (const auto& [name, f] : after) {
      if (!before.count(name)) {
        EXPECT_EQ(f.size, 0) << name;
        unlink((dir / name).c_str());
      }
    }
    after.erase("R");
    before.erase("R");
    for (const auto& [name, f] : before)
      EXPECT_EQ(after[name], f) << name;
  }
}

TEST_F(Faults, AResponseFileOfOneHugeLine) {
  write_file(dir / "R", std::string(5 << 20, 'h'));
  expect_run({"-uD", "@R"}, cannot_open(std::string(16383, 'h')), 1);
}

TEST_F(Faults, AResponseFileThatNamesItself) {
  write_file(dir / "R", "-uD R @R\n");
  make("@R", 1600000100);
  set_times(dir / "R", kAtime, 0, 1600000000, 0);
  expect_run({"@R"}, "", 0);
  EXPECT_EQ(state("D").mtime, 1600000100);
}

// A standard output that takes nothing changes neither the exit status nor
// where the messages go.
TEST_F(Faults, StandardOutputBrokenClosedOrFull) {
  make("A", 1600000000);
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{}, 0}, {{"-x"}, 1}, {{"MISSING", "D"}, 1}, {{"A", "D"}, 0}};
  enum output { broken, closed, full };
  for (output out : {broken, closed, full}) {
    for (const auto& c : cases) {
      unlink((dir / "D").c_str());
      run_options options;
      options.broken_stdout = out == broken;
      options.closed_stdout = out == closed;
      options.stdout_file = out == full ? "/dev/full" : "";
      outcome o = run_with(c.args, options);
      EXPECT_EQ(o.status, c.status) << out;
      EXPECT_EQ(o.err, "") << out;
      // Nothing meant for standard output lands in the destination.
      if (c.status == 0 && !c.args.empty()) {
        EXPECT_EQ(state("D").size, 0) << out;
      }
    }
  }
}

}  // namespace
