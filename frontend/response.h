// SPDX-License-Identifier: MIT
// Response files: options and file names read from a text file named after
// an '@', as if they stood on the command line at that place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/text_stream.h"

// The response file being read, one at a time; nullptr while none is open.
extern text_stream* resp_stream;
// Its name as it followed the '@', for diagnostics.
extern char* resp_name;
// Reads done on the current file: 0 after opening, and 0 again after
// 4294967295, as a 32-bit count wraps.
extern uint32_t resp_line_no;
// The piece of a line being tokenised.
extern char resp_line[line_room];

// Whether a piece read where every name is a source goes to the stamp phase
// whole (true), or has its tokens classified one by one like any other
// (false): a test seam, both giving the same.
extern bool resp_pieces_to_sources;

// Reads the whole response file |name|, classifying its tokens, or exits.
void read_response_file(const char* name);

// Opens |name| as the current response file, or dies.
void resp_open(const char* name);

// Reads the next piece of a line into |buffer|: its length, 0 at end of
// file; exits with "file read error" when the read fails.
size_t resp_read(char* buffer, size_t size);

// Closes the current response file.
void resp_close();

// Writes "name line : " and the printf-formatted message to standard output,
// the format in the form own_text gives.
void resp_report(const char* format, ...) __attribute__((format(printf, 1, 2)));
