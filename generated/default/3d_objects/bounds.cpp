// Small operations other subsystems call on 3D objects: flags set and
// cleared down a hierarchy, the view builder's fade records, the world
// sphere, the shadow box of the clip lists, the auxiliary records' buffers
// and the clippable part's entries to the deleting destructors.
#include <algorithm>
#include <cmath>

#include "3d_objects/records.h"
#include "3d_objects/spheres.h"
#include "base/record.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;

constexpr uint32_t kFadeFrameCounter = 0x824E5A90u;  // u32
constexpr uint32_t kFadeFrameClock = 0x824E5A8Cu;    // f32
constexpr uint32_t kFadeClockUnit = 0x824E56D0u;     // f32
constexpr uint16_t kFadeRunning = 0x1, kFadeIn = 0x2, kFadeOut = 0x4;
constexpr uint32_t kClippablePart = 284;
constexpr uint32_t kDeleteAddr = 0x820FC6C0u;  // vel_3dObj_Delete

void ApplyFlagsDown(uint8_t* base, uint32_t object, uint32_t bits, bool set) {
  Obj3d* o = Rec<Obj3d>(base, object);
  o->flags = set ? (o->flags | bits) : (o->flags & ~bits);
  for (uint32_t c = o->go.firstChild; c != 0; c = Rec<GOGameObj>(base, c)->nextSibling) {
    if (Rec<GOGameObj>(base, c)->type == 258u) ApplyFlagsDown(base, c, bits, set);
  }
}

}  // namespace

KILN_GUEST_FUNCTION(vel_3dObj_SetFlagsRecursive, 0) { ApplyFlagsDown(base, ctx.r3.u32, ctx.r4.u32, true); }
KILN_GUEST_FUNCTION(vel_3dObj_ClearFlagsRecursive, 0) { ApplyFlagsDown(base, ctx.r3.u32, ctx.r4.u32, false); }

// (fade record): one frame of a fade; a record that was not stepped in the
// previous frame starts over from nothing.
KILN_GUEST_FUNCTION(vel_3dObjFade_Step, 0) {
  namespace k = vel::math::k;
  auto* fade = Rec<Obj3dFade>(base, ctx.r3.u32);
  const uint16_t frame = static_cast<uint16_t>(Load32(base, kFadeFrameCounter));
  // frame - 1 is taken as a signed number: in a frame whose low 16 bits are
  // 0 it is -1 and matches no stamp.
  if (static_cast<int32_t>(uint16_t(fade->stamp)) != static_cast<int32_t>(frame) - 1) {
    fade->flags = uint16_t{0};
    fade->value = k::F(base, k::kZeroA);
    return;
  }
  const float step = k::F(base, kFadeFrameClock) / k::F(base, kFadeClockUnit) * k::F(base, k::kTwoA);
  const uint16_t flags = fade->flags;
  if (flags & kFadeIn) {
    const float v = fade->value + step;
    if (!(v < k::F(base, k::kOneA))) {
      fade->value = k::F(base, k::kOneA);
      fade->flags = static_cast<uint16_t>(flags & ~kFadeIn);
    } else {
      fade->value = v;
    }
  } else if (flags & kFadeOut) {
    const float v = fade->value - step;
    if (!(v > k::F(base, k::kZeroA))) {
      fade->value = k::F(base, k::kZeroA);
      fade->flags = static_cast<uint16_t>(flags & ~(kFadeOut | kFadeRunning));
    } else {
      fade->value = v;
    }
  }
}

// (object, sphere out): from the animation tree's sphere scaled by the
// world matrix's longest axis, else the model's or the unit sphere, moved
// by the world matrix and not scaled.
KILN_GUEST_FUNCTION(vel_3dObj_GetWorldBoundingSphere, 0) {
  const uint32_t object = ctx.r3.u32, out = ctx.r4.u32;
  const auto* d = Rec<Obj3dInstanceData>(base, Rec<Obj3d>(base, object)->instanceData);
  const uint32_t tree = d->animTree, model = d->model;
  vel::objects3d::Sphere s{};
  if (tree != 0) {
    const auto* t = Rec<vel::be<float>>(base, tree + 32);
    s = vel::objects3d::CentreThroughWorld(ctx, base, object, {t[0], t[1], t[2], t[3]});
    const auto& w = Rec<Obj3d>(base, object)->go.world;
    float longest = 0.0f;
    for (int i = 0; i < 3; ++i) {
      const float x = w[i][0], y = w[i][1], z = w[i][2];
      longest = std::max(longest, x * x + y * y + z * z);
    }
    s.r = s.r * vel::guest::CallByName<float>("vel_BUMath_FastSqrt", ctx, base, longest);
  } else {
    vel::objects3d::Sphere m = vel::objects3d::UnitSphere(base);
    if (model != 0) {
      const auto* v = Rec<vel::be<float>>(base, model + 92);
      m = {v[0], v[1], v[2], v[3]};
    }
    s = vel::objects3d::CentreThroughWorld(ctx, base, object, m);
  }
  auto* o = Rec<vel::be<float>>(base, out);
  o[0] = s.x, o[1] = s.y, o[2] = s.z, o[3] = s.r;
}

// (shadow clippable part, box out): the clip sphere pushed along the shadow
// direction by half the shadow length, with room for the sphere around it.
KILN_GUEST_FUNCTION(vel_3dObj_ComputeShadowBox, 0) {
  namespace k = vel::math::k;
  const uint32_t object = Load32(base, ctx.r3.u32 + 16), out = ctx.r4.u32;
  const vel::objects3d::Sphere s = vel::objects3d::ClipSphereOrUnit(base, object);
  const auto* o = Rec<Obj3d>(base, object);
  const auto* shadow = Rec<Obj3dShadowParams>(base, o->instanceData + offsetof(Obj3dInstanceData, shadow));
  const float f = k::F(base, k::kHalfA) * shadow->length;
  const float d[3] = {o->shadowDirX * f, o->shadowDirY * f, o->shadowDirZ * f};
  const float r = (shadow->flags & 0x40u) ? s.r : float(shadow->radius);
  auto* box = Rec<vel::be<float>>(base, out);
  box[0] = s.x + d[0], box[1] = s.y + d[1], box[2] = s.z + d[2];
  for (int i = 0; i < 3; ++i) box[3 + i] = std::fabs(d[i]) + r;
}

// (auxiliary record): both heap buffers freed and their counts cleared.
KILN_GUEST_FUNCTION(vel_GOAuxRecord_FreeBuffers, 0x820E69D0) {
  const uint32_t record = ctx.r3.u32;
  for (uint32_t count_at : {44u, 60u}) {
    const uint32_t buffer = Load32(base, record + count_at + 4);
    if (buffer != 0) {
      vel::memory::FreeUser(ctx, base, buffer);
      Store32(base, record + count_at + 4, 0);
    }
    Store32(base, record + count_at, 0);
  }
}

// (clippable part, flags): the record starts 284 bytes before its part.
KILN_GUEST_FUNCTION(vel_3dObj_DeleteBaseFromClippable, 0) {
  vel::guest::Call(&vel_3dObj_DeleteBase, ctx, base, ctx.r3.u32 - kClippablePart, ctx.r4.u32);
}
KILN_GUEST_FUNCTION(vel_3dObj_DeleteFromClippable, 0x82100540) {
  vel::guest::CallAt<void>(kDeleteAddr, ctx, base, ctx.r3.u32 - kClippablePart, ctx.r4.u32);
}
