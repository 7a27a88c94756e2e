// SPDX-License-Identifier: MIT
// The start of STAMPDUP.COM. MS-DOS loads a .COM at offset 100h of a
// segment of its own, the PSP below it, with CS = DS = ES = SS and SP at the
// top of the memory it gave (FFFEh when a whole segment is free). The
// program's code is 386 code run in real mode (gcc -m16), so the CPU is
// checked first with 8086 instructions alone.
        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cld
        // Bits 12-15 of FLAGS: always set on an 8086 or 186, never settable
        // in real mode on a 286; a 386 keeps what is written.
        pushf
        popw    %ax
        movw    %ax, %bx
        andw    $0x0fff, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xf000, %ax
        cmpw    $0xf000, %ax
        je      .Lno_386
        movw    %bx, %ax
        orw     $0xf000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        pushw   %bx
        popf
        testw   $0xf000, %ax
        jz      .Lno_386
        // The image, its zeroed data and the least stack must lie below SP:
        // the heap is what is left between them.
        cmpw    $__dos_least_top, %sp
        jb      .Lno_memory
        movzwl  %sp, %esp
        andl    $0xfffc, %esp
        xorl    %ebp, %ebp
        // DOS does not clear what lies past the file's image.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    %sp, dos_stack_top
        calll   dos_arguments
        pushl   dos_argv
        pushl   %eax
        calll   main
        pushl   %eax
        calll   exit
.Lno_386:
        movw    $.Lno_386_text, %dx
        jmp     .Lfail
.Lno_memory:
        movw    $.Lno_memory_text, %dx
.Lfail:
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4c01, %ax
        int     $0x21
.Lno_386_text:
        .ascii  "386 or later CPU required\r\n$"
.Lno_memory_text:
        .ascii  "Not enough memory\r\n$"

        .section .note.GNU-stack, "", @progbits
