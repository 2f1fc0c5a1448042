// The C runtime's sscanf, strcpy_s, wcscpy, wcsncpy, toupper and access, as
// the file layer and the save service call them.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

#include "kiln/guest_memory.h"
#include "kiln/vfs.h"
#include "xdk/support.h"
#include "xdk/xdk_file_io.h"
#include "xdk/xdk_strings.h"

namespace xdk {

namespace {

using kiln::memory::Load;
using kiln::memory::Store;

constexpr uint32_t kEinval = 22;
constexpr uint32_t kErange = 34;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

void StoreInteger(uint8_t* base, uint32_t dest, int size, uint64_t value) {
  switch (size) {
    case 1: Store<uint8_t>(base, dest, uint8_t(value)); break;
    case 2: Store<uint16_t>(base, dest, uint16_t(value)); break;
    case 8: Store<uint64_t>(base, dest, value); break;
    default: Store<uint32_t>(base, dest, uint32_t(value)); break;
  }
}

// The scanning engine over host text; stores go to the guest pointers that
// next() hands out. Returns the fields stored, or -1 when the text ended
// before the first conversion.
int Scan(uint8_t* base, const std::string& text, const std::string& format, const std::function<uint64_t()>& next) {
  size_t t = 0, f = 0;
  int stored = 0;
  bool converted = false;
  while (f < format.size()) {
    char fc = format[f];
    if (IsSpace(fc)) {
      while (t < text.size() && IsSpace(text[t])) ++t;
      ++f;
      continue;
    }
    if (fc != '%' || (f + 1 < format.size() && format[f + 1] == '%')) {
      if (fc == '%') ++f;
      if (t >= text.size()) return converted ? stored : -1;
      if (text[t] != format[f]) return stored;
      ++t;
      ++f;
      continue;
    }
    ++f;
    bool suppress = false;
    if (f < format.size() && format[f] == '*') {
      suppress = true;
      ++f;
    }
    size_t width = 0;
    while (f < format.size() && format[f] >= '0' && format[f] <= '9') width = width * 10 + size_t(format[f++] - '0');
    int size = 4;
    if (f < format.size() && format[f] == 'h') {
      size = 2;
      if (++f < format.size() && format[f] == 'h') size = 1, ++f;
    } else if (f < format.size() && format[f] == 'l') {
      if (++f < format.size() && format[f] == 'l') size = 8, ++f;
    } else if (f < format.size() && (format[f] == 'I' || format[f] == 'L' || format[f] == 'q')) {
      size = 8;
      ++f;
    }
    if (f >= format.size()) return stored;
    char conv = format[f++];
    if (conv == 'n') {
      if (!suppress) StoreInteger(base, uint32_t(next()), size, t);
      continue;
    }
    if (conv != 'c') {
      while (t < text.size() && IsSpace(text[t])) ++t;
    }
    if (t >= text.size()) return converted ? stored : -1;
    size_t limit = width ? std::min(text.size(), t + width) : text.size();
    converted = true;
    if (conv == 'c' || conv == 's') {
      size_t end = t;
      if (conv == 'c') {
        end = std::min(text.size(), t + (width ? width : 1));
      } else {
        while (end < limit && !IsSpace(text[end])) ++end;
      }
      if (!suppress) {
        uint32_t dest = uint32_t(next());
        for (size_t i = t; i < end; ++i) Store<uint8_t>(base, dest + uint32_t(i - t), uint8_t(text[i]));
        if (conv == 's') Store<uint8_t>(base, dest + uint32_t(end - t), 0);
        ++stored;
      }
      t = end;
      continue;
    }
    int radix = 10;
    switch (conv) {
      case 'd': case 'u': radix = 10; break;
      case 'x': case 'X': case 'p': radix = 16; break;
      case 'o': radix = 8; break;
      case 'i': radix = 0; break;
      default: return stored;  // a conversion this runtime does not scan
    }
    size_t p = t;
    bool negative = false;
    if (p < limit && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    if ((radix == 16 || radix == 0) && p + 1 < limit && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X') &&
        p + 2 < limit && DigitValue(text[p + 2]) < 16) {
      p += 2;
      radix = 16;
    } else if (radix == 0) {
      radix = (p < limit && text[p] == '0') ? 8 : 10;
    }
    uint64_t value = 0;
    size_t digits_start = p;
    while (p < limit && DigitValue(text[p]) < radix) value = value * uint64_t(radix) + uint64_t(DigitValue(text[p++]));
    if (p == digits_start) return stored;
    if (!suppress) {
      StoreInteger(base, uint32_t(next()), size, negative ? uint64_t(0) - value : value);
      ++stored;
    }
    t = p;
  }
  return stored;
}

}  // namespace

// int sscanf(text, format, ...): d, i, u, o, x, X, p, c, s and n with '*',
// widths and the h, hh, l, ll and I64 sizes.
KILN_GUEST_FUNCTION(sscanf, 0) {
  if (ctx.r3.u32 < 0x1000 || ctx.r4.u32 < 0x1000) {
    ctx.r3.u64 = static_cast<uint64_t>(-1);
    return;
  }
  std::string text = ReadGuestString(base, ctx.r3.u32);
  std::string format = ReadGuestString(base, ctx.r4.u32);
  int result = Scan(base, text, format, VariadicSlots(ctx, base, 5));
  ctx.r3.u64 = static_cast<uint64_t>(static_cast<int64_t>(result));
}

// errno_t strcpy_s(dest, size, src): 22 without a destination, size or
// source, 34 when the text and its NUL do not fit; the destination is then
// emptied.
KILN_GUEST_FUNCTION(strcpy_s, 0) {
  uint32_t dest = ctx.r3.u32, size = ctx.r4.u32, src = ctx.r5.u32;
  if (dest < 0x1000 || size == 0) {
    ctx.r3.u64 = kEinval;
    return;
  }
  if (src < 0x1000) {
    Store<uint8_t>(base, dest, 0);
    ctx.r3.u64 = kEinval;
    return;
  }
  uint32_t n = 0;
  while (n < size && Load<uint8_t>(base, src + n) != 0) ++n;
  if (n >= size) {
    Store<uint8_t>(base, dest, 0);
    ctx.r3.u64 = kErange;
    return;
  }
  CopyGuest(base, dest, src, n + 1);
  ctx.r3.u64 = 0;
}

// wchar_t* wcscpy(dest, src): 16-bit units up to and with the NUL.
KILN_GUEST_FUNCTION(wcscpy, 0) {
  uint32_t dest = ctx.r3.u32, src = ctx.r4.u32;
  for (uint32_t i = 0;; i += 2) {
    uint16_t c = Load<uint16_t>(base, src + i);
    Store<uint16_t>(base, dest + i, c);
    if (c == 0) break;
  }
  ctx.r3.u64 = dest;
}

// wchar_t* wcsncpy(dest, src, count): at most count units, the rest of the
// count filled with NULs (no NUL added when src is longer).
KILN_GUEST_FUNCTION(wcsncpy, 0) {
  uint32_t dest = ctx.r3.u32, src = ctx.r4.u32, count = ctx.r5.u32;
  uint32_t i = 0;
  for (; i < count; ++i) {
    uint16_t c = Load<uint16_t>(base, src + 2 * i);
    if (c == 0) break;
    Store<uint16_t>(base, dest + 2 * i, c);
  }
  for (; i < count; ++i) Store<uint16_t>(base, dest + 2 * i, 0);
  ctx.r3.u64 = dest;
}

// int toupper(c): the C locale's mapping.
KILN_GUEST_FUNCTION(toupper, 0) {
  int32_t c = static_cast<int32_t>(ctx.r3.u32);
  ctx.r3.u64 = static_cast<uint64_t>(static_cast<int64_t>((c >= 'a' && c <= 'z') ? c - 32 : c));
}

// int access(path, mode): 0 when the file or folder exists (and, for mode
// bit 2, may be written), else -1.
KILN_GUEST_FUNCTION(access, 0) {
  uint32_t path = ctx.r3.u32, mode = ctx.r4.u32;
  ctx.r3.u64 = static_cast<uint64_t>(-1);
  if (path < 0x1000) return;
  auto host = kiln::vfs::Resolve(ReadGuestString(base, path, 4096));
  if (!host) return;
  if ((mode & 2) && ::access(host->c_str(), W_OK) != 0) return;
  ctx.r3.u64 = 0;
}

}  // namespace xdk
