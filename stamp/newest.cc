// SPDX-License-Identifier: MIT
#include "stamp/newest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "host/host.h"

namespace {

// How many threads read the names. A local file system keeps the CPUs
// busy, with short waits inside the kernel that a second thread on the same
// CPU fills: up to two threads per CPU (measured at 10^5 names on 2 CPUs, 4
// threads took 0.62x the time of one, 2 threads 0.72x; on 15 CPUs 30
// threads as long as 15). Each start costs this thread as much as reading
// kNamesPerStart names (some 0.1 ms against 2 us): k threads take about k
// starts plus count / k names, least near k = sqrt(count / kNamesPerStart)
// (measured: 2048 names fastest on 4 to 8 threads, 10^4 on 8 to 15, 10^4 on
// 30 threads 1.4x the time on 8). The count is that of the names handed
// over so far, so threads are added as the list grows.
// A slow file system (a network or FUSE mount, a cold disk) keeps the
// threads waiting for each answer, which a CPU need not do: once names take
// longer than the rule's slow_name_ns each, threads are added up to its
// most, CPUs or not, since then many queries in flight at once is what pays
// (2000 names on FUSE at 1 ms a request: 15 threads 0.09x the time of one,
// 64 threads 0.04x).
constexpr size_t kNamesPerStart = 50;
// Names are judged slow by the time a thread takes to read each chunk, and
// only when this many chunks in a row are slow: one chunk alone can be slow
// on any disk, when the zone's rules are loaded or when the thread loses its
// CPU to another for a time slice (as it does with two threads a CPU), and
// then adding threads would only make matters worse.
constexpr int kSlowChunks = 3;

// A time this much older than one already read cannot have the later
// stamp in any zone: an offset from UTC is at most about a day either way
// (TZ and the zone files allow up to 25 hours), so local times keep the
// order of instants four days apart.
constexpr int64_t kFarOlder = 4 * 86400;

// Names go to the threads in chunks: at most kChunkNames, and at most
// kChunkBytes of copied names, so that a chunk always holds one name of a
// response file (16383 bytes at most). The first chunks of a list are
// small, so that a slow file system is seen early and a short list is
// shared out evenly; they grow with the list, to 1/64 of the names so far.
constexpr size_t kChunkNames = 128;
constexpr size_t kLeastChunk = 8;
constexpr size_t kChunkBytes = 16384;

// The chunks live in a ring of kSlots, allocated with the program (pages
// the program never touches cost nothing): a chunk is filled only when its
// slot is free, and at most two chunks a thread, and two more, are in use
// at once, so the memory in use grows with the threads, not with the
// names. Free slots are taken last freed first, which keeps the same few
// pages in use.
constexpr int kSlots = 2 * most_source_threads + 2;

constexpr uint64_t kNone = UINT64_MAX;

// Names handed over together, copied names in |bytes|.
struct chunk {
  uint64_t first;  // the position of its first name in list order
  size_t count, capacity, used;
  const char* names[kChunkNames];
  char bytes[kChunkBytes];
};

// One thread's share, a cache line of its own: the newest stamp it has read
// and the time it was read from, its run of slow chunks, and the position of
// the chunk it is reading (kNone while none), which the phase's lock guards.
struct alignas(64) worker {
  host_thread thread;
  bool any;
  file_stamp newest;
  int64_t newest_seconds;
  int slow;
  uint64_t busy;
};

// The stamp phase. The reader (the thread that reads the arguments) fills
// chunks and makes them ready in list order; threads take ready chunks in
// that order and give their slots back. The lock guards the slots' state
// and the first failure; a ready chunk is read by one thread only.
struct phase {
  source_rule rule;
  host_lock lock;
  host_condition work;      // a chunk is ready, or the phase stops
  host_condition progress;  // a chunk is done, or names are slow
  bool made;                // lock and conditions are ready

  // Under the lock.
  int free_slots[kSlots];
  int free_count;
  int ready[kSlots];  // a ring of slots in list order
  int ready_head, ready_count;
  int in_use;  // slots being filled, ready or being read
  bool early;  // stamps may be read before the list is complete
  bool slow;   // names were judged slow
  uint64_t failed;
  host_result result;
  const char* failed_name;
  char failed_copy[kChunkBytes];

  // The reader's alone.
  int filling;  // the slot being filled, or -1
  uint64_t added;
  int started;  // threads started, the reader counted
  int most;

  std::atomic<bool> stop;
  std::atomic<uint64_t> first_failed;  // the lock's |failed|, to look at
  worker workers[most_source_threads];
  chunk slots[kSlots];
};

phase the;

// What host_exit called before this phase's threads ran.
void (*exit_after_stop)(int status) = nullptr;

// Stops the threads before the program ends (its message is out by then):
// they read no more names, and nothing waits for one that is stuck in the
// kernel on a dead mount.
void stop_then_exit(int status) {
  the.stop.store(true, std::memory_order_relaxed);
  exit_after_stop(status);
}

bool stopping() {
  return the.stop.load(std::memory_order_relaxed);
}

void reset_worker(worker* w) {
  w->any = false;
  w->newest = 0;
  w->newest_seconds = 0;
  w->slow = 0;
  w->busy = kNone;
}

// Records the failure of the name at |i| of |c| with |result| when it is the
// first known in list order.
void fail(const chunk* c, size_t i, host_result result) {
  uint64_t position = c->first + i;
  host_lock_take(&the.lock);
  if (position < the.failed) {
    the.failed = position;
    the.result = result;
    // A copied name lives only as long as its chunk's slot stays taken.
    const char* name = c->names[i];
    if (name >= c->bytes && name < c->bytes + kChunkBytes) {
      memcpy(the.failed_copy, name, strlen(name) + 1);
      name = the.failed_copy;
    }
    the.failed_name = name;
    the.first_failed.store(position, std::memory_order_relaxed);
  }
  host_lock_give(&the.lock);
}

// The time kFarOlder before |seconds|, or the earliest there is.
int64_t far_older(int64_t seconds) {
  return seconds < INT64_MIN + kFarOlder ? INT64_MIN : seconds - kFarOlder;
}

// Converts |seconds| to its stamp and keeps it as |w|'s newest if it is;
// false when the host cannot convert it.
bool take(worker* w, int64_t seconds) {
  file_stamp stamp = 0;
  if (!stamp_of_instant(seconds, &stamp)) {
    return false;
  }
  if (!w->any || compare_stamps(w->newest, stamp) < 0) {
    w->any = true;
    w->newest = stamp;
    w->newest_seconds = seconds;
  }
  return true;
}

// Reads the stamps of the names of |c| for |w|, up to one that fails;
// returns how many names it read.
size_t read_chunk(worker* w, const chunk* c) {
  if (c->first > the.first_failed.load(std::memory_order_relaxed)) {
    return 0;  // beyond a failing name, nothing needs reading
  }
  // First the times of the chunk's names, up to one that fails.
  int64_t seconds[kChunkNames];
  size_t stop = c->count, latest = 0;
  host_result failure = host_ok;
  for (size_t i = 0; i < c->count; i++) {
    if (stopping()) {
      return i;
    }
    failure = host_file_time_of_name(c->names[i], &seconds[i]);
    if (failure != host_ok) {
      stop = i;
      break;
    }
    if (seconds[i] > seconds[latest]) {
      latest = i;
    }
  }
  // Then the stamps of those that may be the newest. Converting a time
  // takes the C library's lock of the time zone, which the threads would
  // otherwise queue for, so the chunk's latest time is converted first. A
  // host converts every time of the range or none: once one is converted,
  // a time far older than it or than the newest so far, or equal to the
  // newest, is passed over. Where the latest is not converted, every time
  // is, in turn, so the failure found first is the one the loop of one
  // thread finds.
  bool latest_taken = stop > 0 && take(w, seconds[latest]);
  int64_t floor = INT64_MIN;
  if (w->any) {
    floor = far_older(std::max(
        w->newest_seconds, latest_taken ? seconds[latest] : w->newest_seconds));
  }
  for (size_t i = 0; i < stop; i++) {
    int64_t s = seconds[i];
    if ((latest_taken && i == latest) || s < floor ||
        (w->any && s == w->newest_seconds)) {
      continue;
    }
    if (!take(w, s)) {
      fail(c, i, host_access_failed);
      return stop;
    }
  }
  if (failure != host_ok) {
    fail(c, stop, failure);
  }
  return stop;
}

// Reads |c| for |w|, timed: a run of slow chunks marks the names slow.
void read_timed(worker* w, const chunk* c) {
  auto begin = std::chrono::steady_clock::now();
  size_t n = read_chunk(w, c);
  if (n == 0) {
    return;
  }
  auto spent = std::chrono::steady_clock::now() - begin;
  auto slow_name = std::chrono::nanoseconds(the.rule.slow_name_ns);
  w->slow = spent > static_cast<int64_t>(n) * slow_name ? w->slow + 1 : 0;
  if (w->slow >= kSlowChunks) {
    // Seen by the reader under the lock once this chunk is given back.
    host_lock_take(&the.lock);
    the.slow = true;
    host_lock_give(&the.lock);
  }
}

// Takes the first ready slot for |w|; under the lock, with one ready.
int take_ready(worker* w) {
  int slot = the.ready[the.ready_head];
  the.ready_head = (the.ready_head + 1) % kSlots;
  the.ready_count--;
  w->busy = the.slots[slot].first;
  return slot;
}

// Gives back the slot |slot| that |w| has read; under the lock.
void give_back(worker* w, int slot) {
  w->busy = kNone;
  the.free_slots[the.free_count++] = slot;
  the.in_use--;
  host_wake_all(&the.progress);
}

// Reads a ready chunk for |w|, the lock given up meanwhile; under the lock,
// with one ready.
void read_one(worker* w) {
  int slot = take_ready(w);
  host_lock_give(&the.lock);
  read_timed(w, &the.slots[slot]);
  host_lock_take(&the.lock);
  give_back(w, slot);
}

void work(void* arg) {
  auto* w = static_cast<worker*>(arg);
  host_lock_take(&the.lock);
  for (;;) {
    while (the.ready_count == 0 && !stopping()) {
      host_wait(&the.work, &the.lock);
    }
    if (stopping()) {
      break;
    }
    read_one(w);
  }
  host_lock_give(&the.lock);
}

// Starts threads until there are |want|, or as many as the host gives; the
// reader's alone.
void start_threads(int want) {
  want = std::min(want, the.most);
  for (; the.started < want; the.started++) {
    worker& w = the.workers[the.started];
    reset_worker(&w);
    w.thread = {work, &w, 0};
    if (exit_after_stop == nullptr) {
      exit_after_stop = host_exit_handler;
      host_exit_handler = stop_then_exit;
    }
    // A thread the host cannot start leaves the work to those that run,
    // and is not asked for again.
    if (!host_start_thread(&w.thread)) {
      the.most = the.started;
      return;
    }
  }
}

// The threads that pay for |count| names: about sqrt(count / 50), at most
// two a CPU; one below the threshold.
int threads_for(uint64_t count) {
  if (count < parallel_threshold) {
    return 1;
  }
  static int cpus = 0;
  if (cpus == 0) {
    cpus = host_cpu_count();
  }
  uint64_t k = 1;
  while (k < 2 * static_cast<uint64_t>(cpus) &&
         (k + 1) * (k + 1) * kNamesPerStart <= count) {
    k++;
  }
  return static_cast<int>(k);
}

// Starts the threads that the sources so far pay for; the reader's alone,
// without the lock.
void grow() {
  host_lock_take(&the.lock);
  bool early = the.early, slow = the.slow;
  host_lock_give(&the.lock);
  if (!early) {
    return;
  }
  int want = the.rule.threads > 0 ? the.rule.threads : threads_for(the.added);
  start_threads(slow ? the.most : want);
}

// The most slots in use at once.
int slot_limit() {
  return the.started == 1 ? kSlots : std::min(kSlots, 2 * the.started + 2);
}

// Makes the chunk being filled ready.
void publish() {
  host_lock_take(&the.lock);
  the.ready[(the.ready_head + the.ready_count) % kSlots] = the.filling;
  the.ready_count++;
  host_wake_one(&the.work);
  host_lock_give(&the.lock);
  the.filling = -1;
  grow();
}

// Takes a free slot to fill, reading ready chunks on this thread while
// there is none (stamps may then be read early: before that the list holds
// one source at most).
chunk* open_chunk() {
  host_lock_take(&the.lock);
  while (the.free_count == 0 || the.in_use >= slot_limit()) {
    if (the.early && the.ready_count > 0) {
      read_one(&the.workers[0]);
    } else {
      host_wait(&the.progress, &the.lock);
    }
  }
  the.filling = the.free_slots[--the.free_count];
  the.in_use++;
  host_lock_give(&the.lock);
  chunk* c = &the.slots[the.filling];
  c->first = the.added;
  c->count = c->used = 0;
  c->capacity = std::clamp<size_t>(the.added / 64, kLeastChunk, kChunkNames);
  return c;
}

// Whether a chunk before the position |limit| is ready or being read;
// under the lock.
bool pending_before(uint64_t limit) {
  if (the.ready_count > 0 &&
      the.slots[the.ready[the.ready_head]].first < limit) {
    return true;
  }
  for (int k = 0; k < the.started; k++) {
    if (the.workers[k].busy < limit) {
      return true;
    }
  }
  return false;
}

}  // namespace

void begin_sources(const source_rule& rule) {
  if (!the.made) {
    host_lock_init(&the.lock);
    host_condition_init(&the.work);
    host_condition_init(&the.progress);
    the.made = true;
  }
  // The threads of a phase before, idle or stopping, are waited for.
  the.stop.store(true, std::memory_order_relaxed);
  host_lock_take(&the.lock);
  host_wake_all(&the.work);
  host_lock_give(&the.lock);
  for (int k = 1; k < the.started; k++) {
    host_join_thread(&the.workers[k].thread);
  }
  the.stop.store(false, std::memory_order_relaxed);
  the.rule = rule;
  the.most = std::clamp(rule.most, 1, most_source_threads);
  the.rule.threads = std::min(rule.threads, the.most);
  the.free_count = 0;
  for (int slot = kSlots - 1; slot >= 0; slot--) {
    the.free_slots[the.free_count++] = slot;
  }
  the.ready_head = the.ready_count = the.in_use = 0;
  the.early = the.slow = false;
  the.failed = kNone;
  the.first_failed.store(kNone, std::memory_order_relaxed);
  the.result = host_ok;
  the.failed_name = nullptr;
  the.filling = -1;
  the.added = 0;
  the.started = 1;
  reset_worker(&the.workers[0]);
}

void add_source(const char* name, bool lasting) {
  if (the.started == 0) {
    begin_sources(source_rule());  // the program's one phase
  }
  // Names after a failing one need no reading: only counted.
  if (the.first_failed.load(std::memory_order_relaxed) != kNone) {
    the.added++;
    return;
  }
  size_t length = lasting ? 0 : strlen(name) + 1;
  chunk* c = the.filling >= 0 ? &the.slots[the.filling] : nullptr;
  if (c != nullptr &&
      (c->count == c->capacity || c->used + length > kChunkBytes)) {
    publish();
    c = nullptr;
  }
  if (c == nullptr) {
    c = open_chunk();
  }
  if (!lasting) {
    memcpy(c->bytes + c->used, name, length);
    name = c->bytes + c->used;
    c->used += length;
  }
  c->names[c->count++] = name;
  the.added++;
}

size_t sources_added() {
  return the.started == 0 ? 0 : static_cast<size_t>(the.added);
}

void read_sources_early() {
  if (the.started == 0) {
    begin_sources(source_rule());
  }
  host_lock_take(&the.lock);
  the.early = true;
  host_lock_give(&the.lock);
}

host_result settle_sources(file_stamp* newest, uint64_t* failed,
                           const char** failed_name) {
  read_sources_early();  // the list is complete: the rest is read now
  if (the.filling >= 0) {
    if (the.slots[the.filling].count > 0) {
      publish();
    } else {
      host_lock_take(&the.lock);
      the.free_slots[the.free_count++] = the.filling;
      the.in_use--;
      host_lock_give(&the.lock);
      the.filling = -1;
    }
  }
  // This thread reads what is ready too, until nothing before the first
  // failure is ready or being read; threads still busy past it are not
  // waited for.
  host_lock_take(&the.lock);
  for (;;) {
    if (the.ready_count > 0 &&
        the.slots[the.ready[the.ready_head]].first < the.failed) {
      read_one(&the.workers[0]);
    } else if (!pending_before(the.failed)) {
      break;
    } else if (the.slow && the.started < the.most) {
      host_lock_give(&the.lock);
      start_threads(the.most);
      host_lock_take(&the.lock);
    } else {
      host_wait(&the.progress, &the.lock);
    }
  }
  host_result result = the.result;
  *failed = the.failed == kNone ? the.added : the.failed;
  *failed_name = the.failed_name;
  host_lock_give(&the.lock);
  *newest = 0;
  if (result == host_ok) {
    for (int k = 0; k < the.started; k++) {
      const worker& w = the.workers[k];
      if (w.any && compare_stamps(*newest, w.newest) < 0) {
        *newest = w.newest;
      }
    }
  }
  return result;
}

file_stamp newest_source_stamp() {
  file_stamp newest = 0;
  uint64_t failed = 0;
  const char* name = nullptr;
  host_result result = settle_sources(&newest, &failed, &name);
  if (result != host_ok) {
    die_of_stamp(name, result);
  }
  return newest;
}

int source_threads() {
  return the.started;
}
