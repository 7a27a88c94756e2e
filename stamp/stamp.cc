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

}  // namespace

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
  file_stamp stamp;
  if (!host_read_stamp(name, &stamp)) {
    die(kCannotOpen, name);
  }
  return stamp;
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
