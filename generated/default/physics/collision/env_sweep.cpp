// The sphere sweep through one environment: the leaves the swept sphere can
// touch, sorted front to back along the displacement, each tested while it
// still lies before the nearest hit; the leaf steps of the sweep and of the
// ray walk, with the environment hit events of event mode.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "logic/logic.h"
#include "logic/messages.h"
#include "memory/memory_manager.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/contact_records.h"
#include "physics/collision/env_records.h"
#include "physics/queries_modules/query_records.h"
#include "text/text_support.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;
namespace pe = vel::physics::env;
namespace pq = vel::physics::query;

namespace {

uint32_t SweepWord(uint8_t* base, uint32_t a) { return kiln::memory::Load<uint32_t>(base, a); }
float SweepFloat(uint8_t* base, uint32_t a) { return kiln::memory::Load<float>(base, a); }

// The node's box grown by the sweep radius against the sweep with its
// displacement scaled; touching passes.
bool SweepNodeOverlap(uint8_t* base, uint32_t node, uint32_t sweep, float scale) {
  auto* n = Rec<PSEnvOctreeNode>(base, node);
  auto* q = Rec<PSQuery>(base, sweep);
  float r = q->radius;
  float tmin = 0.0f, tmax = 1.0f;
  for (int a = 0; a < 3; ++a) {
    float s = q->start[a], d = float(q->displacement[a]) * scale;
    float lo = float(n->centre[a]) - float(n->half[a]) - r, hi = float(n->centre[a]) + float(n->half[a]) + r;
    if (std::fabs(d) < vel::physics::k::kSweepParallel) {
      float e = s + d;
      if (d > 0.0f) {
        if (e < lo || s > hi) return false;
      } else if (s < lo || e > hi) {
        return false;
      }
      continue;
    }
    float t1 = (lo - s) / d, t2 = (hi - s) / d;
    float nearT = t1 < t2 ? t1 : t2, farT = t1 < t2 ? t2 : t1;
    if (farT < tmin || nearT > tmax) return false;
    if (nearT > tmin) tmin = nearT;
    if (farT < tmax) tmax = farT;
    if (tmax < tmin) return false;
  }
  return true;
}

// Appends an entry; false (nothing appended, logged once per list) when
// the list is full and the heap gives no larger storage.
bool SweepListPush(PPCContext& ctx, uint8_t* base, uint32_t list, uint32_t node, float key) {
  auto* l = Rec<PSEnvLeafList>(base, list);
  uint32_t count = l->count, capacity = l->capacity;
  if (count == capacity) {
    uint32_t grown = capacity + uint32_t(l->growth);
    uint32_t storage = grown > capacity && grown < 0x1FFFFFFEu ? vel::memory::Alloc(ctx, base, grown * 8, 16) : 0;
    l = Rec<PSEnvLeafList>(base, list);
    if (storage == 0) {
      if (l->spare == 0) {
        KILN_LOG_ERROR(vel, "[collision] sweep leaf list of {} entries cannot grow: the rest is not tested", capacity);
        l->spare = 1;
      }
      return false;
    }
    std::memcpy(kiln::memory::Translate(base, storage), kiln::memory::Translate(base, l->storage), size_t(count) * 8);
    if (l->ownsStorage) vel::memory::FreeUser(ctx, base, l->storage);
    l = Rec<PSEnvLeafList>(base, list);
    l->storage = storage;
    l->capacity = grown;
    l->ownsStorage = 1;
  }
  uint32_t at = uint32_t(l->storage) + 8 * count;
  kiln::memory::Store<uint32_t>(base, at, node);
  kiln::memory::Store<float>(base, at + 4, key);
  l->count = count + 1;
  return true;
}

void SweepListSort(uint8_t* base, uint32_t storage, int32_t first, int32_t last) {
  auto key = [&](int32_t i) { return SweepFloat(base, storage + 8 * uint32_t(i) + 4); };
  while (first < last) {
    float pivot = key((first + last) / 2);
    int32_t i = first, j = last;
    while (i <= j) {
      while (key(i) < pivot) ++i;
      while (pivot < key(j)) --j;
      if (i <= j) {
        uint64_t a = kiln::memory::Load<uint64_t>(base, storage + 8 * uint32_t(i));
        uint64_t b = kiln::memory::Load<uint64_t>(base, storage + 8 * uint32_t(j));
        kiln::memory::Store<uint64_t>(base, storage + 8 * uint32_t(i), b);
        kiln::memory::Store<uint64_t>(base, storage + 8 * uint32_t(j), a);
        ++i;
        --j;
      }
    }
    if (first < j) SweepListSort(base, storage, first, j);
    first = i;
  }
}

// Collects the leaves under `node` the sweep may touch; false once the list
// could not grow (collecting stops there).
bool SweepCollect(PPCContext& ctx, uint8_t* base, uint32_t node, uint32_t list, uint32_t sweep) {
  if (!SweepNodeOverlap(base, node, sweep, 1.0f)) return true;
  auto* n = Rec<PSEnvOctreeInner>(base, node);
  if (uint32_t(n->node.flags) & pe::kLeafFlag) {
    auto* q = Rec<PSQuery>(base, sweep);
    float key = std::fmaf(float(n->node.centre[2]), float(q->displacement[2]),
                          std::fmaf(float(n->node.centre[1]), float(q->displacement[1]),
                                    float(n->node.centre[0]) * float(q->displacement[0])));
    return SweepListPush(ctx, base, list, node, key);
  }
  for (uint32_t i = 0; i < 8; ++i) {
    uint32_t child = Rec<PSEnvOctreeInner>(base, node)->child[i];
    if (child != 0 && !SweepCollect(ctx, base, child, list, sweep)) return false;
  }
  return true;
}

// The object whose logic instance receives the events of a sweep, or 0.
uint32_t SweepEventReceiver(PPCContext& ctx, uint8_t* base, uint32_t handle) {
  uint32_t object = 0;
  if (handle == pe::kTargetSelf) {
    uint32_t instance = Call<uint32_t>(&vel_GLLogicMgrBC_GetCurrentLogicInstance, ctx, base);
    object = instance != 0 ? uint32_t(Rec<GLLogicInstance>(base, instance)->object) : 0;
  } else if (handle != pe::kTargetNone && handle != 0xFFFFFFFFu) {
    object = Call<uint32_t>(&vel_Handle_Resolve, ctx, base, handle, 0u, 0u, vel::logic::kAnyType, 0u);
  }
  return object != 0 ? SweepWord(base, object + vel::physics::kObjectLogicInstance) : 0;
}

// The leaf step of the sweep (`test` the sphere sweep test) and of the ray
// walk (the ray test).
uint32_t SweepLeafStep(PPCContext& ctx, uint8_t* base, uint32_t e, uint32_t leaf, uint32_t sweep, uint32_t hit,
                       uint32_t fraction, uint32_t test) {
  vel::guest::StackFrame frame(ctx, base, 16 + sizeof(PSEnvHitEvent));
  uint32_t material = frame.local(0), out = frame.local(4), event = frame.local(16);
  kiln::memory::Store<uint32_t>(base, material, 0);
  auto* l = Rec<PSEnvOctreeLeaf>(base, leaf);
  uint32_t count = l->triangleCount, list = l->triangleList;
  if (uint32_t(Rec<PSQuery>(base, sweep)->flags) & pq::kFlagEvents) {
    uint32_t receiver = SweepEventReceiver(ctx, base, Rec<PSQuery>(base, sweep)->targetHandle);
    if (receiver == 0 || count == 0) return 0;
    float before = SweepFloat(base, fraction);
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t t = SweepWord(base, list + 4 * k);
      if (CallAt<uint8_t>(test, ctx, base, t, sweep, hit, fraction, material, out) == 0) continue;
      auto* ev = Rec<PSEnvHitEvent>(base, event);
      auto* h = Rec<PSQueryResult>(base, hit);
      auto* q = Rec<PSQuery>(base, sweep);
      ev->tag = pe::kHitEventTag;
      ev->size = uint32_t(sizeof(PSEnvHitEvent));
      for (int a = 0; a < 3; ++a) {
        ev->point[a] = float(h->point[a]);
        ev->normal[a] = float(h->normal[a]);
      }
      ev->word20 = 0xFFFFFFFFu;
      ev->triangleWord = h->triangleWord;
      ev->fractionWord = SweepWord(base, hit + uint32_t(offsetof(PSQueryResult, fraction)));
      ev->materialFlags = h->materialFlags;
      ev->word30 = 2;
      ev->word34 = 0xFFFFFFFFu;
      ev->word38 = 0xFFFFFFFFu;
      ev->eventWordA = q->eventWordA;
      ev->triangle = t;
      ev->eventWordB = q->eventWordB;
      CallAt(pe::kDispatchEvent, ctx, base, receiver, pe::kHitEventCode, event);
      kiln::memory::Store<float>(base, fraction, before);
    }
  } else {
    for (uint32_t k = 0; k < count; ++k) {
      CallAt<uint8_t>(test, ctx, base, SweepWord(base, list + 4 * k), sweep, hit, fraction, material, out);
    }
    l = Rec<PSEnvOctreeLeaf>(base, leaf);
    CallAt<uint8_t>(pe::kLeafObjects, ctx, base, sweep, hit, uint32_t(l->shapeInstanceList),
                    uint32_t(l->shapeInstanceCount), uint32_t(l->boxList), uint32_t(l->boxCount), fraction, material,
                    out);
  }
  uint32_t m = SweepWord(base, material);
  if (m == 0) return 0;
  auto* env = Rec<PSCollisionEnv>(base, e);
  auto* h = Rec<PSQueryResult>(base, hit);
  h->materialIndex = (m - uint32_t(env->materials)) / uint32_t(sizeof(PSColMaterial));
  h->environmentId = env->environmentId;
  return 1;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_PSEnvOctreeNode_SegmentOverlap, 0) {
  ctx.r3.u64 = SweepNodeOverlap(base, ctx.r3.u32, ctx.r4.u32, float(ctx.f1)) ? 1 : 0;
}

KILN_GUEST_FUNCTION(vel_PSEnvLeafList_Push, 0) {
  uint32_t entry = ctx.r4.u32;
  ctx.r3.u64 = SweepListPush(ctx, base, ctx.r3.u32, SweepWord(base, entry), SweepFloat(base, entry + 4)) ? 1 : 0;
}

KILN_GUEST_FUNCTION(vel_PSEnvLeafList_Sort, 0) {
  SweepListSort(base, Rec<PSEnvLeafList>(base, ctx.r3.u32)->storage, int32_t(ctx.r5.u32), int32_t(ctx.r6.u32));
}

KILN_GUEST_FUNCTION(vel_PSCollisionEnv_CollectSweepLeaves, 0) {
  SweepCollect(ctx, base, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
}

KILN_GUEST_FUNCTION(vel_PSCollisionEnv_SweepLeaf, 0) {
  ctx.r3.u64 = SweepLeafStep(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32, pe::kSweepTriangle);
}

KILN_GUEST_FUNCTION(vel_PSCollisionEnv_RayLeaf, 0) {
  ctx.r3.u64 = SweepLeafStep(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32, pe::kRayTriangle);
}

// (env, root, sweep, hit, fraction) -> 1 when a primitive was hit. An
// environment without octree (root 0) is hit by nothing.
namespace {
uint32_t SweepEnvironment(PPCContext& ctx, uint8_t* base, uint32_t e, uint32_t root, uint32_t sweep, uint32_t hit,
                          uint32_t fraction) {
  if (root == 0) return 0;
  vel::text::ScratchBlock storage(ctx, base, pe::kSweepLeafEntries * 8);
  vel::guest::StackFrame frame(ctx, base, sizeof(PSEnvLeafList));
  uint32_t list = frame.local(0);
  std::memset(kiln::memory::Translate(base, list), 0, sizeof(PSEnvLeafList));
  auto* l = Rec<PSEnvLeafList>(base, list);
  l->capacity = pe::kSweepLeafEntries;
  l->growth = pe::kSweepLeafGrowth;
  l->reserve = pe::kSweepLeafEntries;
  l->storage = storage.address();
  SweepCollect(ctx, base, root, list, sweep);
  l = Rec<PSEnvLeafList>(base, list);
  uint32_t count = l->count;
  if (count >= 2) SweepListSort(base, l->storage, 0, int32_t(count) - 1);
  uint32_t result = 0;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t node = SweepWord(base, uint32_t(Rec<PSEnvLeafList>(base, list)->storage) + 8 * k);
    if (!SweepNodeOverlap(base, node, sweep, SweepFloat(base, fraction))) continue;
    result |= SweepLeafStep(ctx, base, e, node, sweep, hit, fraction, pe::kSweepTriangle);
    if (SweepFloat(base, fraction) == 0.0f) {
      result = 1;
      break;
    }
  }
  l = Rec<PSEnvLeafList>(base, list);
  if (l->ownsStorage) vel::memory::FreeUser(ctx, base, l->storage);
  return result;
}
}  // namespace

KILN_GUEST_FUNCTION(vel_PSCollisionEnv_SweepSphere, 0x821ECAB8) {
  uint32_t result = SweepEnvironment(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32);
  ctx.r3.u64 = result;
}

// The physics queries' name for the environment sphere sweep.
KILN_GUEST_ALIAS(vel_PSEnvPrimitive_SphereSweep, vel_PSCollisionEnv_SweepSphere);
