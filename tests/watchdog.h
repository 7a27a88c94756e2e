// SPDX-License-Identifier: MIT
// A watchdog for tests of threads: a hang fails in seconds, saying where the
// stamp phase waited, rather than at CTest's timeout.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Ends the process with status 3 and a message on standard error naming
// |what| and what the stamp phase waits for, unless destroyed within
// |seconds| (STAMPDUP_TEST_WATCHDOG, if set, multiplies them, for slow
// builds).
class watchdog {
 public:
  explicit watchdog(std::string what, int seconds = 20);
  ~watchdog();
  watchdog(const watchdog&) = delete;
  watchdog& operator=(const watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool over_ = false;
  std::thread thread_;
};
