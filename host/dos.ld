/* SPDX-License-Identifier: MIT */
/* STAMPDUP.COM: one 64 KiB segment, the PSP at 0, the image from 100h
   (code, constants, data), then the zeroed data, the heap and the stack. */
ENTRY(_start)
dos_psp = 0;
/* The stack that is left whatever the heap takes. */
__dos_least_stack = 0x1000;
SECTIONS {
  . = 0x100;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  __dos_heap_start = __bss_end;
  __dos_least_top = __dos_heap_start + __dos_least_stack;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) }
  ASSERT(SIZEOF(.init_array) == 0,
         "the start-up runs no constructors: no object may need one")
  ASSERT(__dos_least_top <= 0xfffe,
         "the program and its least stack do not fit one segment")
}
