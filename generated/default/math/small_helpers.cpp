// Float clamp, colour packing, the notified flag pair and the empty functions.
#include <bit>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "vel/guest_call.h"

using namespace vel::math;
using kiln::memory::Load;
using kiln::memory::Store;

// (value f1, low f2, high f3): low when value < low, else high when
// value > high, else the value (a value that is not a number included).
KILN_GUEST_FUNCTION(FloatClamp, 0x820886C0) {
  const double value = ctx.f1, low = ctx.f2, high = ctx.f3;
  if (value < low) {
    ctx.f1 = low;
  } else if (value > high) {
    ctx.f1 = high;
  }
}

// (address of red, green, blue, alpha floats): 0xRRGGBBAA. A channel below
// the image's limit packs as bits 15 to 22 of (one + channel), i.e.
// floor(channel * 256) for channels from 0 up to the limit; any other channel
// (a value that is not a number included) packs as 255.
KILN_GUEST_FUNCTION(vel_BUColor_PackRGBA8FromFloats, 0x820AC098) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t channels = ctx.r3.u32;
  const float one = k::F(base, k::kOneA);
  const float limit = k::F(base, k::kColorLimit);
  uint32_t packed = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const float c = Load<float>(base, channels + 4 * i);
    const float s = c + one;
    const uint32_t byte = c < limit ? (std::bit_cast<uint32_t>(s) >> 15) & 0xFF : 0xFF;
    packed = (packed << 8) | byte;
  }
  ctx.r3.u64 = packed;
}

namespace {

// Sets (or clears) the notified bit and tells the object through its slot 13
// when the bit changes, then applies the mask to the flags word as the object
// left it.
void ChangeFlags(PPCContext& ctx, uint8_t* base, bool set) {
  const uint32_t object = ctx.r3.u32;
  const uint32_t mask = ctx.r4.u32;
  auto* record = Rec<BUFlaggedObject>(base, object);
  const uint32_t flags = record->flags;
  if (((flags & kObjectFlagNotified) != 0) != set) {
    record->flags = set ? flags | kObjectFlagNotified : flags & ~kObjectFlagNotified;
    vel::guest::CallVirtual(ctx, base, object, kObjectFlagsChangedSlot);
  }
  const uint32_t now = record->flags;
  record->flags = set ? now | mask : now & ~mask;
}

}  // namespace

// (object, mask): flags |= mask, with bit 0x2 set and notified first.
KILN_GUEST_FUNCTION(vel_BUObject_AddFlags, 0x820C04B0) { ChangeFlags(ctx, base, true); }

// (object, mask): flags &= ~mask, with bit 0x2 cleared and notified first.
KILN_GUEST_FUNCTION(vel_BUObject_RemoveFlags, 0x820C0148) { ChangeFlags(ctx, base, false); }

// The engine's empty functions: return at once and change no register, so a
// caller reading a result gets its own first argument back.
KILN_GUEST_FUNCTION(vel_BUNoOp, 0x820C0B38) {}
KILN_GUEST_FUNCTION(vel_BUNoOp2, 0x8230A058) {}
