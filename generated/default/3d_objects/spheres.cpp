// Bounding spheres of 3D objects: the script API's sphere, the caster and
// shadow spheres of the shadow views, and the world sphere from the
// animation tree or the model.
#include "3d_objects/spheres.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "3d_objects/records.h"
#include "base/record.h"
#include "d3dx/d3dx_transforms.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "vel/guest_call.h"

namespace vel::objects3d {

using vel::base::Rec;

Sphere UnitSphere(uint8_t* base) {
  const float zero = math::k::F(base, math::k::kZeroA);
  return {zero, zero, zero, math::k::F(base, math::k::kOneA)};
}

Sphere ClipSphereOrUnit(uint8_t* base, uint32_t object) {
  const uint32_t slot = Rec<Obj3d>(base, object)->clipSlot;
  if (slot == 0) return UnitSphere(base);
  const auto* s = Rec<vel::be<float>>(base, slot + 20);
  return {s[0], s[1], s[2], s[3]};
}

Sphere CentreThroughWorld(PPCContext& ctx, uint8_t* base, uint32_t object, const Sphere& s) {
  vel::guest::StackFrame frame(ctx, base, 32);
  auto* v = Rec<vel::be<float>>(base, frame.local(0));
  v[0] = s.x, v[1] = s.y, v[2] = s.z;
  vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base, frame.local(16), frame.local(0), object + 32);
  const auto* out = Rec<vel::be<float>>(base, frame.local(16));
  return {out[0], out[1], out[2], s.r};
}

}  // namespace vel::objects3d

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::objects3d::Sphere;

constexpr uint32_t kSphereShadowFlagsAt = 176;  // instance data: the shadow block's flags
constexpr uint32_t kSphereCasts = 0x1, kSphereCastsToo = 0x1000;

Sphere SphereAt(uint8_t* base, uint32_t at) {
  const auto* s = Rec<vel::be<float>>(base, at);
  return {s[0], s[1], s[2], s[3]};
}

void StoreSphere(uint8_t* base, uint32_t at, const Sphere& s) {
  auto* o = Rec<vel::be<float>>(base, at);
  o[0] = s.x, o[1] = s.y, o[2] = s.z, o[3] = s.r;
}

// The caster merge: a child sphere that reaches beyond the running sphere
// grows it by half the excess towards the child; a child whose centre lies
// within 0.5 of the running centre takes the centre over.
void MergeCaster(uint8_t* base, Sphere& s, const Sphere& c) {
  const float dx = c.x - s.x, dy = c.y - s.y, dz = c.z - s.z;
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  const float e = c.r + d - s.r;
  const float zero = vel::math::k::F(base, vel::math::k::kZeroA);
  if (!(e > zero)) return;
  const float half = vel::math::k::F(base, vel::math::k::kHalfA);
  if (d < half) {
    s = {c.x, c.y, c.z, c.r + d};
    return;
  }
  const float f = half * e / d;
  s = {s.x + dx * f, s.y + dy * f, s.z + dz * f, s.r + half * e};
}

// The standard merge of two spheres into the smallest sphere holding both.
void MergeEnclosing(uint8_t* base, Sphere& s, const Sphere& p) {
  const float dx = p.x - s.x, dy = p.y - s.y, dz = p.z - s.z;
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!(p.r + d > s.r)) return;
  if (p.r >= d + s.r) {
    s = p;
    return;
  }
  const float r = vel::math::k::F(base, vel::math::k::kHalfA) * (d + s.r + p.r);
  const float f = (r - s.r) / d;
  s = {s.x + dx * f, s.y + dy * f, s.z + dz * f, r};
}

Sphere CasterSphere(uint8_t* base, uint32_t object) {
  Sphere s = vel::objects3d::ClipSphereOrUnit(base, object);
  for (uint32_t c = Rec<GOGameObj>(base, object)->firstChild; c != 0; c = Rec<GOGameObj>(base, c)->nextSibling) {
    const auto* child = Rec<Obj3d>(base, c);
    if (child->go.type != 258u || (child->go.flags & 0x81u) != 0x81u) continue;
    const uint32_t shadow_flags = Load32(base, child->instanceData + kSphereShadowFlagsAt);
    if (!(shadow_flags & (kSphereCasts | kSphereCastsToo))) continue;
    MergeCaster(base, s, CasterSphere(base, c));
  }
  return s;
}

// The shadow sphere: the caster sphere merged with the bounds partner's
// shadow sphere, partners of partners included. A partner met again in the
// same computation (a cycle) is not followed: it adds nothing further.
Sphere ShadowSphere(uint8_t* base, uint32_t object, std::vector<uint32_t>& visited) {
  visited.push_back(object);
  Sphere s = CasterSphere(base, object);
  const uint32_t partner = Rec<Obj3d>(base, object)->boundsPartner;
  if (partner == 0) return s;
  if (std::find(visited.begin(), visited.end(), partner) != visited.end()) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
      KILN_LOG_WARN(vel, "[3d objects] bounds partners of {:08X} form a cycle; the repeated partner is skipped", object);
    }
    return s;
  }
  MergeEnclosing(base, s, ShadowSphere(base, partner, visited));
  return s;
}

}  // namespace

// (object, centre out or 0, radius out or 0).
KILN_GUEST_FUNCTION(vel_3dObj_GetBoundingSphere, 0) {
  const uint32_t object = ctx.r3.u32, centre = ctx.r4.u32, radius = ctx.r5.u32;
  const auto* o = Rec<Obj3d>(base, object);
  Sphere s{};
  if (o->clipSlot != 0u) {
    s = SphereAt(base, o->clipSlot + 20);
    if (s.r == vel::math::k::F(base, vel::math::k::kZeroA)) {
      vel::guest::StackFrame frame(ctx, base, 16);
      vel::guest::Call(&vel_3dObj_GetWorldBoundingSphere, ctx, base, object, frame.local(0));
      s = SphereAt(base, frame.local(0));
    }
  } else {
    const uint32_t model = Rec<Obj3dInstanceData>(base, o->instanceData)->model;
    s = model != 0 ? SphereAt(base, model + 92) : vel::objects3d::UnitSphere(base);
    s = vel::objects3d::CentreThroughWorld(ctx, base, object, s);
  }
  if (centre != 0) {
    auto* c = Rec<vel::be<float>>(base, centre);
    c[0] = s.x, c[1] = s.y, c[2] = s.z;
  }
  if (radius != 0) *Rec<vel::be<float>>(base, radius) = s.r;
}

// (object, sphere out): the object's sphere with its shadow-casting live
// and shown 3D-object descendants.
KILN_GUEST_FUNCTION(vel_3dObj_ComputeCasterSphere, 0) {
  StoreSphere(base, ctx.r4.u32, CasterSphere(base, ctx.r3.u32));
}

// (object, sphere out): the caster sphere with the bounds partners'.
KILN_GUEST_FUNCTION(vel_3dObj_ComputeShadowSphere, 0) {
  std::vector<uint32_t> visited;
  StoreSphere(base, ctx.r4.u32, ShadowSphere(base, ctx.r3.u32, visited));
}
