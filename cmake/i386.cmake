# SPDX-License-Identifier: MIT
# 32-bit x86 programs on a 64-bit x86 Debian host (g++-multilib).
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
