// SPDX-License-Identifier: MIT
// The sizes of POSIX hosts (host/sizes.h says what each is): the defaults.
#pragma once

#include "host/sizes.h"

constexpr host_sizes sizes_of_host = {};
