# SPDX-License-Identifier: MIT
# 32-bit x86 programs built on a 64-bit x86 Debian host with the i686 cross
# compiler (g++-i686-linux-gnu); they run natively on the 32-bit C library
# of libc6-i386. The C++ runtime is linked in, as that library has none.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
