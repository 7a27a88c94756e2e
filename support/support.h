// SPDX-License-Identifier: MIT
// Support routines: ending the program with a message, and the routines that
// either succeed or end the program instead of returning a failure.
#pragma once

#include <cstddef>

struct text_stream;

// Ends the program with |status| after flushing standard output.
[[noreturn]] void exit_program(int status);

// What exit_program calls (exit); a fuzz target replaces it to stay in the
// process. It must not return.
extern void (*exit_handler)(int status);

// Writes the printf-formatted message to standard output, the format (the
// program's own text) in the form own_text gives, and exits with status 1.
[[noreturn]] void die(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Opens |name| for reading as |stream|, started afresh, or dies with the open
// message.
void open_or_die(text_stream* stream, const char* name);

// The allocator behind alloc_or_die and dup_or_die: zero-filled memory that
// is never freed, or nullptr; a test seam.
extern void* (*zeroed_alloc)(size_t count, size_t size);

// Returns count * size zero-filled bytes (a 0 makes both 1), or dies.
void* alloc_or_die(size_t count, size_t size);

// Returns a new copy of |text|, an empty string for nullptr, or dies.
char* dup_or_die(const char* text);
