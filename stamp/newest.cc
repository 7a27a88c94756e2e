// SPDX-License-Identifier: MIT
#include "stamp/newest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "host/host.h"

namespace {

// How many threads read the names. A local file system keeps the CPUs
// busy, with short waits inside the kernel that a second thread on the same
// CPU fills: up to two threads per CPU (measured at 10^5 names on 2 CPUs, 4
// threads took 0.62x the time of one, 2 threads 0.72x; on 15 CPUs 30
// threads as long as 15). This thread starts the others one after another,
// each start costing as much as reading kNamesPerStart names (some 0.1 ms
// against 2 us): k threads take about k starts plus count / k names, least
// near k = sqrt(count / kNamesPerStart) (measured: 2048 names fastest on 4
// to 8 threads, 10^4 on 8 to 15, 10^4 on 30 threads 1.4x the time on 8).
// A slow file system (a network or FUSE mount, a cold disk) keeps the
// threads waiting for each answer, which a CPU need not do: once the names
// this thread reads take longer than kSlowName each, threads are added up
// to kMaxThreads, CPUs or not, since then many queries in flight at once is
// what pays (2000 names on FUSE at 1 ms a request: 15 threads 0.09x the
// time of one, 64 threads 0.04x).
constexpr size_t kNamesPerStart = 50;
constexpr int kMaxThreads = 64;
constexpr std::chrono::microseconds kSlowName{50};
// Names are judged slow by the time this thread takes to read each chunk,
// and only when this many chunks in a row are slow: one chunk alone can be
// slow on any disk, when the zone's rules are loaded or when the thread
// loses its CPU to another for a time slice (as it does with two threads a
// CPU), and then adding threads would only make matters worse.
constexpr int kSlowChunks = 3;

// At most this many names taken from the shared counter at a time: a
// chunk never spans more than two steps of the index.
constexpr size_t kMaxChunk = index_step;

// A time this much older than one already read cannot have the later
// stamp in any zone: an offset from UTC is at most about a day either way
// (TZ and the zone files allow up to 25 hours), so local times keep the
// order of instants four days apart.
constexpr int64_t kFarOlder = 4 * 86400;

// The work the threads share: the names, the next index not yet taken, and
// the lowest index known to fail (|count| while none), beyond which no name
// needs reading. The counter is written often, the failure seldom: each has
// a cache line of its own.
struct shared_job {
  const name_node* const* index;
  size_t count;
  size_t chunk;
  alignas(64) std::atomic<size_t> next;
  alignas(64) std::atomic<size_t> first_failed;
};

// One thread's share, a cache line of its own: the newest stamp it has read
// and the time it was read from, and its own first failure (|count| and
// host_ok while none).
struct alignas(64) worker {
  shared_job* job;
  host_thread thread;
  bool any;
  file_stamp newest;
  int64_t newest_seconds;
  size_t failed;
  host_result result;
};

void start_work(worker* w, shared_job* job) {
  w->job = job;
  w->any = false;
  w->newest = 0;
  w->newest_seconds = 0;
  w->failed = job->count;
  w->result = host_ok;
}

// The node at |position| of the list that |index| covers.
const name_node* node_at(const name_node* const* index, size_t position) {
  const name_node* node = index[position / index_step];
  for (size_t k = position % index_step; k > 0; k--) {
    node = node->next;
  }
  return node;
}

// Records the failure of name |i| with |result| as |w|'s, and as the job's
// when it is the lowest known.
void fail(worker* w, size_t i, host_result result) {
  w->failed = i;
  w->result = result;
  std::atomic<size_t>& first = w->job->first_failed;
  size_t known = first.load(std::memory_order_relaxed);
  while (i < known &&
         !first.compare_exchange_weak(known, i, std::memory_order_relaxed)) {
  }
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

// Reads the stamps of the next chunk of names for |w|; returns how many
// names it read, 0 once there is nothing left to do.
size_t read_chunk(worker* w) {
  shared_job* job = w->job;
  size_t start = job->next.fetch_add(job->chunk, std::memory_order_relaxed);
  if (w->failed < job->count || start >= job->count ||
      start > job->first_failed.load(std::memory_order_relaxed)) {
    return 0;
  }
  size_t end = std::min(start + job->chunk, job->count);
  // First the times of the chunk's names, up to one that fails.
  int64_t seconds[kMaxChunk];
  size_t stop = end, latest = start;
  host_result failure = host_ok;
  const name_node* node = node_at(job->index, start);
  for (size_t i = start; i < end; i++, node = node->next) {
    failure = host_file_time_of_name(node->name, &seconds[i - start]);
    if (failure != host_ok) {
      stop = i;
      break;
    }
    if (seconds[i - start] > seconds[latest - start]) {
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
  bool latest_taken = stop > start && take(w, seconds[latest - start]);
  int64_t floor = INT64_MIN;
  if (w->any) {
    floor = far_older(std::max(w->newest_seconds, latest_taken
                                                      ? seconds[latest - start]
                                                      : w->newest_seconds));
  }
  for (size_t i = start; i < stop; i++) {
    int64_t s = seconds[i - start];
    if ((latest_taken && i == latest) || s < floor ||
        (w->any && s == w->newest_seconds)) {
      continue;
    }
    if (!take(w, s)) {
      fail(w, i, host_access_failed);
      return 0;
    }
  }
  // A thread takes its chunks in increasing order, so every name it has
  // left lies beyond a failing one: it stops there, while the names before
  // it are still read by the others.
  if (failure != host_ok) {
    fail(w, stop, failure);
    return 0;
  }
  return end - start;
}

void work(void* arg) {
  auto* w = static_cast<worker*>(arg);
  while (read_chunk(w) != 0) {
  }
}

// The threads of a job: those started, and how many that is, this one
// counted.
struct crew {
  shared_job* job;
  worker workers[kMaxThreads];
  int started;
};

// Starts threads until |c| has |want|, or as many as the host gives.
void start_threads(crew* c, int want) {
  for (; c->started < want; c->started++) {
    worker& w = c->workers[c->started];
    start_work(&w, c->job);
    w.thread = {work, &w, 0};
    // A thread the host cannot start leaves the work to those that run.
    if (!host_start_thread(&w.thread)) {
      return;
    }
  }
}

}  // namespace

const name_node** index_list(const name_list& list, size_t count) {
  auto** index = static_cast<const name_node**>(
      alloc_or_die(count / index_step + 1, sizeof(const name_node*)));
  size_t i = 0;
  for (const name_node* n = list.head; n != nullptr; n = n->next, i++) {
    if (i % index_step == 0) {
      index[i / index_step] = n;
    }
  }
  return index;
}

host_result newest_of(const name_node* const* index, size_t count, int threads,
                      int most, file_stamp* newest, size_t* failed) {
  most = std::clamp(most, 1, kMaxThreads);
  threads = std::clamp(threads, 1, most);
  shared_job job;
  job.index = index;
  job.count = count;
  // Small enough chunks that each of the most threads would get several,
  // which evens out names that take longer.
  job.chunk =
      std::clamp<size_t>(count / (static_cast<size_t>(most) * 8), 1, kMaxChunk);
  job.next.store(0, std::memory_order_relaxed);
  job.first_failed.store(count, std::memory_order_relaxed);
  crew c;
  c.job = &job;
  c.started = 1;  // workers[0] is this thread
  start_work(&c.workers[0], &job);
  start_threads(&c, threads);
  // This thread reads its share timed, and adds threads when names are
  // slow to read (see kSlowName).
  int slow = 0;
  for (;;) {
    auto begin = std::chrono::steady_clock::now();
    size_t n = read_chunk(&c.workers[0]);
    if (n == 0) {
      break;
    }
    auto spent = std::chrono::steady_clock::now() - begin;
    slow = spent > n * kSlowName ? slow + 1 : 0;
    if (c.started < most && slow >= kSlowChunks) {
      start_threads(&c, most);
      most = c.started;  // what the host refused, it is not asked again
    }
  }
  for (int k = 1; k < c.started; k++) {
    host_join_thread(&c.workers[k].thread);
  }
  *newest = 0;
  *failed = count;
  host_result result = host_ok;
  for (int k = 0; k < c.started; k++) {
    const worker& w = c.workers[k];
    if (w.failed < *failed) {
      *failed = w.failed;
      result = w.result;
    }
    if (compare_stamps(*newest, w.newest) < 0) {
      *newest = w.newest;
    }
  }
  return result;
}

file_stamp newest_stamp(const name_list& list) {
  size_t count = 0;
  for (name_node* n = list.head; n != nullptr; n = n->next) {
    count++;
  }
  // Below the threshold one thread reads the names, as it always has:
  // starting threads would cost more than they save. Measured on a 15-core
  // machine, 512 names read on 2 to 8 threads take as long as on one, 1024
  // names on 4 threads 0.92x the time, 2048 on 8 threads 0.67x.
  if (count < parallel_threshold) {
    file_stamp newest = 0;
    for (name_node* n = list.head; n != nullptr; n = n->next) {
      file_stamp stamp = read_stamp(n->name);
      if (compare_stamps(newest, stamp) < 0) {
        newest = stamp;
      }
    }
    return newest;
  }
  // An index over the list, so that the threads can share it out; the names
  // themselves stay where they are.
  const name_node** index = index_list(list, count);
  size_t by_cpus = 1;
  while (by_cpus < 2 * static_cast<size_t>(host_cpu_count()) &&
         (by_cpus + 1) * (by_cpus + 1) * kNamesPerStart <= count) {
    by_cpus++;
  }
  file_stamp newest = 0;
  size_t failed = 0;
  host_result result = newest_of(index, count, static_cast<int>(by_cpus),
                                 kMaxThreads, &newest, &failed);
  if (result != host_ok) {
    die_of_stamp(node_at(index, failed)->name, result);
  }
  return newest;
}
