// SPDX-License-Identifier: MIT
// The program with the Nth request to its allocator refused, N taken from
// the environment variable STAMPDUP_FAIL_ALLOC; the refused request is
// written to standard error as "refused COUNT SIZE".
#include <cstdio>
#include <cstdlib>

#include "frontend/driver.h"
#include "host/host.h"
#include "support/own_text.h"
#include "support/support.h"

namespace {

long remaining;

void* failing_alloc(size_t count, size_t size) {
  if (--remaining == 0) {
    fprintf(stderr, "refused %zu %zu\n", count, size);
    return nullptr;
  }
  return calloc(count, size);
}

}  // namespace

int main(int argc, char** argv) {
  const char* n = getenv("STAMPDUP_FAIL_ALLOC");
  remaining = n != nullptr ? atol(n) : 0;
  zeroed_alloc = failing_alloc;
  host_init();
  utf8_output = host_wants_utf8();
  exit_program(stampdup_main(argc, argv));
}
