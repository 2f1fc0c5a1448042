// The narrow printf-style variant of the logic API and the listing of a
// text's printf conversions as format codes.
#include "text/text_support.h"
#include "xdk/xdk_strings.h"

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
using namespace vel::text;

KILN_GUEST_FUNCTION(vel_StringTable_FormatNarrow, 0x82181530) {
  uint32_t dest = ctx.r3.u32, format = ctx.r4.u32, args = ctx.r5.u32;
  vel::guest::StackFrame frame(ctx, base, sizeof(MMScratchPiece));
  uint32_t piece = frame.local(0);
  Call(&vel_MMScratchStack_Alloc32K, ctx, base, piece);
  uint32_t block = Load<uint32_t>(base, piece + offsetof(MMScratchPiece, address));
  int32_t printed = Call<int32_t>(&xdk::_vsnprintf, ctx, base, dest, kNarrowFormatLimit, format, args);
  // A result cut at the limit carries no terminator: end it at the limit so
  // the widening below stays inside the text.
  if (printed < 0 || uint32_t(printed) >= kNarrowFormatLimit) Store<uint8_t>(base, dest + kNarrowFormatLimit, 0);
  uint32_t n = Call<uint32_t>(&xdk::mbstowcs, ctx, base, 0u, dest, 0u);
  Call<uint32_t>(&xdk::mbstowcs, ctx, base, block, dest, n + 1);
  Call(&vel_StringTable_ExpandGlyphTags, ctx, base, dest, block, 0u, 0u);
  Call(&vel_MMScratchStack_Release, ctx, base, piece);
}

KILN_GUEST_FUNCTION(vel_StringTable_ListFormatCodes, 0x82181C00) {
  uint32_t text = ctx.r3.u32, count_at = ctx.r4.u32, codes = ctx.r5.u32;
  uint32_t count = 0;
  Store<uint32_t>(base, count_at, 0);
  for (uint32_t i = 0; Char(base, text, i) != 0; ++i) {
    if (Char(base, text, i) != u'%') continue;
    ++i;
    if (Char(base, text, i) == u'%') ++i;  // "%%" is stepped over; the next character is examined
    uint16_t code = 0;
    switch (Char(base, text, i)) {
      case u'c': code = kCodeChar; break;
      case u's': code = kCodeString; break;
      case u'd': code = kCodeInt; break;
      case u'f': code = kCodeFloat; break;
      case u'z': code = kCodeHandle; break;
      case 0: --i; break;  // the text ends here
      default: break;
    }
    if (code != 0) {
      PutChar(base, codes, count++, code);
      Store<uint32_t>(base, count_at, count);
    }
  }
}
