// SPDX-License-Identifier: MIT
// The host layer on MS-DOS, through INT 21h. Names are byte strings, code
// page 932 ones included, handed to DOS as they arrive. There is one thread:
// the threads' primitives do nothing, and none is ever started.
#include "host/host-dos.h"

#include "host/host.h"

extern "C" {
// The PSP, at offset 0 of the program's segment (the linker script).
extern unsigned char dos_psp[256];
// The argument vector that dos_arguments makes, for the start-up to hand to
// main.
extern char** dos_argv;
int dos_arguments();
}

char** dos_argv = nullptr;

namespace {

// The attribute bits of a name that 4300h gives in CX.
constexpr uint16_t kReadOnly = 0x01;
constexpr uint16_t kDirectory = 0x10;
// DOS's error code for a name that does not exist.
constexpr uint16_t kFileNotFound = 2;
// The bits of IOCTL 4400h's DX that mark a character device, and among
// devices the NUL device.
constexpr uint16_t kDevice = 0x80;
constexpr uint16_t kNulDevice = 0x04;

bool blank(char c) {
  return c == ' ' || c == '\t';
}

// Whether |name| holds a wildcard, which some DOSes (DOSBox-X among them)
// take in 3Dh and 43h as the first name that matches: a file the user did
// not name. No byte of a code page 932 character is '*' or '?'.
bool has_wildcard(const char* name) {
  for (; *name != '\0'; name++) {
    if (*name == '*' || *name == '?') {
      return true;
    }
  }
  return false;
}

// What 4300h gives for |name|: true with its attributes, or false with
// DOS's error code.
bool query_attributes(const char* name, uint16_t* answer) {
  dos_registers r = {0x4300, 0, 0, dos_offset(name)};
  bool ok = dos_call(&r);
  *answer = ok ? r.cx : r.ax;
  return ok;
}

// Opens |name| with 3Dh and access code |access|; the handle, or
// host_no_file.
host_file open_name(const char* name, uint16_t access) {
  dos_registers r = {static_cast<uint16_t>(0x3d00 | access), 0, 0,
                     dos_offset(name)};
  return dos_call(&r) ? r.ax : host_no_file;
}

// What IOCTL 4400h says of the open |file|: its device bits, or 0 for a
// file or a failed call.
uint16_t device_bits(host_file file) {
  dos_registers r = {0x4400, static_cast<uint16_t>(file), 0, 0};
  return dos_call(&r) && (r.dx & kDevice) != 0 ? r.dx : 0;
}

// Whether the open |file| is a character device.
bool is_device(host_file file) {
  return device_bits(file) != 0;
}

// A bit for each handle (DOS's are bytes) in each of two sets: handles that
// have delivered a byte since they were opened (a device ends only with a
// Ctrl-Z, so one that has nothing at its first read fails that read rather
// than read as an empty file), and devices whose last byte was a CR.
uint8_t delivered[32];
uint8_t after_cr[32];

void set_bit(uint8_t* set, host_file file, bool on) {
  auto bit = static_cast<uint8_t>(1u << (file & 7));
  uint8_t& byte = set[file >> 3 & 31];
  byte = on ? byte | bit : byte & static_cast<uint8_t>(~bit);
}

bool has_bit(const uint8_t* set, host_file file) {
  return (set[file >> 3 & 31] >> (file & 7) & 1) != 0;
}

// Reads up to |want| bytes of |file| with 3Fh: the count, or -1.
long read_handle(host_file file, char* buffer, uint16_t want) {
  dos_registers r = {0x3f00, static_cast<uint16_t>(file), want,
                     dos_offset(buffer)};
  return dos_call(&r) ? r.ax : -1;
}

// Reads one byte of the device |file| into |*c|: the count, or -1. A line
// typed at CON ends in CR LF on MS-DOS and FreeDOS but in a CR alone under
// DOSBox-X, whose next byte is the next key: a CR is handed on as a line
// feed and a line feed right after it dropped, so that each DOS's line is
// one line end here, and a read error's count is that of the lines DOS gave.
long read_device_byte(host_file file, char* c) {
  for (;;) {
    long got = read_handle(file, c, 1);
    if (got <= 0) {
      return got;
    }
    bool was_cr = has_bit(after_cr, file);
    set_bit(after_cr, file, *c == '\r');
    if (*c == '\r') {
      *c = '\n';
      return 1;
    }
    if (*c != '\n' || !was_cr) {
      return 1;
    }
  }
}

}  // namespace

int dos_arguments() {
  // The command tail at PSP:81h, its length at 80h (at most 126 bytes, then
  // a CR): split at blanks and tabs, a double quote grouping up to the next
  // (the quotes dropped), and never an empty argument. 126 bytes make at
  // most 63 arguments, each of them with its NUL in |text|.
  static char text[128];
  static char empty[1];
  static char* args[1 + 63 + 1];
  const unsigned char* tail = dos_psp + 0x81;
  unsigned length = dos_psp[0x80] < 126 ? dos_psp[0x80] : 126;
  for (unsigned i = 0; i < length; i++) {
    if (tail[i] == '\r') {
      length = i;
    }
  }
  int argc = 0;
  args[argc++] = empty;  // the program's name, never looked at
  char* out = text;
  for (unsigned i = 0; i < length;) {
    if (blank(static_cast<char>(tail[i]))) {
      i++;
      continue;
    }
    char* arg = out;
    bool quoted = false;
    for (; i < length && (quoted || !blank(static_cast<char>(tail[i]))); i++) {
      if (tail[i] == '"') {
        quoted = !quoted;
      } else {
        *out++ = static_cast<char>(tail[i]);
      }
    }
    *out++ = '\0';
    if (out - 1 == arg) {
      out = arg;  // "" alone is no argument
    } else {
      args[argc++] = arg;
    }
  }
  args[argc] = nullptr;
  dos_argv = args;
  return argc;
}

void host_init() {
  // Standard output is a text stream of the runtime already.
}

host_result host_file_time_of_name(const char* name, int64_t* time) {
  host_file file = host_open_read(name);
  if (file == host_no_file) {
    return host_open_failed;
  }
  // A device has no directory entry, so no date of its own to give.
  dos_registers r = {0x5700, static_cast<uint16_t>(file), 0, 0};
  bool ok = !is_device(file) && dos_call(&r);
  host_close(file);
  if (!ok) {
    return host_access_failed;
  }
  *time = int64_t{r.dx} << 16 | r.cx;
  return host_ok;
}

bool host_set_file_time(host_file file, int64_t time) {
  // 5701h on a device answers success and sets nothing.
  if (is_device(file)) {
    return false;
  }
  dos_registers r = {0x5701, static_cast<uint16_t>(file),
                     static_cast<uint16_t>(time & 0xffff),
                     static_cast<uint16_t>(time >> 16 & 0xffff)};
  return dos_call(&r);
}

host_file host_open_update(const char* name) {
  // The attributes first: 3Dh with access code 2 opens a read-only file on
  // some DOSes. A name that does not exist is created, empty and writable;
  // any other failure of the query is left to the open.
  uint16_t answer;
  if (has_wildcard(name)) {
    return host_no_file;
  }
  if (query_attributes(name, &answer)) {
    if ((answer & (kReadOnly | kDirectory)) != 0) {
      return host_no_file;
    }
  } else if (answer == kFileNotFound) {
    dos_registers r = {0x3c00, 0, 0, dos_offset(name)};
    return dos_call(&r) ? r.ax : host_no_file;
  }
  return open_name(name, 2);
}

host_file host_open_read(const char* name) {
  // Only a directory is refused by its attributes; a failed query (DOSBox-X
  // fails it on NUL, CON and COM1, which open) is left to the open.
  uint16_t answer;
  if (has_wildcard(name) ||
      (query_attributes(name, &answer) && (answer & kDirectory) != 0)) {
    return host_no_file;
  }
  host_file file = open_name(name, 0);
  if (file != host_no_file) {
    set_bit(delivered, file, false);
    set_bit(after_cr, file, false);
  }
  return file;
}

long host_read(host_file file, char* buffer, size_t size) {
  uint16_t bits = device_bits(file);
  // NUL ends no read on some DOSes (FreeDOS gives zeros, DOSBox 0.74 a byte
  // a request): it has nothing to give on any, a read error at once.
  if ((bits & kNulDevice) != 0) {
    return -1;
  }
  // A device is read a byte a request, so that nothing is taken from it
  // past what the reader uses.
  long got =
      bits != 0
          ? read_device_byte(file, buffer)
          : read_handle(file, buffer,
                        size > 0x8000 ? 0x8000 : static_cast<uint16_t>(size));
  if (got > 0) {
    set_bit(delivered, file, true);
  } else if (got == 0 && bits != 0 && !has_bit(delivered, file)) {
    return -1;  // a device that has had nothing from the start
  }
  return got;
}

bool host_file_size(host_file, uint64_t*) {
  // One thread reads every name here: nothing is paced by the list's size.
  return false;
}

void host_close(host_file file) {
  dos_registers r = {0x3e00, static_cast<uint16_t>(file), 0, 0};
  dos_call(&r);
}

bool host_wants_utf8() {
  // Code page 932, always: DOS has no other form for the program's text.
  return false;
}

bool host_slash_help() {
  return true;
}

int host_cpu_count() {
  return 1;
}

bool host_start_thread(host_thread*) {
  return false;
}

void host_join_thread(host_thread*) {}

void host_lock_init(host_lock*) {}

void host_condition_init(host_condition*) {}

void host_lock_take(host_lock*) {}

void host_lock_give(host_lock*) {}

void host_wait(host_condition*, host_lock*) {}

int64_t host_clock_ns() {
  return 0;
}

bool host_wait_until(host_condition*, host_lock*, int64_t) {
  return false;
}

void host_wake_one(host_condition*) {}

void host_wake_all(host_condition*) {}

host_thread_use host_thread_use_now() {
  return {0, -1};  // DOS counts neither
}
