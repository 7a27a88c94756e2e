// SPDX-License-Identifier: MIT
// The sizes that the stamp phase, the text stream and the allocator keep, on
// MS-DOS: included by host/host.h, which CMake points at this file. Code,
// data, heap and stack share one 64 KiB segment with the PSP, beside the
// 16,384-byte line buffer of a response file.
#pragma once

#include <cstddef>
#include <cstdint>

// The most threads that read stamps: DOS has the one, so no chunk is ever
// handed over and none of the memory for them is obtained.
constexpr int most_source_threads = 1;

// The chunks of names, were they handed over: the least there can be.
constexpr int source_slots = 1;
constexpr size_t least_chunk_bytes = 512;
constexpr size_t most_chunk_bytes = 512;

// The block a text stream reads at once: a sector.
constexpr size_t text_block_bytes = 512;

// The bytes a text stream compares at once in a run: a 386's word. Wider
// blocks are made of byte compares here, and code is what the segment
// lacks.
constexpr size_t text_scan_bytes = 4;

// The host's time of a file is the packed stamp itself, which no zone
// stands between: a time older than one already read is older.
constexpr int64_t host_time_margin = 0;

// The clock stands still (host_clock_ns gives 0), so no window of reading is
// ever judged; any length would do.
constexpr int64_t slow_window_ns = 2000000;

// The zeroed blocks that small requests for memory are cut from: none, every
// request goes to calloc as it is, since the runtime's calloc keeps no
// header and a block would only strand its tail.
constexpr size_t alloc_block = 0;
