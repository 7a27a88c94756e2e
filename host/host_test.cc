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

struct waiter {
  host_lock lock;
  host_condition condition;
  bool woken = false;
  bool in_time = false;
};

// Waits for |waiter| to be woken, with a deadline a minute away.
void wait_for_wake(void* arg) {
  auto* w = static_cast<waiter*>(arg);
  int64_t deadline = host_clock_ns() + 60 * int64_t{1000000000};
  host_lock_take(&w->lock);
  bool in_time = true;
  while (!w->woken && in_time)
    in_time = host_wait_until(&w->condition, &w->lock, deadline);
  w->in_time = in_time;
  host_lock_give(&w->lock);
}

TEST(HostThreads, TimedWaitEndsAtItsDeadlineOrWhenWoken) {
  waiter w;
  host_lock_init(&w.lock);
  host_condition_init(&w.condition);
  // Nothing wakes it: false once the clock has passed the deadline, with
  // the lock held again.
  for (int64_t after : {int64_t{-1}, int64_t{0}, int64_t{20000000}}) {
    int64_t deadline = host_clock_ns() + after;
    host_lock_take(&w.lock);
    while (host_wait_until(&w.condition, &w.lock, deadline)) {
    }
    EXPECT_GE(host_clock_ns(), deadline) << after;
    host_lock_give(&w.lock);
  }
  // Woken by another thread before its deadline: true.
  host_thread t = {wait_for_wake, &w, 0};
  ASSERT_TRUE(host_start_thread(&t));
  host_lock_take(&w.lock);
  w.woken = true;
  host_wake_all(&w.condition);
  host_lock_give(&w.lock);
  host_join_thread(&t);
  EXPECT_TRUE(w.in_time);
}

}  // namespace
