// SPDX-License-Identifier: MIT
// The sizes that the MS-DOS host sets for what the program keeps: code,
// data, heap and stack share one 64 KiB segment with the PSP, beside the
// 16,384-byte line buffer of a response file.
#pragma once

#include <cstddef>

// The bytes of a response file that a text stream reads at once: a sector.
constexpr size_t text_block_bytes = 512;

// The zeroed blocks that small requests for memory are cut from; 0 sends
// every request to calloc as it is, since the runtime's calloc keeps no
// header and a block would only strand its tail.
constexpr size_t alloc_block = 0;
