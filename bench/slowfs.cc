// SPDX-License-Identifier: MIT
// A read-only passthrough file system that waits a fixed delay before
// answering each request for a name or its attributes, with the kernel's
// caches off, so that every stat is one or more round trips, as on a
// network file system. It serves on many threads at once.
//
// Usage: slowfs ROOT DELAY_MS MOUNTPOINT   (as root; ends when unmounted)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/fuse_server.h"

namespace {

std::string root;
struct timespec delay;

std::string real(const char* path) {
  return root + path;
}

// Called for the kernel's lookups as well as for its attribute requests.
int getattr(const char* path, struct stat* st, struct fuse_file_info*) {
  nanosleep(&delay, nullptr);
  return lstat(real(path).c_str(), st) == 0 ? 0 : -errno;
}

int readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t,
            struct fuse_file_info*, enum fuse_readdir_flags) {
  DIR* d = opendir(real(path).c_str());
  if (d == nullptr)
    return -errno;
  while (struct dirent* e = readdir(d)) {
    fill(buf, e->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  closedir(d);
  return 0;
}

int open_file(const char*, struct fuse_file_info* fi) {
  return (fi->flags & O_ACCMODE) == O_RDONLY ? 0 : -EROFS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: slowfs ROOT DELAY_MS MOUNTPOINT\n", stderr);
    return 2;
  }
  root = argv[1];
  long ms = atol(argv[2]);
  delay.tv_sec = ms / 1000;
  delay.tv_nsec = (ms % 1000) * 1000000;
  struct fuse_operations ops = {};
  ops.init = init_uncached;
  ops.getattr = getattr;
  ops.readdir = readdir;
  ops.open = open_file;
  struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse_opt_add_arg(&args, argv[0]);
  fuse_opt_add_arg(&args, "-oro");
  // Enough threads, kept alive, for every request in flight: the server
  // must not be what limits the clients.
  return serve(&args, ops, argv[3], 256);
}
