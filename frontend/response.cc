// SPDX-License-Identifier: MIT
#include "frontend/response.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frontend/driver.h"
#include "host/host.h"
#include "stamp/newest.h"
#include "support/own_text.h"
#include "support/support.h"
#include "support/text_stream.h"

text_stream* resp_stream = nullptr;
char* resp_name = nullptr;
uint32_t resp_line_no = 0;
char resp_line[line_room];
bool resp_pieces_to_sources = true;

namespace {

const char kReadError[] = "file read error\n";

// Response files are read one at a time: one stream, with its block, serves
// them all, however many there are.
text_stream resp_file;

}  // namespace

void resp_open(const char* name) {
  // The list's waits (its open, its reads, its close: a pipe, a terminal, a
  // network file system) are not the names'.
  reading_list(false);
  open_or_die(&resp_file, name);
  reading_list(true);
  resp_file.around_read = reading_list;  // set after the stream is started
  resp_stream = &resp_file;
  resp_name = dup_or_die(name);
  resp_line_no = 0;
}

size_t resp_read(char* buffer, size_t size) {
  size_t got = read_text_line(resp_stream, buffer, size);
  if (resp_stream->error) {
    resp_report(kReadError);
    exit_program(1);
  }
  // Unsigned, so that an endless pipe wraps the count rather than making it
  // negative or overflowing it.
  resp_line_no++;
  return got;
}

void resp_close() {
  reading_list(false);
  close_text_stream(resp_stream);
  reading_list(true);
  resp_stream = nullptr;
}

void resp_report(const char* format, ...) {
  printf("%-12s %5" PRIu32 " : ", resp_name, resp_line_no);
  va_list ap;
  va_start(ap, format);
  vprintf(own_text(format), ap);
  va_end(ap);
  fflush(stdout);
}

void read_response_file(const char* name) {
  resp_open(name);
  for (;;) {
    // Where every name is a source, a piece is read into the room the stamp
    // phase gives (where it is read on threads, none: it reads the piece
    // where it lies), and one without an option goes to the phase as it
    // is; otherwise its tokens are taken here, in order.
    bool sources = update_mode && resp_pieces_to_sources;
    char* room = sources ? source_piece_room() : nullptr;
    char* piece = room != nullptr ? room : resp_line;
    size_t length = resp_read(piece, line_room);
    if (length == 0) {
      break;
    }
    size_t bytes = 0;
    bool option = false;
    size_t names = cut_tokens(piece, length, &bytes, &option);
    if (sources && !option) {
      add_source_piece(piece, bytes, names);
      continue;
    }
    if (piece != resp_line) {
      memcpy(resp_line, piece, bytes);  // the room is the phase's again
    }
    const char* token = resp_line;
    for (; names > 0; names--, token += strlen(token) + 1) {
      if (token[0] == '-') {
        do_option(token);
      } else {
        classify_name(token, true);
      }
    }
  }
  resp_close();
}
