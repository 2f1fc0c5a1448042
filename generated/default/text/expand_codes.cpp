// Expanding the format codes of a string-table text: each private-use code
// from U+E006 to U+E012 inserts the next argument as a character, string,
// number or the text of another handle.
#include <bit>
#include <string>

#include "text/text_support.h"
#include "xdk/xdk_strings.h"

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
using namespace vel::text;

namespace {

constexpr uint32_t kBlockChars = kBlockBytes / 2;  // the destination block: 16384 characters

struct Expander {
  PPCContext& ctx;
  uint8_t* base;
  uint32_t dest;
  uint32_t count = 0;
  uint32_t narrow_area, wide_area, arg_area;

  // Writes one character; positions past the 32 KiB block are counted but
  // not stored (the text is over-long and resolves to an empty text).
  void Put(uint16_t c) {
    if (count < kBlockChars) PutChar(base, dest, count, c);
    ++count;
  }
  void CopyAll(uint32_t s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) Put(Char(base, s, i));
  }
  // A string is inserted only when the text stays below 16384 characters.
  void CopyChecked(uint32_t s) {
    uint32_t n = WideLength(base, s);
    if (count + n <= kTextLimit) CopyAll(s, n);
  }
  // Widens a narrow string into an area of `area_bytes` (cut to fit: narrow
  // arguments are limited to the area's characters less the terminator).
  uint32_t Widen(uint32_t area, uint32_t area_bytes, uint32_t narrow) {
    uint32_t n = Call<uint32_t>(&xdk::mbstowcs, ctx, base, 0u, narrow, 0u);
    uint32_t limit = area_bytes / 2 - 1;
    if (n > limit) n = limit;
    Call<uint32_t>(&xdk::mbstowcs, ctx, base, area, narrow, n);
    PutChar(base, area, n, 0);
    return n;
  }
  // Prints one number with a printf format into the narrow area and inserts
  // it widened, without a length check.
  void PrintNumber(const std::string& format, uint64_t slot) {
    uint32_t fmt = narrow_area + 512;  // the format lives in the area's upper half
    for (size_t i = 0; i < format.size(); ++i) Store<uint8_t>(base, fmt + uint32_t(i), uint8_t(format[i]));
    Store<uint8_t>(base, fmt + uint32_t(format.size()), 0);
    uint32_t len = Call<uint32_t>(&xdk::sprintf, ctx, base, narrow_area, fmt, slot);
    if (len > 511) len = 511;
    Call<uint32_t>(&xdk::mbstowcs, ctx, base, wide_area, narrow_area, len + 1);
    CopyAll(wide_area, len);
  }
};

}  // namespace

namespace {

uint32_t Expand(PPCContext& ctx, uint8_t* base, uint32_t dest, uint32_t src, bool narrow, bool no_args, uint32_t arg_list,
                uint32_t expanded) {
  ArgList args(base, arg_list);
  ScratchBlock narrow_area(ctx, base, kNarrowArea);
  ScratchBlock wide_area(ctx, base, kWideArea);
  ScratchBlock arg_area(ctx, base, kArgArea);
  Expander e{ctx, base, dest, 0, narrow_area.address(), wide_area.address(), arg_area.address()};
  auto mark = [&] {
    if (expanded != 0) Store<uint8_t>(base, expanded, 1);
  };
  // The character after a width code; a terminator is not consumed, so a
  // code at the very end of a text cannot make the walk run past it.
  uint32_t i = 0;
  auto parameter = [&]() -> uint16_t {
    uint16_t p = Char(base, src, i);
    if (p != 0) ++i;
    return p;
  };

  for (;;) {
    uint16_t c = Char(base, src, i++);
    switch (c) {
      case kCodeChar: {
        uint64_t slot = args.Slot();
        uint16_t ch = uint16_t(slot);
        if (narrow) {
          Store<uint8_t>(base, e.narrow_area, uint8_t(slot));
          Store<uint8_t>(base, e.narrow_area + 1, 0);
          Call<uint32_t>(&xdk::mbstowcs, ctx, base, e.wide_area, e.narrow_area, 1u);
          ch = Char(base, e.wide_area, 0);
        }
        if (ch == 0 || (ch >= 0xE000 && ch <= 0xF8FF)) ch = u' ';
        e.Put(ch);
        mark();
        break;
      }
      case kCodeString: {
        uint32_t s = no_args ? kNoArgsWide : args.Word();
        if (!no_args && s == 0) s = narrow ? kNullNarrow : kNullWide;
        if (!no_args && narrow) {
          e.Widen(e.arg_area, kArgArea, s);
          s = e.arg_area;
        }
        e.CopyChecked(s);
        mark();
        break;
      }
      case kCodeNarrowString: {
        uint32_t s = no_args ? kNoArgsNarrow : args.Word();
        if (!no_args && s == 0) s = kNullNarrow;
        uint32_t n = e.Widen(e.wide_area, kWideArea, s);
        e.CopyAll(e.wide_area, n);
        mark();
        break;
      }
      case kCodeInt:
      case kCodeFloat:
      case kCodeFloatWP:
      case kCodeZeroInt:
      case kCodeSpaceInt:
      case kCodeZeroFloat: {
        bool decimal = c == kCodeFloat || c == kCodeFloatWP || c == kCodeZeroFloat;
        uint32_t width = 0, precision = 0;
        if (c == kCodeFloatWP || c == kCodeZeroFloat) {
          uint16_t p = parameter();
          width = p >> 8;
          precision = p & 0xFF;
        } else if (c == kCodeZeroInt || c == kCodeSpaceInt) {
          width = parameter() & 0xFF;
        }
        std::string format = "%";
        if (c == kCodeZeroInt || c == kCodeZeroFloat) format += '0';
        if (width != 0) format += std::to_string(width);
        if (decimal && precision != 0) format += "." + std::to_string(precision);
        format += decimal ? 'f' : 'd';
        uint64_t slot = args.Slot();
        if (decimal) {
          // Rounded to single precision, printed as a double.
          double value = double(float(std::bit_cast<double>(slot)));
          e.PrintNumber(format, std::bit_cast<uint64_t>(value));
        } else {
          e.PrintNumber(format, uint32_t(slot));
        }
        mark();
        break;
      }
      case kCodeHandle: {
        uint32_t handle = args.Word();
        uint32_t package = PackageOf(base, handle), text = 0;
        if (package != 0) {
          text = vel::guest::CallAt<uint32_t>(kPackageFindString, ctx, base, package, (handle >> 16) & 0xFu,
                                              handle & 0xFFFFu, 0u);
        }
        if (text != 0) {
          e.CopyChecked(text);
          mark();
        }
        break;
      }
      default:
        e.Put(c);
        if (c == 0) {
          --e.count;  // the terminator is written, not counted
          return e.count;
        }
        break;
    }
    if (e.count >= kTextLimit) return e.count;
  }
}

}  // namespace

KILN_GUEST_FUNCTION(vel_StringTable_ExpandCodes, 0x82180C48) {
  uint32_t n = Expand(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u8 != 0, ctx.r6.u8 != 0, ctx.r7.u32, ctx.r8.u32);
  ctx.r3.u64 = n;
}
