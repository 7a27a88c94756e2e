// The host layer on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "host/host.h"

namespace {

constexpr file_stamp kFirstStamp = 1u << 21 | 1u << 16;  // 1980-01-01 00:00:00
constexpr file_stamp kLastStamp =                        // 2107-12-31 23:59:58
    127u << 25 | 12u << 21 | 31u << 16 | 23u << 11 | 59u << 5 | 29u;

int clamp(int value, int low, int high) {
  return value < low ? low : value > high ? high : value;
}

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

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

file_stamp host_stamp_from_time(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  // localtime_r fails only when the year does not fit an int: far outside
  // the range either way.
  if (localtime_r(&t, &tm) == nullptr) {
    return seconds < 0 ? kFirstStamp : kLastStamp;
  }
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    return kFirstStamp;
  }
  if (year > 2107) {
    return kLastStamp;
  }
  // tm_sec is 60 during a leap second; the stamp has no room for it.
  unsigned sec2 = static_cast<unsigned>(clamp(tm.tm_sec, 0, 59)) / 2;
  unsigned date = static_cast<unsigned>(year - 1980) << 9 |
                  static_cast<unsigned>(tm.tm_mon + 1) << 5 |
                  static_cast<unsigned>(tm.tm_mday);
  unsigned time = static_cast<unsigned>(tm.tm_hour) << 11 |
                  static_cast<unsigned>(tm.tm_min) << 5 | sec2;
  return date << 16 | time;
}

int64_t host_time_from_stamp(file_stamp stamp) {
  unsigned date = stamp >> 16;
  unsigned time = stamp & 0xffff;
  int year = 1980 + static_cast<int>(date >> 9);
  int month = clamp(static_cast<int>(date >> 5 & 0xf), 1, 12);
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday =
      clamp(static_cast<int>(date & 0x1f), 1, days_in_month(year, month));
  tm.tm_hour = clamp(static_cast<int>(time >> 11), 0, 23);
  tm.tm_min = clamp(static_cast<int>(time >> 5 & 0x3f), 0, 59);
  tm.tm_sec = clamp(static_cast<int>(time & 0x1f), 0, 29) * 2;
  tm.tm_isdst = -1;  // whatever is in force on that date
  return static_cast<int64_t>(mktime(&tm));
}

bool host_read_stamp(const char* name, file_stamp* stamp) {
  // One status query and no open: on MS-DOS any existing file can be opened
  // for reading, while here opening a FIFO blocks and opening a device may
  // act on it. stat follows symbolic links as opening would.
  struct stat st;
  if (stat(name, &st) != 0 || S_ISDIR(st.st_mode)) {
    return false;
  }
  *stamp = host_stamp_from_time(st.st_mtim.tv_sec);
  return true;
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

bool host_set_stamp(host_file file, file_stamp stamp) {
  int fd = static_cast<int>(file);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    return false;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(host_time_from_stamp(stamp));
  times[1].tv_nsec = 0;
  // A file whose time already packs to what would be written keeps its finer
  // time: copying a stamp onto itself changes nothing.
  if (host_stamp_from_time(st.st_mtim.tv_sec) ==
      host_stamp_from_time(times[1].tv_sec)) {
    return true;
  }
  return futimens(fd, times) == 0;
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
