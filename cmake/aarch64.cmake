# SPDX-License-Identifier: MIT
# 64-bit Arm (arm64) programs cross-built on a Debian host with
# g++-aarch64-linux-gnu; the programs built run under qemu-aarch64-static,
# on Debian's arm64 C library, which multiarch installs (libc6:arm64), as an
# arm64 machine runs them. Not on the cross compiler's copy of the library
# (qemu's -L /usr/aarch64-linux-gnu): under qemu 7.2 a child forked on that
# copy (2.36-8cross1) stops before it runs a line of its own, and the tests
# that fork wait for it for ever; on 2.36-9+deb12u15 it runs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64})
