// SPDX-License-Identifier: MIT
// stampdup: gives a file the date stamp of another, or the newest of many.
#include "frontend/driver.h"
#include "host/host.h"
#include "support/own_text.h"

int main(int argc, char** argv) {
  host_init();
  utf8_output = host_wants_utf8();
  // Through exit_program, as every other end: the threads that read
  // stamps are stopped and waited for.
  exit_program(stampdup_main(argc, argv));
}
