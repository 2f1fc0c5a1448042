// Glyph tags: "\name\" in a text becomes the glyph string the HUD registered
// under that name (compared without regard to case for A to Z).
#include "text/text_support.h"

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
using namespace vel::text;

namespace {

uint16_t Fold(uint16_t c) { return c >= u'A' && c <= u'Z' ? uint16_t(c + (u'a' - u'A')) : c; }

// Names are NUL-terminated within their 256-byte entries.
bool SameName(uint8_t* base, uint32_t a, uint32_t b) {
  for (uint32_t i = 0; i < kGlyphTagStride / 2; ++i) {
    uint16_t ca = Fold(Char(base, a, i)), cb = Fold(Char(base, b, i));
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
  return false;
}

void ExpandTags(PPCContext& ctx, uint8_t* base, uint32_t dest, uint32_t src, uint32_t length, uint32_t expanded) {
  if (length == 0) length = WideLength(base, src);
  ScratchBlock name(ctx, base, kGlyphTagStride);
  uint32_t r = 0, w = 0;
  while (r < length) {
    uint16_t c = Char(base, src, r);
    if (c != u'\\') {
      PutChar(base, dest, w++, c);
      ++r;
      continue;
    }
    // The name runs to the next backslash: at most 128 characters and not
    // past the length, else the expansion ends here.
    uint32_t k = r + 1, n = 0;
    while (k < length && Char(base, src, k) != u'\\' && n <= kMaxTagName) ++k, ++n;
    if (k >= length || n > kMaxTagName) break;
    int32_t index = -1;
    // A 128-character name cannot match a registered one (those end within
    // 127 characters) and would not leave room for its terminator in the
    // 256-byte name block, so it is not looked up. Two backslashes in a row
    // make an empty name, which is copied like any unknown tag.
    if (n > 0 && n < kMaxTagName) {
      for (uint32_t i = 0; i < n; ++i) PutChar(base, name.address(), i, Char(base, src, r + 1 + i));
      PutChar(base, name.address(), n, 0);
      index = Call<int32_t>(&vel_HUD_FindGlyphTag, ctx, base, name.address());
    }
    if (index >= 0) {
      uint32_t glyph = kGlyphTagGlyphs + kGlyphTagStride * uint32_t(index);
      for (uint32_t i = 0; i < kGlyphTagStride / 2 - 1; ++i) {
        uint16_t g = Char(base, glyph, i);
        if (g == 0) break;
        PutChar(base, dest, w++, g);
      }
      if (expanded != 0) Store<uint8_t>(base, expanded, 1);
    } else {
      for (uint32_t i = r; i <= k; ++i) PutChar(base, dest, w++, Char(base, src, i));
    }
    r = k + 1;
  }
  PutChar(base, dest, w, 0);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_StringTable_ExpandGlyphTags, 0x821815B8) {
  ExpandTags(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
}

KILN_GUEST_FUNCTION(vel_HUD_FindGlyphTag, 0x82181850) {
  uint32_t name = ctx.r3.u32;
  uint32_t count = Load<uint32_t>(base, kGlyphTagCount);
  if (count > kMaxGlyphTags) count = kMaxGlyphTags;  // the tables hold 63 entries
  int32_t found = -1;
  for (uint32_t i = 0; i < count && found < 0; ++i) {
    if (SameName(base, name, kGlyphTagNames + kGlyphTagStride * i)) found = int32_t(i);
  }
  ctx.r3.s64 = found;
}
