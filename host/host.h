// SPDX-License-Identifier: MIT
// The host layer: the file services and the clock arithmetic that the
// program asks of its platform, one implementation file per host
// (host-posix.cc, host-win32.cc, host-dos.cc), and the sizes each host sets
// (sizes-posix.h, ...). It knows nothing of stamps.
#pragma once

#include <cstddef>
#include <cstdint>

// A local date and time as a calendar shows it; the year may lie far from
// today's.
struct host_local_time {
  int64_t year;
  int month, day, hour, minute, second;
};

// The largest offset of any zone's local time from UTC, either way: a TZ
// rule may give up to 24:59:59 and its summer time, by default an hour
// more, 25:59:59; no zone file goes beyond. Every margin that must lie
// beyond a zone's offsets is made of it.
constexpr int64_t host_max_zone_offset = 26 * 3600;

// The sizes this host sets for what the program keeps (host/sizes.h).
#include STAMPDUP_HOST_SIZES

constexpr int most_source_threads = sizes_of_host.most_source_threads;
constexpr int source_slots = sizes_of_host.source_slots;
constexpr size_t least_chunk_bytes = sizes_of_host.least_chunk_bytes;
constexpr size_t most_chunk_bytes = sizes_of_host.most_chunk_bytes;
constexpr size_t text_block_bytes = sizes_of_host.text_block_bytes;
constexpr size_t text_scan_bytes = sizes_of_host.text_scan_bytes;
constexpr int64_t host_time_margin = sizes_of_host.host_time_margin;
constexpr int64_t slow_window_ns = sizes_of_host.slow_window_ns;
constexpr size_t alloc_block = sizes_of_host.alloc_block;
constexpr size_t failed_name_room = sizes_of_host.failed_name_room;

// An open file of the host, or host_no_file.
typedef intptr_t host_file;
constexpr host_file host_no_file = -1;

// Prepares the process (signals, streams) before the first argument is read.
void host_init();

// What asking for the time of a named file came to.
enum host_result { host_ok, host_open_failed, host_access_failed };

// Gets the host's own ordered value of the last-write time of the existing
// file |name|: whole seconds since 1970-01-01 00:00:00 UTC (rounded down) on
// POSIX and Windows, the packed date (high word) and time (low word) on
// MS-DOS; host_open_failed for a name that cannot be found or opened
// (missing, a missing directory on its way, no permission, a loop of links,
// too long, a directory), host_access_failed for any other failure to have
// its time (an I/O error, a lost connection, a device on MS-DOS).
host_result host_file_time_of_name(const char* name, int64_t* time);

// An instant of a file's times: whole seconds since 1970-01-01 00:00:00 UTC,
// rounded down, and the nanoseconds past them.
struct host_time {
  int64_t seconds;
  long nanoseconds;
  bool operator==(const host_time&) const = default;
};

// The last-write and access times of a file, as the host keeps them.
struct host_file_times {
  host_time written, accessed;
};

// Gets the times of the open |file|; false on failure. POSIX and Windows.
bool host_get_file_times(host_file file, host_file_times* times);

// Sets the last-write time of the open |file| to exactly |time|, the host's
// own value as host_file_time_of_name gives it, leaving its other times
// alone; false on failure (on MS-DOS also for a device, which keeps none).
bool host_set_file_time(host_file file, int64_t time);

// Sets the last-write time of the open |file| to exactly |seconds| and its
// access time to |accessed|, for file systems that drop a change of the
// last-write time alone; false on failure. POSIX and Windows.
bool host_set_file_times(host_file file, int64_t seconds,
                         const host_time& accessed);

// Converts the instant |seconds| to local time by the zone's rules for that
// date; false when the host cannot. POSIX and Windows.
bool host_local_of_instant(int64_t seconds, host_local_time* local);

// Converts the valid local time |local| to an instant by the zone's rules
// for that date: a time read twice (the hour a change repeats) gives the
// earlier instant, a time never read (the hour a change skips) the offset in
// force before the change; false when the host cannot. POSIX and Windows.
bool host_instant_of_local(const host_local_time& local, int64_t* seconds);

// Opens |name| for update without changing a byte, creating it empty when it
// does not exist; host_no_file for a directory, a read-only file or failure.
host_file host_open_update(const char* name);

// Opens the existing file |name| for reading; host_no_file for a directory or
// on failure.
host_file host_open_read(const char* name);

// Reads up to |size| bytes of |file| into |buffer| (on Windows and MS-DOS at
// most one from a character device, which a larger request can keep
// waiting; on MS-DOS a device's CR as a line feed, a line feed right after
// it dropped); returns the count, 0 at end of file, -1 on error (on Windows
// and MS-DOS also for a character device that has nothing at its first
// read, on MS-DOS for the NUL device at every read).
long host_read(host_file file, char* buffer, size_t size);

// Gets the size in bytes of the open |file| when it is a regular file:
// false for a pipe, a terminal or another device, on failure, and always on
// MS-DOS, where the stamp phase has one thread and no use for it.
bool host_file_size(host_file file, uint64_t* size);

// Closes |file|; the result is not looked at.
void host_close(host_file file);

// Whether an argument that begins with "/?" shows the usage text as "-?"
// does: on MS-DOS and Windows, where no file name holds a '?'.
bool host_slash_help();

// Whether the program's own text is to go out as UTF-8: standard output is a
// terminal whose locale's character set is UTF-8. The locale stays "C".
bool host_wants_utf8();

// The number of CPUs this process may run on; at least 1.
int host_cpu_count();

// A thread of the host: the function it runs with its argument, and the
// host's handle of it once started.
struct host_thread {
  void (*run)(void* arg);
  void* arg;
  uintptr_t handle;
};

// Starts a thread that calls |thread|->run(|thread|->arg); |*thread| must
// stay where it is until joined. False when the host cannot start one.
bool host_start_thread(host_thread* thread);

// Waits until the started |thread| has returned from its function.
void host_join_thread(host_thread* thread);

// A lock that the host's threads take in turn; opaque storage for what the
// host keeps, made ready by host_lock_init.
struct host_lock {
  alignas(16) unsigned char opaque[64];
};

// A condition that threads holding a host_lock wait for; made ready by
// host_condition_init.
struct host_condition {
  alignas(16) unsigned char opaque[64];
};

// Makes |lock| ready and not held.
void host_lock_init(host_lock* lock);

// Makes |condition| ready, with no thread waiting.
void host_condition_init(host_condition* condition);

// Takes |lock|, waiting while another thread holds it.
void host_lock_take(host_lock* lock);

// Gives back |lock|, which this thread holds.
void host_lock_give(host_lock* lock);

// Gives back |lock|, which this thread holds, waits until |condition| is
// woken (or for no reason: callers test again), and takes |lock| again.
void host_wait(host_condition* condition, host_lock* lock);

// A monotonic clock in nanoseconds from an arbitrary start, for intervals;
// on MS-DOS, which has one thread and nothing to time, always 0.
int64_t host_clock_ns();

// As host_wait, but false once host_clock_ns() has passed |deadline_ns|
// (INT64_MAX: never), with |lock| taken again either way; on MS-DOS false
// at once, as no other thread could wake it.
bool host_wait_until(host_condition* condition, host_lock* lock,
                     int64_t deadline_ns);

// Wakes one thread waiting on |condition|, if any.
void host_wake_one(host_condition* condition);

// Wakes every thread waiting on |condition|.
void host_wake_all(host_condition* condition);

// What this thread has used of the host so far.
struct host_thread_use {
  int64_t cpu_ns;  // CPU time (Windows: counted in scheduler ticks; MS-DOS:
                   // 0, uncounted)
  int64_t waits;   // times it gave up its CPU to wait for something (a disk,
                   // a server, a lock), not to let another run; -1 where the
                   // host does not count them (Windows, MS-DOS)
};

// Gets what this thread has used so far.
host_thread_use host_thread_use_now();
