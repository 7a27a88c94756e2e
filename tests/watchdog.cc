// SPDX-License-Identifier: MIT
#include "tests/watchdog.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "stamp/newest.h"

watchdog::watchdog(std::string what, int seconds) {
  const char* factor = getenv("STAMPDUP_TEST_WATCHDOG");
  if (factor != nullptr && atoi(factor) > 0)
    seconds *= atoi(factor);
  thread_ = std::thread([this, what, seconds] {
    std::unique_lock<std::mutex> hold(mutex_);
    if (done_.wait_for(hold, std::chrono::seconds(seconds),
                       [this] { return over_; }))
      return;
    const char* waiting = sources_waiting_for();
    fprintf(
        stderr,
        "watchdog: %s still runs after %d s; the stamp phase's reader "
        "waits for %s\n",
        what.c_str(), seconds,
        waiting != nullptr ? waiting : "nothing (it runs, or a thread does)");
    fflush(stderr);
    _exit(3);
  });
}

watchdog::~watchdog() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    over_ = true;
  }
  done_.notify_one();
  thread_.join();
}
