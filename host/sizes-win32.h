// SPDX-License-Identifier: MIT
// The sizes that the stamp phase, the text stream and the allocator keep, on
// Windows: included by host/host.h, which CMake points at this file.
#pragma once

#include <cstddef>
#include <cstdint>

// The most threads that read stamps, the reader counted.
constexpr int most_source_threads = 64;

// The chunks of names that can be handed over at once: the memory the
// threads read from is bounded by these, not by the names.
constexpr int source_slots = 64;

// A chunk's capacity in bytes of records: at the start (about 20 names, so
// that slow names are seen early and a short list is shared out evenly) and
// at most.
constexpr size_t least_chunk_bytes = 512;
constexpr size_t most_chunk_bytes = 16384;

// The block a text stream reads at once.
constexpr size_t text_block_bytes = 65536;

// The bytes a text stream compares at once in a run: a vector register.
constexpr size_t text_scan_bytes = 16;

// A time of a name this much older than one already read cannot have the
// later stamp in any zone: local times keep the order of instants farther
// apart than the widest span of two zone offsets.
constexpr int64_t host_time_margin = 2 * host_max_zone_offset;

// How long a thread reads names before it judges whether it waited for
// them: Windows counts a thread's CPU time in scheduler ticks (15.6 ms), so
// a window holds several.
constexpr int64_t slow_window_ns = 50000000;

// The zeroed blocks that small requests for memory are cut from; 0 would
// send every request to calloc as it is.
constexpr size_t alloc_block = 1 << 20;
