// The contact pass of the world step: the broad phase's overlapping pairs,
// the pair filter and the manifolds kept per pair of bodies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "array/bu_array.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// One overlapping pair of the broad phase (36 bytes).
struct PSBroadphasePair {
  vel::be<uint32_t> proxyA;  // +0: proxy record; its first word is the object's PSObject
  vel::be<uint32_t> proxyB;  // +4
  BUArray manifolds;         // +8: the pair's PSContactManifold pointers (storage at first +32)
  vel::be<uint32_t> inlineSlot;  // +32: the array's first storage
};
static_assert(sizeof(PSBroadphasePair) == 36);
static_assert(offsetof(PSBroadphasePair, manifolds) == 8);

// A compound's sub-body box, cached in the calling thread's scratch.
struct PSContactPassBox {
  vel::be<float> min[3];
  vel::be<float> max[3];
};
static_assert(sizeof(PSContactPassBox) == 24);

namespace vel::physics::pass {
// The world's broad phase pointer (world record +336) and the broad phase's
// pair holder (+4: its pair array at +8, the pair count at +12).
inline constexpr uint32_t kWorldBroadphase = 0x824A1308u;
inline constexpr uint32_t kBroadphasePairs = 4;
inline constexpr uint32_t kPairArray = 8;
inline constexpr uint32_t kPairCount = 12;

// The PSObject (the broad-phase interface): flags, kind, a compound's
// sub-body array and count; where it lies in a body and a spring system.
inline constexpr uint32_t kObjectFlags = 124;
inline constexpr uint32_t kObjectKind = 148;
inline constexpr uint32_t kCompoundSubBodies = 180;
inline constexpr uint32_t kCompoundSubBodyCount = 184;
inline constexpr uint32_t kBodyObject = 776;
inline constexpr uint32_t kSpringSysObject = 156;
inline constexpr uint32_t kKindBody = 0, kKindSpringSys = 1, kKindCompound = 2;
inline constexpr uint32_t kNeverPaired = 0x20000000u;  // both carry it: no pair

// Class-table slots of the PSObject that the pair filter asks, in table
// order: collision mask, group, active test, activation state, fixed test.
inline constexpr uint32_t kSlotCollideMask = 12;
inline constexpr uint32_t kSlotGroup = 14;
inline constexpr uint32_t kSlotActive = 17;
inline constexpr uint32_t kSlotState = 20;
inline constexpr uint32_t kSlotFixed = 34;
inline constexpr int32_t kStateHeld = 4;

// Body flags (+304) and primitive and game-object bits the pass reads.
inline constexpr uint32_t kBodyShareSeparation = 0x8;   // with bone flag 0x1: no new sub-body manifold
inline constexpr uint32_t kBodyDropFlagged = 0x80000;   // drop points of flagged primitives
inline constexpr uint32_t kPrimitiveDropped = 0x10000000u;
inline constexpr uint16_t kBoneNoNewManifold = 0x1;
inline constexpr uint32_t kOwnerNoSpringContact = 0x2 | 0x4 | 0x8;

// Neighbours reached by guest address.
inline constexpr uint32_t kCollidePrimitivePairs = 0x821D47E8u;  // (set A, set B, manifold)
inline constexpr uint32_t kSpringSysCollide = 0x8221DCD0u;       // (spring system, body)
}  // namespace vel::physics::pass

KILN_GUEST_DECLARE(vel_PhysicsWorld_CollideContactPairs);     // ()
KILN_GUEST_DECLARE(vel_PhysicsWorld_PairMayCollide);          // (interface X, interface Y) -> u8
KILN_GUEST_DECLARE(vel_PhysicsWorld_CollideBodyPair);         // (pair, body A, body B, manager)
KILN_GUEST_DECLARE(vel_PhysicsWorld_CollideBodyCompoundPair);  // (pair, body, compound, manager)
KILN_GUEST_DECLARE(vel_PhysicsWorld_CollideCompoundPair);     // (pair, compound X, compound Y, manager)
