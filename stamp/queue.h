// SPDX-License-Identifier: MIT
// The chunks of names that the stamp phase hands to its threads: filled in
// list order by the reader (the thread that reads the arguments), taken and
// given back by the other threads, all under one lock; the first failure
// among their names in list order; and the end's bounded wait for the
// threads. It keeps no clock and no rule: it is told how many threads to
// have and where to cut a chunk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "support/text_stream.h"

// A chunk's names, each with its NUL, in list order. Its bytes hold a
// piece of a line, line_room bytes, past the most a chunk is cut at.
struct chunk {
  uint64_t number;  // its place among the chunks, in list order
  size_t used;      // the bytes of names
  uint64_t names;
  char bytes[most_chunk_bytes + line_room];
};

// The position of a name in list order: its chunk's number and its place
// there.
constexpr int chunk_place_bits = 24;
static_assert(sizeof(chunk::bytes) / 2 < size_t{1} << chunk_place_bits,
              "a place for every name a chunk can hold");
constexpr uint64_t queue_no_position = UINT64_MAX;

// Ends the queue begun before, if any (its threads stopped and waited for,
// however long they take), and begins an empty one of at most |most|
// threads, the reader counted, each of which reads what it takes with
// |read|(|thread|, chunk), the reader being thread 0 and the others 1 on.
void queue_begin(int most, void (*read)(int thread, chunk* c));

// How many threads to have, the reader counted (never fewer than
// queue_want asked for), and where to cut the next chunks: at |bytes| bytes
// of names or at |names| names.
void queue_pace(int threads, size_t bytes, uint64_t names);

// Tells the reader to have at least |threads| threads from now on, from any
// thread; it starts them as there is work for them.
void queue_want(int threads);

// Room for |bytes| more bytes of names in the chunk being filled, the one
// before handed over when it had not; nullptr once no name needs reading
// (a failure is known) or when the host started no thread for a chunk (it
// was read on the reader, which reads every name from then on). The
// reader's alone.
char* queue_room(size_t bytes);

// Counts |bytes| of |names| names written at the room, and hands the chunk
// over once it is cut, starting a thread for it where fewer than are wanted
// run and none waits for work: whether it was handed over. The reader's
// alone.
bool queue_put(size_t bytes, uint64_t names);

// Hands the chunk being filled over and waits until every chunk queued is
// read or a failure is known; the reader's alone, which may then read a
// name itself in its place in list order.
void queue_drain();

// Whether the names of chunk |number| still need reading: the program goes
// on and no failure is known before them.
bool queue_needs(uint64_t number);

// Whether a failure is known.
bool queue_failure_known();

// How long a failing name lasts: in a chunk (read on any thread), while
// the program runs, or only until the call that tells of it returns (the
// last two the reader's).
enum name_life { in_chunk, lasting, passing };

// Records the failure of |name| at |position| in list order with |result|,
// if it is the first known: its name kept as it is where it lasts and is
// long, else in a room of failed_name_room bytes, or where longer in the
// threads' memory (in a chunk) or in a copy that the reader asks for.
void queue_fail(uint64_t position, const char* name, host_result result,
                name_life life);

// Takes the position in list order of a name the reader reads itself:
// after every name handed over so far, each call a new one.
uint64_t queue_next_position();

// Hands the last chunk over and waits until every chunk that can hold the
// first failure is read; its result (host_ok for none) and its name go to
// |*failed_name|. The reader's alone.
host_result queue_settle(const char** failed_name);

// The threads started in this phase, the reader counted.
int queue_threads();

// What the reader waits for now, or nullptr: for a test's watchdog, which
// may ask from any thread.
const char* queue_waiting_for();
