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

// "ファイル %s をオープンできません" (cannot open file %s)
const char kCannotOpenFile[] =
    "\x83t\x83@\x83"
    "C\x83\x8b %s \x82\xf0\x83I\x81[\x83v\x83\x93\x82\xc5\x82"
    "\xab\x82\xdc\x82\xb9\x82\xf1\n";
// "メモリが足りない(%d*%d byte(s))" (not enough memory), sizes in full
const char kNoMemory[] =
    "\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xc8\x82\xa2"
    "(%llu*%llu byte(s))\n";
// "メモリが足りない(長さ%d+1)" (not enough memory, length %d+1)
const char kNoMemoryForCopy[] =
    "\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xc8\x82\xa2"
    "(\x92\xb7\x82\xb3%llu+1)\n";

// Nothing the program obtains is ever given back, and most requests are a
// node or a name: cut them from large zero-filled blocks, with no header
// and no search per request. Larger requests go to calloc as they are.
void* cut_from_block(size_t count, size_t size) {
  constexpr size_t kBlock = 1 << 20, kLargest = 4096, kAlign = 16;
  static char* next = nullptr;
  static size_t left = 0;
  if (size != 0 && count > kLargest / size) {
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

void die(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // Only the program's own format changes form, never the names in it.
  vprintf(own_text(format), ap);
  va_end(ap);
  host_exit(1);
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
