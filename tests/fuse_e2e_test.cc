// SPDX-License-Identifier: MIT
// End-to-end tests on a file system that misbehaves: tests/faultfs.cc,
// mounted by each test over a directory of its own. The stamp lands, or the
// program says that it did not; a file system's error reads as what it is.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e.h"

namespace {

// Replaces this process with the program |argv| names, found on PATH.
[[noreturn]] void exec_or_exit(const std::vector<std::string>& argv) {
  std::vector<char*> words;
  for (const auto& w : argv)
    words.push_back(const_cast<char*>(w.c_str()));
  words.push_back(nullptr);
  execvp(words[0], words.data());
  _exit(127);
}

// Runs |argv| with its output thrown away; its exit status.
int run_quietly(const std::vector<std::string>& argv) {
  return run_in_child([&] { exec_or_exit(argv); }).status;
}

// Whether the kernel knows the file system type |type|.
bool kernel_has(const std::string& type) {
  std::ifstream f("/proc/filesystems");
  std::string line;
  while (std::getline(f, line)) {
    if (line.substr(line.find('\t') + 1) == type)
      return true;
  }
  return false;
}

class FuseFaults : public Stampdup {
 protected:
  // Mounts the fault file system in |mode| (the words after MOUNTPOINT on
  // its command line) on MNT, over the directory BACK. Where it cannot be
  // mounted the test is skipped, or fails under CI=true; |mounted| says
  // which.
  void mount_faultfs(const std::vector<std::string>& mode) {
    unmount_faultfs();
    if (access("/dev/fuse", F_OK) != 0 && kernel_has("fuse"))
      mknod("/dev/fuse", S_IFCHR | 0666, makedev(10, 229));
    if (access("/dev/fuse", R_OK | W_OK) != 0)
      return cannot_mount("no usable /dev/fuse");
    mkdir((dir / "BACK").c_str(), 0755);
    mkdir((dir / "MNT").c_str(), 0755);
    std::vector<std::string> argv = {STAMPDUP_FAULTFS_BINARY, dir / "BACK",
                                     dir / "MNT"};
    argv.insert(argv.end(), mode.begin(), mode.end());
    std::string log = dir / "faultfs.log";
    fflush(nullptr);
    server = fork();
    if (server == 0) {
      // It ends with this process, should the test not get to stop it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      exec_or_exit(argv);
    }
    // Mounted once MNT is on another device than the directory holding it.
    struct stat outer, inner;
    stat(dir.path().c_str(), &outer);
    for (int i = 0; i < 1000; i++) {
      if (stat((dir / "MNT").c_str(), &inner) == 0 &&
          inner.st_dev != outer.st_dev) {
        mounted = true;
        return;
      }
      int status;
      if (waitpid(server, &status, WNOHANG) == server) {
        server = -1;
        return cannot_mount("faultfs ended: " + read_file(log));
      }
      usleep(10000);
    }
    cannot_mount("faultfs did not mount within 10 s");
  }

  void cannot_mount(const std::string& why) {
    const char* ci = getenv("CI");
    if (ci != nullptr && strcmp(ci, "true") == 0) {
      ADD_FAILURE() << why;
    } else {
      GTEST_SKIP() << why;
    }
  }

  // A lazy unmount, which cannot hang on a file system that stopped
  // answering, then the server's end by its process id.
  void unmount_faultfs() {
    if (server <= 0)
      return;
    if (mounted && run_quietly({"fusermount3", "-uz", dir / "MNT"}) != 0)
      umount2((dir / "MNT").c_str(), MNT_DETACH);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    server = -1;
    mounted = false;
  }

  // The server first: a program with a thread in a request that never ends
  // cannot be reaped while the server lives.
  void TearDown() override {
    unmount_faultfs();
    if (program > 0) {
      kill(program, SIGKILL);
      waitpid(program, nullptr, 0);
    }
  }

  // Whether the fault file system is mounted in |mode|, as mount_faultfs.
  bool mounted_with(const std::vector<std::string>& mode) {
    mount_faultfs(mode);
    return mounted;
  }

  // Makes the source A of 2021-07-01 12:34:57.5 in |tz| and the destination
  // BACK/D of 2001; returns the instant of A's stamp, 12:34:56.
  long long make_2021(const char* tz) {
    long long stamp = local(tz, 2021, 7, 1, 12, 34, 56);
    make("A", stamp + 1, 500000000);
    make("BACK/D", 1000000000, 250000000);
    return stamp;
  }

  // Copies a stamp of 2021 onto MNT/D in |tz|, expecting it to land
  // exactly; returns the stamp's instant.
  long long expect_2021_lands(const char* tz) {
    long long stamp = make_2021(tz);
    expect_success(run({"A", "MNT/D"}, tz));
    expect_stamped("BACK/D", stamp);
    return stamp;
  }

  pid_t server = -1;
  bool mounted = false;
  pid_t program = -1;  // run in the background, to be reaped
};

TEST_F(FuseFaults, DroppedChangeOfTheLastWriteTimeAloneIsMadeAgain) {
  if (!mounted_with({"drop-mtime"}))
    return;
  for (const char* tz : kZones) {
    SCOPED_TRACE(tz);
    long long stamp = expect_2021_lands(tz);
    // A new file too, whatever access time its creation gave it.
    unlink((dir / "BACK/N").c_str());
    expect_success(run({"A", "MNT/N"}, tz));
    EXPECT_EQ(state("BACK/N").mtime, stamp);
    EXPECT_EQ(state("BACK/N").mtime_ns, 0);
    EXPECT_EQ(state("BACK/N").size, 0);
  }
}

TEST_F(FuseFaults, IgnoredTimesGiveTheAccessMessage) {
  if (!mounted_with({"ignore-times"}))
    return;
  for (const char* tz : kZones) {
    SCOPED_TRACE(tz);
    long long stamp = make_2021(tz);
    file_state before = state("BACK/D");
    expect_failure(run({"A", "MNT/D"}, tz), access_failed("MNT/D"));
    EXPECT_EQ(state("BACK/D"), before);
    // A destination that already carries the stamp is left alone, with
    // nothing to check.
    make("BACK/S", stamp);
    before = state("BACK/S");
    expect_success(run({"A", "MNT/S"}, tz));
    EXPECT_EQ(state("BACK/S"), before);
  }
}

TEST_F(FuseFaults, TimesOf32BitsTakeAStampOf2021ButNotOf2107) {
  if (!mounted_with({"wrap-times"}))
    return;
  for (const char* tz : kZones) {
    SCOPED_TRACE(tz);
    expect_2021_lands(tz);
    // 2107-06-01 comes back as 1971.
    make("A", local(tz, 2107, 6, 1, 0, 0, 0));
    make("BACK/D", 1000000000);
    expect_failure(run({"A", "MNT/D"}, tz), access_failed("MNT/D"));
    file_state after = state("BACK/D");
    EXPECT_EQ(after.contents, "BACK/D contents");
    EXPECT_EQ(after.size, static_cast<long long>(after.contents.size()));
  }
}

TEST_F(FuseFaults, SourceWhoseStatusCannotBeReadGivesTheAccessMessage) {
  if (!mounted_with({"eio-getattr", "/S"}))
    return;
  make("BACK/S", 1600000000);
  make("BACK/OK", 1600000000);
  make("D", 1000000000);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"MNT/S", "D"}, access_failed("MNT/S")},
      {{"-uD", "MNT/OK", "MNT/S"}, access_failed("MNT/S")},
      {{"MNT/MISSING", "D"}, cannot_open("MNT/MISSING")},
      {{"-uD", "MNT/OK", "MNT/MISSING"}, cannot_open("MNT/MISSING")},
  };
  file_state before = state("D");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    expect_failure(run(c.args), c.message);
    EXPECT_EQ(state("D"), before);
  }
  // The rest of the mount reads as it should.
  expect_success(run({"MNT/OK", "D"}));
  expect_stamped("D", 1600000000);
}

// The program's message for a read error in the response file |name| after
// |lines| reads.
std::string read_error(const std::string& name, int lines) {
  char prefix[64];
  snprintf(prefix, sizeof prefix, "%-12s %5d : ", name.c_str(), lines);
  return prefix + std::string("file read error\n");
}

TEST_F(FuseFaults, ReadErrorInAResponseFileCountsTheLinesBeforeIt) {
  std::string names;  // 8000 lines of 10 bytes: more than one block
  for (int i = 0; i < 8000; i++) {
    char line[16];
    snprintf(line, sizeof line, "name%05d\n", i);
    names += line;
  }
  const std::string long_line = std::string(20000, 'x') + "\nE\n";
  // Names that exist, whose stamps threads read while the list is read.
  std::string existing;
  for (int i = 0; i < 40000; i++)
    existing += "A\n";
  make("A", 1600000000);
  const struct {
    std::string contents;
    long long offset;  // the first byte that cannot be read
    int lines;         // the reads (lines, pieces) that end before it
  } cases[] = {
      {"AAAA\nBBBB\nCCCC\n", 0, 0},
      {"AAAA\nBBBB\nCCCC\n", 5, 1},   // at a line's start
      {"AAAA\nBBBB\nCCCC\n", 7, 1},   // within a line
      {"AAAA\nBBBB\nCCCC\n", 14, 2},  // at a line feed
      {"AAAA\nBBBB\nCCCC\n", 15, 3},  // at the end of the file
      {names, 70005, 7000},
      {long_line, 18000, 1},  // after the first piece of 16383 bytes
      {existing, 70001, 35000},
  };
  make("D", 1000000000);
  file_state before = state("D");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    mkdir((dir / "BACK").c_str(), 0755);
    write_file(dir / "BACK/LIST", c.contents);
    if (!mounted_with({"eio-read", "/LIST", std::to_string(c.offset)}))
      return;
    expect_failure(run({"-uD", "@MNT/LIST"}), read_error("MNT/LIST", c.lines));
    EXPECT_EQ(state("D"), before);
  }
}

// Whether |done| comes true within |seconds|, asked every 10 ms.
template <typename F>
bool within(int seconds, F done) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    usleep(10000);
  }
}

// Whether the process |pid|, not yet reaped, is a zombie: its first thread
// has ended, and it waits for its other threads, if any.
bool is_zombie(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() &&
         stat[end + 2] == 'Z';
}

TEST_F(FuseFaults, NameThatNeverAnswersAfterTheFirstFailureHoldsTheEndOnly) {
  // Threads read ahead of the first failure: the dead name after it may be
  // asked for before it is found. The fault file system makes it so every
  // time, answering the missing name only once the dead name's request has
  // come. The message comes all the same; the program's first thread then
  // ends, but a thread in a request that the server has read is freed by no
  // signal, so the process is held, a zombie, until the server is gone, and
  // is then reaped with its status.
  std::string list;
  for (int i = 0; i < 3000; i++)
    list += "MNT/A\n";
  // Each in a directory of its own: the kernel looks up one name of a
  // directory at a time, so a name of the dead name's directory would wait
  // behind it, and the dead name's walk behind the missing one.
  list += "MNT/LIVE/MISSING\n";
  for (int i = 0; i < 200; i++)
    list += "MNT/SUB/DEAD\n";
  write_file(dir / "LIST", list);
  make("D", 1000000000);
  file_state before = state("D");
  for (int cpus : {1, 2, 0}) {
    SCOPED_TRACE(std::to_string(cpus) + " CPUs (0: all)");
    if (!mounted_with({"hang-getattr-first", "/SUB/DEAD", "/LIVE/MISSING"}))
      return;
    make("BACK/A", 1600000000);
    mkdir((dir / "BACK/SUB").c_str(), 0755);
    mkdir((dir / "BACK/LIVE").c_str(), 0755);
    write_file(dir / "OUT", "");
    write_file(dir / "ERR", "");
    run_options options;
    options.stdout_file = dir / "OUT";
    options.cpus = cpus;
    std::vector<std::string> argv = command();
    argv.insert(argv.end(), {"-uD", "@LIST"});
    fflush(nullptr);
    program = fork();
    if (program == 0) {
      int err = open((dir / "ERR").c_str(), O_WRONLY);
      if (err < 0 || dup2(err, 2) != 2)
        _exit(91);
      exec_program(argv[0], {argv.begin() + 1, argv.end()}, dir.path(),
                   options);
    }
    ASSERT_GT(program, 0);
    const std::string message = cannot_open("MNT/LIVE/MISSING");
    EXPECT_TRUE(within(3, [&] { return read_file(dir / "OUT") == message; }))
        << "no message within 3 s; the file system's requests:\n"
        << read_file(dir / "faultfs.log");
    // Held, whatever the first thread did after its message, while the
    // dead name's request is in the server.
    EXPECT_TRUE(within(30, [&] { return is_zombie(program); }))
        << "the first thread did not end within 30 s";
    int status = -1;
    EXPECT_EQ(waitpid(program, &status, WNOHANG), 0) << "reaped, " << status;
    EXPECT_NE(read_file(dir / "faultfs.log")
                  .find("getattr /SUB/DEAD: never answered\n"),
              std::string::npos);
    unmount_faultfs();
    bool reaped = status != -1 || within(30, [&] {
                    return waitpid(program, &status, WNOHANG) == program;
                  });
    EXPECT_TRUE(reaped) << "not reaped within 30 s of the server's end";
    // A program held up by anything but the dead mount would outlive the
    // test: it is ended here.
    if (!reaped) {
      kill(program, SIGKILL);
      waitpid(program, &status, 0);
    }
    program = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(read_file(dir / "OUT"), message);
    EXPECT_EQ(read_file(dir / "ERR"), "");
    EXPECT_EQ(state("D"), before);
  }
}

}  // namespace
