// The host layer on POSIX systems.
#include "host/host-posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/host.h"
#include "stamp/stamp.h"

void host_init() {
  // A closed pipe on standard output must not turn the exit status into a
  // signal: failures in writing messages are ignored.
  signal(SIGPIPE, SIG_IGN);
  // With standard output closed, the destination could be opened as
  // descriptor 1 and receive the messages: keep 1 and 2 taken. Standard
  // input stays as it is, so that @/dev/stdin fails when it is closed.
  for (int fd = 1; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // open takes the lowest free descriptor: 0, when that is closed too.
      int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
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
    return seconds < 0 ? first_stamp : last_stamp;
  }
  return pack_stamp({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec});
}

int64_t host_time_from_stamp(file_stamp stamp) {
  local_time t = unpack_stamp(stamp);
  struct tm tm = {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;  // whatever is in force on that date
  return static_cast<int64_t>(mktime(&tm));
}

host_result host_read_stamp(const char* name, file_stamp* stamp) {
  // One status query and no open: on MS-DOS any existing file can be opened
  // for reading, while here opening a FIFO blocks and opening a device may
  // act on it. stat follows symbolic links as opening would.
  struct stat st;
  if (stat(name, &st) != 0 || S_ISDIR(st.st_mode)) {
    return host_open_failed;
  }
  *stamp = host_stamp_from_time(st.st_mtim.tv_sec);
  return host_ok;
}

namespace {

int open_name(const char* name, int flags, mode_t mode) {
  return open(name, flags, mode);
}

// Puts into |out| the name that the symbolic link |link| points to, as a name
// valid here: a relative target is put after the link's directory. False
// when |link| is not a link (any longer) or the name does not fit.
bool link_target(const char* link, char* out, size_t size) {
  char target[PATH_MAX];
  ssize_t n = readlink(link, target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) == sizeof target) {
    return false;
  }
  const char* slash = target[0] == '/' ? nullptr : strrchr(link, '/');
  size_t dir = slash != nullptr ? static_cast<size_t>(slash - link) + 1 : 0;
  if (dir + static_cast<size_t>(n) >= size) {
    return false;
  }
  memcpy(out, link, dir);
  memcpy(out + dir, target, static_cast<size_t>(n));
  out[dir + static_cast<size_t>(n)] = '\0';
  return true;
}

}  // namespace

int (*host_open_call)(const char* name, int flags, mode_t mode) = open_name;

host_file host_open_update(const char* name) {
  // O_NONBLOCK: opening a FIFO or a device must not wait. No O_TRUNC ever.
  const int flags = O_RDWR | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  // Each name is looked at once, by the open that is used: a check of the
  // name before the open would let another file take its place meanwhile.
  char links[2][2 * PATH_MAX];
  const char* path = name;
  int next = 0;
  for (int tries = 0; tries < 40; tries++) {
    // A file created here is empty and ours, whatever mode the umask gave it.
    int fd = host_open_call(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd >= 0 ? fd : host_no_file;
    }
    fd = host_open_call(path, flags, 0);
    if (fd >= 0) {
      // A file that grants write to nobody is the host's read-only file:
      // refused even for the superuser, whom open lets through.
      struct stat st;
      if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
          (st.st_mode & 0222) == 0) {
        close(fd);
        return host_no_file;
      }
      return fd;
    }
    if (errno != ENOENT) {
      return host_no_file;
    }
    // The name exists and leads nowhere: a dangling symbolic link, whose
    // target is created as a plain open with O_CREAT would create it (with
    // O_EXCL, open refuses every link), or a file removed meanwhile, which
    // is tried again.
    if (link_target(path, links[next], sizeof links[next])) {
      path = links[next];
      next ^= 1;
    }
  }
  return host_no_file;  // as many links in a row as open itself allows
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
