// SPDX-License-Identifier: MIT
// The date stamp that the program copies, and the operations on it.
#pragma once

#include <cstdint>

#include "host/host.h"

// A packed MS-DOS date (high word) and time (low word), local time.
typedef uint32_t file_stamp;

// The first and the last stamp there are: 1980-01-01 00:00:00 and
// 2107-12-31 23:59:58.
constexpr file_stamp first_stamp = 1u << 21 | 1u << 16;
constexpr file_stamp last_stamp =
    127u << 25 | 12u << 21 | 31u << 16 | 23u << 11 | 59u << 5 | 29u;

// Packs |t|, dropping an odd second; a time before 1980 packs as 1980-01-01
// 00:00:00, one after 2107 as 2107-12-31 23:59:58.
file_stamp pack_stamp(const host_local_time& t);

// Unpacks |stamp|, each field brought to the nearest value in its range.
host_local_time unpack_stamp(file_stamp stamp);

// Whether |t| lies within 1980-01-01 00:00:00 .. 2107-12-31 23:59:59.
bool stamp_in_range(const host_local_time& t);

// Gets the local time of the host instant |seconds|, however far it lies;
// false when the host cannot convert it.
bool local_of_instant(int64_t seconds, host_local_time* t);

// Gets the stamp of the host instant |seconds|; false when the host cannot
// convert it.
bool stamp_of_instant(int64_t seconds, file_stamp* stamp);

// Gets the instant that |stamp| names, its fields brought into range; false
// when the host cannot convert it.
bool instant_of_stamp(file_stamp stamp, int64_t* seconds);

// Gets the stamp of the host's own time of a file, as
// host_file_time_of_name gives it: converted from seconds on POSIX and
// Windows, the packed words themselves on MS-DOS; false when the host cannot
// convert it.
bool stamp_of_host_time(int64_t time, file_stamp* stamp);

// Negative when |a| is earlier than |b|, zero when equal, positive when later.
int compare_stamps(file_stamp a, file_stamp b);

// Gets the stamp of the file |name| without ending the program: host_ok, or
// what stopped it.
host_result get_stamp(const char* name, file_stamp* stamp);

// Ends the program with the message for |result|, which is not host_ok, on
// the file |name|: what read_stamp says when get_stamp fails.
[[noreturn]] void die_of_stamp(const char* name, host_result result);

// Returns the stamp of the file |name|, or dies.
file_stamp read_stamp(const char* name);

// Sets |stamp| on the open |file| as its host keeps times: where the host
// keeps seconds, a file whose time lies in the range and already packs to
// |stamp| keeps it, and what the file then holds is read back and checked;
// false on failure.
bool set_file_stamp(host_file file, file_stamp stamp);

// Whether the file |name|, closed since set_file_stamp, carries |stamp|:
// checked again by its name where the host (MS-DOS) keeps a new stamp only
// once its file is closed, true where set_file_stamp checked it.
bool stamp_landed(const char* name, file_stamp stamp);

// Sets the stamp of the file |name|, creating it empty if missing, or dies.
void write_stamp(const char* name, file_stamp stamp);
