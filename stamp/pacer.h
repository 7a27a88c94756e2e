// SPDX-License-Identifier: MIT
// The rules of the stamp phase: how many threads read names, whether names
// are slow, and how big a chunk of names is cut. Figures in, figures out:
// no thread and no clock of its own, so that every rule can be tried on
// timings made up for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

// The fewest sources, so far or expected, that are read on several threads
// where names are not slow.
constexpr size_t parallel_threshold = 1024;

// For names that are not slow, the most threads a CPU, and the most more
// than the CPUs.
constexpr int threads_a_cpu = 2;
constexpr int more_than_cpus = 8;

// Windows judged slow in a row, on any of the threads, that make names slow.
constexpr int slow_windows = 2;

// How the stamp phase picks its threads: a test seam, the program keeps the
// defaults.
struct source_rule {
  // Threads that read, the reader counted, while names are not slow; 0: by
  // the rules below.
  int threads = 0;
  // The most threads, which slow names get.
  int most = most_source_threads;
  // A window of a thread that reads a chunk is slow when it spends
  // waiting_percent of its time or more off its CPU, more than
  // slow_name_ns a name, and gives up its CPU to wait (for a disk, a
  // server) |waits| times or more where the host counts that: a thread that
  // loses its CPU on a busy machine waits for no name.
  int64_t slow_name_ns = 50000;
  int waiting_percent = 75;
  int64_t waits = 2;
  // A window of the reader, reading alone, is slow when its timed calls of
  // the host take reader_call_ns a call or more and half its time or more,
  // and it gave up its CPU to wait |waits| times or more, and once for
  // every other call timed, where the host counts that (where it counts
  // none, slow_name_ns a call or more).
  int64_t reader_call_ns = 10000;
  // How long a window lasts, the reader's and the others'.
  int64_t window_ns = slow_window_ns;
};

// What a window of one thread's reading came to.
struct reading_window {
  int64_t span_ns;   // how long it lasted (a worker: its time reading names)
  uint64_t names;    // the names read in it
  int64_t cpu_ns;    // a worker's CPU time in it (the reader: unused)
  int64_t waits;     // the times it gave up its CPU to wait, or -1 where the
                     // host counts none
  int64_t calls_ns;  // the reader: the time of the calls of the host that it
                     // timed, |calls| of them (a worker: unused)
  uint64_t calls;
};

// The rules' state for one stamp phase.
struct pacer {
  source_rule rule;
  int cpus;
  uint64_t names;       // sources so far
  uint64_t told_names;  // sources when the lists' bytes were last told
  uint64_t list_names;  // of them, those that the response files gave
  uint64_t list_taken;  // bytes of the response files read by then
  uint64_t list_left;   // bytes of the one being read still unread then, 0
                        // where it has no size
  int slow_run;         // windows judged slow in a row
  bool slow;            // names are slow: stays so for the phase
};

// Starts |p| for a phase under |rule| on |cpus| CPUs.
void pacer_begin(pacer* p, const source_rule& rule, int cpus);

// The sources expected in all: those so far, or those when the lists'
// bytes were last told and as many more in the bytes then unread as the
// lists' bytes read held.
uint64_t pacer_expected(const pacer* p);

// Whether the window |w| of the reader (|reader|) or of a worker is slow.
bool pacer_window_is_slow(const pacer* p, const reading_window& w, bool reader);

// Counts the window |w|; true when it has made names slow.
bool pacer_judge(pacer* p, const reading_window& w, bool reader);

// The threads wanted, the reader counted: the most once names are slow,
// else the rule's own if it has one, else about sqrt(expected / 50) from
// parallel_threshold on, at most threads_a_cpu a CPU and more_than_cpus more
// than the CPUs (one on one CPU).
int pacer_threads(const pacer* p);

// The bytes of names at which the next chunk is handed over: about 1/32 of
// the names so far at some 32 bytes a name, within the host's sizes.
size_t pacer_chunk_bytes(const pacer* p);

// The names at which the next chunk is handed over: once names are slow,
// some eight chunks a thread of the names expected; else no limit.
uint64_t pacer_chunk_names(const pacer* p);
