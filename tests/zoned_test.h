// SPDX-License-Identifier: MIT
// A fixture for unit tests that convert times in a zone of their choosing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

// zone() sets TZ for the rest of the test; the zone is unset after it.
class ZonedTest : public testing::Test {
 protected:
  void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};
