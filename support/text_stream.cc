// SPDX-License-Identifier: MIT
#include "support/text_stream.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kCtrlZ = 0x1a;

// The first of the bytes |a| and |b| among the |n| bytes at |p|, or nullptr.
const char* first_of(const char* p, size_t n, char a, char b) {
  auto* pa = static_cast<const char*>(memchr(p, a, n));
  auto* pb = static_cast<const char*>(
      memchr(p, b, pa != nullptr ? static_cast<size_t>(pa - p) : n));
  return pb != nullptr ? pb : pa;
}

// Makes unread bytes available; false at end of file or on error.
bool fill(text_stream* s) {
  if (s->pos < s->end) {
    return true;
  }
  if (s->at_end || s->error) {
    return false;
  }
  // A failed read is made again from where it started, half as large each
  // time down to a byte: the error is then met at the first byte that
  // cannot be read, and every piece of a line that ends before it is read
  // and counted, whatever the size of the reads (a disk fails a whole
  // request, not the bytes after a bad sector). The next read is whole
  // again, so that an error that passes does not leave every later read
  // small.
  long n;
  for (;;) {
    n = s->read(s->file, s->block, sizeof s->block >> s->shrink);
    if (n >= 0 || (sizeof s->block >> s->shrink) == 1) {
      break;
    }
    s->shrink++;
  }
  if (n <= 0) {
    (n == 0 ? s->at_end : s->error) = true;
    return false;
  }
  s->shrink = 0;
  s->pos = 0;
  s->end = static_cast<size_t>(n);
  return true;
}

}  // namespace

void start_text_stream(text_stream* s, host_file file) {
  // The block is left as it is: only pos and end say what of it is unread.
  s->file = file;
  s->read = host_read;
  s->pos = s->end = 0;
  s->at_end = s->error = false;
  s->shrink = 0;
}

bool read_text_line(text_stream* s, char* line, size_t size) {
  size_t len = 0;
  while (len + 1 < size && fill(s)) {
    // Take the run of plain bytes up to the next line feed, carriage return
    // or Ctrl-Z at once: this loop runs once for most lines.
    const char* run = s->block + s->pos;
    size_t room = std::min(s->end - s->pos, size - 1 - len);
    const char* lf = static_cast<const char*>(memchr(run, '\n', room));
    size_t n = lf != nullptr ? static_cast<size_t>(lf - run) + 1 : room;
    const char* stop = first_of(run, n, '\r', kCtrlZ);
    if (stop != nullptr) {
      n = static_cast<size_t>(stop - run);
    }
    memcpy(line + len, run, n);
    len += n;
    s->pos += n;
    if (stop == nullptr) {
      if (lf != nullptr) {
        break;
      }
    } else if (*stop == '\r') {
      s->pos++;  // dropped wherever it stands
    } else {
      s->at_end = true;  // nothing after a Ctrl-Z is read
      s->pos = s->end;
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

size_t cut_tokens(char* piece, size_t* bytes, bool* option) {
  // The C library's span functions take the runs many bytes at a time: a
  // piece of blanks alone, or a name as long as the piece, is one call.
  static const char kSeparators[] = " \t\n";
  size_t count = 0;
  char* out = piece;
  const char* p = piece;
  *option = false;
  for (;;) {
    p += strspn(p, kSeparators);
    if (*p == '\0') {
      break;
    }
    size_t n = strcspn(p, kSeparators);
    char after = p[n];  // read before the token's NUL may cover it
    *option = *option || *p == '-';
    if (out != p) {
      memmove(out, p, n);
    }
    out[n] = '\0';
    out += n + 1;
    count++;
    if (after == '\0') {
      break;
    }
    p += n + 1;
  }
  *bytes = static_cast<size_t>(out - piece);
  return count;
}
