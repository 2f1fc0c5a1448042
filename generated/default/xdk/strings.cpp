// C-runtime string functions of the console: the printf engine over guest
// argument slots, sprintf and _vsnprintf with the console's truncation rule,
// mbstowcs, wcslen, _itoa and _stricmp.
#include <cstdio>
#include <cstring>

#include "kiln/guest_memory.h"
#include "vel/mem.h"
#include "xdk/support.h"
#include "xdk/xdk_strings.h"

namespace xdk {

namespace {

using kiln::memory::Load;
using kiln::memory::Store;

// Narrows a UTF-16 guest string for "%ls"/"%S": characters above 0xFF become '?'.
std::string ReadGuestWide(uint8_t* base, uint32_t address, uint32_t limit = 1u << 20) {
  std::string out;
  for (uint32_t i = 0; i < limit; ++i) {
    uint16_t c = Load<uint16_t>(base, address + 2 * i);
    if (c == 0) break;
    out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  }
  return out;
}

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

void WriteGuestBytes(uint8_t* base, uint32_t dest, const char* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) Store<uint8_t>(base, dest + i, static_cast<uint8_t>(data[i]));
}

}  // namespace

std::string ReadGuestString(uint8_t* base, uint32_t address, uint32_t limit) {
  std::string out;
  if (address == 0) return out;
  for (uint32_t i = 0; i < limit; ++i) {
    char c = static_cast<char>(Load<uint8_t>(base, address + i));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

std::function<uint64_t()> VaListSlots(uint8_t* base, uint32_t va_list) {
  return [base, cursor = va_list]() mutable {
    uint64_t v = Load<uint64_t>(base, cursor);
    cursor += 8;
    return v;
  };
}

std::function<uint64_t()> VariadicSlots(PPCContext& ctx, uint8_t* base, int first) {
  return [&ctx, base, reg = first]() mutable -> uint64_t {
    if (reg <= 10) return ctx.gpr(reg++).u64;
    // The parameter save area holds the ninth argument and later ones.
    uint32_t slot = ctx.r1.u32 + 0x50 + (reg++ - 11) * 8;
    return Load<uint64_t>(base, slot);
  };
}

std::string FormatGuest(uint8_t* base, uint32_t format, const std::function<uint64_t()>& next) {
  const std::string fmt = ReadGuestString(base, format);
  std::string out;
  char piece[512];
  size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t start = i++;
    if (i < fmt.size() && fmt[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    std::string spec = "%";
    while (i < fmt.size() && IsFlag(fmt[i])) spec.push_back(fmt[i++]);
    // Width and precision, '*' taking an argument.
    auto number = [&](void) {
      if (i < fmt.size() && fmt[i] == '*') {
        ++i;
        spec += std::to_string(static_cast<int32_t>(next()));
        return;
      }
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') spec.push_back(fmt[i++]);
    };
    number();
    if (i < fmt.size() && fmt[i] == '.') {
      spec.push_back(fmt[i++]);
      number();
    }
    // Length: h, hh, l, ll, L, w, I32, I64 (long and int are both 32 bits).
    bool wide = false, is64 = false, is_short = false, is_char = false;
    if (fmt.compare(i, 3, "I64") == 0) {
      is64 = true;
      i += 3;
    } else if (fmt.compare(i, 3, "I32") == 0) {
      i += 3;
    } else if (fmt.compare(i, 2, "ll") == 0) {
      is64 = true;
      i += 2;
    } else if (fmt.compare(i, 2, "hh") == 0) {
      is_char = true;
      i += 2;
    } else if (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'w')) {
      wide = true;
      ++i;
    } else if (i < fmt.size() && fmt[i] == 'h') {
      is_short = true;
      ++i;
    } else if (i < fmt.size() && fmt[i] == 'L') {
      ++i;
    }
    if (i >= fmt.size()) {
      out.append(fmt, start, std::string::npos);  // an unfinished conversion is printed as written
      break;
    }
    char conv = fmt[i++];
    int n = 0;
    switch (conv) {
      case 'd':
      case 'i': {
        uint64_t v = next();
        if (is64) {
          spec += "lld";
          n = std::snprintf(piece, sizeof piece, spec.c_str(), static_cast<long long>(v));
        } else {
          int32_t x = static_cast<int32_t>(v);
          if (is_short) x = static_cast<int16_t>(x);
          if (is_char) x = static_cast<int8_t>(x);
          spec += "d";
          n = std::snprintf(piece, sizeof piece, spec.c_str(), x);
        }
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint64_t v = next();
        if (is64) {
          spec += "ll";
          spec.push_back(conv);
          n = std::snprintf(piece, sizeof piece, spec.c_str(), static_cast<unsigned long long>(v));
        } else {
          uint32_t x = static_cast<uint32_t>(v);
          if (is_short) x = static_cast<uint16_t>(x);
          if (is_char) x = static_cast<uint8_t>(x);
          spec.push_back(conv);
          n = std::snprintf(piece, sizeof piece, spec.c_str(), x);
        }
        break;
      }
      case 'p': {
        uint32_t x = static_cast<uint32_t>(next());
        n = std::snprintf(piece, sizeof piece, "%08X", x);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        uint64_t bits = next();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        spec.push_back(conv);
        n = std::snprintf(piece, sizeof piece, spec.c_str(), d);
        break;
      }
      case 'c':
      case 'C': {
        uint32_t v = static_cast<uint32_t>(next());
        bool w = wide || conv == 'C';
        char ch = w ? (((v & 0xFFFF) <= 0xFF) ? static_cast<char>(v) : '?') : static_cast<char>(v);
        spec += "c";
        n = std::snprintf(piece, sizeof piece, spec.c_str(), ch);
        break;
      }
      case 's':
      case 'S': {
        uint32_t address = static_cast<uint32_t>(next());
        bool w = (conv == 's') ? wide : !is_short;
        std::string text = address == 0 ? std::string("(null)")
                                         : (w ? ReadGuestWide(base, address) : ReadGuestString(base, address));
        spec += "s";
        // A long string does not fit `piece`: format into its own buffer.
        int len = std::snprintf(nullptr, 0, spec.c_str(), text.c_str());
        if (len > 0) {
          std::string tmp(static_cast<size_t>(len) + 1, '\0');
          std::snprintf(tmp.data(), tmp.size(), spec.c_str(), text.c_str());
          out.append(tmp.data(), static_cast<size_t>(len));
        }
        continue;
      }
      case 'n':
        // Writing the count through an argument would let a format string
        // store into guest memory: the argument is taken and ignored.
        next();
        continue;
      default:
        out.append(fmt, start, i - start);  // unknown conversion: printed as written
        continue;
    }
    if (n > 0) out.append(piece, std::min<size_t>(static_cast<size_t>(n), sizeof piece - 1));
  }
  return out;
}

// int sprintf(char* dest, const char* format, ...): the result and a NUL.
KILN_GUEST_FUNCTION(sprintf, 0) {
  uint32_t dest = ctx.r3.u32, format = ctx.r4.u32;
  std::string text = FormatGuest(base, format, VariadicSlots(ctx, base, 5));
  WriteGuestBytes(base, dest, text.data(), static_cast<uint32_t>(text.size()));
  Store<uint8_t>(base, dest + static_cast<uint32_t>(text.size()), 0);
  ctx.r3.u64 = text.size();
}

// int _vsnprintf(char* dest, size_t count, const char* format, va_list args):
// a result shorter than count is stored with its NUL and its length returned;
// one of exactly count characters is stored without a NUL and count returned;
// a longer one is cut to count characters, without a NUL, and -1 returned.
KILN_GUEST_FUNCTION(_vsnprintf, 0) {
  uint32_t dest = ctx.r3.u32, count = ctx.r4.u32, format = ctx.r5.u32, args = ctx.r6.u32;
  std::string text = FormatGuest(base, format, VaListSlots(base, args));
  uint32_t len = static_cast<uint32_t>(text.size());
  if (len < count) {
    WriteGuestBytes(base, dest, text.data(), len);
    Store<uint8_t>(base, dest + len, 0);
    ctx.r3.u64 = len;
  } else {
    WriteGuestBytes(base, dest, text.data(), count);
    ctx.r3.u64 = len == count ? static_cast<uint64_t>(len) : 0xFFFFFFFFFFFFFFFFull;
  }
}

// size_t mbstowcs(wchar_t* dest, const char* src, size_t count): the console's
// "C" locale widens each byte to the UTF-16 unit of the same value. With a
// null destination the length is counted; otherwise at most count units are
// written, the terminator included when it fits. Returns the units converted,
// the terminator not counted.
KILN_GUEST_FUNCTION(mbstowcs, 0) {
  uint32_t dest = ctx.r3.u32, src = ctx.r4.u32, count = ctx.r5.u32;
  uint32_t n = 0;
  if (dest == 0) {
    while (Load<uint8_t>(base, src + n) != 0) ++n;
    ctx.r3.u64 = n;
    return;
  }
  for (; n < count; ++n) {
    uint8_t c = Load<uint8_t>(base, src + n);
    Store<uint16_t>(base, dest + 2 * n, c);
    if (c == 0) break;
  }
  ctx.r3.u64 = n;
}

// size_t wcslen(const wchar_t* s).
KILN_GUEST_FUNCTION(wcslen, 0) {
  uint32_t s = ctx.r3.u32, n = 0;
  while (Load<uint16_t>(base, s + 2 * n) != 0) ++n;
  ctx.r3.u64 = n;
}

// char* _itoa(int value, char* dest, int radix): radix 10 prints the signed
// value, other radixes (2..36) its unsigned bits; an invalid radix gives "".
KILN_GUEST_FUNCTION(_itoa, 0) {
  int32_t value = ctx.r3.s32;
  uint32_t dest = ctx.r4.u32, radix = ctx.r5.u32;
  std::string text;
  if (radix >= 2 && radix <= 36) {
    bool negative = radix == 10 && value < 0;
    uint32_t u = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
      uint32_t d = u % radix;
      text.insert(text.begin(), static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10));
      u /= radix;
    } while (u != 0);
    if (negative) text.insert(text.begin(), '-');
  }
  WriteGuestBytes(base, dest, text.data(), static_cast<uint32_t>(text.size()));
  Store<uint8_t>(base, dest + static_cast<uint32_t>(text.size()), 0);
  ctx.r3.u64 = dest;
}

// int _stricmp(const char* a, const char* b): compares with A-Z folded to lower case.
KILN_GUEST_FUNCTION(_stricmp, 0) {
  uint32_t a = ctx.r3.u32, b = ctx.r4.u32;
  for (uint32_t i = 0;; ++i) {
    int ca = Load<uint8_t>(base, a + i), cb = Load<uint8_t>(base, b + i);
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb || ca == 0) {
      ctx.r3.u64 = static_cast<uint64_t>(static_cast<int64_t>(ca - cb));
      return;
    }
  }
}

}  // namespace xdk
