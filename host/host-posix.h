// SPDX-License-Identifier: MIT
// What the POSIX host layer lets its tests replace.
#pragma once

#include <sys/types.h>

// What host_open_update opens names with (open); a test puts itself in
// between to change the file system at the moment of the open.
extern int (*host_open_call)(const char* name, int flags, mode_t mode);
