// SPDX-License-Identifier: MIT
// A response file read as text: in blocks, with carriage returns dropped and
// a Ctrl-Z ending the file, as MS-DOS text mode reads it.
#pragma once

#include <cstddef>

#include "host/host.h"

// The room for a piece of a line and its NUL: a longer line is read in
// pieces of line_room - 1 bytes. The response file's line buffer.
constexpr size_t line_room = 16384;

// The state of one text stream; one object serves every file in turn.
struct text_stream {
  host_file file;
  long (*read)(host_file file, char* buffer, size_t size);  // host_read
  size_t pos, end;  // the unread bytes of block
  bool at_end;      // end of file or a Ctrl-Z was met
  bool error;       // a read from the host failed
  unsigned shrink;  // the next read takes block's size halved this often
  char block[text_block_bytes];
};

// Makes |stream| read the open |file| with host_read from its first byte,
// forgetting the file read before.
void start_text_stream(text_stream* stream, host_file file);

// Reads the next line of at most size - 1 bytes into |line|, keeping its line
// feed, and terminates it; false at end of file with nothing read, or when
// a read fails (then |error| is set).
bool read_text_line(text_stream* stream, char* line, size_t size);

// Closes the file of |stream|.
void close_text_stream(text_stream* stream);

// The tokens of a piece of a line: runs of bytes other than blank, tab and
// line feed, the first NUL ending the piece.

// Cuts the next token from the piece at |*rest|: returns it, terminated in
// place, and moves |*rest| past it; nullptr when no token is left.
char* next_token(char** rest);

// Counts the tokens of the |length| bytes of piece at |piece|, none of them
// NUL, as next_token cuts them; |*option| whether one begins with '-'.
size_t count_tokens(const char* piece, size_t length, bool* option);
