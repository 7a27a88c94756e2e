// The date stamp that the program copies, and the operations on it.
#pragma once

#include "host/host.h"

// A local date and time, broken down as a calendar shows it.
struct local_time {
  int year, month, day, hour, minute, second;
};

// The first and the last stamp there are: 1980-01-01 00:00:00 and
// 2107-12-31 23:59:58.
constexpr file_stamp first_stamp = 1u << 21 | 1u << 16;
constexpr file_stamp last_stamp =
    127u << 25 | 12u << 21 | 31u << 16 | 23u << 11 | 59u << 5 | 29u;

// Packs |t|, dropping an odd second; a time before 1980 packs as 1980-01-01
// 00:00:00, one after 2107 as 2107-12-31 23:59:58.
file_stamp pack_stamp(const local_time& t);

// Unpacks |stamp|, each field brought to the nearest value in its range.
local_time unpack_stamp(file_stamp stamp);

// Negative when |a| is earlier than |b|, zero when equal, positive when later.
int compare_stamps(file_stamp a, file_stamp b);

// Returns the stamp of the file |name|, or dies.
file_stamp read_stamp(const char* name);

// Sets the stamp of the file |name|, creating it empty if missing, or dies.
void write_stamp(const char* name, file_stamp stamp);
