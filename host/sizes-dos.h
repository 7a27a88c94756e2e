// SPDX-License-Identifier: MIT
// The sizes of MS-DOS where they differ from host/sizes.h. Code, data, heap
// and stack share one 64 KiB segment with the PSP, beside the 16,384-byte
// line buffer of a response file.
#pragma once

#include "host/sizes.h"

constexpr host_sizes sizes_of_host = {
    // DOS has the one thread, so no chunk is ever handed over and none of
    // the memory for them is obtained; the chunks, were they handed over,
    // the least there can be.
    .most_source_threads = 1,
    .source_slots = 1,
    .most_chunk_bytes = 512,
    // The block a text stream reads at once: a sector.
    .text_block_bytes = 512,
    // A 386's word: wider blocks are made of byte compares here, and code
    // is what the segment lacks.
    .text_scan_bytes = 4,
    // The host's time of a file is the packed stamp itself, which no zone
    // stands between: a time older than one already read is older.
    .host_time_margin = 0,
    // No request for memory: the runtime's calloc keeps no header, and a
    // block would only strand its tail.
    .alloc_block = 0,
    // DOS's longest path, its NUL counted.
    .failed_name_room = 80,
};
