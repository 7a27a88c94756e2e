// SPDX-License-Identifier: MIT
#include "stamp/pacer.h"

#include <algorithm>

namespace {

// Each start of a thread costs the reader as much as reading kNamesPerStart
// names (some 0.1 ms against 2 us): k threads take about k starts plus
// count / k names, least near k = sqrt(count / kNamesPerStart) (measured:
// 2048 names fastest on 4 to 8 threads, 10^4 on 8 to 15, 10^4 on 30
// threads 1.4x the time on 8).
constexpr uint64_t kNamesPerStart = 50;

// The most bytes of a list reckoned with: a pebibyte.
constexpr uint64_t kMostBytes = uint64_t{1} << 50;

}  // namespace

void pacer_begin(pacer* p, const source_rule& rule, int cpus) {
  *p = {};
  p->rule = rule;
  p->rule.most = std::clamp(rule.most, 1, most_source_threads);
  p->rule.threads = std::min(rule.threads, p->rule.most);
  p->cpus = std::max(cpus, 1);
}

uint64_t pacer_expected(const pacer* p) {
  if (p->list_left == 0 || p->list_taken == 0 || p->list_names == 0) {
    return p->names;
  }
  // In whole numbers (MS-DOS may have no FPU): the lists' bytes a name in
  // 1024ths, the bytes bounded far past any list so that nothing overflows.
  uint64_t taken = std::min(p->list_taken, kMostBytes);
  uint64_t left = std::min(p->list_left, kMostBytes);
  uint64_t per_name = std::max<uint64_t>(taken * 1024 / p->list_names, 1);
  return std::max(p->names, p->told_names + left * 1024 / per_name);
}

bool pacer_window_is_slow(const pacer* p, const reading_window& w,
                          bool reader) {
  const source_rule& r = p->rule;
  if (reader) {
    // The reader's own calls, on the host's monotonic clock: the list's
    // reads (a pipe, a terminal) fall outside them. A busy machine slows
    // them too, but then the reader loses its CPU rather than gives it up:
    // the waits tell the two apart where the host counts them, one for
    // every other call timed at least, as the list's reads give no more
    // than one a read (Windows counts none: there the calls' time alone is
    // the rule, and held to slow_name_ns a call, as a file system's filter
    // may cost a call some 10 to 50 us of CPU); and a list that keeps the
    // reader waiting between its names leaves the calls a small share of the
    // window, however long each takes.
    if (w.calls == 0) {
      return false;
    }
    int64_t calls = static_cast<int64_t>(w.calls);
    int64_t names = static_cast<int64_t>(w.names);
    int64_t each = w.waits < 0 ? r.slow_name_ns : r.reader_call_ns;
    return (w.waits < 0 || w.waits >= std::max(r.waits, calls / 2)) &&
           w.calls_ns >= calls * each &&
           2 * w.calls_ns * names >= calls * w.span_ns;
  }
  // A worker's window: most of it off the CPU, more than slow_name_ns a
  // name (threads that read together also wait for each other inside the
  // kernel, a directory's lock, which more threads would not mend), and
  // its waits its own.
  int64_t off = std::max<int64_t>(w.span_ns - w.cpu_ns, 0);
  return (w.waits < 0 || w.waits >= r.waits) &&
         off >= static_cast<int64_t>(w.names) * r.slow_name_ns &&
         off * 100 >= w.span_ns * r.waiting_percent;
}

bool pacer_judge(pacer* p, const reading_window& w, bool reader) {
  // One slow window alone is the odd slow name among local ones, and more
  // threads would not pay for it: one FUSE name before 10^5 local ones
  // started 63 threads when one window was enough.
  p->slow_run = pacer_window_is_slow(p, w, reader) ? p->slow_run + 1 : 0;
  if (p->slow || p->slow_run < slow_windows) {
    return false;
  }
  p->slow = true;
  return true;
}

int pacer_threads(const pacer* p) {
  // A slow file system (a network or FUSE mount, a cold disk) keeps the
  // threads waiting for each answer, which a CPU need not do: many queries
  // in flight at once is what pays then (2000 names on FUSE at 1 ms a
  // request: 15 threads 0.09x the time of one, 64 threads 0.04x).
  if (p->slow) {
    return p->rule.most;
  }
  if (p->rule.threads > 0) {
    return p->rule.threads;
  }
  // A local file system keeps the CPUs busy, with short waits in the kernel
  // that a second thread on the same CPU fills (at 10^5 names on 2 CPUs, 4
  // threads took 0.62x the time of one, 2 threads 0.72x); past the CPUs
  // each thread takes a share of the reader's CPU, which feeds them all (at
  // 10^6 names on 15 CPUs, 30 threads 0.95x the parallel baseline, 23
  // 0.85x, 15 0.83x). On one CPU a thread only takes turns with the reader.
  if (p->cpus == 1) {
    return 1;
  }
  uint64_t count = pacer_expected(p);
  if (count < parallel_threshold) {
    return 1;
  }
  uint64_t cpus = static_cast<uint64_t>(p->cpus);
  uint64_t most = std::min({threads_a_cpu * cpus, cpus + more_than_cpus,
                            static_cast<uint64_t>(p->rule.most)});
  uint64_t k = 1;
  while (k < most && (k + 1) * (k + 1) * kNamesPerStart <= count) {
    k++;
  }
  return static_cast<int>(k);
}

size_t pacer_chunk_bytes(const pacer* p) {
  // A few names to a chunk at first, so that slow names found in the first
  // chunks are not stuck in the larger ones queued behind them; then
  // growing fast, as each hand-over costs the reader a turn of the lock.
  return static_cast<size_t>(
      std::clamp<uint64_t>(p->names, least_chunk_bytes, most_chunk_bytes));
}

uint64_t pacer_chunk_names(const pacer* p) {
  // Slow names are shared out as the parallel baseline shares them: the
  // last chunks, read while the other threads end, are then a name or a
  // few. Finer does not pay: chunks of 1/2048 of the names took 1.3x the
  // time on a cold disk.
  if (!p->slow) {
    return UINT64_MAX;
  }
  uint64_t share = 8 * static_cast<uint64_t>(p->rule.most);
  return std::max<uint64_t>(pacer_expected(p) / share, 1);
}
