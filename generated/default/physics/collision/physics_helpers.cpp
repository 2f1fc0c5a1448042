// Small physics routines that the physics world, the ray code and the
// constraint and wind entries share: a physics object's static bit, adding
// and removing a constraint in the world, and applying a wind parameter block.
#include <bit>
#include <cmath>

#include "array/bu_array.h"
#include "base/record.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "xdk/crt_math.h"

namespace {

using vel::base::Load32;
using vel::base::Store32;

// Rigid body words.
constexpr uint32_t kBodyOwner = 0x9C, kBodyFlagsWord = 0x130, kBodyInverseMass = 0x284, kBodyConstraints = 0x290;
constexpr uint32_t kStaticBit = 0x00200000u, kDrivenExempt = 0x20u, kHasConstraints = 0x00800000u;
constexpr uint32_t kObjectParentLink = 0xE4;  // game object
constexpr uint32_t kWorldConstraints = 0xE8;  // PhysicsWorld: BUArray of constraint pointers
constexpr uint32_t kConstraintBodyA = 0x0C, kConstraintBodyB = 0x10;
constexpr uint32_t kFullTurn = 0x82067B08u;  // 2 pi

float HelperF(uint8_t* base, uint32_t a) { return kiln::memory::Load<float>(base, a); }
void HelperStoreF(uint8_t* base, uint32_t a, float v) { kiln::memory::Store<float>(base, a, v); }

// The C runtime's arccos in single precision.
float Acos(PPCContext& ctx, uint8_t* base, float v) {
  return float(vel::guest::Call<double>(&xdk::acos, ctx, base, double(v)));
}

}  // namespace

KILN_IMAGE_UNKNOWN("physics: full turn (wind direction angle)", kFullTurn, 4);

// (rigid body): static while immovable, or while a parented owner drives it
// and the flags lack 0x20.
KILN_GUEST_FUNCTION(vel_PSObject_UpdateStaticFlag, 0x820D6A18) {
  uint32_t body = ctx.r3.u32;
  uint32_t flags = Load32(base, body + kBodyFlagsWord);
  bool isStatic = HelperF(base, body + kBodyInverseMass) == vel::math::k::F(base, vel::math::k::kZeroA);
  if (!isStatic) {
    uint32_t owner = Load32(base, body + kBodyOwner);
    isStatic = owner != 0 && Load32(base, owner + kObjectParentLink) != 0 && (flags & kDrivenExempt) == 0;
  }
  Store32(base, body + kBodyFlagsWord, isStatic ? (flags | kStaticBit) : (flags & ~kStaticBit));
}

// (world, constraint, connect): appends the constraint; with connect, each
// present body registers it.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_AddConstraint, 0x820D67C0) {
  uint32_t world = ctx.r3.u32, constraint = ctx.r4.u32;
  bool connect = (ctx.r5.u32 & 0xFF) != 0;
  vel::guest::StackFrame frame(ctx, base, 16);
  Store32(base, frame.local(0), constraint);
  vel::guest::Call(&vel_BUArray_PushBack4, ctx, base, world + kWorldConstraints, frame.local(0));
  if (!connect) return;
  for (uint32_t end : {kConstraintBodyA, kConstraintBodyB}) {
    uint32_t body = Load32(base, constraint + end);
    if (body != 0) vel::guest::CallByName("vel_PSObject_AddConstraint", ctx, base, body, constraint);
  }
}

// (world, constraint): removed from the world and from both bodies' lists; a
// body whose list empties loses its has-constraints bit.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_RemoveConstraint, 0x820D6838) {
  uint32_t world = ctx.r3.u32, constraint = ctx.r4.u32;
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t value = frame.local(0);
  Store32(base, value, constraint);
  vel::guest::Call(&vel_BUArray_SwapRemoveValue4, ctx, base, world + kWorldConstraints, value);
  for (uint32_t end : {kConstraintBodyA, kConstraintBodyB}) {
    uint32_t body = Load32(base, constraint + end);
    if (body == 0) continue;
    vel::guest::Call(&vel_BUArray_SwapRemoveValue4, ctx, base, body + kBodyConstraints, value);
    if (Load32(base, body + kBodyConstraints + 4) == 0) {
      Store32(base, body + kBodyFlagsWord, Load32(base, body + kBodyFlagsWord) & ~kHasConstraints);
    }
  }
}

// (wind, nine parameter floats by value in r4..r8, two a register): the
// parameters, the strength range and the direction with its two angles.
KILN_GUEST_FUNCTION(vel_PSWind_SetParams, 0) {
  uint32_t wind = ctx.r3.u32;
  float p[9];
  for (int i = 0; i < 9; ++i) {
    uint64_t reg = ctx.gpr(4 + i / 2).u64;
    uint32_t bits = i % 2 == 0 ? uint32_t(reg >> 32) : uint32_t(reg);
    p[i] = std::bit_cast<float>(bits);
  }
  namespace mk = vel::math::k;
  float zero = mk::F(base, mk::kZeroA), one = mk::F(base, mk::kOneA), half = mk::F(base, mk::kHalfA);
  if (p[1] == zero) p[1] = one;
  if (p[3] == zero && p[4] == zero && p[5] == zero) p[3] = one;
  for (int i = 0; i < 9; ++i) HelperStoreF(base, wind + 4 * i, p[i]);
  for (int i = 9; i < 12; ++i) HelperStoreF(base, wind + 4 * i, zero);
  float mean = half * (p[0] + p[1]);
  HelperStoreF(base, wind + 64, mean);
  HelperStoreF(base, wind + 60, mean - p[0]);
  float x = p[3], y = p[4], z = p[5];
  float scale = one / std::sqrt(x * x + y * y + z * z);
  x *= scale;
  y *= scale;
  z *= scale;
  float tilt = Acos(ctx, base, y / std::sqrt(x * x + y * y + z * z));
  float heading = Acos(ctx, base, x / std::sqrt(x * x + z * z));
  if (z < zero) heading = HelperF(base, kFullTurn) - heading;
  if (!std::isfinite(heading)) {
    x = one;
    y = zero;
    z = zero;
    tilt = zero;
    heading = zero;
  }
  HelperStoreF(base, wind + 12, x);
  HelperStoreF(base, wind + 16, y);
  HelperStoreF(base, wind + 20, z);
  HelperStoreF(base, wind + 68, tilt);
  HelperStoreF(base, wind + 72, heading);
}
