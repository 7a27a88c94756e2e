// SPDX-License-Identifier: MIT
// The host layer on POSIX systems.
#include "host/host-posix.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/host.h"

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
  // The zone's rules are read now, from disk perhaps, rather than within
  // the first source's reading, which the stamp phase times to see whether
  // names wait for the file system.
  tzset();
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

namespace {

// Skips the zone name at |p| (three letters or more, or anything in <>);
// nullptr where there is none.
const char* skip_zone_name(const char* p) {
  if (*p == '<') {
    const char* close = strchr(p, '>');
    return close != nullptr ? close + 1 : nullptr;
  }
  const char* q = p;
  while ((*q >= 'A' && *q <= 'Z') || (*q >= 'a' && *q <= 'z')) {
    q++;
  }
  return q - p >= 3 ? q : nullptr;
}

// Reads the offset at |*p| ([+-]hh[:mm[:ss]], hours west of UTC) as seconds
// east, moving |*p| past it, each part held to its largest value as the C
// library holds it (24 hours, 59 minutes, 59 seconds); false where there is
// none.
bool read_zone_offset(const char** p, long* east) {
  const char* q = *p;
  int sign = *q == '-' ? -1 : 1;
  if (*q == '+' || *q == '-') {
    q++;
  }
  if (*q < '0' || *q > '9') {
    return false;
  }
  long seconds = 0;
  for (long unit = 3600; unit >= 1; unit /= 60) {
    long part = 0;
    for (; *q >= '0' && *q <= '9'; q++) {
      part = part < 1000 ? part * 10 + (*q - '0') : part;
    }
    seconds += std::min(part, unit == 3600 ? 24L : 59L) * unit;
    if (unit == 1 || q[0] != ':' || q[1] < '0' || q[1] > '9') {
      break;
    }
    q++;
  }
  *east = -sign * seconds;
  *p = q;
  return true;
}

// Adds to |offsets| the offsets that the rule of a TZ value such as
// "CET-1CEST,M3.5.0,M10.5.0/3" names: its summer time may begin and end
// between any two instants the zone is asked about, however close.
void add_rule_offsets(const char* tz, long* offsets, int* count) {
  const char* p = tz != nullptr && *tz != ':' ? skip_zone_name(tz) : nullptr;
  long standard, summer;
  if (p == nullptr || !read_zone_offset(&p, &standard)) {
    return;
  }
  offsets[(*count)++] = standard;
  if ((p = skip_zone_name(p)) == nullptr) {
    return;
  }
  if (!read_zone_offset(&p, &summer)) {
    summer = standard + 3600;
  }
  offsets[(*count)++] = summer;
}

}  // namespace

bool host_instant_of_local(const host_local_time& local, int64_t* seconds) {
  // mktime with tm_isdst = -1 picks one of the two instants of a repeated
  // hour by what it was last asked, so the choice is made here: read as UTC,
  // the fields give |as_utc|, and each offset the zone may have around that
  // date gives a candidate instant, which is one when the zone reads it back
  // with that offset.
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
  // Every candidate lies within the largest offset of |as_utc|. The offsets
  // in force at both ends of that span and at its middle are those of a
  // zone file there (no zone file has two changes within two days); those
  // of a TZ rule are added, as its summer time may last less than a day, or
  // less than an hour, and so lie between.
  long offsets[5];
  int count = 0;
  for (int side = -1; side <= 1; side++) {
    if (!offset_at(as_utc + side * host_max_zone_offset, &offsets[count++])) {
      return false;
    }
  }
  add_rule_offsets(getenv("TZ"), offsets, &count);
  bool found = false;
  time_t best = 0;
  long largest = offsets[0];
  for (int i = 0; i < count; i++) {
    time_t candidate = as_utc - offsets[i];
    long actual;
    if (!offset_at(candidate, &actual)) {
      return false;
    }
    if (actual == offsets[i] && (!found || candidate < best)) {
      best = candidate;
      found = true;
    }
    largest = offsets[i] > largest ? offsets[i] : largest;
  }
  if (found) {
    *seconds = best;
    return true;
  }
  // The hour that a change skips: the offset in force before the change,
  // which is the one at the earliest candidate, that of the largest offset.
  long before;
  if (!offset_at(as_utc - largest, &before)) {
    return false;
  }
  *seconds = as_utc - before;
  return true;
}

namespace {

// What a failed status query of a source means, by its errno: the name
// cannot be found or opened, or the file is there and its time cannot be
// had. A code not listed is of the second kind.
host_result result_of_errno(int error) {
  static const int kCannotOpen[] = {ENOENT, ENOTDIR, EACCES,
                                    EPERM,  ELOOP,   ENAMETOOLONG};
  for (int e : kCannotOpen) {
    if (error == e) {
      return host_open_failed;
    }
  }
  return host_access_failed;  // EIO, ENOTCONN, ESTALE, EOVERFLOW, ...
}

host_time time_of(const struct timespec& ts) {
  return {static_cast<int64_t>(ts.tv_sec), static_cast<long>(ts.tv_nsec)};
}

}  // namespace

host_result host_file_time_of_name(const char* name, int64_t* seconds) {
  // One status query and no open: on MS-DOS any existing file can be opened
  // for reading, while here opening a FIFO blocks and opening a device may
  // act on it. stat follows symbolic links as opening would.
  struct stat st;
  if (stat(name, &st) != 0) {
    return result_of_errno(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    return host_open_failed;
  }
  *seconds = st.st_mtim.tv_sec;
  return host_ok;
}

bool host_get_file_times(host_file file, host_file_times* times) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) {
    return false;
  }
  *times = {time_of(st.st_mtim), time_of(st.st_atim)};
  return true;
}

namespace {

// Sets the times of the open |file| to |times|: [0] access, [1] last write.
bool set_times(host_file file, int64_t seconds, struct timespec times[2]) {
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (static_cast<int64_t>(times[1].tv_sec) != seconds) {
    return false;  // beyond this host's time_t
  }
  return futimens(static_cast<int>(file), times) == 0;
}

}  // namespace

bool host_set_file_time(host_file file, int64_t seconds) {
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  return set_times(file, seconds, times);
}

bool host_set_file_times(host_file file, int64_t seconds,
                         const host_time& accessed) {
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessed.seconds);
  times[0].tv_nsec = accessed.nanoseconds;
  if (static_cast<int64_t>(times[0].tv_sec) != accessed.seconds) {
    return false;
  }
  return set_times(file, seconds, times);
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
  // Forty links in a row, as the kernel follows them, and then the target.
  for (int tries = 0; tries <= 40; tries++) {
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
  return host_no_file;  // more links in a row than open itself follows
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

bool host_file_size(host_file file, uint64_t* size) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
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

bool host_slash_help() {
  return false;
}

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
// several megabytes would not. A guard page below each stack makes an
// overflow a crash rather than memory overwritten in silence. Made by
// pthread for each thread, a guard is a change of the mappings while other
// threads run, which every CPU must then see: 29 thread starts took 6.96 ms
// with guards, 3.05 ms without (medians of 41 fresh processes). So the
// stacks of the first kPooled threads come from one mapping, its guards made
// at the first start, while no other thread runs: 1.68 ms.
constexpr size_t kThreadStack = 256 << 10;
constexpr size_t kGuard = 4096;
constexpr int kPooled = 64;

// The pooled stacks (base nullptr when the mapping could not be made) and
// the threads that use them.
struct stack_pool {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  bool made = false;
  char* base = nullptr;
  bool used[kPooled] = {};
  pthread_t owner[kPooled] = {};
} pool;

constexpr size_t kPoolSlot = kGuard + kThreadStack;

// ThreadSanitizer wants larger stacks than a pooled one, which it cannot
// enlarge as it does the size asked of pthread.
#if defined(__SANITIZE_THREAD__)
constexpr bool kPoolStacks = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kPoolStacks = false;
#else
constexpr bool kPoolStacks = true;
#endif
#else
constexpr bool kPoolStacks = true;
#endif

// Makes the pool at the first call; under its lock.
void make_pool() {
  pool.made = true;
  if (!kPoolStacks) {
    return;
  }
  void* p = mmap(nullptr, kPooled * kPoolSlot, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    return;  // each thread then gets a stack of its own
  }
  auto* base = static_cast<char*>(p);
  for (int i = 0; i < kPooled; i++) {
    if (mprotect(base + static_cast<size_t>(i) * kPoolSlot + kGuard,
                 kThreadStack, PROT_READ | PROT_WRITE) != 0) {
      munmap(p, kPooled * kPoolSlot);
      return;
    }
  }
  pool.base = base;
}

// A free pooled stack's index, marked used, or -1; under the pool's lock.
int take_stack() {
  if (!pool.made) {
    make_pool();
  }
  for (int i = 0; pool.base != nullptr && i < kPooled; i++) {
    if (!pool.used[i]) {
      pool.used[i] = true;
      return i;
    }
  }
  return -1;
}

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
  pthread_mutex_lock(&pool.lock);
  int slot = take_stack();
  bool ok =
      (slot >= 0
           ? pthread_attr_setstack(
                 &attr,
                 pool.base + static_cast<size_t>(slot) * kPoolSlot + kGuard,
                 kThreadStack)
           : pthread_attr_setstacksize(&attr, kThreadStack)) == 0;
  pthread_t id;
  ok = ok && pthread_create(&id, &attr, run_thread, thread) == 0;
  if (slot >= 0) {
    pool.used[slot] = ok;
    pool.owner[slot] = ok ? id : pthread_t{};
  }
  pthread_mutex_unlock(&pool.lock);
  pthread_attr_destroy(&attr);
  if (ok) {
    thread->handle = static_cast<uintptr_t>(id);
  }
  return ok;
}

void host_join_thread(host_thread* thread) {
  auto id = static_cast<pthread_t>(thread->handle);
  pthread_join(id, nullptr);
  // Its stack, if pooled, serves another thread.
  pthread_mutex_lock(&pool.lock);
  for (int i = 0; i < kPooled; i++) {
    if (pool.used[i] && pthread_equal(pool.owner[i], id)) {
      pool.used[i] = false;
    }
  }
  pthread_mutex_unlock(&pool.lock);
}

namespace {

pthread_mutex_t* mutex_of(host_lock* lock) {
  static_assert(sizeof(pthread_mutex_t) <= sizeof lock->opaque);
  return reinterpret_cast<pthread_mutex_t*>(lock->opaque);
}

pthread_cond_t* cond_of(host_condition* condition) {
  static_assert(sizeof(pthread_cond_t) <= sizeof condition->opaque);
  return reinterpret_cast<pthread_cond_t*>(condition->opaque);
}

}  // namespace

// With default attributes neither initialisation can fail on this host.
void host_lock_init(host_lock* lock) {
  pthread_mutex_init(mutex_of(lock), nullptr);
}

// A timed wait counts on the monotonic clock, which a change of the date
// does not move.
void host_condition_init(host_condition* condition) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(cond_of(condition), &attr);
  pthread_condattr_destroy(&attr);
}

void host_lock_take(host_lock* lock) {
  pthread_mutex_lock(mutex_of(lock));
}

void host_lock_give(host_lock* lock) {
  pthread_mutex_unlock(mutex_of(lock));
}

void host_wait(host_condition* condition, host_lock* lock) {
  pthread_cond_wait(cond_of(condition), mutex_of(lock));
}

int64_t host_clock_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool host_wait_until(host_condition* condition, host_lock* lock,
                     int64_t deadline_ns) {
  if (deadline_ns == INT64_MAX) {
    host_wait(condition, lock);
    return true;
  }
  if (host_clock_ns() >= deadline_ns) {
    return false;
  }
  struct timespec deadline;
  deadline.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
  deadline.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
  pthread_cond_timedwait(cond_of(condition), mutex_of(lock), &deadline);
  return host_clock_ns() < deadline_ns;
}

void host_wake_one(host_condition* condition) {
  pthread_cond_signal(cond_of(condition));
}

void host_wake_all(host_condition* condition) {
  pthread_cond_broadcast(cond_of(condition));
}

host_thread_use host_thread_use_now() {
  // The CPU time to the nanosecond (getrusage counts it in the scheduler's
  // ticks); the voluntary switches are the waits: a thread that loses its
  // CPU to another, or whose CPU the hypervisor lends elsewhere, is
  // switched involuntarily, or not at all as the system sees it.
  struct timespec cpu;
  struct rusage use;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) != 0 ||
      getrusage(RUSAGE_THREAD, &use) != 0) {
    return {0, -1};
  }
  return {static_cast<int64_t>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec,
          static_cast<int64_t>(use.ru_nvcsw)};
}
