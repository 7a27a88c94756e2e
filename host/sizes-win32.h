// SPDX-License-Identifier: MIT
// The sizes of Windows where they differ from host/sizes.h.
#pragma once

#include "host/sizes.h"

constexpr host_sizes sizes_of_host = {
    // Windows counts a thread's CPU time in scheduler ticks (15.6 ms), so
    // a window holds several.
    .slow_window_ns = 50000000,
};
