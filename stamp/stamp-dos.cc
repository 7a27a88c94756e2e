// SPDX-License-Identifier: MIT
// The stamp on MS-DOS, whose own time of a file is the packed date (high
// word) and time (low word) of its directory entry: the stamp itself, every
// value a FAT entry can hold copied exactly, fields out of range included.
#include "stamp/stamp.h"

bool stamp_of_host_time(int64_t time, file_stamp* stamp) {
  *stamp = static_cast<file_stamp>(time);
  return true;
}

bool set_file_stamp(host_file file, file_stamp stamp) {
  return host_set_file_time(file, stamp);
}

bool stamp_landed(const char* name, file_stamp stamp) {
  // DOS writes the date to the directory entry when the handle is closed;
  // before that, the handle only gives back what it was handed. So the
  // stamp is checked by the name, opened afresh.
  int64_t landed = -1;
  return host_file_time_of_name(name, &landed) == host_ok && landed == stamp;
}
