# SPDX-License-Identifier: MIT
# STAMPDUP.COM for MS-DOS, built on Debian with the i686 cross compiler: 386
# code for real mode (-m16), freestanding, linked by the project's own start-up
# and linker script (host/start-dos.S, host/dos.ld) with the DOS host's small
# runtime in place of a C library (host/runtime-dos.cc).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_ASM_COMPILER i686-linux-gnu-gcc)
set(CMAKE_OBJCOPY i686-linux-gnu-objcopy)
# Debian's compilers make position-independent code by default, which a
# .COM cannot hold.
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic -fno-pie -fno-asynchronous-unwind-tables -fno-stack-protector -fno-threadsafe-statics -ffunction-sections -fdata-sections -malign-data=abi")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -no-pie -static -Wl,--gc-sections -Wl,--no-warn-rwx-segments -Wl,--build-id=none")
# No program can be linked before the linker script is given.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(STAMPDUP_DOS ON)
