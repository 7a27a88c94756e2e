// SPDX-License-Identifier: MIT
#include "stamp/newest.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/support.h"
#include "support/text_stream.h"

bool (*start_thread_call)(host_thread* thread) = host_start_thread;
host_result (*file_time_call)(const char* name,
                              int64_t* time) = host_file_time_of_name;

namespace {

// How many threads read the names. A local file system keeps the CPUs
// busy, with short waits inside the kernel that a second thread on the same
// CPU fills: up to two threads per CPU (measured at 10^5 names on 2 CPUs, 4
// threads took 0.62x the time of one, 2 threads 0.72x), and at most
// kMoreThanCpus more than the CPUs. Past the CPUs each thread takes a share
// of the CPU of this one, which reads the list and feeds them all: at 10^6
// names, on 8 CPUs 16 threads took 0.90x the time of the parallel baseline
// and 8 threads 1.03x, but on 15 CPUs 30 threads took 0.95x, 23 0.85x and
// 15 0.83x. Each start costs this thread as much as reading
// kNamesPerStart names (some 0.1 ms against 2 us): k threads take about k
// starts plus count / k names, least near k = sqrt(count / kNamesPerStart)
// (measured: 2048 names fastest on 4 to 8 threads, 10^4 on 8 to 15, 10^4 on
// 30 threads 1.4x the time on 8). The count is that of the names handed
// over so far, so threads are added as the list grows.
// A slow file system (a network or FUSE mount, a cold disk) keeps the
// threads waiting for each answer, which a CPU need not do: once names are
// slow, threads are added up to the rule's most, CPUs or not, since then
// many queries in flight at once is what pays (2000 names on FUSE at 1 ms a
// request: 15 threads 0.09x the time of one, 64 threads 0.04x).
constexpr size_t kNamesPerStart = 50;
constexpr uint64_t kMoreThanCpus = 8;

// Names are slow when a thread that reads them waits rather than works: a
// window of its reading spends most of its time off its CPU, and the thread
// gave up its CPU to wait, rather than lost it to another thread (or, on a
// virtual machine, to another machine). That is what a disk, a network or
// a FUSE server makes it do, whatever the time each answer takes, and what
// reading from the page cache does not, however busy the CPUs are. Windows
// are judged in a row on any of the threads: one alone is slow now and
// then (a single name on a network among local ones, threads that wait
// for each other in the kernel), and then more threads would only make
// matters worse. (Asked of the reader's first window alone, one name on a
// FUSE mount before 10^5 local ones started 63 threads and took 1.6x the
// time.)
constexpr int kSlowWindows = 2;

// A thread looks at the clock every kProbe names: a look costs some 20 ns,
// a name 1 to 2 us. The reader looks after every name while the list is
// short, so that slow names are seen after a few of them.
constexpr size_t kProbe = 8;

// Names go to the threads in chunks of records, each a kind byte and its
// bytes: names, each with its NUL, ended by an empty one (a piece of a line
// as cut_tokens leaves it, or a copied name), or the address of a name that
// lasts. A chunk is handed over once its records take its capacity, which
// grows with the list from the host's least to its most, or, once names are
// slow, once it holds its share of names; there is always room for one more
// piece.
enum record : char { kNames = 'N', kLasting = 'L' };
constexpr size_t kRecordRoom = 1 + line_room + 1;
constexpr size_t kChunkBytes = most_chunk_bytes + kRecordRoom;

// The position of a name in list order: its chunk and its place there.
constexpr int kPlaceBits = 24;
static_assert(kChunkBytes / 2 < size_t{1} << kPlaceBits,
              "a place for every name a chunk can hold");
constexpr uint64_t kNone = UINT64_MAX;
constexpr uint32_t kNoChunk = UINT32_MAX;

// How long the end of the program waits for threads still inside a call of
// the host: a live file system answers in microseconds, a dead mount never.
constexpr int64_t kEndWaitNs = 2000000000;

struct chunk {
  uint64_t number;  // its place among the chunks, in list order
  size_t used, capacity;
  uint64_t names, most_names;
  char bytes[kChunkBytes];
};

// A thread's reading, judged for slowness once it has lasted the rule's
// window_ns: the time spent reading names in it, and the CPU time and the
// waits of the thread meanwhile; |mark| the clock and |at| the thread's use
// when last looked at.
struct window {
  bool open;
  int64_t wall, mark;
  size_t names;
  host_thread_use used, at;
};

// One thread's share: the newest stamp it has read and the time it was read
// from. Written by its thread alone, read once the chunks it read are given
// back.
struct worker {
  host_thread thread;
  bool returned;  // under the lock: its thread is to be joined
  bool any;
  file_stamp newest;
  int64_t newest_time;
  window reading;
};

constexpr int kHelpers = most_source_threads > 1 ? most_source_threads - 1 : 1;

// What threads need, obtained in one request when names first go to them,
// never while the list is read on one thread.
struct shared_memory {
  worker helpers[kHelpers];     // the threads other than the reader
  char failed_copy[line_room];  // a failing name in a chunk outlives it
  chunk slots[source_slots];
};

enum slot_state : unsigned char { kFree, kFilling, kQueued, kTaken };

// The stamp phase. The reader (the thread that reads the arguments) reads
// the stamps itself while the list is short or the host has one CPU; past
// that it fills chunks in list order and hands them over through a queue,
// and the other threads take them, read them and give their slots back, all
// under one lock.
struct phase {
  // Set before threads start, and only read while they run.
  source_rule rule;
  shared_memory* memory;

  // What threads write, apart from what only the reader touches: each
  // part in a block of cache lines of its own (128 bytes: x86 fetches
  // lines in pairs), so that the reader's work for each name, and the
  // threads' look at the hints for each name, wait for no line that
  // another CPU has just written.
  alignas(128) host_lock lock;
  host_condition work;      // a chunk is queued, or the threads are to return
  host_condition progress;  // a slot is given back, a failure or slow names
                            // are found, a thread returns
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
  int idle;           // threads waiting for a chunk
  int running;        // threads started that have not returned
  bool reader_waits;  // the reader waits for |progress|
  bool quit;          // the threads are to return
  int slow_run;       // windows judged slow in a row
  uint64_t failed;    // the position of the first failure known, or kNone
  host_result result;
  const char* failed_name;

  // Hints, looked at without the lock between names, so that a thread reads
  // no name it need not and none waits for the lock per name:
  // the program ends: no more names are read;
  alignas(128) std::atomic<bool> stop;
  // names are slow: the reader adds threads and fills smaller chunks;
  std::atomic<bool> slow;
  // the chunk of the first failure known, kNoChunk while none is (or its
  // number does not fit, when nothing is skipped): names past it need none;
  std::atomic<uint32_t> failed_chunk;
  // what the reader waits for: read by a watchdog on another thread.
  std::atomic<const char*> waiting_for;

  // The reader's alone.
  alignas(128) bool early;  // stamps may be read before the list is complete
  bool threaded;            // names go to threads, in chunks
  chunk* filling;           // the chunk being filled, or none
  uint64_t next_number;
  uint64_t added;  // names handed over so far
  int started;     // threads started, the reader counted; 0: no phase
  int most;
  int cpus;          // 0 until asked
  const char* held;  // the one source added before stamps may be read
  size_t since;      // names read here since the clock was looked at
  worker own;        // the reader's share
};

phase the;

// What exit_program called before this phase's threads ran.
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
    worker* w = &the.memory->helpers[k - 1];
    host_lock_take(&the.lock);
    bool returned = w->returned;
    w->returned = false;  // joined once
    host_lock_give(&the.lock);
    if (returned) {
      host_join_thread(&w->thread);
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

bool stopping() {
  return the.stop.load(std::memory_order_relaxed);
}

bool failure_known() {
  return the.failed_chunk.load(std::memory_order_relaxed) != kNoChunk;
}

// Whether names of chunk |n| need no reading: a failure lies before them.
bool past_failure(uint64_t n) {
  uint32_t f = the.failed_chunk.load(std::memory_order_relaxed);
  return f != kNoChunk && n > f;
}

void reset_worker(worker* w) {
  w->any = false;
  w->newest = 0;
  w->newest_time = 0;
  w->reading.open = false;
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

// Records the failure of |name| at |position| with |result| when it is the
// first known in list order; |in_chunk|: the name lies in a chunk, and is
// copied.
void fail(uint64_t position, const char* name, host_result result,
          bool in_chunk) {
  host_lock_take(&the.lock);
  if (position < the.failed) {
    the.failed = position;
    the.result = result;
    if (in_chunk) {
      memcpy(the.memory->failed_copy, name, strlen(name) + 1);
      name = the.memory->failed_copy;
    }
    the.failed_name = name;
    uint64_t n = position >> kPlaceBits;
    the.failed_chunk.store(n < kNoChunk ? static_cast<uint32_t>(n) : kNoChunk);
    wake_reader();
  }
  host_lock_give(&the.lock);
}

// Counts the verdict of a window: names are slow once kSlowWindows in a row
// are.
void judge(bool slow) {
  host_lock_take(&the.lock);
  the.slow_run = slow ? the.slow_run + 1 : 0;
  if (the.slow_run >= kSlowWindows && !the.slow.load()) {
    the.slow.store(true);
    wake_reader();
  }
  host_lock_give(&the.lock);
}

// Marks the clock in |w|'s window as names are read from now on, after a
// time spent on other things (waiting for a chunk) that is not counted.
void begin_names(window* w) {
  w->mark = host_clock_ns();
  w->at = host_thread_use_now();
  if (!w->open) {
    *w = {true, 0, w->mark, 0, {0, 0}, w->at};
  }
}

// Adds the thread's use since it was last looked at to |w|.
void take_use(window* w) {
  host_thread_use now = host_thread_use_now();
  w->used.cpu_ns += now.cpu_ns - w->at.cpu_ns;
  w->used.waits =
      now.waits < 0 ? -1 : w->used.waits + (now.waits - w->at.waits);
  w->at = now;
}

// Counts |names| more read in |w|'s window since the mark (|end|: and no
// more until the next begin_names), and judges the window once it has
// lasted long enough; the next begins then.
void count_read(window* w, size_t names, bool end) {
  int64_t now = host_clock_ns();
  w->wall += now - w->mark;
  w->mark = now;
  w->names += names;
  bool over = w->wall >= the.rule.window_ns;
  if (!over && !end) {
    return;
  }
  take_use(w);
  if (!over) {
    return;
  }
  // The reader, reading alone, waits for nothing of this program's making
  // (the list's open, reads and close are left out of its windows, and the
  // zone's rules are read before it starts, on POSIX): its waits
  // are the file system's, however short each is (a cold disk answers in
  // some 13 us). Threads that read together also wait for each other inside
  // the kernel (a directory's lock), which more threads would not mend:
  // theirs are slow names only past slow_name_ns a name too, as are the
  // reader's where the host counts no waits (a thread that lost its CPU on
  // a busy machine is off it too).
  int64_t waited = std::max<int64_t>(w->wall - w->used.cpu_ns, 0);
  bool alone = w == &the.own.reading && w->used.waits >= 0;
  judge((alone ||
         waited >= static_cast<int64_t>(w->names) * the.rule.slow_name_ns) &&
        waited * 100 >= w->wall * the.rule.waiting_percent &&
        (w->used.waits < 0 || w->used.waits >= the.rule.waits));
  *w = {true, 0, now, 0, {0, 0}, w->at};
}

// The time host_time_margin before |time|, or the earliest there is.
int64_t far_older(int64_t time) {
  return time < INT64_MIN + host_time_margin ? INT64_MIN
                                             : time - host_time_margin;
}

// Reads the time of |name| and keeps its stamp as |w|'s newest if it is:
// host_ok, or what failed.
host_result read_name(worker* w, const char* name) {
  int64_t time = 0;
  host_result result = file_time_call(name, &time);
  if (result != host_ok) {
    return result;
  }
  // A host converts every time of the range or none: once one is
  // converted, a time far older than the newest so far, or equal to it,
  // cannot be newer and is passed over unconverted (converting takes the
  // C library's lock of the time zone, which the threads would queue for).
  if (w->any && (time < far_older(w->newest_time) || time == w->newest_time)) {
    return host_ok;
  }
  file_stamp stamp = 0;
  if (!stamp_of_host_time(time, &stamp)) {
    return host_access_failed;
  }
  if (!w->any || compare_stamps(w->newest, stamp) < 0) {
    w->any = true;
    w->newest = stamp;
    w->newest_time = time;
  }
  return host_ok;
}

// Reads the stamp of |name| on this thread, the reader, where no other
// reads: each name in list order, none after a failure.
void read_here(const char* name, bool lasting) {
  if (failure_known()) {
    return;
  }
  // Slow names are worth seeing only where threads can be added: the clock
  // is looked at after groups of names (each one while the list is short,
  // so that slow names are seen after a few of them); the list's reads are
  // left out by reading_list.
  bool probe = most_source_threads > 1 && the.started < the.most;
  if (probe && !the.own.reading.open) {
    begin_names(&the.own.reading);
  }
  host_result result = read_name(&the.own, name);
  if (result != host_ok) {
    // Every name before it is read: it is the first failure. A name that
    // does not last is copied (outside the lock: the copy may end the
    // program).
    fail(the.next_number << kPlaceBits, lasting ? name : dup_or_die(name),
         result, false);
  }
  if (probe && ++the.since >= (the.added < parallel_threshold ? 1 : kProbe)) {
    count_read(&the.own.reading, the.since, false);
    the.since = 0;
  }
}

// Reads the |names| names of |piece|, as cut_tokens leaves them, here.
void read_piece_here(const char* piece, size_t names) {
  for (const char* name = piece; names > 0; names--) {
    read_here(name, false);
    if (names > 1) {
      name += strlen(name) + 1;  // the common piece holds one name
    }
  }
}

// Reads the names of |c| for |w|, up to one that fails (then recorded), one
// past a failure known, or the phase's stop.
void read_chunk(worker* w, chunk* c) {
  begin_names(&w->reading);
  size_t place = 0, since = 0;
  auto read = [&](const char* name, bool lasting) {
    if (stopping() || past_failure(c->number)) {
      return false;
    }
    host_result result = read_name(w, name);
    if (result != host_ok) {
      fail(c->number << kPlaceBits | place, name, result, !lasting);
      return false;
    }
    place++;
    if (++since == kProbe) {
      count_read(&w->reading, since, false);
      since = 0;
    }
    return true;
  };
  for (size_t at = 0; at < c->used;) {
    char kind = c->bytes[at++];
    if (kind == kLasting) {
      const char* name = nullptr;
      memcpy(&name, c->bytes + at, sizeof name);
      at += sizeof name;
      if (!read(name, true)) {
        return;
      }
      continue;
    }
    const char* name = c->bytes + at;
    for (; *name != '\0'; name += strlen(name) + 1) {
      if (!read(name, false)) {
        return;
      }
    }
    at = static_cast<size_t>(name - c->bytes) + 1;
  }
  count_read(&w->reading, since, true);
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
  auto* w = static_cast<worker*>(arg);
  host_lock_take(&the.lock);
  for (;;) {
    // Once the phase stops, as the program ends, a thread reads no more.
    while (!the.quit && (the.queued == 0 || stopping())) {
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
    bool needed = (c->number << kPlaceBits) < the.failed;
    host_lock_give(&the.lock);
    if (needed) {
      read_chunk(w, c);
    }
    host_lock_take(&the.lock);
    give_back(c);
  }
  the.running--;
  w->returned = true;
  host_wake_all(&the.progress);  // the end of the program may wait for it
  host_lock_give(&the.lock);
}

// Starts threads until there are |want|, or as many as the host gives; the
// reader's alone.
void start_threads(int want) {
  want = std::min(want, the.most);
  while (the.started < want) {
    worker* w = &the.memory->helpers[the.started - 1];
    reset_worker(w);
    w->returned = false;
    w->thread = {work, w, 0};
    if (exit_after_stop == nullptr) {
      exit_after_stop = exit_handler;
      exit_handler = stop_then_exit;
    }
    host_lock_take(&the.lock);
    the.running++;
    host_lock_give(&the.lock);
    // A thread the host cannot start leaves the work to those that run,
    // and is not asked for again.
    if (!start_thread_call(&w->thread)) {
      host_lock_take(&the.lock);
      the.running--;
      host_lock_give(&the.lock);
      the.most = the.started;
      return;
    }
    the.started++;
  }
}

// The threads that pay for |count| names: about sqrt(count / 50), at most
// two a CPU and 8 more than the CPUs; one below the threshold and on one
// CPU.
int threads_for(uint64_t count) {
  if (count < parallel_threshold) {
    return 1;
  }
  if (the.cpus == 0) {
    the.cpus = host_cpu_count();
  }
  // On one CPU a thread that reads stamps only takes turns with this one.
  if (the.cpus == 1) {
    return 1;
  }
  uint64_t cpus = static_cast<uint64_t>(the.cpus);
  uint64_t most = std::min(2 * cpus, cpus + kMoreThanCpus);
  uint64_t k = 1;
  while (k < most && (k + 1) * (k + 1) * kNamesPerStart <= count) {
    k++;
  }
  return static_cast<int>(k);
}

// Whether names go to threads from now on: stamps may be read early, and
// the names pay for threads or are slow.
bool threads_pay() {
  // Past a known failure no name needs reading: no memory is asked for
  // threads that could only change the message.
  if (!the.early || the.most <= 1 || failure_known()) {
    return false;
  }
  if (the.slow.load(std::memory_order_relaxed)) {
    return true;
  }
  if (the.rule.threads > 0) {
    return the.rule.threads > 1;
  }
  return threads_for(the.added) > 1;
}

// Starts handing names over in chunks, with the memory for them obtained
// once for the phase.
void begin_chunks() {
  if (the.memory == nullptr) {
    the.memory =
        static_cast<shared_memory*>(alloc_or_die(1, sizeof(shared_memory)));
  }
  for (int slot = 0; slot < source_slots; slot++) {
    the.state[slot] = kFree;
    the.free_stack[slot] = source_slots - 1 - slot;  // the lowest on top
  }
  the.free_count = source_slots;
  the.head = the.queued = the.taken = 0;
  the.threaded = true;
  the.own.reading.open = false;  // no longer judged, nor paid for a read
}

// Starts the threads that the names so far pay for, or the most when they
// are slow; the reader's alone.
void grow() {
  int want = the.slow.load(std::memory_order_relaxed) ? the.most
             : the.rule.threads > 0                   ? the.rule.threads
                                                      : threads_for(the.added);
  start_threads(want);
}

// Starts filling the chunk in |slot|, taken free.
void start_chunk(int slot) {
  chunk* c = &the.memory->slots[slot];
  c->number = the.next_number++;
  c->used = 0;
  c->names = 0;
  // About 1/64 of the names so far, at some 32 bytes a record.
  c->capacity = static_cast<size_t>(
      std::clamp<uint64_t>(the.added / 2, least_chunk_bytes, most_chunk_bytes));
  // Slow names are shared out as the parallel baseline shares them, some
  // eight chunks a thread of the names so far: the last chunks, read while
  // the other threads end, are then a name or a few. Finer still does not
  // pay: with chunks of 1/2048 of the names, 64 threads took 1.3x the time
  // on a cold disk.
  bool slow = the.slow.load(std::memory_order_relaxed);
  c->most_names =
      slow ? std::max<uint64_t>(
                 the.added / (8 * static_cast<uint64_t>(the.most)), 1)
           : UINT64_MAX;
  the.filling = c;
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

// Hands the chunk being filled over to the threads and, if |more| names
// follow, takes the next free slot in the same turn of the lock (a lock
// held by a thread that loses its CPU holds up the others: the fewer turns,
// the better). With no thread to take it (the host started none), reads it
// here, and later names are read here too.
void hand_over(bool more) {
  chunk* c = the.filling;
  the.filling = nullptr;
  grow();
  host_lock_take(&the.lock);
  if (the.started == 1) {
    host_lock_give(&the.lock);
    read_chunk(&the.own, c);
    host_lock_take(&the.lock);
    give_back(c);
    host_lock_give(&the.lock);
    the.threaded = false;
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
  host_lock_take(&the.lock);
  int slot = 0;
  bool took = false;
  while (!failure_known() && !(took = take_free_slot(&slot))) {
    if (the.slow.load() && the.started < the.most) {
      host_lock_give(&the.lock);
      start_threads(the.most);
      host_lock_take(&the.lock);
      continue;
    }
    // This thread never reads a chunk while threads do: a name in it may
    // come after a failure that another finds, and never answer.
    reader_wait("a free slot");
  }
  host_lock_give(&the.lock);
  if (!took) {
    return nullptr;
  }
  start_chunk(slot);
  return the.filling;
}

// The chunk being filled with room for |bytes| more, handing over the one
// before when it has not; nullptr when names need no reading (a failure is
// known) or are read here again (the host started no thread).
chunk* room_for(size_t bytes) {
  if (the.filling != nullptr) {
    if (the.filling->used + bytes <= kChunkBytes) {
      return the.filling;
    }
    hand_over(true);
    if (the.filling != nullptr) {
      return the.filling;
    }
  }
  if (!the.threaded || failure_known()) {
    return nullptr;
  }
  return open_chunk();
}

// Counts |names| more in |c|, being filled, and hands it over once its
// records take its capacity or it holds its share.
void filled(chunk* c, uint64_t names) {
  c->names += names;
  if (c->used >= c->capacity || c->names >= c->most_names) {
    hand_over(true);
  }
}

// Whether every chunk that can hold the first failure is read: all of them,
// or while one is known, those up to its chunk; under the lock.
bool settled() {
  uint64_t end = the.failed == kNone ? kNone : the.failed >> kPlaceBits;
  for (int slot = 0; slot < source_slots; slot++) {
    slot_state s = the.state[slot];
    if ((s == kQueued || s == kTaken) &&
        the.memory->slots[slot].number <= end) {
      return false;
    }
  }
  return true;
}

// Begins the program's one phase if none is.
void ensure_phase() {
  if (the.started == 0) {
    begin_sources(source_rule());
  }
}

// Whether names from now on go to threads; the reader's alone.
bool to_threads() {
  if (!the.threaded && threads_pay()) {
    begin_chunks();
  }
  return the.threaded;
}

}  // namespace

void begin_sources(const source_rule& rule) {
  if (!the.made) {
    host_lock_init(&the.lock);
    host_condition_init(&the.work);
    host_condition_init(&the.progress);
    the.made = true;
  }
  // The threads of a phase before are waited for however long they take:
  // this phase reuses what they use.
  stop_threads(INT64_MAX);
  the.memory = nullptr;  // each phase obtains its own, when it needs it
  the.stop.store(false);
  the.quit = false;
  the.rule = rule;
  the.most = std::clamp(rule.most, 1, most_source_threads);
  the.rule.threads = std::min(rule.threads, the.most);
  the.idle = the.running = 0;
  for (slot_state& s : the.state) {
    s = kFree;  // chunks a phase before left queued are no longer
  }
  the.reader_waits = false;
  the.slow_run = 0;
  the.failed = kNone;
  the.result = host_ok;
  the.failed_name = nullptr;
  the.slow.store(false);
  the.failed_chunk.store(kNoChunk);
  the.waiting_for.store(nullptr);
  the.early = false;
  the.threaded = false;
  the.filling = nullptr;
  the.next_number = 0;
  the.added = 0;
  the.started = 1;
  the.held = nullptr;
  the.since = 0;
  reset_worker(&the.own);
}

void add_source(const char* name, bool lasting) {
  ensure_phase();
  the.added++;
  if (!the.early) {
    if (the.held != nullptr) {
      fputs("stampdup: a second source before stamps may be read\n", stderr);
      abort();
    }
    the.held = lasting ? name : dup_or_die(name);
    return;
  }
  if (!to_threads()) {
    read_here(name, lasting);
    return;
  }
  size_t length = lasting ? sizeof name : strlen(name) + 2;
  if (!lasting && length > kRecordRoom - 1) {
    fputs("stampdup: a copied source longer than a line's piece\n", stderr);
    abort();
  }
  chunk* c = room_for(1 + length);
  if (c == nullptr) {
    read_here(name, lasting);  // which reads none after a failure
    return;
  }
  char* at = c->bytes + c->used;
  if (lasting) {
    *at = kLasting;
    memcpy(at + 1, &name, sizeof name);
  } else {
    *at = kNames;
    memcpy(at + 1, name, length - 1);
    at[length] = '\0';  // the empty name that ends the record
  }
  c->used += 1 + length;
  filled(c, 1);
}

char* source_piece_room() {
  ensure_phase();
  if (!the.early || !to_threads()) {
    return nullptr;
  }
  chunk* c = room_for(kRecordRoom);
  return c != nullptr ? c->bytes + c->used + 1 : nullptr;
}

void add_source_piece(const char* piece, size_t bytes, size_t names) {
  read_sources_early();  // every name of a piece is a source
  if (names == 0) {
    return;
  }
  the.added += names;
  if (!to_threads()) {
    read_piece_here(piece, names);
    return;
  }
  chunk* c = the.filling;
  if (c == nullptr || piece != c->bytes + c->used + 1) {
    // Read where it lay, before names went to threads: copied in.
    c = room_for(kRecordRoom);
    if (c == nullptr) {
      read_piece_here(piece, names);
      return;
    }
    memcpy(c->bytes + c->used + 1, piece, bytes);
  }
  c->bytes[c->used] = kNames;
  c->bytes[c->used + 1 + bytes] = '\0';
  c->used += bytes + 2;
  filled(c, names);
}

bool any_sources() {
  return the.started != 0 && the.added > 0;
}

void read_sources_early() {
  ensure_phase();
  if (the.early) {
    return;
  }
  the.early = true;
  // The one source held until now is the first in list order.
  if (the.held != nullptr) {
    read_here(the.held, true);
    the.held = nullptr;
  }
}

host_result settle_sources(file_stamp* newest, const char** failed_name) {
  read_sources_early();  // the list is complete: the rest is read now
  if (the.filling != nullptr) {
    if (the.filling->used > 0) {
      hand_over(false);
    } else {
      host_lock_take(&the.lock);
      give_back(the.filling);
      host_lock_give(&the.lock);
      the.filling = nullptr;
    }
  }
  // Only the chunks that can hold the first failure are waited for: a name
  // after it, on a file system that no longer answers, cannot change the
  // outcome.
  host_lock_take(&the.lock);
  while (!settled()) {
    if (the.slow.load() && the.started < the.most) {
      host_lock_give(&the.lock);
      start_threads(the.most);
      host_lock_take(&the.lock);
      continue;
    }
    reader_wait("the chunks up to the first failure");
  }
  host_result result = the.result;
  *failed_name = the.failed_name;
  host_lock_give(&the.lock);
  *newest = 0;
  if (result == host_ok) {
    // Every chunk is read and given back: the threads' shares are final.
    for (int k = 0; k < the.started; k++) {
      const worker& w = k == 0 ? the.own : the.memory->helpers[k - 1];
      if (w.any && compare_stamps(*newest, w.newest) < 0) {
        *newest = w.newest;
      }
    }
  }
  return result;
}

file_stamp newest_source_stamp() {
  file_stamp newest = 0;
  const char* name = nullptr;
  host_result result = settle_sources(&newest, &name);
  if (result != host_ok) {
    die_of_stamp(name, result);
  }
  return newest;
}

void reading_list(bool done) {
  // The reader's window goes on around the read, which it does not count:
  // the names read up to it are counted (and the window judged if it has
  // lasted), and the marks set again after it. No window is open where the
  // reader does not judge names (none read yet, or names handed to
  // threads).
  window* w = &the.own.reading;
  if (!w->open) {
    return;
  }
  if (!done) {
    count_read(w, the.since, true);
    the.since = 0;
  } else {
    begin_names(w);
  }
}

int source_threads() {
  return the.started;
}

const char* sources_waiting_for() {
  return the.waiting_for.load();
}
