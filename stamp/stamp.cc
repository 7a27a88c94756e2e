// SPDX-License-Identifier: MIT
#include "stamp/stamp.h"

#include "support/support.h"

namespace {

const char kCannotOpen[] = "%s がオープンできません\n";
const char kAccessFailed[] = "%s のアクセスに失敗しました\n";

// 1980-01-01 00:00:00 and 2107-12-31 23:59:59 UTC, and a margin beyond
// which an instant lies outside the range in every zone.
constexpr int64_t kFirstUtc = 315532800;
constexpr int64_t kLastUtc = 4354819199;
constexpr int64_t kMargin = host_max_zone_offset + 1;

int clamp(int value, int low, int high) {
  return value < low ? low : value > high ? high : value;
}

int days_in_month(int64_t year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

file_stamp pack_stamp(const host_local_time& t) {
  if (t.year < 1980) {
    return first_stamp;
  }
  if (t.year > 2107) {
    return last_stamp;
  }
  // A leap second (60) has no room in the stamp.
  auto field = [](int64_t value, int low, int high) {
    return static_cast<file_stamp>(value < low    ? low
                                   : value > high ? high
                                                  : value);
  };
  return field(t.year - 1980, 0, 127) << 25 | field(t.month, 1, 12) << 21 |
         field(t.day, 1, 31) << 16 | field(t.hour, 0, 23) << 11 |
         field(t.minute, 0, 59) << 5 | field(t.second, 0, 59) / 2;
}

host_local_time unpack_stamp(file_stamp stamp) {
  host_local_time t;
  t.year = 1980 + static_cast<int>(stamp >> 25);
  t.month = clamp(static_cast<int>(stamp >> 21 & 0xf), 1, 12);
  t.day = clamp(static_cast<int>(stamp >> 16 & 0x1f), 1,
                days_in_month(t.year, t.month));
  t.hour = clamp(static_cast<int>(stamp >> 11 & 0x1f), 0, 23);
  t.minute = clamp(static_cast<int>(stamp >> 5 & 0x3f), 0, 59);
  t.second = clamp(static_cast<int>(stamp & 0x1f), 0, 29) * 2;
  return t;
}

bool stamp_in_range(const host_local_time& t) {
  return t.year >= 1980 && t.year <= 2107;
}

bool local_of_instant(int64_t seconds, host_local_time* t) {
  // An instant farther outside the range than any zone's offset lies
  // outside it in every zone, and the host is not asked about it (some hosts
  // fail before 1980, or overflow their year far after 2107).
  if (seconds < kFirstUtc - kMargin) {
    *t = {1979, 1, 1, 0, 0, 0};
    return true;
  }
  if (seconds > kLastUtc + kMargin) {
    *t = {2108, 12, 31, 0, 0, 0};
    return true;
  }
  return host_local_of_instant(seconds, t);
}

bool stamp_of_instant(int64_t seconds, file_stamp* stamp) {
  host_local_time t;
  if (!local_of_instant(seconds, &t)) {
    return false;
  }
  *stamp = pack_stamp(t);
  return true;
}

bool instant_of_stamp(file_stamp stamp, int64_t* seconds) {
  return host_instant_of_local(unpack_stamp(stamp), seconds);
}

int compare_stamps(file_stamp a, file_stamp b) {
  // Year, month, day, hours, minutes, two-second count: most significant
  // first, as they lie in the packed value.
  static const struct {
    int shift;
    file_stamp mask;
  } fields[] = {{25, 0x7f}, {21, 0xf}, {16, 0x1f},
                {11, 0x1f}, {5, 0x3f}, {0, 0x1f}};
  for (const auto& f : fields) {
    int fa = static_cast<int>(a >> f.shift & f.mask);
    int fb = static_cast<int>(b >> f.shift & f.mask);
    if (fa != fb) {
      return fa - fb;
    }
  }
  return 0;
}

host_result get_stamp(const char* name, file_stamp* stamp) {
  int64_t time;
  host_result result = host_file_time_of_name(name, &time);
  if (result == host_ok && !stamp_of_host_time(time, stamp)) {
    result = host_access_failed;
  }
  return result;
}

void die_of_stamp(const char* name, host_result result) {
  if (result == host_open_failed) {
    die(kCannotOpen, name);
  }
  die(kAccessFailed, name);
}

file_stamp read_stamp(const char* name) {
  file_stamp stamp = 0;
  host_result result = get_stamp(name, &stamp);
  if (result != host_ok) {
    die_of_stamp(name, result);
  }
  return stamp;
}

void write_stamp(const char* name, file_stamp stamp) {
  host_file file = host_open_update(name);
  if (file == host_no_file) {
    die(kCannotOpen, name);
  }
  bool ok = set_file_stamp(file, stamp);
  host_close(file);
  if (!ok || !stamp_landed(name, stamp)) {
    die(kAccessFailed, name);
  }
}
