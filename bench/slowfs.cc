// SPDX-License-Identifier: MIT
// A read-only passthrough file system that waits a fixed delay before
// answering each request for a name or its attributes, with the kernel's
// caches off, so that every stat is one or more round trips, as on a
// network file system. It serves on many threads at once.
//
// Usage: slowfs ROOT DELAY_MS MOUNTPOINT   (as root; ends when unmounted)
#define FUSE_USE_VERSION 312
#include <dirent.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::string root;
struct timespec delay;

std::string real(const char* path) {
  return root + path;
}

void* init(struct fuse_conn_info*, struct fuse_config* cfg) {
  // Every lookup and every attribute request goes to this process.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->use_ino = 1;
  return nullptr;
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
  ops.init = init;
  ops.getattr = getattr;
  ops.readdir = readdir;
  ops.open = open_file;
  struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse_opt_add_arg(&args, argv[0]);
  fuse_opt_add_arg(&args, "-oro");
  struct fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
  if (fs == nullptr || fuse_mount(fs, argv[3]) != 0) {
    return 1;
  }
  fuse_set_signal_handlers(fuse_get_session(fs));
  // Enough threads, kept alive, for every request in flight: the server
  // must not be what limits the clients.
  struct fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(config, 256);
  fuse_loop_cfg_set_idle_threads(config, 256);
  int status = fuse_loop_mt(fs, config);
  fuse_loop_cfg_destroy(config);
  fuse_remove_signal_handlers(fuse_get_session(fs));
  fuse_unmount(fs);
  fuse_destroy(fs);
  return status == 0 ? 0 : 1;
}
