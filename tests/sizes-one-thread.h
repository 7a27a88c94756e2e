// SPDX-License-Identifier: MIT
// The sizes of a host with one thread and little memory, on POSIX: the
// program built with them (stampdup_one_thread) reads every name on the
// thread that reads the list, from where the line buffer holds it, and is
// tested against the program as built for the host.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int most_source_threads = 1;
constexpr int source_slots = 1;
constexpr size_t least_chunk_bytes = 512;
constexpr size_t most_chunk_bytes = 512;
constexpr size_t text_block_bytes = 512;
constexpr size_t text_scan_bytes = 4;  // as on MS-DOS
constexpr int64_t host_time_margin = 2 * host_max_zone_offset;
constexpr int64_t slow_window_ns = 2000000;
// Every request for memory goes to calloc as it is, as on MS-DOS.
constexpr size_t alloc_block = 0;
