// SPDX-License-Identifier: MIT
// The stamp phase: the sources, handed over one by one in list order while
// the arguments are still being read, and the newest stamp among them, read
// on this thread or, once there are enough names to pay for them or names
// are slow, on others too (stamp/pacer.h says when; stamp/queue.h hands the
// names over). No name is kept after its stamp is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "stamp/pacer.h"
#include "stamp/stamp.h"

// What starts the threads that read stamps (host_start_thread); a test seam,
// as zeroed_alloc is one for memory.
extern bool (*start_thread_call)(host_thread* thread);

// What reads the time of a source: host_file_time_of_name, or a test's
// stand-in.
extern host_result (*file_time_call)(const char* name, int64_t* time);

// Ends the stamp phase begun before, if any (its threads stopped and waited
// for), and begins an empty one under |rule|.
void begin_sources(const source_rule& rule);

// Adds |name| as the next source, read or copied at once; kept as it is if
// |lasting| (valid while the program runs) where it is held, or fails and
// is longer than failed_name_room. Stamps
// are read only once read_sources_early has been called, or when the
// sources are settled; before that, one source at most may be added
// (checked: a second ends the program as a bug).
void add_source(const char* name, bool lasting);

// Adds the |names| names of a piece as cut_tokens leaves them, |bytes| at
// |piece|, as the next sources, read or copied at once; stamps may be read
// early.
void add_source_piece(const char* piece, size_t bytes, size_t names);

// Tells that the response files have taken |taken| bytes so far, the
// |coming| sources of their last piece about to be added, and that the one
// being read has |left| bytes more (0 where it has no size): the sources to
// come are expected from them.
void sources_to_come(uint64_t taken, uint64_t left, size_t coming);

// Whether any source has been added.
bool any_sources();

// Lets stamps be read before the list is complete, as sources are added.
void read_sources_early();

// Reads the stamps not yet read and gets the newest by compare_stamps into
// |*newest| (0 for none): host_ok, or the failure of the first failing
// source in list order, whose name goes to |*failed_name|. Never ends the
// program (but for want of memory); stamps of sources after a failing one
// may be left unread, and this thread never waits for them.
host_result settle_sources(file_stamp* newest, const char** failed_name);

// Returns the newest stamp of the sources (0 for none), or ends the program
// with the message for the first source in list order whose stamp cannot be
// had.
file_stamp newest_source_stamp();

// The threads that have read stamps in this phase, this one counted.
int source_threads();

// What this thread waits for in the stamp phase now, or nullptr: for a
// test's watchdog, which may ask from any thread.
const char* sources_waiting_for();
