// The contact pass's pair routines: a body pair keeps one manifold; a body
// against a compound and two compounds keep one manifold per pair of
// overlapping bodies, dropping those whose boxes separated before making
// new ones. Bookkeeping bytes and box copies live on the calling thread's
// scratch stack; only manifold creation and destruction take the manager's
// lock.
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "jobs/physics_jobs.h"
#include "physics/collision/contact_pass.h"
#include "physics/collision/contact_records.h"
#include "text/text_support.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
namespace cpairs = vel::physics::pass;

namespace {

uint32_t PairManifolds(uint32_t pair) { return pair + offsetof(PSBroadphasePair, manifolds); }

uint32_t PairManifoldAt(uint8_t* base, uint32_t pair, uint32_t i) {
  return Load32(base, Rec<BUArray>(base, PairManifolds(pair))->data + 4 * i);
}

uint32_t PairManifoldCount(uint8_t* base, uint32_t pair) { return Rec<BUArray>(base, PairManifolds(pair))->count; }

// The array operations take the address of the value.
void PairArrayCall(PPCContext& ctx, uint8_t* base, PPCFunc* fn, uint32_t pair, uint32_t manifold) {
  vel::guest::StackFrame frame(ctx, base, 16);
  vel::base::Store32(base, frame.local(0), manifold);
  vel::guest::Call(fn, ctx, base, PairManifolds(pair), frame.local(0));
}

// A new manifold for two bodies, made under the manager's lock and appended
// to the pair's array; none when the manifold pool is exhausted.
void PairAddManifold(PPCContext& ctx, uint8_t* base, uint32_t pair, uint32_t manager, uint32_t a, uint32_t b) {
  vel::base::Lock(ctx, base, manager);
  uint32_t manifold = vel::guest::Call<uint32_t>(&vel_PSContactManifold_Create, ctx, base, manager, a, b);
  vel::base::Unlock(ctx, base, manager);
  if (manifold != 0) PairArrayCall(ctx, base, &vel_BUArray_PushBack4Phys, pair, manifold);
}

// Boxes as minimum and maximum corners: disjoint when one's minimum lies
// beyond the other's maximum on some axis (touching boxes overlap).
bool PairBoxesDisjoint(const vel::be<float>* minA, const vel::be<float>* maxA, const vel::be<float>* minB,
                       const vel::be<float>* maxB) {
  for (int k = 0; k < 3; ++k) {
    if (float(minA[k]) > float(maxB[k]) || float(minB[k]) > float(maxA[k])) return true;
  }
  return false;
}

bool PairBodiesDisjoint(uint8_t* base, uint32_t a, uint32_t b) {
  auto* ba = Rec<PSBody>(base, a);
  auto* bb = Rec<PSBody>(base, b);
  return PairBoxesDisjoint(ba->boundsMin, ba->boundsMax, bb->boundsMin, bb->boundsMax);
}

uint32_t PairPartIndex(uint8_t* base, uint32_t body) {
  return kiln::memory::Load<uint16_t>(base, body + vel::physics::kBodyPartIndex);
}

// Destroys (and takes out of the array) the manifolds whose two bodies'
// boxes no longer overlap; hands each surviving manifold's bodies to `keep`.
template <typename Keep>
void PairDropSeparated(PPCContext& ctx, uint8_t* base, uint32_t pair, uint32_t manager, Keep keep) {
  for (uint32_t i = 0; i < PairManifoldCount(base, pair);) {
    uint32_t manifold = PairManifoldAt(base, pair, i);
    auto* m = Rec<PSContactManifold>(base, manifold);
    uint32_t a = m->bodyA, b = m->bodyB;
    if (PairBodiesDisjoint(base, a, b)) {
      PairArrayCall(ctx, base, &vel_BUArray_SwapRemoveValue4, pair, manifold);
      vel::guest::Call(&vel_PSContactMgr_DestroyManifold, ctx, base, manager, manifold);
      continue;  // the last manifold now sits at i
    }
    keep(a, b);
    ++i;
  }
}

// One manifold's step: refresh its points, collide the two bodies'
// primitive sets into it, share the separation.
void PairCollideManifold(PPCContext& ctx, uint8_t* base, uint32_t manifold) {
  auto* m = Rec<PSContactManifold>(base, manifold);
  vel::guest::Call(&vel_PSContactManifold_Refresh, ctx, base, manifold);
  vel::guest::CallAt(cpairs::kCollidePrimitivePairs, ctx, base, uint32_t(m->bodyA) + vel::physics::kBodyPrimitives,
                     uint32_t(m->bodyB) + vel::physics::kBodyPrimitives, manifold);
  vel::guest::Call(&vel_PSContactManifold_ShareMinSeparation, ctx, base, manifold);
}

void PairCollideAll(PPCContext& ctx, uint8_t* base, uint32_t pair) {
  for (uint32_t i = 0; i < PairManifoldCount(base, pair); ++i) {
    PairCollideManifold(ctx, base, PairManifoldAt(base, pair, i));
  }
}

// Bookkeeping bytes on the scratch stack, all 0.
uint32_t PairZeroed(uint8_t* base, const vel::text::ScratchBlock& block, uint32_t n) {
  if (n != 0) std::memset(kiln::memory::Translate(base, block.address()), 0, n);
  return block.address();
}

}  // namespace

// (pair, body A, body B, manager): one manifold for the pair, made in the
// first step (and only made in it), refreshed and collided in later ones.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_CollideBodyPair, 0) {
  uint32_t pair = ctx.r3.u32, a = ctx.r4.u32, b = ctx.r5.u32, manager = ctx.r6.u32;
  if (!vel::guest::CallByName<bool>("vel_PSObject_IsNotJoinedTo", ctx, base, a, b)) return;
  if (PairManifoldCount(base, pair) == 0) {
    PairAddManifold(ctx, base, pair, manager, a, b);
    return;
  }
  uint32_t manifold = PairManifoldAt(base, pair, 0);
  if ((Rec<PSBody>(base, a)->bodyFlags & cpairs::kBodyDropFlagged) != 0) {
    auto* m = Rec<PSContactManifold>(base, manifold);
    for (int32_t i = int32_t(m->count) - 1; i >= 0; --i) {
      auto* p = Rec<PSContactPoint>(base, m->points[i]);
      uint32_t flags = vel::physics::PrimitiveFlagsOf(base, a, p->primitiveA) |
                       vel::physics::PrimitiveFlagsOf(base, b, p->primitiveB);
      if ((flags & cpairs::kPrimitiveDropped) != 0) {
        vel::guest::Call(&vel_PSContactManifold_RemovePoint, ctx, base, manifold, uint32_t(i));
      }
    }
  }
  PairCollideManifold(ctx, base, manifold);
}

// (pair, body A, compound C, manager): one manifold per sub-body of C whose
// box overlaps A's.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_CollideBodyCompoundPair, 0) {
  uint32_t pair = ctx.r3.u32, a = ctx.r4.u32, compound = ctx.r5.u32, manager = ctx.r6.u32;
  uint32_t n = Load32(base, compound + cpairs::kCompoundSubBodyCount);
  uint32_t subBodies = Load32(base, compound + cpairs::kCompoundSubBodies);
  {
    vel::text::ScratchBlock block(ctx, base, n);
    uint32_t marks = PairZeroed(base, block, n);
    PairDropSeparated(ctx, base, pair, manager, [&](uint32_t, uint32_t sub) {
      // A part index outside the compound's count marks nothing: its byte
      // would lie beyond the block.
      uint32_t part = PairPartIndex(base, sub);
      if (part < n) kiln::memory::Store<uint8_t>(base, marks + part, 1);
    });
    bool aSharesSeparation = (Rec<PSBody>(base, a)->bodyFlags & cpairs::kBodyShareSeparation) != 0;
    for (uint32_t j = 0; j < n; ++j) {
      if (kiln::memory::Load<uint8_t>(base, marks + j) == 1) continue;
      uint32_t sub = Load32(base, subBodies + 4 * j);
      uint16_t boneFlags = kiln::memory::Load<uint16_t>(base, sub + vel::physics::kBodyBoneFlags);
      if (aSharesSeparation && (boneFlags & cpairs::kBoneNoNewManifold) != 0) continue;
      if (!PairBodiesDisjoint(base, a, sub)) PairAddManifold(ctx, base, pair, manager, a, sub);
    }
  }
  PairCollideAll(ctx, base, pair);
}

// (pair, compound X, compound Y, manager): one manifold per pair of
// sub-bodies (X's i, Y's j) whose boxes overlap.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_CollideCompoundPair, 0) {
  uint32_t pair = ctx.r3.u32, x = ctx.r4.u32, y = ctx.r5.u32, manager = ctx.r6.u32;
  uint32_t nx = Load32(base, x + cpairs::kCompoundSubBodyCount), ny = Load32(base, y + cpairs::kCompoundSubBodyCount);
  uint32_t subsX = Load32(base, x + cpairs::kCompoundSubBodies), subsY = Load32(base, y + cpairs::kCompoundSubBodies);
  {
    vel::text::ScratchBlock markBlock(ctx, base, nx * ny);
    uint32_t marks = PairZeroed(base, markBlock, nx * ny);
    PairDropSeparated(ctx, base, pair, manager, [&](uint32_t a, uint32_t b) {
      // Part indices outside the compounds' counts mark nothing.
      uint32_t i = PairPartIndex(base, a), j = PairPartIndex(base, b);
      if (i < nx && j < ny) kiln::memory::Store<uint8_t>(base, marks + i * ny + j, 1);
    });
    vel::text::ScratchBlock boxBlockX(ctx, base, nx * sizeof(PSContactPassBox));
    vel::text::ScratchBlock boxBlockY(ctx, base, ny * sizeof(PSContactPassBox));
    auto cacheBoxes = [&](uint32_t subs, uint32_t n, uint32_t boxes) {
      for (uint32_t k = 0; k < n; ++k) {
        auto* body = Rec<PSBody>(base, Load32(base, subs + 4 * k));
        auto* box = Rec<PSContactPassBox>(base, boxes + sizeof(PSContactPassBox) * k);
        std::memcpy(box->min, body->boundsMin, sizeof(box->min));
        std::memcpy(box->max, body->boundsMax, sizeof(box->max));
      }
    };
    cacheBoxes(subsX, nx, boxBlockX.address());
    cacheBoxes(subsY, ny, boxBlockY.address());
    for (uint32_t i = 0; i < nx; ++i) {
      auto* boxI = Rec<PSContactPassBox>(base, boxBlockX.address() + sizeof(PSContactPassBox) * i);
      for (uint32_t j = 0; j < ny; ++j) {
        if (kiln::memory::Load<uint8_t>(base, marks + i * ny + j) == 1) continue;
        auto* boxJ = Rec<PSContactPassBox>(base, boxBlockY.address() + sizeof(PSContactPassBox) * j);
        if (PairBoxesDisjoint(boxI->min, boxI->max, boxJ->min, boxJ->max)) continue;
        PairAddManifold(ctx, base, pair, manager, Load32(base, subsX + 4 * i), Load32(base, subsY + 4 * j));
      }
    }
  }  // the box blocks, then the bytes, go back to the scratch stack
  PairCollideAll(ctx, base, pair);
}
