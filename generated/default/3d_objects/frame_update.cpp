// The per-frame update of a 3D object (run as an engine job): the screen-
// space UV transform, the cutscene hold, the update gate, the skeleton step
// with its motion-trail sub-steps, material animations, LOD cross-fades and
// the LOD level per view.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "3d_objects/records.h"
#include "base/record.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
namespace o3 = vel::objects3d;
namespace k = vel::math::k;

constexpr uint32_t kUpdGetInstanceDataAddr = 0x820AC018u;
constexpr uint32_t kUpdGateTickAddr = 0x820DC400u;
constexpr uint32_t kUpdGateResetAddr = 0x820AEC50u;  // (gate, f1 distance, recompute)
constexpr uint32_t kUpdHandleAllocAddr = 0x820F5F48u;
constexpr uint32_t kUpdCameraMask = 0x8249C204u;      // u32
constexpr uint32_t kUpdGateScale = 0x824E5A94u;       // f32
constexpr uint32_t kUpdFrameClock = 0x824E5A8Cu;      // f32
constexpr uint32_t kUpdClockUnit = 0x824E56D0u;       // f32
constexpr uint32_t kUpdFrameCounter = 0x824E5A90u;    // u32
constexpr uint32_t kUpdFadeDuration = 0x824E0D18u;    // f32, the LOD cross-fade duration
constexpr uint32_t kUpdDisplayWidth = 0x824E4E08u;    // u32
constexpr uint32_t kUpdDisplayHeight = 0x824E4E0Cu;   // u32
constexpr uint32_t kUpdSubstepDivisor = 0x82067E68u;  // factor of the divisor of a long step
constexpr uint32_t kUpdLongStep = 0x82067FB4u;        // a scaled time above it is a long step
constexpr uint32_t kUpdTrailSlots = 0x824D7804u;      // 2048 x {array, count, -, owner}
constexpr uint32_t kUpdTrailBytes = 432;
// Game-object words: the attached link list and the bounds follower.
constexpr uint32_t kUpdAttachedLinks = 196, kUpdBoundsFollower = 236;
// The most sub-steps one skeleton step takes: package data (a trail's
// sampling rate) sets the count, and a huge rate must not stall the frame.
constexpr int64_t kUpdMaxSubsteps = 64;

KILN_IMAGE_UNKNOWN("3d objects: sub-step divisor factor of a long step", kUpdSubstepDivisor, 4);
KILN_IMAGE_UNKNOWN("3d objects: scaled time of a long step", kUpdLongStep, 4);

// Tree words read and written here.
constexpr uint32_t kTreeSpeed = 28, kTreeFlags = 80, kTreeFrame = 84, kTreeCutscene = 92, kTreeRoot = 96;
constexpr uint32_t kTreeInPass = 0x100, kTreeLayoutStale = 0x4, kTreeLayoutDone = 0x1;
// The step record of a tree pass (108 bytes; bytes 0..87 are the tree's).
constexpr uint32_t kStepBytes = 108, kStepLayout = 40, kStepScaled = 88, kStepTime = 92, kStepIndex = 96,
                   kStepCount = 100, kStepTrailSlot = 104;

float UpdF(uint8_t* base, uint32_t a) { return kiln::memory::Load<float>(base, a); }
void UpdSetF(uint8_t* base, uint32_t a, float v) { kiln::memory::Store<float>(base, a, v); }

void RefreshScreenUV(uint8_t* base, uint32_t block) {
  const float a = static_cast<float>(Load32(base, kUpdDisplayWidth)) / static_cast<float>(Load32(base, kUpdDisplayHeight));
  const float h = k::F(base, k::kHalfA);
  const auto* m = Rec<vel::be<float>>(base, block);
  const float m0 = m[0], m1 = m[1], m4 = m[4], m5 = m[5], m12 = m[12], m13 = m[13];
  auto* out = Rec<vel::be<float>>(base, block + 64);
  out[0] = m0;
  out[1] = m4 / a;
  out[2] = (h + m12) - (m0 + m4 / a) * h;
  out[3] = m1 * a;
  out[4] = m5;
  out[5] = (h + m13) - (m1 * a + m5) * h;
}

// The number of sub-steps a skeleton step takes for the object's motion
// trails: 1 without a counting trail, else int(s x q) + 1 for the largest
// sampling rate q over the divisor, kept within [1, kUpdMaxSubsteps].
uint32_t SubstepCount(PPCContext& ctx, uint8_t* base, uint32_t object, float s, float d) {
  const int32_t slot = Rec<Obj3d>(base, object)->motionTrailSlot;
  if (slot < 0 || slot > 2047) return 1;
  const uint32_t entry = kUpdTrailSlots + 16u * static_cast<uint32_t>(slot);
  const uint32_t array = Load32(base, entry), count = Load32(base, entry + 4);
  const float zero = k::F(base, k::kZeroA);
  float best = zero;
  bool found = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t trail = array + kUpdTrailBytes * i;
    if (!(Load32(base, trail + 200) & 1u) || vel::base::Rec<uint8_t>(base, trail + 32)[0] != 0) continue;
    if (vel::guest::CallByName<uint32_t>("vel_GRMotionTrail_IsBeyondDistance", ctx, base, trail) != 0) continue;
    const uint32_t resource = Load32(base, trail + 376);
    const float q = (resource != 0 ? UpdF(base, resource + 544) : zero) / d;
    if (q > zero && (!found || q > best)) {
      best = q;
      found = true;
    }
  }
  if (!found) return 1;
  const double product = static_cast<double>(s * best);
  int64_t n = product >= 9.2e18 ? INT64_MAX : (product <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(product));
  n = n == INT64_MAX ? n : n + 1;
  if (n > kUpdMaxSubsteps) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
      KILN_LOG_WARN(vel, "[3d objects] {:08X}: {} motion-trail sub-steps asked for, {} taken", object, n,
                    kUpdMaxSubsteps);
    }
    n = kUpdMaxSubsteps;
  }
  return static_cast<uint32_t>(std::max<int64_t>(n, 1));
}

}  // namespace

// (object, f1 time to animate): one skeleton step through the animation
// tree, in sub-steps when a motion trail follows the animation.
KILN_GUEST_FUNCTION(vel_3dObj_AnimateSkeleton, 0) {
  const uint32_t object = ctx.r3.u32;
  const float t = static_cast<float>(ctx.f1);
  const uint32_t data = vel::guest::CallAt<uint32_t>(kUpdGetInstanceDataAddr, ctx, base, object);
  const auto* d = Rec<Obj3dInstanceData>(base, data);
  const uint32_t tree = d->animTree;
  if (tree == 0) return;
  const Obj3d* o = Rec<Obj3d>(base, object);
  const uint32_t slot = o->clipSlot;
  const uint32_t mask = Load32(base, kUpdCameraMask);
  if ((o->flags & 0x20u) && (slot == 0 || (Load32(base, slot + 8) & mask) == 0)) return;
  const float zero = k::F(base, k::kZeroA);
  const float clip_distance = d->animClipDistance;
  const float distance = slot != 0 ? UpdF(base, slot + 16) : k::F(base, k::kLargeValue);
  if (clip_distance > zero && distance > clip_distance) return;
  const float s = t * UpdF(base, tree + kTreeSpeed);
  const float divisor = s > UpdF(base, kUpdLongStep) ? s * UpdF(base, kUpdSubstepDivisor) : k::F(base, k::kOneA);
  const uint32_t n = SubstepCount(ctx, base, object, s, divisor);
  const float sub = s / static_cast<float>(n);
  vel::guest::StackFrame frame(ctx, base, kStepBytes);
  const uint32_t step = frame.local(0);
  UpdSetF(base, step + kStepScaled, s);
  UpdSetF(base, step + kStepTime, sub);
  Store32(base, step + kStepCount, n);
  Store32(base, step + kStepTrailSlot, static_cast<uint32_t>(int32_t(o->motionTrailSlot)));
  Store32(base, tree + kTreeFlags, Load32(base, tree + kTreeFlags) | kTreeInPass);
  if (Load32(base, tree + kTreeFlags) & kTreeLayoutStale) {
    Store32(base, tree + kTreeFlags, Load32(base, tree + kTreeFlags) & ~kTreeLayoutDone);
    Store32(base, tree + kTreeFrame, Load32(base, kUpdFrameCounter));
    vel::guest::CallByName("vel_ANPose_ComputeLayout", ctx, base, tree, step + kStepLayout);
  }
  for (uint32_t i = 0; i < n; ++i) {
    UpdSetF(base, step + kStepTime, sub);
    Store32(base, step + kStepIndex, i);
    vel::guest::CallByName("vel_ANAnimTree_EvaluatePass", ctx, base, tree, step);
  }
  if (Load32(base, object + kUpdBoundsFollower) != 0) {
    vel::guest::CallByName("vel_ANAnimTree_UpdateBounds", ctx, base, tree);
  }
  const uint32_t root = Load32(base, tree + kTreeRoot);
  vel::guest::CallByName<uint32_t>("vel_ANAnimNode_GetPose", ctx, base, root != 0 ? root : tree);
  const uint32_t flags = Load32(base, tree + kTreeFlags);
  if ((flags & kTreeLayoutStale) && !(flags & kTreeLayoutDone)) {
    vel::guest::CallByName("vel_ANAnimTree_ComputeBounds", ctx, base, tree);
  }
  Store32(base, tree + kTreeFlags, Load32(base, tree + kTreeFlags) & ~kTreeInPass);
  Obj3d* w = Rec<Obj3d>(base, object);
  w->flags = w->flags | o3::kBonesChanged;
}

// (object, f1 distance) -> r3 the LOD level for the distance, -1 when the
// object is not live and shown or has no model.
KILN_GUEST_FUNCTION(vel_3dObj_SelectLodLevel, 0) {
  const uint32_t object = ctx.r3.u32;
  const float distance = static_cast<float>(ctx.f1);
  const Obj3d* o = Rec<Obj3d>(base, object);
  const auto* d = Rec<Obj3dInstanceData>(base, o->instanceData);
  const uint32_t model = d->model;
  if ((o->go.flags & 0x81u) != 0x81u || model == 0) {
    ctx.r3.u64 = static_cast<uint64_t>(int64_t{-1});
    return;
  }
  const uint32_t levels = std::min<uint32_t>(Load32(base, model + o3::kModelLevelCount), 4);
  const float zero = k::F(base, k::kZeroA);
  uint32_t i = 0;
  for (; i < levels; ++i) {
    const float override = d->lodOverrides[i];
    const float threshold = override >= zero ? override : UpdF(base, model + 132 + 4 * i);
    if (threshold > distance) break;
  }
  ctx.r3.u64 = static_cast<uint64_t>(int64_t{i == 0 ? 0 : int32_t(i) - 1});
}

// (object, view 0..3, f1 distance): the view's level, cross-faded while the
// engine allows it and the object is within its fade distance.
KILN_GUEST_FUNCTION(vel_3dObj_SetViewDistance, 0) {
  const uint32_t object = ctx.r3.u32, view = ctx.r4.u32 & 3u;
  const float distance = static_cast<float>(ctx.f1);
  Rec<Obj3d>(base, object)->lodViews[view].distance = distance;
  const int32_t level = vel::guest::Call<int32_t>(&vel_3dObj_SelectLodLevel, ctx, base, object, distance);
  const uint8_t l = static_cast<uint8_t>(level);
  Obj3d* o = Rec<Obj3d>(base, object);
  Obj3dLodView& r = o->lodViews[view];
  const float zero = k::F(base, k::kZeroA);
  const bool fades = !(o->flags & 0x200u) && UpdF(base, kUpdFadeDuration) != zero;
  if (fades && !(distance > float(o->fadeDistance))) {
    if (r.fadingLevel == 255 && r.level != l) {
      const uint8_t old = r.level;
      r.progress = zero;
      r.level = l;
      if (old != 255) r.fadingLevel = old;
      if (r.fadingLevel != 255) o->lodTransitionMask = o->lodTransitionMask | (1u << view);
    }
    return;
  }
  if (r.level != l) r.level = l;
  r.progress = zero;
  r.fadingLevel = 255;
  o->lodTransitionMask = o->lodTransitionMask & ~(1u << view);
}

// (object, f1 frame time).
KILN_GUEST_FUNCTION(vel_3dObj_UpdateAnimation, 0) {
  const uint32_t object = ctx.r3.u32;
  const float t = static_cast<float>(ctx.f1);
  vel::guest::CallByName("vel_GOGameObj_FrameStep", ctx, base, object, t);
  Obj3d* o = Rec<Obj3d>(base, object);
  if (o->flags & o3::kSharedInstance) {
    o3::RebuildMaterialSlotsOnCountChange(ctx, base, object, false);
    return;
  }
  o->flags = o->flags & ~(0x2000u | o3::kSharedInstance);
  const float zero = k::F(base, k::kZeroA);
  const uint32_t data = vel::guest::CallAt<uint32_t>(kUpdGetInstanceDataAddr, ctx, base, object);
  const uint32_t tree = Rec<Obj3dInstanceData>(base, data)->animTree;
  if (tree != 0) vel::guest::CallByName("vel_ANAnimTree_PrepareFrame", ctx, base, tree);
  const uint32_t mask = Load32(base, kUpdCameraMask);
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t visible_at = frame.local(0), distance_at = frame.local(4);
  Store32(base, visible_at, 0);
  UpdSetF(base, distance_at, zero);
  if (Rec<Obj3dInstanceData>(base, data)->gate.flags & 0x2u) {
    const uint32_t part = object + static_cast<uint32_t>(offsetof(Obj3d, clipVptr));
    const uint32_t measured = vel::guest::CallByName<uint32_t>("vel_UpdateGate_QueryClipVisibility", ctx, base, part,
                                                               1u, visible_at, distance_at, mask);
    if (measured == 0) vel::guest::CallByName("vel_GOGameObj_ComputeCameraDistance", ctx, base, object, distance_at);
  }
  bool visible = Rec<uint8_t>(base, visible_at)[0] != 0;
  o = Rec<Obj3d>(base, object);
  const uint8_t halo = o->haloParams[3];
  if (!visible && (halo & 0x1) && !(halo & 0x4) && o->clipSlot != 0u) {
    visible = (Load32(base, o->clipSlot + 8) & (mask << 16)) != 0;
  }
  const float distance = UpdF(base, distance_at);
  const uint32_t gate = data + static_cast<uint32_t>(offsetof(Obj3dInstanceData, gate));
  uint32_t answer = vel::guest::CallAt<uint32_t>(kUpdGateTickAddr, ctx, base, gate, t, UpdF(base, kUpdGateScale),
                                                 distance, uint32_t(visible));
  // A forced update animates whatever the gate said (0x10 is or-ed in, so a
  // gate that already answered 0x10 still animates).
  if ((tree != 0 && Load32(base, tree + kTreeCutscene) != 0) || (Rec<Obj3d>(base, object)->flags & 0x00100000u)) {
    Rec<Obj3dInstanceData>(base, data)->gate.accumulated = t;
    answer |= 0x10u;
  }
  float material_time = t;
  if (answer & 0x10u) {
    const float accumulated = Rec<Obj3dInstanceData>(base, data)->gate.accumulated;
    vel::guest::CallAt<void>(kUpdGateResetAddr, ctx, base, gate, distance, 0u);
    vel::guest::Call(&vel_3dObj_AnimateSkeleton, ctx, base, object, accumulated);
    material_time = accumulated;
  }
  const auto* d = Rec<Obj3dInstanceData>(base, data);
  const uint32_t table = d->materialInstances, animated = d->animatedMaterialCount;
  if (table != 0 && animated != 0 && ((answer & 0x10u) || (Rec<Obj3d>(base, object)->flags & 0x00200000u))) {
    if (Rec<Obj3d>(base, object)->go.handle == 0xFFFFFFFFu) {
      Rec<Obj3d>(base, object)->go.handle = vel::guest::CallAt<uint32_t>(kUpdHandleAllocAddr, ctx, base, object);
    }
    const uint32_t handle = Rec<Obj3d>(base, object)->go.handle;
    const uint32_t list = Rec<Obj3dInstanceData>(base, data)->animatedMaterials;
    for (uint32_t k2 = 0; k2 < animated; ++k2) {
      const uint32_t index = Load32(base, list + 4 * k2);
      const uint32_t record = Load32(base, table + 4 * index);
      if (record == 0) continue;
      const uint32_t instance = Rec<Obj3dMaterialInstance>(base, record)->animInstance;
      if (instance == 0) continue;
      vel::guest::CallByName("vel_MaterialAnimInstance_Update", ctx, base, instance, material_time, index, handle);
    }
  }
  // LOD cross-fades, lowest view first.
  o = Rec<Obj3d>(base, object);
  const float duration = UpdF(base, kUpdFadeDuration);
  const float step = UpdF(base, kUpdFrameClock) / UpdF(base, kUpdClockUnit);
  for (uint32_t v = 0; v < 4; ++v) {
    if (!(o->lodTransitionMask & (1u << v))) continue;
    Obj3dLodView& r = o->lodViews[v];
    if (duration == zero) {
      r.progress = zero;
      r.fadingLevel = 255;
    } else {
      const float p = r.progress + step / duration;
      r.progress = p;
      if (p > k::F(base, k::kOneA)) {
        r.progress = zero;
        r.fadingLevel = 255;
      }
    }
    if (r.fadingLevel == 255) o->lodTransitionMask = o->lodTransitionMask & ~(1u << v);
  }
  vel::guest::CallByName("vel_3dObj_UpdateSpecularFromLights", ctx, base, object);
}

// (object, f1 frame time): the job's entry.
KILN_GUEST_FUNCTION(vel_3dObj_Update, 0x820E15A8) {
  const uint32_t object = ctx.r3.u32;
  const float t = static_cast<float>(ctx.f1);
  const Obj3d* o = Rec<Obj3d>(base, object);
  if (o->screenUVTransform != 0u) RefreshScreenUV(base, o->screenUVTransform);
  const uint32_t tree = Rec<Obj3dInstanceData>(base, o->instanceData)->animTree;
  const uint32_t cutscene = tree != 0 ? Load32(base, tree + kTreeCutscene) : 0u;
  if (cutscene != 0) {
    const float zero = k::F(base, k::kZeroA);
    if (!(UpdF(base, cutscene + 328) > zero) && UpdF(base, Load32(base, cutscene + 12) + 8) == zero) {
      if (Load32(base, object + kUpdAttachedLinks) != 0) vel::guest::CallByName("vel_GOGameObj_UpdateAttachedLinks", ctx, base, object);
      return;
    }
  }
  vel::guest::Call(&vel_3dObj_UpdateAnimation, ctx, base, object, t);
}
