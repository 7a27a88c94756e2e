// SPDX-License-Identifier: MIT
// The sizes that the Windows host sets for what the program keeps.
#pragma once

#include <cstddef>

// The bytes of a response file that a text stream reads at once.
constexpr size_t text_block_bytes = 65536;

// The zeroed blocks that small requests for memory are cut from; 0 would
// send every request to calloc as it is.
constexpr size_t alloc_block = 1 << 20;
