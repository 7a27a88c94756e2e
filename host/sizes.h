// SPDX-License-Identifier: MIT
// The sizes that the stamp phase, the text stream and the allocator keep,
// with the values most hosts take: each host's header (sizes-posix.h, ...,
// which CMake points host/host.h at) names only those it sets otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

struct host_sizes {
  // The most threads that read stamps, the reader counted.
  int most_source_threads = 64;

  // The chunks of names that can be handed over at once: the memory the
  // threads read from is bounded by these, not by the names.
  int source_slots = 64;

  // A chunk's capacity in bytes of names: at the start (a few names, so
  // that slow names are seen early and shared out evenly, which the chunks
  // cut before they are found slow are not) and at most.
  size_t least_chunk_bytes = 64;
  size_t most_chunk_bytes = 16384;

  // The block a text stream reads at once.
  size_t text_block_bytes = 65536;

  // The bytes a text stream compares at once in a run: a vector register.
  size_t text_scan_bytes = 16;

  // A time of a name this much older than one already read cannot have
  // the later stamp in any zone: local times keep the order of instants
  // farther apart than the widest span of two zone offsets.
  int64_t host_time_margin = 2 * host_max_zone_offset;

  // How long a thread reads names before it judges whether it waited for
  // them (the reader its calls, the others their chunks): looking at the
  // thread's times costs a few microseconds.
  int64_t slow_window_ns = 2000000;

  // The zeroed blocks that small requests for memory are cut from; 0 would
  // send every request to calloc as it is.
  size_t alloc_block = 1 << 20;

  // The room that keeps the name of the first failing source without a
  // request for memory (one longer is copied): the longest path most
  // systems open.
  size_t failed_name_room = 4096;
};
