// The host layer on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "host/host.h"

void host_init() {
  // A closed pipe on standard output must not turn the exit status into a
  // signal: failures in writing messages are ignored.
  signal(SIGPIPE, SIG_IGN);
  // With standard output closed, the destination could be opened as
  // descriptor 1 and receive the messages: keep 0 to 2 taken.
  // open takes the lowest free descriptor, which is |fd|.
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      open("/dev/null", O_RDWR);
    }
  }
}

void (*host_exit_handler)(int status) = exit;

void host_exit(int status) {
  host_exit_handler(status);
  abort();  // a handler that returns is a bug of its own
}

namespace {

// The offset from UTC in force at |t|, in seconds; false when the C library
// cannot say.
bool offset_at(time_t t, long* offset) {
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) {
    return false;
  }
  *offset = tm.tm_gmtoff;
  return true;
}

}  // namespace

bool host_local_of_instant(int64_t seconds, host_local_time* local) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (static_cast<int64_t>(t) != seconds || localtime_r(&t, &tm) == nullptr) {
    return false;
  }
  // tm_year + 1900 overflows an int for the farthest years.
  *local = {int64_t{tm.tm_year} + 1900,
            tm.tm_mon + 1,
            tm.tm_mday,
            tm.tm_hour,
            tm.tm_min,
            tm.tm_sec};
  return true;
}

bool host_instant_of_local(const host_local_time& local, int64_t* seconds) {
  // mktime with tm_isdst = -1 picks one of the two instants of a repeated
  // hour by what it was last asked, so the choice is made here: read as UTC,
  // the fields give |as_utc|, and each offset the zone has around that date
  // gives a candidate instant, which is one when the zone reads it back with
  // that offset.
  if (local.year < INT_MIN + 1900 || local.year > INT_MAX) {
    return false;
  }
  struct tm tm = {};
  tm.tm_year = static_cast<int>(local.year - 1900);
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  errno = 0;
  time_t as_utc = timegm(&tm);
  if (as_utc == -1 && errno != 0) {
    return false;
  }
  // A day either side lies beyond any change that makes this time
  // ambiguous or skipped; the first offset is the one before it.
  long offsets[3];
  if (!offset_at(as_utc - 86400, &offsets[0]) ||
      !offset_at(as_utc, &offsets[1]) ||
      !offset_at(as_utc + 86400, &offsets[2])) {
    return false;
  }
  bool found = false;
  time_t best = 0;
  for (long offset : offsets) {
    time_t candidate = as_utc - offset;
    long actual;
    if (!offset_at(candidate, &actual)) {
      return false;
    }
    if (actual == offset && (!found || candidate < best)) {
      best = candidate;
      found = true;
    }
  }
  // The hour that a change skips: the offset in force before it.
  *seconds = found ? best : as_utc - offsets[0];
  return true;
}

host_result host_file_time_of_name(const char* name, int64_t* seconds) {
  // One status query and no open: on MS-DOS any existing file can be opened
  // for reading, while here opening a FIFO blocks and opening a device may
  // act on it. stat follows symbolic links as opening would.
  struct stat st;
  if (stat(name, &st) != 0 || S_ISDIR(st.st_mode)) {
    return host_open_failed;
  }
  *seconds = st.st_mtim.tv_sec;
  return host_ok;
}

bool host_file_time(host_file file, int64_t* seconds) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) {
    return false;
  }
  *seconds = st.st_mtim.tv_sec;
  return true;
}

bool host_set_file_time(host_file file, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (static_cast<int64_t>(times[1].tv_sec) != seconds) {
    return false;  // beyond this host's time_t
  }
  return futimens(static_cast<int>(file), times) == 0;
}

host_file host_open_update(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) {
    if (errno != ENOENT) {
      return host_no_file;
    }
    // Created empty as an ordinary file; without O_TRUNC a file that appears
    // in the meantime keeps its contents.
    return open(name, O_RDWR | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  }
  // A file that grants write to nobody is the host's read-only file: refused
  // even for the superuser, whom open would let through.
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0) {
    return host_no_file;
  }
  // O_NONBLOCK: opening a FIFO or a device must not wait.
  int fd = open(name, O_RDWR | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return fd < 0 ? host_no_file : fd;
}

host_file host_open_read(const char* name) {
  int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return host_no_file;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return host_no_file;
  }
  return fd;
}

long host_read(host_file file, char* buffer, size_t size) {
  ssize_t n;
  do {
    n = read(static_cast<int>(file), buffer, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

void host_close(host_file file) {
  close(static_cast<int>(file));
}

int host_cpu_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
  }
  // More CPUs than a cpu_set_t holds: those that are online.
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 && online < INT_MAX ? static_cast<int>(online) : 1;
}

namespace {

// A worker needs little stack (a status query and a time conversion); a
// small one leaves room in a limited address space, where the default of
// several megabytes would not. Without a guard page a start is one mapping
// fewer to change while other threads run: starting 31 threads here cost
// 4.2 ms rather than 7.4 ms.
constexpr size_t kThreadStack = 256 << 10;

void* run_thread(void* thread) {
  auto* t = static_cast<host_thread*>(thread);
  t->run(t->arg);
  return nullptr;
}

}  // namespace

bool host_start_thread(host_thread* thread) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    return false;
  }
  pthread_t id;
  bool ok = pthread_attr_setstacksize(&attr, kThreadStack) == 0 &&
            pthread_attr_setguardsize(&attr, 0) == 0 &&
            pthread_create(&id, &attr, run_thread, thread) == 0;
  pthread_attr_destroy(&attr);
  if (ok) {
    thread->handle = static_cast<uintptr_t>(id);
  }
  return ok;
}

void host_join_thread(host_thread* thread) {
  pthread_join(static_cast<pthread_t>(thread->handle), nullptr);
}
