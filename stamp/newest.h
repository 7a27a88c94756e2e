// SPDX-License-Identifier: MIT
// The newest stamp of many sources, read on several threads when there are
// enough of them to pay for starting the threads.
#pragma once

#include <cstddef>

#include "stamp/stamp.h"
#include "support/support.h"

// The fewest sources that are read on several threads; below it, one.
constexpr size_t parallel_threshold = 1024;

// Returns the newest stamp by compare_stamps of the files named in |list|
// (0 for none), or ends the program with the message for the first name in
// list order whose stamp cannot be had.
file_stamp newest_stamp(const name_list& list);

// Gets the newest stamp of the |count| files |names| into |*newest|, read
// on |threads| threads (this one included), or up to |most| when the names
// are slow to read: host_ok, or the failure of the first failing name in
// order, whose index goes to |*failed|. Prints nothing and never ends the
// program; with fewer threads than asked when the host gives no more.
host_result newest_of(const char* const* names, size_t count, int threads,
                      int most, file_stamp* newest, size_t* failed);
