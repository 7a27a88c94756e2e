// SPDX-License-Identifier: MIT
#include "stamp/newest.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>

#include "host/host.h"
#include "support/support.h"
#include "support/text_stream.h"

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
// only when this many chunks in a row, on any of the threads, are slow: one
// chunk alone can be slow on any disk, when the zone's rules are loaded or
// when the thread loses its CPU to another for a time slice (as it does
// with two threads a CPU), and then adding threads would only make matters
// worse.
constexpr int kSlowChunks = 3;

// A time this much older than one already read cannot have the later
// stamp in any zone: local times keep the order of instants farther apart
// than the widest span of two zone offsets.
constexpr int64_t kFarOlder = 2 * host_max_zone_offset;

// Names go to the threads in chunks of records, each a kind byte and its
// bytes: a piece of a line of a response file, whose names the thread that
// reads the chunk cuts itself, with the one tokeniser; a copied name; or
// the address of a name that lasts. A chunk is handed over once its records
// take its capacity, which grows with the list, from kLeastChunk (about 20
// names: a slow file system is seen early and a short list is shared out
// evenly, while the slots hold the names up to the threshold) to
// kMostChunk; there is always room for one more piece.
enum record : char { kPiece = 'P', kCopy = 'C', kLasting = 'L' };
constexpr size_t kLeastChunk = 512;
constexpr size_t kSlowChunk = 128;
constexpr size_t kMostChunk = 16384;
constexpr size_t kPieceRoom = 16384;  // a piece of a line and its NUL
constexpr size_t kChunkBytes = kMostChunk + 1 + kPieceRoom;

// A chunk's names are read in batches of at most kBatch: first their times,
// then the stamps of those that may be the newest.
constexpr size_t kBatch = 128;

// The position of a name in list order: its chunk and its place there.
constexpr int kPlaceBits = 24;  // more than the names a chunk can hold

// The chunks live in kSlots slots, allocated with the program (pages never
// touched cost nothing, and a chunk touches only the bytes its records
// take): a chunk is filled only in a free slot, the lowest, so the memory in
// use is bounded by the slots that are ever in use at once, not by the
// names. Any free slot will do, so that a thread held up in one chunk (by
// the kernel, or by losing its CPU) holds up no other.
constexpr int kSlots = 64;  // one bit each in a word

constexpr uint64_t kNone = UINT64_MAX;

struct chunk {
  uint64_t number;  // its place among the chunks, in list order
  size_t used, capacity;
  char bytes[kChunkBytes];
};

// One thread's share, a cache line of its own: the newest stamp it has read
// and the time it was read from.
struct alignas(64) worker {
  host_thread thread;
  bool returned;  // under the lock: its thread is to be joined
  bool any;
  file_stamp newest;
  int64_t newest_seconds;
};

// The stamp phase. The reader (the thread that reads the arguments) fills
// chunks in list order and publishes them by their count; any thread takes
// the next published chunk by the count of those taken, reads it and marks
// its slot free, all without a lock. The lock serves only threads that wait
// (a worker for a chunk, the reader for a slot or for the end) and the first
// failure.
struct phase {
  source_rule rule;
  host_lock lock;
  host_condition work;      // a chunk is published, or the phase stops
  host_condition progress;  // a chunk is read
  bool made;                // lock and conditions are ready

  // A cache line each for what different threads write, so that the
  // reader, which looks at |first_failed| for every name, does not wait
  // for the lines that the workers write for every chunk.
  alignas(64) std::atomic<uint64_t> published;
  // The slot of each chunk published and not yet taken, by its number: at
  // most kSlots of them at once.
  std::atomic<int> ready[kSlots];
  alignas(64) std::atomic<uint64_t> free_slots;  // a bit for each free slot
  alignas(64) std::atomic<uint64_t> taken;
  alignas(64) std::atomic<uint64_t> done;
  alignas(64) std::atomic<int> sleepers;       // workers waiting for a chunk
  alignas(64) std::atomic<bool> reader_waits;  // the reader waits
  alignas(64) std::atomic<int> slow_run;       // chunks read slowly in a row
  // Seldom written: names were judged slow, the phase stops, and the lock's
  // |failed| and the chunk that holds it, to look at.
  alignas(64) std::atomic<bool> slow;
  std::atomic<bool> stop;  // no more names are read
  std::atomic<bool> quit;  // the threads return, to be waited for
  std::atomic<uint64_t> first_failed, failed_chunk;

  // Under the lock.
  alignas(64) uint64_t failed;
  host_result result;
  const char* failed_name;
  char failed_copy[kChunkBytes];

  // The reader's alone.
  bool early;      // stamps may be read before the list is complete
  chunk* filling;  // the chunk being filled, number |published|, or none
  uint64_t added;
  int started;  // threads started, the reader counted
  int most;

  worker workers[most_source_threads];
  chunk slots[kSlots];
};

phase the;

// What exit_program called before this phase's threads ran.
void (*exit_after_stop)(int status) = nullptr;

// How long the end of the program waits for the threads, in all.
constexpr int64_t kEndWaitNs = 2000000000;

// Stops the threads and waits until |deadline_ns| for them to return, then
// joins those that did. A thread between names returns at once, one inside
// a host call when its call does; one whose call has not returned by then
// (a name on a dead mount) is left where it is.
void stop_threads(int64_t deadline_ns) {
  the.stop.store(true);
  the.quit.store(true);
  host_lock_take(&the.lock);
  host_wake_all(&the.work);
  for (;;) {
    bool all = true;
    for (int k = 1; k < the.started; k++) {
      all = all && the.workers[k].returned;
    }
    if (all || !host_wait_until(&the.progress, &the.lock, deadline_ns)) {
      break;
    }
  }
  bool returned[most_source_threads];
  for (int k = 1; k < the.started; k++) {
    returned[k] = the.workers[k].returned;
  }
  host_lock_give(&the.lock);
  for (int k = 1; k < the.started; k++) {
    if (returned[k]) {
      host_join_thread(&the.workers[k].thread);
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

void reset_worker(worker* w) {
  w->any = false;
  w->newest = 0;
  w->newest_seconds = 0;
}

// Records the failure of |name|, at |place| of |c|, with |result| when it is
// the first known in list order.
void fail(const chunk* c, size_t place, const char* name, host_result result) {
  uint64_t n = c->number;
  uint64_t position = n << kPlaceBits | place;
  host_lock_take(&the.lock);
  if (position < the.failed) {
    the.failed = position;
    the.failed_chunk.store(n);
    the.result = result;
    // A name in the chunk lives only as long as the chunk is not read.
    if (name >= c->bytes && name < c->bytes + kChunkBytes) {
      memcpy(the.failed_copy, name, strlen(name) + 1);
      name = the.failed_copy;
    }
    the.failed_name = name;
    the.first_failed.store(position);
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

// Names of a chunk whose times are read: their place in the chunk from
// |first|.
struct batch {
  size_t first, count;
  const char* names[kBatch];
  int64_t seconds[kBatch];
  // When the chunk's reading began, and whether it was seen to be slow.
  std::chrono::steady_clock::time_point begin;
  bool slow;
};

// The clock is looked at every kProbe names of a chunk, so that names that
// take milliseconds are seen slow after a few of them.
constexpr size_t kProbe = 8;

// Whether the |count| names of |b| read so far took longer than the rule's
// time for a slow name each, and longer than its time for a slow chunk: a
// thread that waits for its CPU (for a time slice of a few milliseconds,
// with two threads a CPU) does not make names slow.
bool slower(const batch* b, size_t count) {
  auto spent = std::chrono::steady_clock::now() - b->begin;
  return spent > std::chrono::nanoseconds(the.rule.slow_chunk_ns) &&
         spent > static_cast<int64_t>(count) *
                     std::chrono::nanoseconds(the.rule.slow_name_ns);
}

// Wakes the reader if it waits (it marks its waits before it looks, and a
// thread looks for a waiting reader after its own store: one of the two
// sees the other).
void wake_reader() {
  if (the.reader_waits.load()) {
    host_lock_take(&the.lock);
    host_wake_all(&the.progress);
    host_lock_give(&the.lock);
  }
}

// Counts a chunk read slowly; enough in a row mark the names slow, for the
// reader to add threads.
void count_slow() {
  if (the.slow_run.fetch_add(1, std::memory_order_relaxed) + 1 >= kSlowChunks &&
      !the.slow.exchange(true)) {
    wake_reader();
  }
}

// Takes the stamps of the names of |b|, of chunk |n|, that may be the
// newest into |w|; false when one cannot be converted (its failure then
// recorded).
bool take_batch(worker* w, const chunk* c, const batch* b) {
  if (b->count == 0) {
    return true;
  }
  // A host converts every time of the range or none: once one is
  // converted, a time far older than the newest so far, or equal to it,
  // cannot be newer and is passed over unconverted (converting takes the
  // C library's lock of the time zone, which the threads would queue for).
  for (size_t i = 0; i < b->count; i++) {
    int64_t s = b->seconds[i];
    if (w->any &&
        (s < far_older(w->newest_seconds) || s == w->newest_seconds)) {
      continue;
    }
    if (!take(w, s)) {
      fail(c, b->first + i, b->names[i], host_access_failed);
      return false;
    }
  }
  return true;
}

// Reads the time of |name|, at |place| of chunk |n|, into |b|, taking the
// batch into |w| when it is full; false at a failure (then recorded) or
// when the phase stops.
bool read_name(worker* w, const chunk* c, size_t place, const char* name,
               batch* b) {
  if (stopping()) {
    return false;
  }
  int64_t seconds = 0;
  host_result result = file_time_call(name, &seconds);
  if (result != host_ok) {
    // Names before it may fail to convert, which comes first.
    if (take_batch(w, c, b)) {
      fail(c, place, name, result);
    }
    return false;
  }
  b->names[b->count] = name;
  b->seconds[b->count++] = seconds;
  if (!b->slow && (place + 1) % kProbe == 0 && slower(b, place + 1)) {
    b->slow = true;
    count_slow();
  }
  if (b->count == kBatch) {
    if (!take_batch(w, c, b)) {
      return false;
    }
    b->first = place + 1;
    b->count = 0;
  }
  return true;
}

// Reads the stamps of the names of chunk |n| for |w|, up to one that
// fails; returns how many names it read.
size_t read_chunk(worker* w, chunk* c) {
  if ((c->number << kPlaceBits) >
      the.first_failed.load(std::memory_order_relaxed)) {
    return 0;  // beyond a failing name, nothing needs reading
  }
  batch b;
  b.first = b.count = 0;
  b.begin = std::chrono::steady_clock::now();
  b.slow = false;
  size_t place = 0;
  for (size_t at = 0; at < c->used;) {
    char kind = c->bytes[at++];
    if (kind == kLasting) {
      const char* name = nullptr;
      memcpy(&name, c->bytes + at, sizeof name);
      at += sizeof name;
      if (!read_name(w, c, place++, name, &b)) {
        return place;
      }
      continue;
    }
    char* text = c->bytes + at;
    at += strlen(text) + 1;
    if (kind == kCopy) {
      if (!read_name(w, c, place++, text, &b)) {
        return place;
      }
      continue;
    }
    for (char* token = next_token(&text); token != nullptr;
         token = next_token(&text)) {
      if (!read_name(w, c, place++, token, &b)) {
        return place;
      }
    }
  }
  take_batch(w, c, &b);
  // A chunk read fast ends a run of slow ones.
  if (!b.slow && place > 0) {
    if (slower(&b, place)) {
      count_slow();
    } else if (the.slow_run.load(std::memory_order_relaxed) != 0) {
      the.slow_run.store(0, std::memory_order_relaxed);
    }
  }
  return place;
}

// Reads the chunk in |slot| for |w| and frees the slot.
void read_and_free(worker* w, int slot) {
  read_chunk(w, &the.slots[slot]);
  the.free_slots.fetch_or(uint64_t{1} << slot);
  the.done.fetch_add(1);
  wake_reader();
}

// Takes the next published chunk, in list order, into |*slot|; false when
// there is none.
bool take_chunk(int* slot) {
  uint64_t t = the.taken.load();
  while (t < the.published.load()) {
    // Read before the chunk is taken: while it is not, the chunks from it
    // on that are published hold a slot each, so no chunk kSlots later can
    // be published to reuse its entry. Once taken, it could be.
    int s = the.ready[t % kSlots].load();
    if (the.taken.compare_exchange_weak(t, t + 1)) {
      *slot = s;
      return true;
    }
  }
  return false;
}

void work(void* arg) {
  auto* w = static_cast<worker*>(arg);
  while (!the.quit.load()) {
    int slot = 0;
    if (!stopping() && take_chunk(&slot)) {
      read_and_free(w, slot);
      continue;
    }
    // A worker counts itself asleep before it looks again, the reader
    // looks for sleepers after it publishes: one of the two sees the other.
    // Once the phase stops, a worker reads no more and sleeps until it is
    // told to return.
    host_lock_take(&the.lock);
    the.sleepers.fetch_add(1);
    while (!the.quit.load() &&
           (stopping() || the.taken.load() >= the.published.load())) {
      host_wait(&the.work, &the.lock);
    }
    the.sleepers.fetch_sub(1);
    host_lock_give(&the.lock);
  }
  host_lock_take(&the.lock);
  w->returned = true;
  host_wake_all(&the.progress);
  host_lock_give(&the.lock);
}

// Starts threads until there are |want|, or as many as the host gives; the
// reader's alone.
void start_threads(int want) {
  want = std::min(want, the.most);
  for (; the.started < want; the.started++) {
    worker& w = the.workers[the.started];
    reset_worker(&w);
    w.returned = false;
    w.thread = {work, &w, 0};
    if (exit_after_stop == nullptr) {
      exit_after_stop = exit_handler;
      exit_handler = stop_then_exit;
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
// two a CPU; one below the threshold and on one CPU.
int threads_for(uint64_t count) {
  if (count < parallel_threshold) {
    return 1;
  }
  static int cpus = 0;
  if (cpus == 0) {
    cpus = host_cpu_count();
  }
  // On one CPU a thread that reads stamps only takes turns with this one,
  // which reads them itself once the slots are full.
  if (cpus == 1) {
    return 1;
  }
  uint64_t k = 1;
  while (k < 2 * static_cast<uint64_t>(cpus) &&
         (k + 1) * (k + 1) * kNamesPerStart <= count) {
    k++;
  }
  return static_cast<int>(k);
}

// Starts the threads that the sources so far pay for, or the most when
// names are slow; the reader's alone.
void grow() {
  if (!the.early) {
    return;
  }
  int want = the.rule.threads > 0 ? the.rule.threads : threads_for(the.added);
  start_threads(the.slow.load() ? the.most : want);
}

// Publishes the chunk being filled.
void publish() {
  uint64_t n = the.published.load();
  the.ready[n % kSlots].store(static_cast<int>(the.filling - the.slots));
  the.published.store(n + 1);
  the.filling = nullptr;
  if (the.sleepers.load() > 0) {
    host_lock_take(&the.lock);
    host_wake_one(&the.work);
    host_lock_give(&the.lock);
  }
  grow();
}

// Waits until |done| is true, the reader marked as waiting meanwhile.
template <typename F>
void reader_wait(F done) {
  host_lock_take(&the.lock);
  the.reader_waits.store(true);
  while (!done()) {
    host_wait(&the.progress, &the.lock);
  }
  the.reader_waits.store(false);
  host_lock_give(&the.lock);
}

// Takes the lowest free slot to fill, reading published chunks on this
// thread while there is none (stamps may then be read early: before that
// the list holds one source at most, and the slots are far from used up).
chunk* open_chunk() {
  for (;;) {
    uint64_t free = the.free_slots.load();
    // Where this thread is to read every stamp itself (past the threshold
    // with no thread started), it reads each chunk as the next is filled,
    // while the chunk is still in its cache.
    int mine = 0;
    if (the.early && the.started == 1 && the.added >= parallel_threshold &&
        !the.slow.load() && std::popcount(~free) >= 2 && take_chunk(&mine)) {
      read_and_free(&the.workers[0], mine);
      continue;
    }
    if (free != 0) {
      int slot = std::countr_zero(free);
      the.free_slots.fetch_and(~(uint64_t{1} << slot));
      the.filling = &the.slots[slot];
      break;
    }
    // With no thread to read them yet, slots full of names pay for the
    // threads, as the threshold does. While threads read, this one waits
    // for a free slot rather than read a chunk, which on a slow file system
    // would keep it from adding threads.
    if (the.early && the.started == 1 && the.rule.threads == 0) {
      start_threads(
          threads_for(std::max<uint64_t>(the.added, parallel_threshold)));
    }
    int slot = 0;
    if (the.early && the.slow.load() && the.started < the.most) {
      start_threads(the.most);
    } else if (the.early && the.started == 1 && take_chunk(&slot)) {
      read_and_free(&the.workers[0], slot);
    } else {
      reader_wait([] {
        return the.free_slots.load() != 0 ||
               (the.slow.load() && the.started < the.most);
      });
    }
  }
  chunk* c = the.filling;
  c->number = the.published.load();
  c->used = 0;
  // About 1/64 of the names so far, at some 32 bytes a record; 1/512 once
  // they are slow, so that the many threads share them evenly.
  bool slow = the.slow.load();
  c->capacity = static_cast<size_t>(
      std::clamp<uint64_t>(the.added / (slow ? 16 : 2),
                           slow ? kSlowChunk : kLeastChunk, kMostChunk));
  return c;
}

// Whether every chunk that can hold the first failure is read: all of them,
// or while one is known, those up to its chunk. The reader's alone: only it
// takes slots, so a slot not free holds a chunk published or being filled.
bool settled() {
  uint64_t published = the.published.load();
  if (the.done.load() == published) {
    return true;
  }
  uint64_t end = the.failed_chunk.load();
  if (end == kNone) {
    return false;
  }
  uint64_t free = the.free_slots.load();
  for (int slot = 0; slot < kSlots; slot++) {
    if ((free >> slot & 1) == 0 && &the.slots[slot] != the.filling &&
        the.slots[slot].number <= end) {
      return false;
    }
  }
  return true;
}

}  // namespace

host_result (*file_time_call)(const char* name,
                              int64_t* seconds) = host_file_time_of_name;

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
  the.stop.store(false);
  the.quit.store(false);
  the.rule = rule;
  the.most = std::clamp(rule.most, 1, most_source_threads);
  the.rule.threads = std::min(rule.threads, the.most);
  the.free_slots.store(~uint64_t{0});
  the.published.store(0);
  the.taken.store(0);
  the.done.store(0);
  the.sleepers.store(0);
  the.reader_waits.store(false);
  the.slow.store(false);
  the.slow_run.store(0);
  the.first_failed.store(kNone);
  the.failed_chunk.store(kNone);
  the.failed = kNone;
  the.result = host_ok;
  the.failed_name = nullptr;
  the.early = false;
  the.filling = nullptr;
  the.added = 0;
  the.started = 1;
  reset_worker(&the.workers[0]);
}

namespace {

// The chunk being filled, with room for |bytes| more, after the chunk
// before is handed over when it is full.
chunk* room_for(size_t bytes) {
  if (the.started == 0) {
    begin_sources(source_rule());  // the program's one phase
  }
  if (the.filling != nullptr) {
    if (the.filling->used + bytes <= kChunkBytes) {
      return the.filling;
    }
    publish();
  }
  return open_chunk();
}

// Counts the record just added to the chunk being filled as |names|, and
// hands the chunk over once it is full.
void added(uint64_t names) {
  the.added += names;
  if (the.filling->used >= the.filling->capacity) {
    publish();
  }
}

// Whether a failing name is known: names after it need no reading.
bool failure_known() {
  return the.first_failed.load(std::memory_order_relaxed) != kNone;
}

}  // namespace

void add_source(const char* name, bool lasting) {
  size_t length = lasting ? sizeof name : strlen(name) + 1;
  chunk* c = room_for(1 + length);
  if (failure_known()) {
    the.added++;
    return;
  }
  char* at = c->bytes + c->used;
  *at = lasting ? kLasting : kCopy;
  memcpy(at + 1, lasting ? static_cast<const void*>(&name) : name, length);
  c->used += 1 + length;
  added(1);
}

char* source_piece_room() {
  chunk* c = room_for(1 + kPieceRoom);
  return c->bytes + c->used + 1;
}

void add_source_piece(size_t length, size_t names) {
  chunk* c = the.filling;
  if (failure_known()) {
    the.added++;
    return;
  }
  c->bytes[c->used] = kPiece;
  c->bytes[c->used + 1 + length] = '\0';
  c->used += length + 2;
  // The threads are as many as the names pay for, however many a line
  // holds: a piece counts as its names, and as one when it holds none.
  added(std::max<uint64_t>(names, 1));
}

bool any_sources() {
  return the.started != 0 && the.added > 0;
}

void read_sources_early() {
  if (the.started == 0) {
    begin_sources(source_rule());
  }
  the.early = true;
}

host_result settle_sources(file_stamp* newest, const char** failed_name) {
  read_sources_early();  // the list is complete: the rest is read now
  if (the.filling != nullptr) {
    if (the.filling->used > 0) {
      publish();
    } else {
      the.free_slots.fetch_or(uint64_t{1} << (the.filling - the.slots));
      the.filling = nullptr;
    }
  }
  // Waits until every chunk that can hold the first failure is read;
  // threads still busy past it are not waited for. While threads read,
  // this one reads no chunk itself: a chunk may hold names after the first
  // failure, which cannot change the outcome, and one that never answers
  // (on a dead mount) would keep this thread from it. Alone, it reads the
  // chunks itself in list order, and so stops at the first failure.
  for (;;) {
    int slot = 0;
    if (the.slow.load() && the.started < the.most) {
      start_threads(the.most);
    } else if (the.started == 1 && take_chunk(&slot)) {
      read_and_free(&the.workers[0], slot);
    } else if (settled()) {
      break;
    } else {
      reader_wait([] {
        return settled() || (the.slow.load() && the.started < the.most);
      });
    }
  }
  host_lock_take(&the.lock);
  host_result result = the.result;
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
  const char* name = nullptr;
  host_result result = settle_sources(&newest, &name);
  if (result != host_ok) {
    die_of_stamp(name, result);
  }
  return newest;
}

int source_threads() {
  return the.started;
}
