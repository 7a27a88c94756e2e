// SPDX-License-Identifier: MIT
// stampdup: gives a file the date stamp of another, or the newest of many.
#include "frontend/driver.h"
#include "host/host.h"
#include "support/own_text.h"

int main(int argc, char** argv) {
  host_init();
  utf8_output = host_wants_utf8();
  return stampdup_main(argc, argv);
}
