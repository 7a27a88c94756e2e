// The host layer on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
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

namespace {

// Whether the character set named |codeset| (up to a "@modifier") is UTF-8,
// compared as the C library compares the names: letters in either case,
// everything but letters and digits left out. ASCII only, whatever the
// locale.
bool names_utf8(const char* codeset) {
  const char* want = "utf8";
  for (const char* p = codeset; *p != '\0' && *p != '@'; p++) {
    char c = *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (*want != c) {
        return false;
      }
      want++;
    }
  }
  return *want == '\0';
}

}  // namespace

bool host_wants_utf8() {
  if (!isatty(1)) {
    return false;
  }
  if (setlocale(LC_CTYPE, "") != nullptr) {
    bool utf8 = names_utf8(nl_langinfo(CODESET));
    // Only the character set is taken: everything the program compares or
    // prints stays in the C locale.
    setlocale(LC_CTYPE, "C");
    return utf8;
  }
  // The locale could not be loaded, as happens to a static program when
  // the host's locale files are missing or of another C library version:
  // the character set is then the one its name gives ("xx_YY.UTF-8"),
  // taken from the variable the C library would have used.
  static const char* const kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* var : kVariables) {
    const char* name = getenv(var);
    if (name != nullptr && *name != '\0') {
      const char* dot = strchr(name, '.');
      return dot != nullptr && names_utf8(dot + 1);
    }
  }
  return false;
}
