// SPDX-License-Identifier: MIT
// A response file read as text: in blocks, with carriage returns dropped and
// a Ctrl-Z ending the file, as MS-DOS text mode reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

// The room for a piece of a line and its NUL: the line buffer of a response
// file, and the room the stamp phase keeps for a piece, are this size.
constexpr size_t line_room = 16384;

// The state of one text stream; one object serves every file in turn.
struct text_stream {
  host_file file;
  long (*read)(host_file file, char* buffer, size_t size);  // host_read
  size_t pos, end;  // the unread bytes of block
  bool at_end;      // end of file or a Ctrl-Z was met
  bool error;       // a read from the host failed
  unsigned shrink;  // the next read takes block's size halved this often
  uint64_t got;     // the bytes the host has given since the start
  char block[text_block_bytes];  // the host's size
};

// Makes |stream| read the open |file| with host_read from its first byte,
// forgetting the file read before.
void start_text_stream(text_stream* stream, host_file file);

// The bytes of the file that the lines read so far took, their carriage
// returns counted.
inline uint64_t text_stream_taken(const text_stream* stream) {
  return stream->got - (stream->end - stream->pos);
}

// Reads the next line of at most size - 1 bytes into |line|, keeping its line
// feed, and terminates it: its length, or 0 at end of file with nothing
// read, or when a read fails (then |error| is set).
size_t read_text_line(text_stream* stream, char* line, size_t size);

// Closes the file of |stream|.
void close_text_stream(text_stream* stream);

// The tokens of a piece of a line: runs of bytes other than blank, tab and
// line feed, the first NUL ending the piece.

// Cuts the tokens of |piece|, |length| bytes and a NUL, in place, in one
// pass: moves them to its start, each followed by a NUL, and returns how
// many; |*bytes| the bytes they then take, their NULs counted (at most the
// piece's length and its NUL), |*option| whether one begins with '-' (or
// with "/?" where host_slash_help says so).
size_t cut_tokens(char* piece, size_t length, size_t* bytes, bool* option);
