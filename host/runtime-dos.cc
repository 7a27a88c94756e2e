// SPDX-License-Identifier: MIT
// What the program's units ask of a C library and of the compiler's support
// library, for STAMPDUP.COM alone: MS-DOS has neither, and the other hosts
// keep their own. Only what the units use is here, in the forms they use.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "host/host-dos.h"

// The C library's names, declared here rather than through its headers, whose
// declarations belong to another system.
struct _IO_FILE;
typedef struct _IO_FILE FILE;

extern "C" {
void* memcpy(void* to, const void* from, size_t size);
void* memmove(void* to, const void* from, size_t size);
void* memset(void* to, int byte, size_t size);
int memcmp(const void* a, const void* b, size_t size);
void* memchr(const void* bytes, int byte, size_t size);
size_t strlen(const char* text);
size_t strspn(const char* text, const char* accept);
size_t strcspn(const char* text, const char* reject);
void* calloc(size_t count, size_t size);
[[noreturn]] void exit(int status);
[[noreturn]] void abort();
int fputs(const char* text, FILE* stream);
int fflush(FILE* stream);
int vprintf(const char* format, va_list ap);
int printf(const char* format, ...);
extern FILE* stdout;
extern FILE* stderr;

uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* remainder);
uint64_t __udivdi3(uint64_t n, uint64_t d);
uint64_t __umoddi3(uint64_t n, uint64_t d);
int64_t __divdi3(int64_t n, int64_t d);
int64_t __moddi3(int64_t n, int64_t d);

// Where the heap begins, past the zeroed data (the linker script), and the
// stack that it leaves; the top of the stack as DOS gave it (the start-up).
extern char __dos_heap_start[], __dos_least_stack[];
extern uint16_t dos_stack_top;
}

// A stream is the DOS handle it writes to, kept in a byte of its own.
uint8_t stream_handles[] = {1, 2};
FILE* stdout = reinterpret_cast<FILE*>(&stream_handles[0]);
FILE* stderr = reinterpret_cast<FILE*>(&stream_handles[1]);
uint16_t dos_stack_top = 0;

void* memcpy(void* to, const void* from, size_t size) {
  void* d = to;
  asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(size) : : "memory");
  return to;
}

void* memmove(void* to, const void* from, size_t size) {
  if (to <= from) {
    return memcpy(to, from, size);
  }
  // From the end down, as the bytes overlap the other way.
  auto* d = static_cast<char*>(to) + size - 1;
  auto* s = static_cast<const char*>(from) + size - 1;
  asm volatile("std\n\trep movsb\n\tcld"
               : "+D"(d), "+S"(s), "+c"(size)
               :
               : "memory");
  return to;
}

void* memset(void* to, int byte, size_t size) {
  void* d = to;
  asm volatile("rep stosb" : "+D"(d), "+c"(size) : "a"(byte) : "memory");
  return to;
}

int memcmp(const void* a, const void* b, size_t size) {
  auto* pa = static_cast<const unsigned char*>(a);
  auto* pb = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < size; i++) {
    if (pa[i] != pb[i]) {
      return pa[i] - pb[i];
    }
  }
  return 0;
}

void* memchr(const void* bytes, int byte, size_t size) {
  auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; i++) {
    if (p[i] == static_cast<unsigned char>(byte)) {
      return const_cast<unsigned char*>(p + i);
    }
  }
  return nullptr;
}

size_t strlen(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') {
    n++;
  }
  return n;
}

namespace {

// Whether |c| is one of the bytes of |set|.
bool in_set(char c, const char* set) {
  for (; *set != '\0'; set++) {
    if (*set == c) {
      return true;
    }
  }
  return false;
}

}  // namespace

size_t strspn(const char* text, const char* accept) {
  size_t n = 0;
  while (text[n] != '\0' && in_set(text[n], accept)) {
    n++;
  }
  return n;
}

size_t strcspn(const char* text, const char* reject) {
  size_t n = 0;
  while (text[n] != '\0' && !in_set(text[n], reject)) {
    n++;
  }
  return n;
}

void* calloc(size_t count, size_t size) {
  // Nothing is ever given back: the heap is cut from the bottom up, with no
  // header, up to the least stack below the top DOS gave.
  static uintptr_t next = reinterpret_cast<uintptr_t>(__dos_heap_start);
  uintptr_t end =
      dos_stack_top - reinterpret_cast<uintptr_t>(__dos_least_stack);
  if (size != 0 && count > (end - next) / size) {
    return nullptr;
  }
  size_t bytes = (count * size + 3) & ~size_t{3};
  if (bytes > end - next) {
    return nullptr;
  }
  void* p = reinterpret_cast<void*>(next);
  next += bytes;
  return memset(p, 0, bytes);
}

namespace {

// Standard output, held back until the buffer is full or flushed: each
// line feed leaves as CR LF, as a DOS text stream writes it. The standard
// error stream goes through it too, on its own handle, at once.
char out_buffer[128];
size_t out_used = 0;
uint16_t out_handle = 1;

void flush_out() {
  if (out_used > 0) {
    dos_registers r = {0x4000, out_handle, static_cast<uint16_t>(out_used),
                       dos_offset(out_buffer)};
    dos_call(&r);  // a failure to write is not looked at, as on every host
    out_used = 0;
  }
}

// Makes |stream| the one the buffer holds bytes for.
void switch_to(FILE* stream) {
  uint16_t handle = *reinterpret_cast<uint8_t*>(stream);
  if (handle != out_handle) {
    flush_out();
    out_handle = handle;
  }
}

void put_byte(char c) {
  if (out_used + 2 > sizeof out_buffer) {
    flush_out();
  }
  if (c == '\n') {
    out_buffer[out_used++] = '\r';
  }
  out_buffer[out_used++] = c;
}

// Puts |text| of |length| bytes in a field of |width|, blanks (or zeros, for
// a number) on the left, or on the right when |left|; returns the bytes put.
int put_field(const char* text, size_t length, int width, bool left,
              char fill) {
  int pad =
      width > static_cast<int>(length) ? width - static_cast<int>(length) : 0;
  // A sign goes before the zeros that fill.
  if (fill == '0' && length > 0 && text[0] == '-') {
    put_byte('-');
    text++;
    length--;
  }
  for (int i = 0; !left && i < pad; i++) {
    put_byte(fill);
  }
  for (size_t i = 0; i < length; i++) {
    put_byte(text[i]);
  }
  for (int i = 0; left && i < pad; i++) {
    put_byte(' ');
  }
  return static_cast<int>(length) + pad;
}

}  // namespace

int fputs(const char* text, FILE* stream) {
  switch_to(stream);
  for (; *text != '\0'; text++) {
    put_byte(*text);
  }
  if (stream == stderr) {
    flush_out();
  }
  return 0;
}

int fflush(FILE* stream) {
  switch_to(stream);
  flush_out();
  return 0;
}

int vprintf(const char* format, va_list ap) {
  switch_to(stdout);
  // The conversions the program's formats use: %s, %c, %d, %i, %u, %x and
  // %%, with the flags - and 0, a width, and the sizes h, l, ll and z.
  int count = 0;
  for (const char* p = format; *p != '\0'; p++) {
    if (*p != '%') {
      put_byte(*p);
      count++;
      continue;
    }
    p++;
    bool left = false;
    char fill = ' ';
    for (; *p == '-' || *p == '0'; p++) {
      *p == '-' ? left = true : fill = '0';
    }
    int width = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
      width = width * 10 + (*p - '0');
    }
    int longs = 0;
    for (; *p == 'l' || *p == 'z' || *p == 'h'; p++) {
      longs += *p == 'l' ? 1 : 0;
    }
    char digits[24];
    char* end = digits + sizeof digits;
    char* d = end;
    switch (*p) {
      case 's': {
        const char* s = va_arg(ap, const char*);
        count += put_field(s, strlen(s), width, left, ' ');
        continue;
      }
      case 'c':
        digits[0] = static_cast<char>(va_arg(ap, int));
        count += put_field(digits, 1, width, left, ' ');
        continue;
      case 'd':
      case 'i':
      case 'u':
      case 'x': {
        uint64_t value;
        bool negative = false;
        if (*p == 'd' || *p == 'i') {
          int64_t v = longs == 2 ? va_arg(ap, long long) : va_arg(ap, long);
          negative = v < 0;
          value = negative ? 0 - static_cast<uint64_t>(v)
                           : static_cast<uint64_t>(v);
        } else {
          value = longs == 2 ? va_arg(ap, unsigned long long)
                             : va_arg(ap, unsigned long);
        }
        unsigned base = *p == 'x' ? 16 : 10;
        do {
          *--d = "0123456789abcdef"[value % base];
          value /= base;
        } while (value != 0);
        if (negative) {
          *--d = '-';
        }
        count += put_field(d, static_cast<size_t>(end - d), width, left,
                           left ? ' ' : fill);
        continue;
      }
      case '\0':
        p--;  // a format that ends in its % ends there
        continue;
      default:
        put_byte(*p);
        count++;
    }
  }
  return count;
}

int printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int count = vprintf(format, ap);
  va_end(ap);
  return count;
}

void exit(int status) {
  flush_out();
  dos_registers r = {static_cast<uint16_t>(0x4c00 | (status & 0xff)), 0, 0, 0};
  dos_call(&r);
  __builtin_unreachable();
}

void abort() {
  // As the C libraries of DOS end an abnormal program: status 3.
  exit(3);
}

uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* remainder) {
  // Bit by bit, with shifts and subtractions only: a division here would
  // call this very routine. A division by zero gives all ones, as it does
  // not trap here.
  uint64_t q = 0, r = 0;
  for (int bit = 63; bit >= 0; bit--) {
    r = r << 1 | (n >> bit & 1);
    if (r >= d) {
      r -= d;
      q |= uint64_t{1} << bit;
    }
  }
  if (remainder != nullptr) {
    *remainder = r;
  }
  return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) {
  return __udivmoddi4(n, d, nullptr);
}

uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  __udivmoddi4(n, d, &r);
  return r;
}

namespace {

uint64_t magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

}  // namespace

int64_t __divdi3(int64_t n, int64_t d) {
  // Truncated towards zero, as C++ divides.
  uint64_t q = __udivmoddi4(magnitude(n), magnitude(d), nullptr);
  return (n < 0) != (d < 0) ? -static_cast<int64_t>(q)
                            : static_cast<int64_t>(q);
}

int64_t __moddi3(int64_t n, int64_t d) {
  // The sign of the dividend.
  uint64_t r;
  __udivmoddi4(magnitude(n), magnitude(d), &r);
  return n < 0 ? -static_cast<int64_t>(r) : static_cast<int64_t>(r);
}
