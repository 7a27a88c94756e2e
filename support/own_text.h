// SPDX-License-Identifier: MIT
// The program's own text (the usage text and the messages), written in the
// source as UTF-8, in the form that standard output takes: code page 932, or
// the UTF-8 as written.
#pragma once

#include <cstddef>

// Whether the program's own text goes out as UTF-8; set once at start.
extern bool utf8_output;

// Converts the UTF-8 |text| into code page 932 in |out| of |size| bytes;
// false when a character is not one the program's texts use or it does not
// fit.
bool utf8_to_cp932(const char* text, char* out, size_t size);

// Returns the UTF-8 |text| as standard output takes it: itself, or its code
// page 932 form in a fixed buffer that the next call reuses. A test makes
// sure that every text of the program converts.
const char* own_text(const char* text);
