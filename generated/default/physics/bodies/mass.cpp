// A body's mass, centre of mass and inertia: the mass acceptance rule, the
// distribution of a mass over the primitives, and the world inverse inertia.
#include <bit>

#include "base/record.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "math/math.h"
#include "physics/bodies/body_constants.h"
#include "physics/bodies/body_ops.h"
#include "physics/collision/shape_records.h"
#include "physics/pair_collision/primitive.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::physics::PSColPrim;
namespace bd = vel::physics::body;
namespace mk = vel::math::k;

namespace {

constexpr uint32_t kMassShapeTypeExcluded = 5;  // shape type that never takes a mass share

float MassWord(const vel::be<uint32_t>& w) { return std::bit_cast<float>(uint32_t(w)); }

PSColPrim* MassPrimitive(uint8_t* base, const PSBody* b, uint32_t i) {
  return Rec<PSColPrim>(base, b->primitives.primitives + i * uint32_t(sizeof(PSColPrim)));
}

// Active, with a shape, and the shape's type is not 5. A primitive without a
// shape (type 4 keeps shape 0) counts for nothing: there is no type to read.
bool CountsForMass(uint8_t* base, const PSColPrim* p) {
  if ((p->flags & 0x1u) == 0 || p->shape == 0) return false;
  return Rec<PSShape>(base, p->shape)->type != kMassShapeTypeExcluded;
}

// zero < m < maxMass: mass m, inverse one / m; otherwise the immovable mass.
void AcceptMass(uint8_t* base, PSBody* b, float m) {
  const float zero = mk::F(base, mk::kZeroA), maxMass = mk::F(base, bd::k::kMaxMass);
  if (m > zero && m < maxMass) {
    b->mass = m;
    b->inverseMass = mk::F(base, mk::kOneA) / m;
  } else {
    b->mass = maxMass;
    b->inverseMass = zero;
  }
}

// Static bit, then the inertia.
void FinishMass(PPCContext& ctx, uint8_t* base, uint32_t body) {
  vel::guest::CallAt(bd::kUpdateStaticFlag, ctx, base, body);
  vel::guest::Call(&vel_PSBody_ComputeInertia, ctx, base, body);
}

}  // namespace

// (body; f1 mass)
KILN_GUEST_FUNCTION(vel_PSBody_SetMass, 0x82216238) {
  const uint32_t body = ctx.r3.u32;
  const float m = float(ctx.f1);
  auto* b = Rec<PSBody>(base, body);
  const uint32_t count = b->primitives.primitiveCount;
  float sum = mk::F(base, mk::kZeroA);
  uint32_t counting = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* p = MassPrimitive(base, b, i);
    if (!CountsForMass(base, p)) continue;
    sum = sum + MassWord(p->massWeight);
    ++counting;
  }
  const bool weighted = sum > mk::F(base, bd::k::kWeightEpsilon);
  const float even = m * (mk::F(base, mk::kOneA) / float(counting != 0 ? counting : count));
  for (uint32_t i = 0; i < count; ++i) {
    auto* p = MassPrimitive(base, b, i);
    if (!CountsForMass(base, p)) continue;
    p->assignedMass = weighted ? m * (MassWord(p->massWeight) / sum) : even;
  }
  AcceptMass(base, b, m);
  FinishMass(ctx, base, body);
}

// (body): the mass from the primitives' weights; no share is written.
KILN_GUEST_FUNCTION(vel_PSBody_InitMassProperties, 0x82216888) {
  const uint32_t body = ctx.r3.u32;
  auto* b = Rec<PSBody>(base, body);
  const float zero = mk::F(base, mk::kZeroA);
  float all = zero, dynamic = zero;
  for (uint32_t i = 0; i < b->primitives.primitiveCount; ++i) {
    const auto* p = MassPrimitive(base, b, i);
    const float w = MassWord(p->massWeight);
    all = all + w;
    if (CountsForMass(base, p)) dynamic = dynamic + w;
  }
  AcceptMass(base, b, dynamic == zero ? all : dynamic);
  FinishMass(ctx, base, body);
}

// (body; f1 mass)
KILN_GUEST_FUNCTION(vel_PSBody_SetMassValue, 0x82217DC8) {
  AcceptMass(base, Rec<PSBody>(base, ctx.r3.u32), float(ctx.f1));
  FinishMass(ctx, base, ctx.r3.u32);
}

// (body): with a valid mass the centre of mass and the inertia tensor are
// recomputed through the body's slots 12 and 13; otherwise the inertia and
// both velocities are cleared.
KILN_GUEST_FUNCTION(vel_PSBody_ComputeInertia, 0x82217B40) {
  const uint32_t body = ctx.r3.u32;
  auto* b = Rec<PSBody>(base, body);
  const float zero = mk::F(base, mk::kZeroA), mass = b->mass;
  if (mass > zero && mass < mk::F(base, bd::k::kMaxMass)) {
    b->bodyFlags = b->bodyFlags & ~bd::kFlagCentreCached;
    vel::guest::StackFrame frame(ctx, base, 32);
    vel::guest::CallVirtual(ctx, base, body, bd::kSlotGetCenterOfMass, frame.local(0), frame.local(16));
    vel::guest::CallVirtual(ctx, base, body, bd::kSlotComputeInertiaTensor);
    return;
  }
  const uint32_t zeroWord = mk::Word(base, mk::kZeroA);
  auto clear = [&](uint32_t offset, uint32_t words) {
    for (uint32_t i = 0; i < words; ++i) kiln::memory::Store<uint32_t>(base, body + offset + 4 * i, zeroWord);
  };
  clear(uint32_t(offsetof(PSBody, inertiaLocal)), 27);  // inertiaLocal, invInertiaLocal, invInertiaWorld
  clear(uint32_t(offsetof(PSBody, linearVelocity)), 6);  // linearVelocity, angularVelocity
}

// (body, centre of mass in body space)
KILN_GUEST_FUNCTION(vel_PSBody_SetCenterOfMass, 0x82217C60) {
  const uint32_t body = ctx.r3.u32, centre = ctx.r4.u32;
  auto* b = Rec<PSBody>(base, body);
  b->bodyFlags = b->bodyFlags | bd::kFlagExplicitCentre;
  for (uint32_t i = 0; i < 3; ++i) b->localCenterOfMass[i] = kiln::memory::Load<float>(base, centre + 4 * i);
  vel::guest::CallVirtual(ctx, base, body, bd::kSlotRebuildTransform);
  vel::guest::CallVirtual(ctx, base, body, bd::kSlotComputeInertiaTensor);
}

// (body): invInertiaWorld = Rt x invInertiaLocal x R, for bodies placed at
// their centre of mass (bodyFlags 0x2) only.
KILN_GUEST_FUNCTION(vel_PSBody_UpdateWorldInertia, 0x82217890) {
  const uint32_t body = ctx.r3.u32;
  auto* b = Rec<PSBody>(base, body);
  if ((b->bodyFlags & bd::kFlagCentreOfMassPose) == 0) return;
  vel::guest::StackFrame frame(ctx, base, 96);
  const uint32_t rotation = frame.local(0), transposed = frame.local(48);
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t c = 0; c < 3; ++c) {
      kiln::memory::Store<uint32_t>(base, rotation + 12 * r + 4 * c,
                                    kiln::memory::Load<uint32_t>(base, body + 20 + 16 * r + 4 * c));
    }
  }
  vel::guest::Call(&vel_BUMatrix33_Transpose, ctx, base, rotation, transposed);
  const uint32_t world = body + uint32_t(offsetof(PSBody, invInertiaWorld));
  const uint32_t local = body + uint32_t(offsetof(PSBody, invInertiaLocal));
  // Multiply (A, out, B) gives B x A: first invInertiaLocal x R, then Rt x that.
  vel::guest::Call(&vel_BUMatrix33_Multiply, ctx, base, rotation, world, local);
  vel::guest::Call(&vel_BUMatrix33_Multiply, ctx, base, world, world, transposed);
}
