// SPDX-License-Identifier: MIT
#include "support/support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "support/own_text.h"
#include "support/text_stream.h"

namespace {

// The messages; %llu where the sizes are given in full.
const char kCannotOpenFile[] = "ファイル %s をオープンできません\n";
const char kNoMemory[] = "メモリが足りない(%llu*%llu byte(s))\n";
const char kNoMemoryForCopy[] = "メモリが足りない(長さ%llu+1)\n";

// Nothing the program obtains is ever given back, and most requests are a
// node or a name: cut them from large zero-filled blocks, with no header
// and no search per request. Larger requests go to calloc as they are, and
// all of them where the host cuts no blocks.
void* cut_from_block(size_t count, size_t size) {
  constexpr size_t kBlock = alloc_block, kLargest = 4096, kAlign = 16;
  static char* next = nullptr;
  static size_t left = 0;
  if (kBlock == 0 || (size != 0 && count > kLargest / size)) {
    return calloc(count, size);
  }
  size_t bytes = std::max((count * size + kAlign - 1) & ~(kAlign - 1), kAlign);
  if (bytes > left) {
    next = static_cast<char*>(calloc(1, kBlock));
    if (next == nullptr) {
      left = 0;
      return nullptr;
    }
    left = kBlock;
  }
  void* p = next;
  next += bytes;
  left -= bytes;
  return p;
}

}  // namespace

void* (*zeroed_alloc)(size_t count, size_t size) = cut_from_block;

void (*exit_handler)(int status) = exit;

void exit_program(int status) {
  // The message is out before anything waits for the threads at the end.
  fflush(stdout);
  exit_handler(status);
  abort();  // a handler that returns is a bug of its own
}

void die(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // Only the program's own format changes form, never the names in it.
  vprintf(own_text(format), ap);
  va_end(ap);
  exit_program(1);
}

void open_or_die(text_stream* stream, const char* name) {
  host_file file = host_open_read(name);
  if (file == host_no_file) {
    die(kCannotOpenFile, name);
  }
  start_text_stream(stream, file);
}

void* alloc_or_die(size_t count, size_t size) {
  if (count == 0 || size == 0) {
    count = size = 1;
  }
  void* p = zeroed_alloc(count, size);
  if (p == nullptr) {
    die(kNoMemory, static_cast<unsigned long long>(count),
        static_cast<unsigned long long>(size));
  }
  return p;
}

char* dup_or_die(const char* text) {
  if (text == nullptr) {
    return static_cast<char*>(alloc_or_die(1, 1));
  }
  size_t length = strlen(text);
  auto* copy = static_cast<char*>(zeroed_alloc(length + 8, 1));
  if (copy == nullptr) {
    die(kNoMemoryForCopy, static_cast<unsigned long long>(length));
  }
  memcpy(copy, text, length + 1);
  return copy;
}
