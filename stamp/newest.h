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

// The most threads that read stamps, this one counted.
constexpr int most_source_threads = 64;

// How the stamp phase picks its threads: a test seam, the program keeps the
// defaults.
struct source_rule {
  // Threads that read, this one counted; 0: by the number of sources.
  int threads = 0;
  // The most threads once names are slow to read.
  int most = most_source_threads;
  // Names are slow when a chunk of them takes longer than this each, and
  // longer than slow_chunk_ns in all.
  int64_t slow_name_ns = 50000;
  int64_t slow_chunk_ns = 10000000;
};

// What reads the time of a source: host_file_time_of_name, or a test's
// stand-in.
extern host_result (*file_time_call)(const char* name, int64_t* seconds);

// Ends the stamp phase begun before, if any (its threads stopped and waited
// for), and begins an empty one under |rule|.
void begin_sources(const source_rule& rule);

// Adds |name| as the next source: kept as it is if |lasting| (valid while
// the program runs), copied otherwise. Stamps are read only once
// read_sources_early has been called, or when the sources are settled.
void add_source(const char* name, bool lasting);

// Room for the next piece of a line of a response file, of at most 16383
// bytes and its NUL, to be read into; valid until the next call into the
// stamp phase.
char* source_piece_room();

// Adds the |names| names of the piece of |length| bytes, none of them NUL,
// now in the room as the next sources, as next_token cuts them.
void add_source_piece(size_t length, size_t names);

// Whether any source, or any piece of a line (which may hold none), has
// been added.
bool any_sources();

// Lets stamps be read before the list is complete, as sources are added.
void read_sources_early();

// Reads the stamps not yet read and gets the newest by compare_stamps into
// |*newest| (0 for none): host_ok, or the failure of the first failing
// source in list order, whose name goes to |*failed_name|. Never ends the
// program; stamps of sources after a failing one may be left unread.
host_result settle_sources(file_stamp* newest, const char** failed_name);

// Returns the newest stamp of the sources (0 for none), or ends the program
// with the message for the first source in list order whose stamp cannot be
// had.
file_stamp newest_source_stamp();

// The threads that have read stamps in this phase, this one counted.
int source_threads();
