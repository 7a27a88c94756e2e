// SPDX-License-Identifier: MIT
// Stamps written out for the tests, independently of the program's packing.
#pragma once

#include "stamp/stamp.h"

// The stamp of a local date and time, fields unchecked.
constexpr file_stamp pack(unsigned y, unsigned mo, unsigned d, unsigned h,
                          unsigned mi, unsigned s) {
  return (y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s / 2;
}

// The first and the last stamp there are.
constexpr file_stamp kFirst = pack(1980, 1, 1, 0, 0, 0);
constexpr file_stamp kLast = pack(2107, 12, 31, 23, 59, 58);
