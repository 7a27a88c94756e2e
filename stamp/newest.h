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

// The nodes of a list at 0, index_step, 2 * index_step, ...: an index by
// which threads share the list out, at one pointer per index_step names.
constexpr size_t index_step = 64;

// Returns the index of the |count| nodes of |list|, or dies.
const name_node** index_list(const name_list& list, size_t count);

// Gets the newest stamp of the |count| files named in the list that |index|
// covers into |*newest|, read on |threads| threads (this one included), or
// up to |most| when the names are slow to read: host_ok, or the failure of
// the first failing name in order, whose position goes to |*failed|. Prints
// nothing and never ends the program; with fewer threads than asked when
// the host gives no more.
host_result newest_of(const name_node* const* index, size_t count, int threads,
                      int most, file_stamp* newest, size_t* failed);
