// C-runtime string functions of the console: the printf engine over guest
// argument slots, sprintf and _vsnprintf with the console's truncation rule,
// mbstowcs, wcslen, _itoa and _stricmp.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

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

// Builds the whole text in a host string.
class StringOutput final : public FormatOutput {
 public:
  void Write(const char* data, size_t n) override { text.append(data, n); }
  void Fill(char c, uint64_t n) override { text.append(static_cast<size_t>(n), c); }
  std::string text;
};

// Stores into guest memory at `dest`, at most `limit` bytes; what lies
// beyond is only counted, so a huge width costs no host memory and never
// writes past the destination.
class GuestOutput final : public FormatOutput {
 public:
  GuestOutput(uint8_t* base, uint32_t dest, uint64_t limit) : base_(base), dest_(dest), limit_(limit) {}
  void Write(const char* data, size_t n) override {
    uint64_t keep = Room(n);
    for (uint64_t i = 0; i < keep; ++i) Store<uint8_t>(base_, Address(i), static_cast<uint8_t>(data[i]));
    pos_ += n;
  }
  void Fill(char c, uint64_t n) override {
    uint64_t keep = Room(n);
    for (uint64_t i = 0; i < keep; ++i) Store<uint8_t>(base_, Address(i), static_cast<uint8_t>(c));
    pos_ += n;
  }

 private:
  uint64_t Room(uint64_t n) const { return pos_ >= limit_ ? 0 : std::min<uint64_t>(n, limit_ - pos_); }
  uint32_t Address(uint64_t i) const { return dest_ + static_cast<uint32_t>(pos_ + i); }
  uint8_t* base_;
  uint32_t dest_;
  uint64_t limit_;
  uint64_t pos_ = 0;
};

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Widths and precisions saturate here; the console's int fields hold no more.
constexpr uint64_t kMaxField = 0x7FFFFFFF;

// Digits past this precision are zeros for every double (its exact decimal
// form has at most 1074 fraction digits and 767 significant ones), so the
// host formats at most this many and the rest are filled in.
constexpr uint64_t kMaxFloatPrecision = 1100;

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  uint64_t width = 0;
  bool has_precision = false;
  uint64_t precision = 0;
};

// One conversion's output, in order: lead (sign, "0x"), `zeros` zeros
// (integer precision), body, `inner_zeros` zeros (float precision past what
// the host formats), tail (exponent). Zero padding for the width goes
// between lead and the zeros.
struct Piece {
  std::string_view lead;
  uint64_t zeros = 0;
  std::string_view body;
  uint64_t inner_zeros = 0;
  std::string_view tail;
};

// Writes a piece padded to the width; returns the characters produced.
uint64_t Emit(FormatOutput& out, const Spec& spec, bool zero_pad, const Piece& p) {
  uint64_t len = p.lead.size() + p.zeros + p.body.size() + p.inner_zeros + p.tail.size();
  uint64_t pad = spec.width > len ? spec.width - len : 0;
  bool zeros_pad = zero_pad && spec.zero && !spec.left;
  if (pad && !spec.left && !zeros_pad) out.Fill(' ', pad);
  out.Write(p.lead.data(), p.lead.size());
  if (pad && zeros_pad) out.Fill('0', pad);
  if (p.zeros) out.Fill('0', p.zeros);
  out.Write(p.body.data(), p.body.size());
  if (p.inner_zeros) out.Fill('0', p.inner_zeros);
  out.Write(p.tail.data(), p.tail.size());
  if (pad && spec.left) out.Fill(' ', pad);
  return len + pad;
}

// d, i, u, x, X, o. `negative` and `magnitude` give the value.
uint64_t EmitInteger(FormatOutput& out, const Spec& spec, char conv, bool negative, uint64_t magnitude) {
  char digits[24];
  char* end = digits;
  if (!(spec.has_precision && spec.precision == 0 && magnitude == 0)) {
    int radix = (conv == 'x' || conv == 'X') ? 16 : conv == 'o' ? 8 : 10;
    end = std::to_chars(digits, digits + sizeof digits, magnitude, radix).ptr;
    if (conv == 'X') {
      for (char* d = digits; d != end; ++d) *d = static_cast<char>(std::toupper(static_cast<unsigned char>(*d)));
    }
  }
  Piece p;
  p.body = std::string_view(digits, static_cast<size_t>(end - digits));
  if (conv == 'd' || conv == 'i') {
    p.lead = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  } else if (spec.alt && magnitude != 0 && conv == 'x') {
    p.lead = "0x";
  } else if (spec.alt && magnitude != 0 && conv == 'X') {
    p.lead = "0X";
  }
  if (spec.has_precision && spec.precision > p.body.size()) p.zeros = spec.precision - p.body.size();
  // "#" makes an octal number start with 0.
  if (conv == 'o' && spec.alt && p.zeros == 0 && (p.body.empty() || p.body[0] != '0')) p.zeros = 1;
  return Emit(out, spec, !spec.has_precision, p);
}

// e, E, f, F, g, G, a, A: the host formats sign, digits and exponent with
// at most kMaxFloatPrecision digits; padding and further zeros are added here.
uint64_t EmitFloat(FormatOutput& out, const Spec& spec, char conv, double d) {
  std::string host = "%";
  if (spec.plus) host.push_back('+');
  if (spec.space) host.push_back(' ');
  if (spec.alt) host.push_back('#');
  uint64_t extra = 0;
  if (spec.has_precision) {
    uint64_t precision = std::min(spec.precision, kMaxFloatPrecision);
    // Without "#", %g drops trailing zeros: nothing to add.
    bool keeps_zeros = !((conv == 'g' || conv == 'G') && !spec.alt);
    if (std::isfinite(d) && keeps_zeros) extra = spec.precision - precision;
    host += "." + std::to_string(precision);
  }
  host.push_back(conv);
  int n = std::snprintf(nullptr, 0, host.c_str(), d);
  if (n <= 0) return 0;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), host.c_str(), d);
  text.resize(static_cast<size_t>(n));
  std::string_view all(text);
  Piece p;
  size_t lead = (!all.empty() && (all[0] == '-' || all[0] == '+' || all[0] == ' ')) ? 1 : 0;
  if (all.substr(lead, 2) == "0x" || all.substr(lead, 2) == "0X") lead += 2;  // hex forms
  p.lead = all.substr(0, lead);
  all.remove_prefix(lead);
  // Added zeros go before the exponent: 'p' for hex forms, 'e' otherwise.
  size_t exponent = std::string_view::npos;
  if (extra) {
    exponent = (conv == 'a' || conv == 'A') ? all.find_first_of("pP") : all.find_first_of("eE");
  }
  p.body = all.substr(0, exponent);
  if (exponent != std::string_view::npos) p.tail = all.substr(exponent);
  p.inner_zeros = extra;
  return Emit(out, spec, std::isfinite(d), p);
}


void WriteGuestBytes(uint8_t* base, uint32_t dest, const char* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) Store<uint8_t>(base, dest + i, static_cast<uint8_t>(data[i]));
}

}  // namespace

uint64_t FormatGuestTo(uint8_t* base, uint32_t format, const std::function<uint64_t()>& next, FormatOutput& out) {
  const std::string fmt = ReadGuestString(base, format);
  uint64_t total = 0;
  auto literal = [&](size_t from, size_t n) {
    out.Write(fmt.data() + from, n);
    total += n;
  };
  size_t i = 0;
  while (i < fmt.size()) {
    if (fmt[i] != '%') {
      size_t run = fmt.find('%', i);
      if (run == std::string::npos) run = fmt.size();
      literal(i, run - i);
      i = run;
      continue;
    }
    size_t start = i++;
    if (i < fmt.size() && fmt[i] == '%') {
      literal(i, 1);
      ++i;
      continue;
    }
    Spec spec;
    for (; i < fmt.size() && IsFlag(fmt[i]); ++i) {
      switch (fmt[i]) {
        case '-': spec.left = true; break;
        case '+': spec.plus = true; break;
        case ' ': spec.space = true; break;
        case '#': spec.alt = true; break;
        default: spec.zero = true; break;
      }
    }
    // Width and precision: digits, or '*' taking an int argument.
    auto number = [&](int64_t& star, bool& from_star) -> uint64_t {
      if (i < fmt.size() && fmt[i] == '*') {
        ++i;
        from_star = true;
        star = static_cast<int32_t>(next());
        return 0;
      }
      uint64_t v = 0;
      for (; i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9'; ++i) v = std::min(v * 10 + (fmt[i] - '0'), kMaxField);
      return v;
    };
    int64_t star = 0;
    bool from_star = false;
    spec.width = number(star, from_star);
    if (from_star) {
      // A negative width is the '-' flag with its size.
      if (star < 0) spec.left = true;
      spec.width = std::min(static_cast<uint64_t>(star < 0 ? -star : star), kMaxField);
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      from_star = false;
      spec.precision = number(star, from_star);
      spec.has_precision = true;
      if (from_star) {
        // A negative precision counts as none.
        spec.has_precision = star >= 0;
        spec.precision = star >= 0 ? static_cast<uint64_t>(star) : 0;
      }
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
      literal(start, fmt.size() - start);  // an unfinished conversion is printed as written
      break;
    }
    char conv = fmt[i++];
    switch (conv) {
      case 'd':
      case 'i': {
        uint64_t v = next();
        int64_t x;
        if (is64) {
          x = static_cast<int64_t>(v);
        } else {
          int32_t x32 = static_cast<int32_t>(v);
          if (is_short) x32 = static_cast<int16_t>(x32);
          if (is_char) x32 = static_cast<int8_t>(x32);
          x = x32;
        }
        uint64_t magnitude = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
        total += EmitInteger(out, spec, conv, x < 0, magnitude);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint64_t v = next();
        if (!is64) {
          uint32_t x = static_cast<uint32_t>(v);
          if (is_short) x = static_cast<uint16_t>(x);
          if (is_char) x = static_cast<uint8_t>(x);
          v = x;
        }
        total += EmitInteger(out, spec, conv, false, v);
        break;
      }
      case 'p': {
        // The console prints a pointer as eight upper-case hex digits.
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08X", static_cast<uint32_t>(next()));
        Piece p;
        p.body = std::string_view(digits, 8);
        total += Emit(out, spec, false, p);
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
        total += EmitFloat(out, spec, conv, d);
        break;
      }
      case 'c':
      case 'C': {
        uint32_t v = static_cast<uint32_t>(next());
        bool w = wide || conv == 'C';
        char ch = w ? (((v & 0xFFFF) <= 0xFF) ? static_cast<char>(v) : '?') : static_cast<char>(v);
        Piece p;
        p.body = std::string_view(&ch, 1);
        total += Emit(out, spec, false, p);
        break;
      }
      case 's':
      case 'S': {
        uint32_t address = static_cast<uint32_t>(next());
        bool w = (conv == 's') ? wide : !is_short;
        std::string text = address == 0 ? std::string("(null)")
                                         : (w ? ReadGuestWide(base, address) : ReadGuestString(base, address));
        Piece p;
        p.body = text;
        if (spec.has_precision && spec.precision < p.body.size()) p.body = p.body.substr(0, spec.precision);
        total += Emit(out, spec, false, p);
        break;
      }
      case 'n':
        // Writing the count through an argument would let a format string
        // store into guest memory: the argument is taken and ignored.
        next();
        break;
      default:
        literal(start, i - start);  // unknown conversion: printed as written
        break;
    }
  }
  return total;
}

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
  StringOutput out;
  FormatGuestTo(base, format, next, out);
  return std::move(out.text);
}

// int sprintf(char* dest, const char* format, ...): the result and a NUL.
// It is stored as it is produced: the caller's buffer is all the room there is.
KILN_GUEST_FUNCTION(sprintf, 0) {
  uint32_t dest = ctx.r3.u32, format = ctx.r4.u32;
  GuestOutput out(base, dest, UINT64_MAX);
  uint64_t len = FormatGuestTo(base, format, VariadicSlots(ctx, base, 5), out);
  Store<uint8_t>(base, dest + static_cast<uint32_t>(len), 0);
  ctx.r3.u64 = len;
}

// int _vsnprintf(char* dest, size_t count, const char* format, va_list args):
// a result shorter than count is stored with its NUL and its length returned;
// one of exactly count characters is stored without a NUL and count returned;
// a longer one is cut to count characters, without a NUL, and -1 returned.
KILN_GUEST_FUNCTION(_vsnprintf, 0) {
  uint32_t dest = ctx.r3.u32, count = ctx.r4.u32, format = ctx.r5.u32, args = ctx.r6.u32;
  GuestOutput out(base, dest, count);
  uint64_t len = FormatGuestTo(base, format, VaListSlots(base, args), out);
  if (len < count) {
    Store<uint8_t>(base, dest + static_cast<uint32_t>(len), 0);
    ctx.r3.u64 = len;
  } else {
    ctx.r3.u64 = len == count ? len : 0xFFFFFFFFFFFFFFFFull;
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
