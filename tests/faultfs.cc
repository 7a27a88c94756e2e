// SPDX-License-Identifier: MIT
// A passthrough file system for the tests that misbehaves in one chosen way,
// as file systems met in the field do, with the kernel's caches off so that
// every stat and every read of the program reaches it:
//
//   drop-mtime          a change of the last-write time alone (the access
//                       time left out) succeeds and changes nothing, as
//                       with libfuse's version-2 high-level library; both
//                       times given together are set
//   ignore-times        every change of times succeeds and changes nothing
//   wrap-times          times kept and shown modulo 2^32 seconds, as in
//                       SFTP version 3: 2107 reads back as 1971
//   eio-getattr NAME    the attributes of NAME (a path from the root of the
//                       mount, /A/B) fail with EIO
//   hang-getattr NAME   the attributes of NAME are never given: the request
//                       waits for ever, as on a mount whose server is gone.
//                       Other requests are served on other threads, but the
//                       kernel looks up no other name of NAME's directory
//                       meanwhile.
//   hang-getattr-first NAME EARLY
//                       as hang-getattr NAME, and the attributes of EARLY
//                       are given only once NAME's have been asked for: a
//                       program that reads names on several threads has
//                       then asked for NAME, which comes after EARLY in its
//                       list, before it learns what EARLY is. EARLY should
//                       lie in another directory than NAME, whose lookup it
//                       would otherwise wait behind. Every other request
//                       for attributes is answered after 1 ms, as over a
//                       network, so that the program finds the names slow
//                       and reads them on threads, even on one CPU. Each
//                       request of NAME or EARLY is told on standard error.
//   eio-read NAME OFF   reads of NAME fail with EIO from byte OFF on: a read
//                       that starts before it returns the bytes before it,
//                       one at or past it fails. NAME is opened with
//                       direct_io, so that each read of the program comes
//                       here unchanged, not through the page cache.
//
// Usage: faultfs ROOT MOUNTPOINT MODE [NAME [OFF | EARLY]]
// It runs in the foreground until unmounted or stopped by a signal.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/fuse_server.h"

namespace {

enum class kind {
  drop_mtime,
  ignore_times,
  wrap_times,
  eio_getattr,
  hang_getattr,
  hang_getattr_first,
  eio_read
};

std::string root;
kind fault;
std::string fault_name;
std::string early_name;
off_t fault_offset = 0;

// Whether the attributes of the name that hangs have been asked for.
pthread_mutex_t asked_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t asked_change = PTHREAD_COND_INITIALIZER;
bool hang_asked = false;

std::string real(const char* path) {
  return root + path;
}

bool is_fault_name(const char* path) {
  return fault_name == path;
}

// Tells the request for |path|'s attributes, and what it is to wait for.
void tell(const char* path, const char* what) {
  fprintf(stderr, "getattr %s: %s\n", path, what);
}

// Never returns: the request for the attributes of the name that hangs.
[[noreturn]] void hang(const char* path) {
  pthread_mutex_lock(&asked_lock);
  hang_asked = true;
  pthread_cond_broadcast(&asked_change);
  pthread_mutex_unlock(&asked_lock);
  tell(path, "never answered");
  for (;;)
    pause();
}

// Returns once the attributes of the name that hangs have been asked for.
void wait_for_hang(const char* path) {
  pthread_mutex_lock(&asked_lock);
  if (!hang_asked)
    tell(path, "waits for the name that hangs to be asked for");
  while (!hang_asked)
    pthread_cond_wait(&asked_change, &asked_lock);
  pthread_mutex_unlock(&asked_lock);
  tell(path, "answered");
}

// The seconds of |t| as a 32-bit unsigned count keeps them.
void wrap(struct timespec* t) {
  t->tv_sec = static_cast<time_t>(static_cast<uint32_t>(t->tv_sec));
}

int getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  if (fault == kind::eio_getattr && is_fault_name(path))
    return -EIO;
  bool hangs = fault == kind::hang_getattr || fault == kind::hang_getattr_first;
  if (hangs && is_fault_name(path))
    hang(path);
  if (fault == kind::hang_getattr_first && early_name == path) {
    wait_for_hang(path);
  } else if (fault == kind::hang_getattr_first) {
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
  int r = fi != nullptr ? fstat(static_cast<int>(fi->fh), st)
                        : lstat(real(path).c_str(), st);
  if (r != 0)
    return -errno;
  if (fault == kind::wrap_times) {
    wrap(&st->st_atim);
    wrap(&st->st_mtim);
    wrap(&st->st_ctim);
  }
  return 0;
}

int utimens(const char* path, const struct timespec given[2],
            struct fuse_file_info* fi) {
  struct timespec tv[2] = {given[0], given[1]};
  if (fault == kind::ignore_times ||
      (fault == kind::drop_mtime && tv[0].tv_nsec == UTIME_OMIT))
    return 0;
  if (fault == kind::wrap_times) {
    for (struct timespec& t : tv) {
      if (t.tv_nsec != UTIME_OMIT && t.tv_nsec != UTIME_NOW)
        wrap(&t);
    }
  }
  int r = fi != nullptr ? futimens(static_cast<int>(fi->fh), tv)
                        : utimensat(AT_FDCWD, real(path).c_str(), tv,
                                    AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

int open_file(const char* path, struct fuse_file_info* fi) {
  int fd = open(real(path).c_str(), fi->flags);
  if (fd < 0)
    return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  fi->direct_io = fault == kind::eio_read && is_fault_name(path);
  return 0;
}

int create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  int fd = open(real(path).c_str(), fi->flags | O_CREAT, mode);
  if (fd < 0)
    return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int read_file(const char* path, char* buf, size_t size, off_t offset,
              struct fuse_file_info* fi) {
  if (fault == kind::eio_read && is_fault_name(path)) {
    if (offset >= fault_offset)
      return -EIO;
    if (static_cast<off_t>(size) > fault_offset - offset)
      size = static_cast<size_t>(fault_offset - offset);
  }
  ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
  return n >= 0 ? static_cast<int>(n) : -errno;
}

int release(const char*, struct fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

// The mode named |word| and how many words follow it, or false.
bool parse_mode(const char* word, int* extra) {
  const struct {
    const char* name;
    kind k;
    int extra;
  } modes[] = {
      {"drop-mtime", kind::drop_mtime, 0},
      {"ignore-times", kind::ignore_times, 0},
      {"wrap-times", kind::wrap_times, 0},
      {"eio-getattr", kind::eio_getattr, 1},
      {"hang-getattr", kind::hang_getattr, 1},
      {"hang-getattr-first", kind::hang_getattr_first, 2},
      {"eio-read", kind::eio_read, 2},
  };
  for (const auto& m : modes) {
    if (strcmp(word, m.name) == 0) {
      fault = m.k;
      *extra = m.extra;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int extra = 0;
  if (argc < 4 || !parse_mode(argv[3], &extra) || argc != 4 + extra) {
    fputs("usage: faultfs ROOT MOUNTPOINT MODE [NAME [OFFSET | EARLY]]\n",
          stderr);
    return 2;
  }
  root = argv[1];
  if (extra >= 1)
    fault_name = argv[4];
  if (extra >= 2 && fault == kind::hang_getattr_first)
    early_name = argv[5];
  else if (extra >= 2)
    fault_offset = atoll(argv[5]);
  struct fuse_operations ops = {};
  ops.init = init_uncached;
  ops.getattr = getattr;
  ops.utimens = utimens;
  ops.open = open_file;
  ops.create = create;
  ops.read = read_file;
  ops.release = release;
  struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse_opt_add_arg(&args, argv[0]);
  fuse_opt_add_arg(&args, "-ofsname=faultfs");
  // A request that never ends, or waits for one, takes a thread of its own.
  bool hangs = fault == kind::hang_getattr || fault == kind::hang_getattr_first;
  return serve(&args, ops, argv[2], hangs ? 64 : 1);
}
