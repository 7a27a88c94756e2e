// SPDX-License-Identifier: MIT
// The stamp on hosts whose own time of a file is seconds since 1970 UTC
// (POSIX, Windows): converted through the zone's local time, and written
// with a check that what the file system keeps packs to it.
#include "stamp/stamp.h"

namespace {

// Whether the instants |a| and |b| pack to the same stamp.
bool same_stamp(int64_t a, int64_t b) {
  file_stamp sa, sb;
  return stamp_of_instant(a, &sa) && stamp_of_instant(b, &sb) && sa == sb;
}

}  // namespace

bool set_file_stamp(host_file file, file_stamp stamp) {
  int64_t target;
  host_file_times before, after;
  host_local_time now;
  if (!instant_of_stamp(stamp, &target) ||
      !host_get_file_times(file, &before) ||
      !local_of_instant(before.written.seconds, &now)) {
    return false;
  }
  // A file whose time already packs to the stamp keeps its finer time:
  // copying a stamp onto itself changes nothing. A time outside the range
  // packs to an end of it without being that end, so it is always set.
  if (stamp_in_range(now) &&
      pack_stamp(now) == pack_stamp(unpack_stamp(stamp))) {
    return true;
  }
  if (!host_set_file_time(file, target) || !host_get_file_times(file, &after)) {
    return false;
  }
  // Some file systems report success and drop a change of the last-write
  // time alone (FUSE on the version-2 library), and keep one given with the
  // access time: that is set again as it was read.
  if (after.written == before.written &&
      (!host_set_file_times(file, target, before.accessed) ||
       !host_get_file_times(file, &after))) {
    return false;
  }
  // A file system may keep a time other than the one set (SFTP keeps 32
  // bits of seconds) or none at all (a FIFO, a device): the stamp landed
  // only if what reads back packs as the time written does. Not always the
  // stamp asked for: the all-zero stamp is written as 1980-01-01 00:00:00,
  // and a skipped local time as the instant after the gap.
  return same_stamp(after.written.seconds, target);
}

bool stamp_of_host_time(int64_t time, file_stamp* stamp) {
  return stamp_of_instant(time, stamp);
}

bool stamp_landed(const char*, file_stamp) {
  return true;  // set_file_stamp read it back already
}
