#include "support/text_stream.h"

namespace {

constexpr char kCtrlZ = 0x1a;

// Makes unread bytes available; false at end of file or on error.
bool fill(text_stream* s) {
  if (s->pos < s->end) {
    return true;
  }
  if (s->at_end || s->error) {
    return false;
  }
  long n = s->read(s->file, s->block, sizeof s->block);
  if (n <= 0) {
    (n == 0 ? s->at_end : s->error) = true;
    return false;
  }
  s->pos = 0;
  s->end = static_cast<size_t>(n);
  return true;
}

}  // namespace

bool read_text_line(text_stream* s, char* line, size_t size) {
  size_t len = 0;
  while (len + 1 < size && fill(s)) {
    char c = s->block[s->pos++];
    if (c == '\r') {
      continue;
    }
    if (c == kCtrlZ) {
      s->at_end = true;
      s->pos = s->end;
      break;
    }
    line[len++] = c;
    if (c == '\n') {
      break;
    }
  }
  line[len] = '\0';
  // A failed read loses the line in progress, as a failed fgets does.
  return len > 0 && !s->error;
}

void close_text_stream(text_stream* s) {
  host_close(s->file);
}
