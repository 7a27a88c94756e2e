// SPDX-License-Identifier: MIT
#include "tests/test_util.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// |text| converted by iconv from |from| to |to|; |*ok| false where it does
// not convert, or the test aborts without |ok|.
std::string convert(const char* to, const char* from, const std::string& text,
                    bool* ok) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    perror("iconv_open");
    abort();
  }
  std::string in = text, out(in.size() * 3 + 16, '\0');
  char* src = in.data();
  char* dst = out.data();
  size_t src_left = in.size(), dst_left = out.size();
  bool done =
      iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!done && ok == nullptr) {
    perror("iconv");
    abort();
  }
  if (ok != nullptr)
    *ok = done;
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace

std::string sjis(const std::string& utf8) {
  return convert("CP932", "UTF-8", utf8, nullptr);
}

std::string utf8_of(const std::string& cp932, bool* ok) {
  return convert("UTF-8", "CP932", cp932, ok);
}

namespace {

// Reads both pipes to their end, whatever order the child writes them in.
void drain(int out_fd, int err_fd, outcome* o) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&o->out, &o->err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      abort();
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR)
        continue;
      // A pseudo-terminal whose other side is closed reports EIO.
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        open_count--;
      }
    }
  }
}

}  // namespace

outcome run_in_child(const std::function<void()>& child, bool terminal) {
  int out_pipe[2], err_pipe[2];
  if (terminal) {
    // Raw: no line feed is turned into CR LF on the way.
    struct termios raw;
    if (openpty(&out_pipe[0], &out_pipe[1], nullptr, nullptr, nullptr) != 0 ||
        tcgetattr(out_pipe[1], &raw) != 0)
      abort();
    cfmakeraw(&raw);
    if (tcsetattr(out_pipe[1], TCSANOW, &raw) != 0)
      abort();
  } else if (pipe(out_pipe) != 0) {
    abort();
  }
  if (pipe(err_pipe) != 0)
    abort();
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0)
    abort();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    child();
    fflush(stdout);
    _exit(99);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  outcome o{};
  drain(out_pipe[0], err_pipe[0], &o);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

void exec_program(const std::string& path, const std::vector<std::string>& args,
                  const std::string& dir, const run_options& options) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string tz_var = "TZ=" + options.tz;
  // The program never frees what it keeps, by design: a replaced
  // destination name is no leak to report.
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  if (const char* v = getenv("ASAN_OPTIONS"))
    asan += std::string(":") + v;
  std::vector<char*> envp = {tz_var.data(), asan.data()};
  for (const auto& e : options.env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  if (chdir(dir.c_str()) != 0)
    _exit(98);
  umask(022);
  int unread[2];
  if (options.broken_stdout &&
      (pipe(unread) != 0 || close(unread[0]) != 0 || dup2(unread[1], 1) != 1)) {
    _exit(95);
  }
  if (!options.stdout_file.empty()) {
    int fd = open(options.stdout_file.c_str(), O_WRONLY);
    if (fd < 0 || dup2(fd, 1) != 1)
      _exit(93);
  }
  if (options.closed_stdout)
    close(1);
  if (options.closed_stdin)
    close(0);
  if (options.address_space > 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(options.address_space);
    if (setrlimit(RLIMIT_AS, &limit) != 0)
      _exit(94);
  }
  if (options.unprivileged && (setgroups(0, nullptr) != 0 ||
                               setgid(65534) != 0 || setuid(65534) != 0)) {
    _exit(97);
  }
  cpu_set_t cpus;
  if (options.cpus > 0 && sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE; cpu++) {
      if (CPU_ISSET(cpu, &cpus) && ++kept > options.cpus)
        CPU_CLR(cpu, &cpus);
    }
    if (sched_setaffinity(0, sizeof cpus, &cpus) != 0)
      _exit(92);
  }
  execve(path.c_str(), argv.data(), envp.data());
  // A program of another architecture, started through the emulator that
  // STAMPDUP_TEST_EMULATOR names.
  char* emulator = getenv("STAMPDUP_TEST_EMULATOR");
  if (errno == ENOEXEC && emulator != nullptr) {
    argv.insert(argv.begin(), emulator);
    execve(emulator, argv.data(), envp.data());
  }
  _exit(96);
}

outcome run_program(const std::string& path,
                    const std::vector<std::string>& args,
                    const std::string& dir, const run_options& options) {
  return run_in_child([&] { exec_program(path, args, dir, options); },
                      options.terminal);
}

temp_dir::temp_dir() {
  char templ[] = "/tmp/stampdup-test-XXXXXX";
  if (mkdtemp(templ) == nullptr)
    abort();
  path_ = templ;
  // Reachable by the unprivileged user of some tests.
  chmod(templ, 0777);
}

namespace {
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}
}  // namespace

temp_dir::~temp_dir() {
  nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string temp_dir::operator/(const std::string& name) const {
  return path_ + "/" + name;
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream f(path, std::ios::binary);
  f << contents;
  if (!f)
    abort();
}

std::string read_file(const std::string& path) {
  // O_NOATIME where permitted: the tests check that access times stay.
  int fd = open(path.c_str(), O_RDONLY | O_NOATIME);
  if (fd < 0)
    fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    abort();
  std::string contents;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    contents.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return contents;
}

void set_times(const std::string& path, long long atime, long atime_ns,
               long long mtime, long mtime_ns) {
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(atime);
  ts[0].tv_nsec = atime_ns;
  ts[1].tv_sec = static_cast<time_t>(mtime);
  ts[1].tv_nsec = mtime_ns;
  if (utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
    abort();
}

// The tests provoke failures with impossible sizes; the allocator is to
// return null for them, as the C library's does, instead of aborting. What
// the program obtains is never freed, by design: no leaks to look for.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:detect_leaks=0";
}
