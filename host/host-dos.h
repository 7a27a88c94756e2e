// SPDX-License-Identifier: MIT
// MS-DOS's services as the DOS host and its runtime call them: INT 21h with
// the registers that carry its arguments and answers.
#pragma once

#include <cstdint>

// The registers of a call of INT 21h: the function in AH (and AL), the rest
// as the function takes them; DS is the program's one segment.
struct dos_registers {
  uint16_t ax, bx, cx, dx;
};

// Calls INT 21h with |*r| and leaves its answer there; false when DOS sets
// the carry flag (then AX holds the error code).
inline bool dos_call(dos_registers* r) {
  uint32_t a = r->ax, b = r->bx, c = r->cx, d = r->dx;
  bool carry;
  asm volatile("int $0x21"
               : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "=@ccc"(carry)
               :
               : "memory", "esi", "edi");
  *r = {static_cast<uint16_t>(a), static_cast<uint16_t>(b),
        static_cast<uint16_t>(c), static_cast<uint16_t>(d)};
  return !carry;
}

// The offset of |p| in the program's segment, as DOS takes addresses.
inline uint16_t dos_offset(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}
