// A font's glyph record for a character, and the measurement of a laid-out
// text run for the HUD.
#include <cstring>

#include "text/text_support.h"

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::CallAt;
using namespace vel::text;

namespace {
// The HUD text layout's rendering state; the layout fills at most its
// first 160 bytes (run list start 132, end 136, final line value 156).
constexpr uint32_t kRenderStateBytes = 512;
constexpr uint32_t kRunStart = 132, kRunEnd = 136, kFinalLine = 156;
}  // namespace

KILN_GUEST_FUNCTION(vel_Font_GetGlyph, 0x82181CF8) {
  uint32_t font = ctx.r3.u32, c = ctx.r4.u32 & 0xFFFFu;
  uint32_t page = c >> 8, index = c & 0xFF;
  uint32_t result = 0;
  if (CallAt<uint32_t>(kFontHasGlyph, ctx, base, font, page, index) & 0xFF) {
    result = Load<uint32_t>(base, font + kFontPages + 4 * page) + kGlyphRecordSize * index;
  }
  ctx.r3.u64 = result;
}

KILN_GUEST_FUNCTION(vel_HUDText_MeasureRun, 0x821818C0) {
  uint32_t value = ctx.r3.u32, text = ctx.r4.u32, line_out = ctx.r5.u32, text_object = ctx.r6.u32;
  uint32_t width_at = ctx.r7.u32;
  uint32_t size = 0;
  {
    vel::guest::StackFrame frame(ctx, base, kRenderStateBytes + 16);
    uint32_t state = frame.local(0), width = frame.local(kRenderStateBytes);
    std::memset(frame.host(0), 0, kRenderStateBytes);
    CallAt(kHudTextInitRenderState, ctx, base, value, state, text_object);
    Store<uint32_t>(base, width, Load<uint32_t>(base, kDefaultFloat));
    CallAt(kHudTextLayout, ctx, base, text, state, 0u, width);
    Store<float>(base, width_at, Load<float>(base, width_at) + Load<float>(base, width));
    Store<uint32_t>(base, line_out, Load<uint32_t>(base, state + kFinalLine));
    uint32_t start = Load<uint32_t>(base, state + kRunStart), end = Load<uint32_t>(base, state + kRunEnd);
    Store<uint32_t>(base, end, 0xFFFFFFFFu);
    size = end - start + 4;
  }
  ctx.r3.u64 = size;
}
