#include "stamp/stamp.h"

#include "support/support.h"

namespace {

// "%s がオープンできません" (%s cannot be opened)
const char kCannotOpen[] =
    "%s "
    "\x82\xaa\x83I\x81[\x83v\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\n";
// "%s のアクセスに失敗しました" (access to %s failed)
const char kAccessFailed[] =
    "%s \x82\xcc\x83"
    "A\x83N\x83Z\x83X\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82"
    "\xb5\x82\xbd\n";

int clamp(int value, int low, int high) {
  return value < low ? low : value > high ? high : value;
}

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

file_stamp pack_stamp(const local_time& t) {
  if (t.year < 1980) {
    return first_stamp;
  }
  if (t.year > 2107) {
    return last_stamp;
  }
  // A leap second (60) has no room in the stamp.
  auto field = [](int value, int low, int high) {
    return static_cast<file_stamp>(clamp(value, low, high));
  };
  return field(t.year - 1980, 0, 127) << 25 | field(t.month, 1, 12) << 21 |
         field(t.day, 1, 31) << 16 | field(t.hour, 0, 23) << 11 |
         field(t.minute, 0, 59) << 5 | field(t.second, 0, 59) / 2;
}

local_time unpack_stamp(file_stamp stamp) {
  local_time t;
  t.year = 1980 + static_cast<int>(stamp >> 25);
  t.month = clamp(static_cast<int>(stamp >> 21 & 0xf), 1, 12);
  t.day = clamp(static_cast<int>(stamp >> 16 & 0x1f), 1,
                days_in_month(t.year, t.month));
  t.hour = clamp(static_cast<int>(stamp >> 11 & 0x1f), 0, 23);
  t.minute = clamp(static_cast<int>(stamp >> 5 & 0x3f), 0, 59);
  t.second = clamp(static_cast<int>(stamp & 0x1f), 0, 29) * 2;
  return t;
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

file_stamp read_stamp(const char* name) {
  file_stamp stamp = 0;
  switch (host_read_stamp(name, &stamp)) {
    case host_ok:
      return stamp;
    case host_open_failed:
      die(kCannotOpen, name);
    case host_access_failed:
      break;
  }
  die(kAccessFailed, name);
}

void write_stamp(const char* name, file_stamp stamp) {
  host_file file = host_open_update(name);
  if (file == host_no_file) {
    die(kCannotOpen, name);
  }
  bool ok = host_set_stamp(file, stamp);
  host_close(file);
  if (!ok) {
    die(kAccessFailed, name);
  }
}
