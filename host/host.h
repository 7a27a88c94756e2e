// SPDX-License-Identifier: MIT
// The host layer: the file services and the clock arithmetic that the
// program asks of its platform, one implementation file per host
// (host-posix.cc, ...). It knows nothing of stamps.
#pragma once

#include <cstddef>
#include <cstdint>

// A local date and time as a calendar shows it; the year may lie far from
// today's.
struct host_local_time {
  int64_t year;
  int month, day, hour, minute, second;
};

// An open file of the host, or host_no_file.
typedef intptr_t host_file;
constexpr host_file host_no_file = -1;

// Prepares the process (signals, streams) before the first argument is read.
void host_init();

// Ends the process with |status| after flushing standard output.
[[noreturn]] void host_exit(int status);

// What host_exit calls (exit); a fuzz target replaces it to stay in the
// process. It must not return.
extern void (*host_exit_handler)(int status);

// What asking for the time of a named file came to.
enum host_result { host_ok, host_open_failed, host_access_failed };

// Gets the last-write time of the existing file |name| in whole seconds since
// 1970-01-01 00:00:00 UTC (rounded down); host_open_failed for a name that
// does not resolve or is a directory, host_access_failed when its time cannot
// be had.
host_result host_file_time_of_name(const char* name, int64_t* seconds);

// Gets the last-write time of the open |file| in whole seconds, rounded
// down; false on failure.
bool host_file_time(host_file file, int64_t* seconds);

// Sets the last-write time of the open |file| to exactly |seconds|, leaving
// its other times alone; false on failure.
bool host_set_file_time(host_file file, int64_t seconds);

// Converts the instant |seconds| to local time by the zone's rules for that
// date; false when the host cannot.
bool host_local_of_instant(int64_t seconds, host_local_time* local);

// Converts the valid local time |local| to an instant by the zone's rules
// for that date: a time read twice (the hour a change repeats) gives the
// earlier instant, a time never read (the hour a change skips) the offset in
// force before the change; false when the host cannot.
bool host_instant_of_local(const host_local_time& local, int64_t* seconds);

// Opens |name| for update without changing a byte, creating it empty when it
// does not exist; host_no_file for a directory, a read-only file or failure.
host_file host_open_update(const char* name);

// Opens the existing file |name| for reading; host_no_file for a directory or
// on failure.
host_file host_open_read(const char* name);

// Reads up to |size| bytes of |file| into |buffer|; returns the count, 0 at
// end of file, -1 on error.
long host_read(host_file file, char* buffer, size_t size);

// Closes |file|; the result is not looked at.
void host_close(host_file file);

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

// Wakes one thread waiting on |condition|, if any.
void host_wake_one(host_condition* condition);

// Wakes every thread waiting on |condition|.
void host_wake_all(host_condition* condition);
