// SPDX-License-Identifier: MIT
// The sizes of a host with one thread and little memory, on POSIX: the
// program built with them (stampdup_one_thread) reads every name on the
// thread that reads the list, and is tested against the program as built
// for the host.
#pragma once

#include "host/sizes.h"

constexpr host_sizes sizes_of_host = {
    .most_source_threads = 1,
    .source_slots = 1,
    .most_chunk_bytes = 512,
    .text_block_bytes = 512,
    .text_scan_bytes = 4,  // as on MS-DOS
    .alloc_block = 0,      // every request goes to calloc, as on MS-DOS
    .failed_name_room = 80,
};
