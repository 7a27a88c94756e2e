// SPDX-License-Identifier: MIT
// Tests of what every host offers alike.
#include "host/host.h"

#include <gtest/gtest.h>

namespace {

void set_flag(void* flag) {
  *static_cast<int*>(flag) = 1;
}

TEST(HostThreads, RunsEachThreadToItsEnd) {
  int flags[8] = {};
  host_thread threads[8];
  for (int i = 0; i < 8; i++) {
    threads[i] = {set_flag, &flags[i], 0};
    ASSERT_TRUE(host_start_thread(&threads[i]));
  }
  for (auto& t : threads)
    host_join_thread(&t);
  for (int f : flags)
    EXPECT_EQ(f, 1);
}

}  // namespace
