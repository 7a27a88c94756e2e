// SPDX-License-Identifier: MIT
// The program's own text (the usage text and the messages) in the form that
// standard output takes: code page 932 as written, or the same text in UTF-8.
#pragma once

#include <cstddef>

// Whether the program's own text goes out as UTF-8; set once at start.
extern bool utf8_output;

// Converts the code page 932 |text| into UTF-8 in |out| of |size| bytes;
// false when a character is not one the program's texts use or it does not
// fit.
bool cp932_to_utf8(const char* text, char* out, size_t size);

// Returns |text| as standard output takes it: itself, or its UTF-8 form in a
// buffer that the next call reuses (|text| itself should it not convert).
const char* own_text(const char* text);
