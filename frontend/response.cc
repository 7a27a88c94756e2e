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

// The size of the response file being read, where it has one (a regular
// file), and the bytes that those before it took: the stamp phase expects
// the sources to come from them.
bool resp_sized;
uint64_t resp_size, resp_taken_before;

// Tells the stamp phase what the response files have taken so far, with
// the |coming| names of the piece read last, and what is left of this one.
void tell_sources_to_come(size_t coming) {
  if (resp_sized) {
    uint64_t taken = text_stream_taken(&resp_file);
    sources_to_come(resp_taken_before + taken,
                    resp_size > taken ? resp_size - taken : 0, coming);
  }
}

}  // namespace

void resp_open(const char* name) {
  open_or_die(&resp_file, name);
  resp_sized = host_file_size(resp_file.file, &resp_size);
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
  resp_taken_before += text_stream_taken(resp_stream);
  if (resp_sized) {
    sources_to_come(resp_taken_before, 0, 0);
    resp_sized = false;
  }
  close_text_stream(resp_stream);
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
    // Where every name is a source, a piece without an option goes to the
    // stamp phase as it is; otherwise its tokens are taken here, in order.
    size_t length = resp_read(resp_line, line_room);
    if (length == 0) {
      break;
    }
    size_t bytes = 0;
    bool option = false;
    size_t names = cut_tokens(resp_line, length, &bytes, &option);
    if (update_mode && resp_pieces_to_sources && !option) {
      // Every line while the lists' bytes a name are first seen, then every
      // 64th, before its names: a long list has threads from its first.
      if (resp_line_no < 64 || resp_line_no % 64 == 0) {
        tell_sources_to_come(names);
      }
      add_source_piece(resp_line, bytes, names);
      continue;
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
