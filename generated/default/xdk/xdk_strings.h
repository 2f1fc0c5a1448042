// Console C-runtime string functions: printf-style formatting over guest
// argument lists, narrow-to-wide conversion (UTF-16 big-endian in guest
// memory), and small helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "kiln/guest_function.h"

namespace xdk {

KILN_GUEST_DECLARE(sprintf);     // (dest, format, ...) -> length
KILN_GUEST_DECLARE(_vsnprintf);  // (dest, count, format, va_list) -> length, or -1 when cut
KILN_GUEST_DECLARE(mbstowcs);    // (dest or 0, source, count) -> characters converted
KILN_GUEST_DECLARE(wcslen);      // (wide string) -> characters
KILN_GUEST_DECLARE(_itoa);       // (value, dest, radix) -> dest
KILN_GUEST_DECLARE(_stricmp);    // (a, b) -> <0, 0, >0

// The printf engine of the console's C runtime. `next` yields the argument
// slots in order: 64 bits each, integers in the low bits, doubles whole.
// long is 32 bits on the console; "ll" and "I64" take 64. "%n" is refused:
// its argument is consumed and nothing is written through it.
std::string FormatGuest(uint8_t* base, uint32_t format, const std::function<uint64_t()>& next);

// Where the printf engine's output goes: runs of text, and runs of one
// repeated character (padding and zeros) that the output produces itself,
// so a field of any width needs no host buffer of its size.
class FormatOutput {
 public:
  virtual void Write(const char* data, size_t n) = 0;
  virtual void Fill(char c, uint64_t n) = 0;

 protected:
  ~FormatOutput() = default;
};

// The printf engine writing into `out` as it goes; returns the length of the
// whole result.
uint64_t FormatGuestTo(uint8_t* base, uint32_t format, const std::function<uint64_t()>& next, FormatOutput& out);

// Argument slots of a guest va_list: consecutive 8-byte big-endian slots.
std::function<uint64_t()> VaListSlots(uint8_t* base, uint32_t va_list);
// Variadic arguments of a guest call starting at register r<first> (3..10),
// continuing in 8-byte slots of the caller's parameter area at r1 + 0x50.
std::function<uint64_t()> VariadicSlots(PPCContext& ctx, uint8_t* base, int first);

// Reads a NUL-terminated narrow guest string, at most `limit` bytes.
std::string ReadGuestString(uint8_t* base, uint32_t address, uint32_t limit = 1u << 20);

}  // namespace xdk
