// SPDX-License-Identifier: MIT
#include "stamp/queue.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "stamp/newest.h"
#include "support/support.h"

namespace {

constexpr uint32_t kNoChunk = UINT32_MAX;

// How long the end of the program waits for threads still inside a call of
// the host: a live file system answers in microseconds, a dead mount never.
constexpr int64_t kEndWaitNs = 2000000000;

constexpr int kHelpers = most_source_threads > 1 ? most_source_threads - 1 : 1;

struct helper {
  host_thread thread;
  int number;     // its number for the phase's |read|
  bool returned;  // under the lock: its thread is to be joined
};

// What threads need, obtained in one request when names first go to them,
// never while the list is read on one thread.
struct shared_memory {
  helper helpers[kHelpers];
  char failed_copy[line_room];  // a failing name of a chunk past the room
  chunk slots[source_slots];
};

enum slot_state : unsigned char { kFree, kFilling, kQueued, kTaken };

struct queue {
  // Set before threads start, and only read while they run.
  void (*read)(int thread, chunk* c);
  shared_memory* memory;

  // What threads write, apart from what only the reader touches: each part
  // in a block of cache lines of its own (128 bytes: x86 fetches lines in
  // pairs), so that the reader's work for each name, and the threads' look
  // at the hints for each name, wait for no line that another CPU has just
  // written.
  alignas(128) host_lock lock;
  host_condition work;      // a chunk is queued, or the threads are to return
  host_condition progress;  // a slot is given back, a failure is found, more
                            // threads are wanted, a thread returns
  bool made;                // lock and conditions are ready

  // Under the lock, once names go to threads. Every slot is in one state:
  // free (on |free_stack|), filling (the reader's |filling|), queued (in
  // |ring|) or taken (by one thread, which gives it back free), so that
  // free_count + queued + taken + (filling ? 1 : 0) == source_slots. The
  // ring holds its chunks in list order from |head|, and every chunk before
  // the first of them has been taken. A chunk that can hold the first
  // failure (numbered up to its chunk) is found queued or taken until it has
  // been read.
  int ring[source_slots];
  int head, queued;
  int free_stack[source_slots];
  int free_count;
  int taken;
  slot_state state[source_slots];
  int floor;          // the fewest threads wanted, as queue_want asked
  int idle;           // threads waiting for a chunk
  int running;        // threads started that have not returned
  bool reader_waits;  // the reader waits for |progress|
  bool quit;          // the threads are to return
  uint64_t failed;    // the position of the first failure known, or none
  host_result result;
  const char* failed_name;
  char failed_room[failed_name_room];

  // Hints, looked at without the lock between names, so that a thread reads
  // no name it need not and none waits for the lock per name:
  // the program ends: no more names are read;
  alignas(128) std::atomic<bool> stop;
  // the chunk of the first failure known, kNoChunk while none is (or its
  // number does not fit, when nothing is skipped): names past it need none;
  std::atomic<uint32_t> failed_chunk;
  // the threads wanted, the reader counted;
  std::atomic<int> wanted;
  // what the reader waits for: read by a watchdog on another thread.
  std::atomic<const char*> waiting_for;

  // The reader's alone.
  alignas(128) chunk* filling;  // the chunk being filled, or none
  bool no_threads;  // the host started none: the reader reads every name
  uint64_t next_number;
  size_t cut_bytes;
  uint64_t cut_names;
  int started;  // threads started, the reader counted
  int most;
};

queue the;

// What exit_program called before this queue's threads ran.
void (*exit_after_stop)(int status) = nullptr;

// Stops the threads and waits until |deadline_ns| for them to return, then
// joins those that did. A thread between names returns at once, one inside
// a call of the host when its call does; one whose call has not returned by
// then (a name on a dead mount) is left where it is.
void stop_threads(int64_t deadline_ns) {
  the.stop.store(true);
  host_lock_take(&the.lock);
  the.quit = true;
  host_wake_all(&the.work);
  while (the.running > 0 &&
         host_wait_until(&the.progress, &the.lock, deadline_ns)) {
  }
  host_lock_give(&the.lock);
  for (int k = 1; k < the.started; k++) {
    helper* h = &the.memory->helpers[k - 1];
    host_lock_take(&the.lock);
    bool returned = h->returned;
    h->returned = false;  // joined once
    host_lock_give(&the.lock);
    if (returned) {
      host_join_thread(&h->thread);
    }
  }
}

// Stops the threads before the program ends (its message is out by then):
// the process does not end under a thread inside a call of the host (which
// Wine reports on standard error), yet never waits long for one that is
// stuck in the kernel.
void stop_then_exit(int status) {
  stop_threads(host_clock_ns() + kEndWaitNs);
  exit_after_stop(status);
}

// Wakes the reader if it waits; under the lock.
void wake_reader() {
  if (the.reader_waits) {
    host_wake_one(&the.progress);
  }
}

// Waits for |progress|, saying for what; under the lock, the reader's alone.
void reader_wait(const char* what) {
  the.reader_waits = true;
  the.waiting_for.store(what);
  host_wait(&the.progress, &the.lock);
  the.waiting_for.store(nullptr);
  the.reader_waits = false;
}

// Gives the slot of |c|, taken or being filled, back free; under the lock.
void give_back(const chunk* c) {
  int slot = static_cast<int>(c - the.memory->slots);
  if (the.state[slot] == kTaken) {
    the.taken--;
  }
  the.state[slot] = kFree;
  the.free_stack[the.free_count++] = slot;
  wake_reader();
}

void work(void* arg) {
  auto* h = static_cast<helper*>(arg);
  host_lock_take(&the.lock);
  for (;;) {
    // Once the phase stops, as the program ends, a thread reads no more.
    while (!the.quit && (the.queued == 0 || the.stop.load())) {
      the.idle++;
      host_wait(&the.work, &the.lock);
      the.idle--;
    }
    if (the.quit) {
      break;
    }
    int slot = the.ring[the.head];
    the.head = (the.head + 1) % source_slots;
    the.queued--;
    the.taken++;
    the.state[slot] = kTaken;
    chunk* c = &the.memory->slots[slot];
    bool needed = (c->number << chunk_place_bits) < the.failed;
    host_lock_give(&the.lock);
    if (needed) {
      the.read(h->number, c);
    }
    host_lock_take(&the.lock);
    give_back(c);
  }
  the.running--;
  h->returned = true;
  host_wake_all(&the.progress);  // the end of the program may wait for it
  host_lock_give(&the.lock);
}

// Starts one thread more, if fewer than are wanted run; false when none
// was started. The reader's alone.
bool start_thread() {
  int want = std::min(the.wanted.load(std::memory_order_relaxed), the.most);
  if (the.started >= want) {
    return false;
  }
  helper* h = &the.memory->helpers[the.started - 1];
  h->thread = {work, h, 0};
  h->number = the.started;
  h->returned = false;
  if (exit_after_stop == nullptr) {
    exit_after_stop = exit_handler;
    exit_handler = stop_then_exit;
  }
  host_lock_take(&the.lock);
  the.running++;
  host_lock_give(&the.lock);
  // A thread the host cannot start leaves the work to those that run, and
  // is not asked for again.
  if (!start_thread_call(&h->thread)) {
    host_lock_take(&the.lock);
    the.running--;
    host_lock_give(&the.lock);
    the.most = the.started;
    return false;
  }
  the.started++;
  return true;
}

// Whether a queued chunk waits with no thread free to take it and more
// threads are wanted; under the lock.
bool needs_a_thread() {
  return the.queued > 0 && the.idle == 0 &&
         the.started <
             std::min(the.wanted.load(std::memory_order_relaxed), the.most);
}

// Waits for |progress| for |what|, or starts the thread that a chunk
// queued needs first; under the lock, the reader's alone.
void wait_or_start(const char* what) {
  if (needs_a_thread()) {
    host_lock_give(&the.lock);
    start_thread();
    host_lock_take(&the.lock);
    return;
  }
  reader_wait(what);
}

bool failure_known() {
  return the.failed_chunk.load(std::memory_order_relaxed) != kNoChunk;
}

// Takes a free slot to fill, under the lock; false when there is none.
bool take_free_slot(int* slot) {
  if (the.free_count == 0) {
    return false;
  }
  *slot = the.free_stack[--the.free_count];
  the.state[*slot] = kFilling;
  return true;
}

// Starts filling the chunk in |slot|, taken free.
void start_chunk(int slot) {
  chunk* c = &the.memory->slots[slot];
  c->number = the.next_number++;
  c->used = 0;
  c->names = 0;
  the.filling = c;
}

// Hands the chunk being filled over to the threads and, if |more| names
// follow, takes the next free slot in the same turn of the lock (a lock
// held by a thread that loses its CPU holds up the others: the fewer turns,
// the better). With no thread to take it (the host started none), reads it
// here, and later names are read here too.
void hand_over(bool more) {
  chunk* c = the.filling;
  the.filling = nullptr;
  host_lock_take(&the.lock);
  // A thread is started for a chunk that none is free to take.
  if (the.idle == 0 && the.started < the.most) {
    host_lock_give(&the.lock);
    start_thread();
    host_lock_take(&the.lock);
  }
  if (the.started == 1) {
    host_lock_give(&the.lock);
    the.read(0, c);
    host_lock_take(&the.lock);
    give_back(c);
    host_lock_give(&the.lock);
    the.no_threads = true;
    return;
  }
  int slot = static_cast<int>(c - the.memory->slots);
  the.ring[(the.head + the.queued) % source_slots] = slot;
  the.queued++;
  the.state[slot] = kQueued;
  if (the.idle > 0) {
    host_wake_one(&the.work);
  }
  bool next = more && !failure_known() && take_free_slot(&slot);
  host_lock_give(&the.lock);
  if (next) {
    start_chunk(slot);
  }
}

// Takes a free slot to fill, waiting while there is none; nullptr once a
// failure is known (names need no reading then).
chunk* open_chunk() {
  if (the.memory == nullptr) {
    the.memory =
        static_cast<shared_memory*>(alloc_or_die(1, sizeof(shared_memory)));
  }
  host_lock_take(&the.lock);
  int slot = 0;
  bool took = false;
  // The reader never reads a chunk while threads do: a name in it may come
  // after a failure that another finds, and never answer.
  while (!failure_known() && !(took = take_free_slot(&slot))) {
    wait_or_start("a free slot");
  }
  host_lock_give(&the.lock);
  if (!took) {
    return nullptr;
  }
  start_chunk(slot);
  return the.filling;
}

// Hands the chunk being filled over, or gives it back when it is empty.
void end_filling() {
  if (most_source_threads == 1 || the.filling == nullptr) {
    return;
  }
  if (the.filling->used > 0) {
    hand_over(false);
    return;
  }
  host_lock_take(&the.lock);
  give_back(the.filling);
  host_lock_give(&the.lock);
  the.filling = nullptr;
}

// Whether every chunk numbered up to |end| is read; under the lock.
bool read_up_to(uint64_t end) {
  if (most_source_threads == 1 || the.memory == nullptr) {
    return true;
  }
  for (int slot = 0; slot < source_slots; slot++) {
    slot_state s = the.state[slot];
    if ((s == kQueued || s == kTaken) &&
        the.memory->slots[slot].number <= end) {
      return false;
    }
  }
  return true;
}

}  // namespace

void queue_begin(int most, void (*read)(int thread, chunk* c)) {
  if (!the.made) {
    host_lock_init(&the.lock);
    host_condition_init(&the.work);
    host_condition_init(&the.progress);
    the.made = true;
  }
  // The threads of a phase before are waited for however long they take:
  // this one reuses what they use.
  if (most_source_threads > 1 && the.started > 1) {
    stop_threads(INT64_MAX);
  }
  the.read = read;
  the.memory = nullptr;  // each phase obtains its own, when it needs it
  the.stop.store(false);
  the.quit = false;
  the.idle = the.running = 0;
  for (int slot = 0; slot < source_slots; slot++) {
    the.state[slot] = kFree;
    the.free_stack[slot] = source_slots - 1 - slot;  // the lowest on top
  }
  the.free_count = source_slots;
  the.head = the.queued = the.taken = 0;
  the.reader_waits = false;
  the.failed = queue_no_position;
  the.result = host_ok;
  the.failed_name = nullptr;
  the.failed_chunk.store(kNoChunk);
  the.wanted.store(1);
  the.floor = 1;
  the.waiting_for.store(nullptr);
  the.filling = nullptr;
  the.no_threads = false;
  the.next_number = 0;
  the.cut_bytes = least_chunk_bytes;
  the.cut_names = UINT64_MAX;
  the.started = 1;
  the.most = std::clamp(most, 1, most_source_threads);
}

void queue_pace(int threads, size_t bytes, uint64_t names) {
  // Under the lock: a thread may have asked for more meanwhile.
  host_lock_take(&the.lock);
  the.wanted.store(std::max(threads, the.floor), std::memory_order_relaxed);
  host_lock_give(&the.lock);
  the.cut_bytes = bytes;
  the.cut_names = names;
}

void queue_want(int threads) {
  host_lock_take(&the.lock);
  the.floor = std::max(the.floor, threads);
  if (threads > the.wanted.load(std::memory_order_relaxed)) {
    the.wanted.store(threads, std::memory_order_relaxed);
    wake_reader();
  }
  host_lock_give(&the.lock);
}

char* queue_room(size_t bytes) {
  if (the.filling != nullptr &&
      the.filling->used + bytes > sizeof the.filling->bytes) {
    hand_over(true);
    if (the.no_threads) {
      return nullptr;
    }
  }
  if (the.filling == nullptr &&
      (the.no_threads || failure_known() || open_chunk() == nullptr)) {
    return nullptr;
  }
  return the.filling->bytes + the.filling->used;
}

bool queue_put(size_t bytes, uint64_t names) {
  chunk* c = the.filling;
  c->used += bytes;
  c->names += names;
  if (c->used < the.cut_bytes && c->names < the.cut_names) {
    return false;
  }
  hand_over(true);
  return true;
}

void queue_drain() {
  end_filling();
  uint64_t last = the.next_number;
  host_lock_take(&the.lock);
  while (!failure_known() && !read_up_to(last)) {
    wait_or_start("the chunks before a name read here");
  }
  host_lock_give(&the.lock);
}

bool queue_needs(uint64_t number) {
  if (the.stop.load(std::memory_order_relaxed)) {
    return false;
  }
  uint32_t f = the.failed_chunk.load(std::memory_order_relaxed);
  return f == kNoChunk || number <= f;
}

bool queue_failure_known() {
  return failure_known();
}

void queue_fail(uint64_t position, const char* name, host_result result,
                name_life life) {
  // No thread but the reader asks for memory (the allocator is its alone),
  // and outside the lock, since the request may end the program; a name of
  // a chunk is a piece of a line at most, which the threads' memory has room
  // for.
  size_t size = strlen(name) + 1;
  bool fits = size <= sizeof the.failed_room;
  const char* kept = fits || life != passing ? name : dup_or_die(name);
  host_lock_take(&the.lock);
  if (position < the.failed) {
    the.failed = position;
    the.result = result;
    if (fits || life == in_chunk) {
      char* room = fits ? the.failed_room : the.memory->failed_copy;
      memcpy(room, name, size);
      kept = room;
    }
    the.failed_name = kept;
    uint64_t n = position >> chunk_place_bits;
    the.failed_chunk.store(n < kNoChunk ? static_cast<uint32_t>(n) : kNoChunk);
    wake_reader();
  }
  host_lock_give(&the.lock);
}

uint64_t queue_next_position() {
  return the.next_number++ << chunk_place_bits;
}

host_result queue_settle(const char** failed_name) {
  end_filling();
  // Only the chunks that can hold the first failure are waited for: a name
  // after it, on a file system that no longer answers, cannot change the
  // outcome.
  host_lock_take(&the.lock);
  while (!read_up_to(the.failed == queue_no_position
                         ? queue_no_position
                         : the.failed >> chunk_place_bits)) {
    wait_or_start("the chunks up to the first failure");
  }
  host_result result = the.result;
  *failed_name = the.failed_name;
  host_lock_give(&the.lock);
  return result;
}

int queue_threads() {
  return the.started;
}

const char* queue_waiting_for() {
  return the.waiting_for.load();
}
