// The date stamp that the program copies, and the operations on it.
#pragma once

#include "host/host.h"

// Negative when |a| is earlier than |b|, zero when equal, positive when later.
int compare_stamps(file_stamp a, file_stamp b);

// Returns the stamp of the file |name|, or dies.
file_stamp read_stamp(const char* name);

// Sets the stamp of the file |name|, creating it empty if missing, or dies.
void write_stamp(const char* name, file_stamp stamp);
