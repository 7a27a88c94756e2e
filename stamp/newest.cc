// SPDX-License-Identifier: MIT
#include "stamp/newest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stamp/queue.h"
#include "support/support.h"

bool (*start_thread_call)(host_thread* thread) = host_start_thread;
host_result (*file_time_call)(const char* name,
                              int64_t* time) = host_file_time_of_name;

namespace {

// A thread looks at the clock every kProbe names: a look costs some 20 ns,
// a name 1 to 2 us. The reader times each call of the host while the list
// is short, so that slow names are seen after a few of them.
constexpr uint64_t kProbe = 8;

// How often the reader, reading alone, asks whether threads pay.
constexpr uint64_t kLookEvery = 16;
static_assert(parallel_threshold % kLookEvery == 0,
              "threads from the threshold on");

// Whether the host has threads to add: on MS-DOS none, and none of the code
// for them is kept.
constexpr bool kThreads = most_source_threads > 1;

// A window of a worker's reading, judged once it has lasted the rule's
// window_ns: the time spent reading names in it, and the CPU time and the
// waits of the thread meanwhile; |mark| the clock and |at| the thread's use
// when last looked at.
struct worker_window {
  bool open;
  int64_t wall, mark;
  uint64_t names;
  host_thread_use used, at;
};

// One thread's share: the newest stamp it has read and the time it was read
// from. Written by its thread alone, read once the chunks it read are given
// back.
struct share {
  bool any;
  file_stamp newest;
  int64_t newest_time;
  worker_window reading;
  int judged;  // its windows judged so far
};

// The reader's window, while it reads names alone: the time of its calls
// of the host that it timed, since |begin| on the clock, and its use of the
// host then.
struct reader_window {
  bool open;
  int64_t begin, calls_ns;
  uint64_t calls, names;
  host_thread_use at;
};

struct phase {
  // The rules. Once names go to threads, the verdicts (slow_run, slow) are
  // counted and read under |pace_lock|, and a thread that makes names slow
  // asks the queue for the most threads; the rest is the reader's, which
  // tells the queue at each chunk.
  host_lock pace_lock;
  pacer pace;
  bool made;

  share shares[most_source_threads];  // the reader's first

  // The reader's alone.
  bool early;           // stamps may be read before the list is complete
  bool threaded;        // names go to threads, in chunks
  bool timed;           // the reader times its calls: threads may be added
  uint64_t added;       // names handed over so far
  uint64_t list_added;  // of them, those of pieces of response files
  uint64_t since;       // names read here since a call was timed
  uint64_t next_look;   // the names at which the rules are next asked
  const char* held;     // the one source added before stamps may be read
  bool begun;           // a phase has begun
  reader_window own;
};

phase the;

// The time host_time_margin before |time|, or the earliest there is.
int64_t far_older(int64_t time) {
  return time < INT64_MIN + host_time_margin ? INT64_MIN
                                             : time - host_time_margin;
}

// Reads the time of |name| and keeps its stamp as |s|'s newest if it is:
// host_ok, or what failed.
host_result read_name(share* s, const char* name) {
  int64_t time = 0;
  host_result result = file_time_call(name, &time);
  if (result != host_ok) {
    return result;
  }
  // A host converts every time of the range or none: once one is
  // converted, a time far older than the newest so far, or equal to it,
  // cannot be newer and is passed over unconverted (converting takes the
  // C library's lock of the time zone, which the threads would queue for).
  if (s->any && (time < far_older(s->newest_time) || time == s->newest_time)) {
    return host_ok;
  }
  file_stamp stamp = 0;
  if (!stamp_of_host_time(time, &stamp)) {
    return host_access_failed;
  }
  if (!s->any || compare_stamps(s->newest, stamp) < 0) {
    s->any = true;
    s->newest = stamp;
    s->newest_time = time;
  }
  return host_ok;
}

// Judges the window |w| and tells the queue the threads wanted once it has
// made names slow.
void judge(const reading_window& w, bool reader) {
  host_lock_take(&the.pace_lock);
  bool slow = pacer_judge(&the.pace, w, reader);
  host_lock_give(&the.pace_lock);
  if (slow && reader) {
    the.next_look = 0;  // threads are asked for with the next name
  }
  if (slow && !reader) {
    queue_want(the.pace.rule.most);
  }
}

// The waits between two looks at a thread's use, or -1 where the host
// counts none.
int64_t waits_between(const host_thread_use& from, const host_thread_use& to) {
  return to.waits < 0 ? -1 : to.waits - from.waits;
}

// Reads the stamp of |name| on the reader, where no other thread reads: each
// name in list order, none after a failure.
void read_here(const char* name, bool lasting) {
  if (queue_failure_known()) {
    return;
  }
  // While threads may be added, the reader times its own calls of the host
  // (each while the list is short, one in kProbe after), on the host's
  // monotonic clock: the list's reads, which may wait for a pipe or a
  // terminal, fall between them.
  bool timed = kThreads && the.timed &&
               (the.added < parallel_threshold || ++the.since % kProbe == 0);
  reader_window* w = &the.own;
  if (timed && !w->open) {
    // The first window's use is looked at before its first call, whose
    // waits are the window's too.
    *w = {true, host_clock_ns(), 0, 0, 0, host_thread_use_now()};
  }
  int64_t start = timed ? host_clock_ns() : 0;
  host_result result = read_name(&the.shares[0], name);
  if (result != host_ok) {
    // Every name before it is read: it is the first failure.
    queue_fail(queue_next_position(), name, result,
               lasting ? name_life::lasting : passing);
    return;
  }
  if (!kThreads || !the.timed) {
    return;
  }
  w->names++;
  if (!timed) {
    return;
  }
  int64_t now = host_clock_ns();
  w->calls_ns += now - start;
  w->calls++;
  if (now - w->begin >= the.pace.rule.window_ns) {
    host_thread_use use = host_thread_use_now();
    judge({now - w->begin, w->names, 0, waits_between(w->at, use), w->calls_ns,
           w->calls},
          true);
    *w = {true, now, 0, 0, 0, use};
  }
}

// Marks the clock in |w| as names are read from now on, after a time spent
// on other things (waiting for a chunk) that is not counted.
void begin_names(worker_window* w) {
  w->mark = host_clock_ns();
  w->at = host_thread_use_now();
  if (!w->open) {
    *w = {true, 0, w->mark, 0, {0, 0}, w->at};
  }
}

// Counts |names| more read in |s|'s window since the mark (|end|: and no more
// until the next begin_names), and judges the window once it has lasted long
// enough; the next begins then.
void count_read(share* s, uint64_t names, bool end) {
  worker_window* w = &s->reading;
  int64_t now = host_clock_ns();
  w->wall += now - w->mark;
  w->mark = now;
  w->names += names;
  bool over = w->wall >= the.pace.rule.window_ns;
  if (!over && !end) {
    return;
  }
  host_thread_use use = host_thread_use_now();
  w->used.cpu_ns += use.cpu_ns - w->at.cpu_ns;
  w->used.waits =
      use.waits < 0 ? -1 : w->used.waits + waits_between(w->at, use);
  w->at = use;
  if (!over) {
    return;
  }
  judge({w->wall, w->names, w->used.cpu_ns, w->used.waits, 0, 0}, false);
  *w = {true, 0, now, 0, {0, 0}, w->at};
  s->judged++;
}

// Reads the names of |c| on thread |thread|, up to one that fails (then
// recorded), one past a failure known, or the phase's stop.
void read_chunk(int thread, chunk* c) {
  share* s = &the.shares[thread];
  begin_names(&s->reading);
  uint64_t since = 0;
  const char* name = c->bytes;
  for (uint64_t place = 0; place < c->names; place++) {
    if (!queue_needs(c->number)) {
      return;
    }
    host_result result = read_name(s, name);
    if (result != host_ok) {
      queue_fail(c->number << chunk_place_bits | place, name, result, in_chunk);
      return;
    }
    // The clock is looked at after every name while a thread's first
    // windows hold fewer than kProbe, so that names slower than a window
    // are judged one by one from the start (later on, a window that lasts
    // for want of a CPU, where threads outnumber them, would be judged as
    // often).
    if (++since == kProbe ||
        (s->judged < slow_windows && s->reading.names < kProbe)) {
      count_read(s, since, false);
      since = 0;
    }
    name += strlen(name) + 1;
  }
  count_read(s, since, true);
}

// Tells the queue the threads wanted and where to cut chunks, from the
// names so far.
void pace() {
  the.pace.names = the.added;
  host_lock_take(&the.pace_lock);
  int threads = pacer_threads(&the.pace);
  size_t bytes = pacer_chunk_bytes(&the.pace);
  uint64_t names = pacer_chunk_names(&the.pace);
  host_lock_give(&the.pace_lock);
  queue_pace(threads, bytes, names);
}

// Whether names go to threads from now on: stamps may be read early, and
// the names expected pay for threads, or names are slow. The reader's
// alone.
bool to_threads() {
  if (!kThreads || the.threaded) {
    return kThreads;
  }
  // The rules are asked at every kLookEvery-th name, and at once once names
  // are found slow: asked for every name, they cost a share of the time the
  // reader takes for it. Past a known failure no name needs reading: no
  // memory is asked for threads that could only change the message.
  if (!the.timed || the.added < the.next_look || queue_failure_known()) {
    return false;
  }
  the.pace.names = the.added;
  the.next_look = (the.added / kLookEvery + 1) * kLookEvery;
  if (pacer_threads(&the.pace) <= 1) {
    return false;
  }
  the.threaded = true;
  the.own.open = false;  // the reader reads no more names, nor judges them
  pace();
  return true;
}

// Writes |bytes| of |names| names at |from| into a chunk, as the next
// sources; false when they are to be read here instead.
bool put(const char* from, size_t bytes, uint64_t names) {
  char* room = queue_room(bytes);
  if (room == nullptr) {
    return false;
  }
  memcpy(room, from, bytes);
  if (queue_put(bytes, names)) {
    pace();
  }
  return true;
}

// Begins the program's one phase if none is.
void ensure_phase() {
  if (!the.begun) {
    begin_sources(source_rule());
  }
}

}  // namespace

void begin_sources(const source_rule& rule) {
  if (!the.made) {
    host_lock_init(&the.pace_lock);
    the.made = true;
  }
  queue_begin(rule.most, kThreads ? read_chunk : nullptr);
  pacer_begin(&the.pace, rule, most_source_threads > 1 ? host_cpu_count() : 1);
  for (share& s : the.shares) {
    s = {};
  }
  the.early = false;
  the.threaded = false;
  // Slow names are worth seeing only where threads can be added.
  the.timed = the.pace.rule.most > 1;
  the.added = 0;
  the.list_added = 0;
  the.since = 0;
  the.next_look = 0;
  the.held = nullptr;
  the.begun = true;
  the.own = {};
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
  size_t size = strlen(name) + 1;
  // A name longer than a piece of a line (the command line's alone) is read
  // here, in its place: once every name before it is read.
  if (to_threads() && size > line_room) {
    queue_drain();
    read_here(name, lasting);
    return;
  }
  if (!kThreads || !the.threaded || !put(name, size, 1)) {
    read_here(name, lasting);  // which reads none after a failure
  }
}

void add_source_piece(const char* piece, size_t bytes, size_t names) {
  if (!the.early) {
    read_sources_early();  // every name of a piece is a source
  }
  if (names == 0) {
    return;
  }
  the.added += names;
  the.list_added += names;
  if (to_threads() && put(piece, bytes, names)) {
    return;
  }
  for (const char* name = piece; names > 0; names--) {
    read_here(name, false);
    if (names > 1) {
      name += strlen(name) + 1;  // the common piece holds one name
    }
  }
}

void sources_to_come(uint64_t taken, uint64_t left, size_t coming) {
  ensure_phase();
  the.pace.told_names = the.added + coming;
  the.pace.list_names = the.list_added + coming;
  the.pace.list_taken = taken;
  the.pace.list_left = left;
}

bool any_sources() {
  return the.begun && the.added > 0;
}

void read_sources_early() {
  ensure_phase();
  if (the.early) {
    return;
  }
  the.early = true;
  // The one source held until now is the first in list order.
  if (the.held != nullptr) {
    read_here(the.held, true);  // held as it was, or copied
    the.held = nullptr;
  }
}

host_result settle_sources(file_stamp* newest, const char** failed_name) {
  read_sources_early();  // the list is complete: the rest is read now
  host_result result = queue_settle(failed_name);
  *newest = 0;
  if (result == host_ok) {
    // Every chunk is read and given back: the threads' shares are final.
    for (int k = 0; k < queue_threads(); k++) {
      const share& s = the.shares[k];
      if (s.any && compare_stamps(*newest, s.newest) < 0) {
        *newest = s.newest;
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
  return queue_threads();
}

const char* sources_waiting_for() {
  return queue_waiting_for();
}
