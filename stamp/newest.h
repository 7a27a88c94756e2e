// SPDX-License-Identifier: MIT
// The stamp phase: the sources, handed over one by one in list order while
// the arguments are still being read, and the newest stamp among them, read
// on this thread or, once there are enough names to pay for them, on others
// too. No name is kept after its stamp is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "stamp/stamp.h"

// The fewest sources that are read on several threads; below it, one.
constexpr size_t parallel_threshold = 1024;

// How the stamp phase picks its threads: a test seam, the program keeps the
// defaults.
struct source_rule {
  // Threads that read, this one counted; 0: by the number of sources.
  int threads = 0;
  // The most threads once names are slow to read.
  int most = most_source_threads;
  // Names are slow when a thread that reads them for window_ns spends
  // waiting_percent of that time or more off its CPU, more than
  // slow_name_ns a name (not asked of this thread reading alone, where the
  // host counts waits), and gives up its CPU to wait (for a disk, a server)
  // |waits| times or more, where the host counts that: a thread that waits
  // for its CPU on a busy machine has slow names no more.
  int64_t slow_name_ns = 50000;
  int64_t window_ns = slow_window_ns;
  int waiting_percent = 75;
  int64_t waits = 2;
};

// What starts the threads that read stamps (host_start_thread); a test seam,
// as zeroed_alloc is one for memory.
extern bool (*start_thread_call)(host_thread* thread);

// What reads the time of a source: host_file_time_of_name, or a test's
// stand-in.
extern host_result (*file_time_call)(const char* name, int64_t* time);

// Ends the stamp phase begun before, if any (its threads stopped and waited
// for), and begins an empty one under |rule|.
void begin_sources(const source_rule& rule);

// Adds |name| as the next source: kept as it is if |lasting| (valid while
// the program runs), read or copied at once otherwise, and then of at most
// line_room - 1 bytes. Stamps are read only once read_sources_early has been
// called, or when the sources are settled; before that, one source at most
// may be added (checked: a second ends the program as a bug).
void add_source(const char* name, bool lasting);

// Room of line_room bytes for the next piece of a line of a response file to
// be read into, valid until the next call into the stamp phase; nullptr
// where the phase reads pieces where they lie (on one thread).
char* source_piece_room();

// Adds the |names| names of a piece as cut_tokens leaves them, taking
// |bytes| at |piece| (in the room, or anywhere when there is none), as the
// next sources; stamps may be read early.
void add_source_piece(const char* piece, size_t bytes, size_t names);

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

// Called by this thread before (|done| false) and after (true) each read
// of the list (which may wait for a pipe, a terminal): the time and the
// waits between are not taken for the names'.
void reading_list(bool done);

// The threads that have read stamps in this phase, this one counted.
int source_threads();

// What this thread waits for in the stamp phase now, or nullptr: for a
// test's watchdog, which may ask from any thread.
const char* sources_waiting_for();
