// SPDX-License-Identifier: MIT
// What the FUSE servers of the tests and the benchmark share: nothing
// cached in the kernel, and a mount served until it ends.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse.h>

// A file system the kernel caches nothing of: every lookup, attribute
// request and read comes to the server, after every change.
inline void* init_uncached(struct fuse_conn_info*, struct fuse_config* cfg) {
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->use_ino = 1;
  return nullptr;
}

// Mounts |ops| with |args| on |mountpoint| and serves it on this thread, or
// on up to |threads| kept alive, until it is unmounted; the exit status.
inline int serve(struct fuse_args* args, const struct fuse_operations& ops,
                 const char* mountpoint, int threads) {
  struct fuse* fs = fuse_new(args, &ops, sizeof ops, nullptr);
  if (fs == nullptr || fuse_mount(fs, mountpoint) != 0) {
    return 1;
  }
  fuse_set_signal_handlers(fuse_get_session(fs));
  int status;
  if (threads > 1) {
    struct fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, static_cast<unsigned>(threads));
    fuse_loop_cfg_set_idle_threads(config, static_cast<unsigned>(threads));
    status = fuse_loop_mt(fs, config);
    fuse_loop_cfg_destroy(config);
  } else {
    status = fuse_loop(fs);
  }
  fuse_remove_signal_handlers(fuse_get_session(fs));
  fuse_unmount(fs);
  fuse_destroy(fs);
  return status == 0 ? 0 : 1;
}
