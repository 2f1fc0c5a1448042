// The centre of mass and the inertia tensor of a body from its primitives'
// mass shares (the body's slots 12 and 13), and those of a ragdoll bone body,
// whose single primitive sits at its origin. A primitive without a shape
// (shape 0) has no type to read and counts for nothing here.
#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_transforms.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "math/math.h"
#include "physics/bodies/body_ops.h"
#include "physics/bodies/centre_of_mass.h"
#include "physics/collision/shape_records.h"
#include "physics/pair_collision/primitive.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::physics::PSColPrim;
namespace bd = vel::physics::body;
namespace mk = vel::math::k;

namespace {

constexpr uint32_t kCentreExcludedType = 5;

const PSColPrim* CentrePrimitive(uint8_t* base, const PSBody* b, uint32_t i) {
  return Rec<PSColPrim>(base, b->primitives.primitives + 236 * i);
}

// Active, with a shape whose type is not 5; the type, or -1 when it does not take part.
int32_t TakingPartType(uint8_t* base, const PSColPrim* p) {
  if ((p->flags & 1) == 0 || p->shape == 0) return -1;
  const uint32_t type = Rec<PSShape>(base, p->shape)->type;
  return type == kCentreExcludedType ? -1 : int32_t(type);
}

// W = L rotated by the transform, plus its translation.
void CentreToWorld(PPCContext& ctx, uint8_t* base, uint32_t body, uint32_t world, uint32_t local) {
  vel::guest::Call(&xdk::D3DXVec3TransformNormal, ctx, base, world, local, body + uint32_t(offsetof(PSBody, transform)));
  auto* b = Rec<PSBody>(base, body);
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t at = world + 4 * i;
    kiln::memory::Store<float>(base, at, kiln::memory::Load<float>(base, at) + float(b->transform[12 + i]));
  }
}

void CopyCentre(uint8_t* base, uint32_t to, const PSBody* b) {
  for (uint32_t i = 0; i < 3; ++i) kiln::memory::Store<float>(base, to + 4 * i, b->localCenterOfMass[i]);
}

void ZeroTensors(uint8_t* base, uint32_t body) {
  const uint32_t zero = mk::Word(base, mk::kZeroA);
  for (uint32_t i = 0; i < 27; ++i) kiln::memory::Store<uint32_t>(base, body + uint32_t(offsetof(PSBody, inertiaLocal)) + 4 * i, zero);
}

// Step 1 and 2 of both inertia operations: the centre of mass through slot
// 12 into the frame's scratch vectors (world +0, local +16); without the
// prepared bit the three tensors are cleared and false is returned.
bool InertiaPrepared(PPCContext& ctx, uint8_t* base, uint32_t body, const vel::guest::StackFrame& frame) {
  vel::guest::CallVirtual(ctx, base, body, bd::kSlotGetCenterOfMass, frame.local(0), frame.local(16));
  if ((Rec<PSBody>(base, body)->bodyFlags & bd::kFlagCentreOfMassPose) != 0) return true;
  ZeroTensors(base, body);
  return false;
}

void StoreTensorAndInverse(PPCContext& ctx, uint8_t* base, uint32_t body, const float (&s)[9]) {
  auto* b = Rec<PSBody>(base, body);
  for (int i = 0; i < 9; ++i) b->inertiaLocal[i] = s[i];
  vel::guest::Call(&vel_BUMatrix33_Invert, ctx, base, body + uint32_t(offsetof(PSBody, inertiaLocal)),
                   body + uint32_t(offsetof(PSBody, invInertiaLocal)));
}

}  // namespace

// (body, out world centre, out local centre)
KILN_GUEST_FUNCTION(vel_PSBody_ComputeCenterOfMass, 0x82217E40) {
  const uint32_t body = ctx.r3.u32, world = ctx.r4.u32, local = ctx.r5.u32;
  auto* b = Rec<PSBody>(base, body);
  if ((b->bodyFlags & (bd::kFlagExplicitCentre | bd::kFlagCentreCached)) == 0) {
    const float zero = mk::F(base, mk::kZeroA), mass = b->mass;
    for (auto& c : b->localCenterOfMass) c = zero;
    for (uint32_t i = 0; i < b->primitives.primitiveCount; ++i) {
      const auto* p = CentrePrimitive(base, b, i);
      if (TakingPartType(base, p) < 0) continue;
      const float w = float(p->assignedMass) / mass;
      for (uint32_t k = 0; k < 3; ++k) {
        b->localCenterOfMass[k] = float(b->localCenterOfMass[k]) + w * kiln::memory::Load<float>(base, p->bone + 48 + 4 * k);
      }
      for (uint32_t k = 0; k < 3; ++k) b->localCenterOfMass[k] = float(b->localCenterOfMass[k]) + w * float(p->localMatrix[3][k]);
      for (uint32_t k = 0; k < 3; ++k) b->localCenterOfMass[k] = float(b->localCenterOfMass[k]) + float(p->rotatedCentre[k]);
    }
    b->bodyFlags = b->bodyFlags | bd::kFlagCentreCached;
  }
  CopyCentre(base, local, b);
  CentreToWorld(ctx, base, body, world, local);
}

// Slot 12 of the rigid body: the centre of mass.
KILN_GUEST_FUNCTION(vel_PSBody_GetCenterOfMass, 0x822193C0) { vel_PSBody_ComputeCenterOfMass(ctx, base); }

// (body), slot 13: the summed inertia of the primitives about the centre of
// mass, and its inverse; nothing for a body without the prepared bit.
KILN_GUEST_FUNCTION(vel_PSBody_ComputeInertiaTensor, 0x82219098) {
  const uint32_t body = ctx.r3.u32;
  vel::guest::StackFrame frame(ctx, base, 96);
  const uint32_t local = frame.local(16), offset = frame.local(32), part = frame.local(48);
  if (!InertiaPrepared(ctx, base, body, frame)) return;
  auto* b = Rec<PSBody>(base, body);
  float c[3], s[9] = {};
  for (uint32_t k = 0; k < 3; ++k) c[k] = kiln::memory::Load<float>(base, local + 4 * k);
  for (uint32_t i = 0; i < b->primitives.primitiveCount; ++i) {
    const auto* p = CentrePrimitive(base, b, i);
    const int32_t type = TakingPartType(base, p);
    if (type < 0 || type > 3) continue;
    for (uint32_t k = 0; k < 3; ++k) {
      const float centre = (float(p->localMatrix[3][k]) + kiln::memory::Load<float>(base, p->bone + 112 + 4 * k)) +
                           float(p->rotatedCentre[k]);
      kiln::memory::Store<float>(base, offset + 4 * k, c[k] - centre);
    }
    vel::guest::CallAt(bd::kShapeInertia[type], ctx, base, uint32_t(p->shape), part, float(p->assignedMass), offset);
    for (uint32_t k = 0; k < 9; ++k) s[k] = s[k] + kiln::memory::Load<float>(base, part + 4 * k);
  }
  StoreTensorAndInverse(ctx, base, body, s);
}

// (bone body, out world centre, out local centre): always its origin.
KILN_GUEST_FUNCTION(vel_PSRagdollBody_GetCenterOfMass, 0x8221A818) {
  const uint32_t body = ctx.r3.u32, world = ctx.r4.u32, local = ctx.r5.u32;
  auto* b = Rec<PSBody>(base, body);
  const float zero = mk::F(base, mk::kZeroA);
  for (auto& c : b->localCenterOfMass) c = zero;
  CopyCentre(base, local, b);
  b->bodyFlags = b->bodyFlags | bd::kFlagCentreCached;
  CentreToWorld(ctx, base, body, world, local);
}

// (bone body): the first primitive's inertia about its own centre.
KILN_GUEST_FUNCTION(vel_PSRagdollBody_ComputeInertiaTensor, 0x8221A658) {
  const uint32_t body = ctx.r3.u32;
  vel::guest::StackFrame frame(ctx, base, 96);
  std::memset(frame.host(0), 0, 96);
  const uint32_t offset = frame.local(32), part = frame.local(48);
  if (!InertiaPrepared(ctx, base, body, frame)) return;
  auto* b = Rec<PSBody>(base, body);
  float t[9] = {};
  if (b->primitives.primitiveCount != 0) {
    const auto* p = CentrePrimitive(base, b, 0);
    if ((p->flags & 1) != 0 && p->shape != 0) {
      const uint32_t type = Rec<PSShape>(base, p->shape)->type;
      if (type <= 2) {
        for (uint32_t k = 0; k < 3; ++k) kiln::memory::Store<float>(base, offset + 4 * k, mk::F(base, mk::kZeroA));
        vel::guest::CallAt(bd::kShapeInertia[type], ctx, base, uint32_t(p->shape), part, float(p->assignedMass), offset);
        for (uint32_t k = 0; k < 9; ++k) t[k] = kiln::memory::Load<float>(base, part + 4 * k);
      }
    }
  }
  StoreTensorAndInverse(ctx, base, body, t);
}
