// The sweep-and-prune broad phase and its overlapping-pair cache: the records
// (guest memory, big-endian), the pair key and bucket hash, and the host entry
// points the guest functions of this folder share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "array/bu_array.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// One proxy per object taking part in collision detection; proxy 0 is the
// sentinel that owns the first and the last end point of every axis.
struct PSBroadphaseProxy {
  vel::be<uint32_t> object;     // +0: the registered physics object (the pair rules read it)
  vel::be<uint32_t> index;      // +4: own index; the pair key is built from it
  vel::be<uint32_t> minIdx[3];  // +8: min end point per axis; +8 is the next free index while free
  vel::be<uint32_t> maxIdx[3];  // +20: max end point per axis
};
static_assert(sizeof(PSBroadphaseProxy) == 32);
static_assert(offsetof(PSBroadphaseProxy, index) == 4);
static_assert(offsetof(PSBroadphaseProxy, minIdx) == 8);
static_assert(offsetof(PSBroadphaseProxy, maxIdx) == 20);

// An end point: the coordinate (bit 0 set for a max) and its proxy.
struct PSBroadphaseEndpoint {
  vel::be<uint32_t> value;
  vel::be<uint32_t> proxy;
};
static_assert(sizeof(PSBroadphaseEndpoint) == 8);
static_assert(offsetof(PSBroadphaseEndpoint, proxy) == 4);

struct PSBroadphase {
  vel::be<uint32_t> proxies;     // +0: 4001 proxies after a count word
  vel::be<uint32_t> pairCache;   // +4: PSPairCache
  vel::be<uint32_t> axes[3];     // +8: end-point arrays of axes 0, 1, 2
  vel::be<uint32_t> capacity;    // +20: 4001
  vel::be<uint32_t> count;       // +24: proxies in use
  vel::be<uint32_t> firstFree;   // +28: head of the free list, 0 when full
  vel::be<uint32_t> highest;     // +32: highest index handed out
  vel::be<float> worldMin[3];    // +36
  vel::be<float> worldMax[3];    // +48
  vel::be<float> scale[3];       // +60: integer units per world unit
};
static_assert(sizeof(PSBroadphase) == 72);
static_assert(offsetof(PSBroadphase, pairCache) == 4);
static_assert(offsetof(PSBroadphase, axes) == 8);
static_assert(offsetof(PSBroadphase, capacity) == 20);
static_assert(offsetof(PSBroadphase, count) == 24);
static_assert(offsetof(PSBroadphase, firstFree) == 28);
static_assert(offsetof(PSBroadphase, highest) == 32);
static_assert(offsetof(PSBroadphase, worldMin) == 36);
static_assert(offsetof(PSBroadphase, worldMax) == 48);
static_assert(offsetof(PSBroadphase, scale) == 60);

// One pair of overlapping proxies with the manifolds the narrow phase made
// for it; a fresh pair's list stores into its inline slot.
struct PSOverlapPair {
  vel::be<uint32_t> first;   // +0: the proxy at the lower address
  vel::be<uint32_t> second;  // +4: the proxy at the higher address
  BUArray manifolds;         // +8: 4-byte entries
  vel::be<uint32_t> inlineSlot;  // +32
};
static_assert(sizeof(PSOverlapPair) == 36);
static_assert(offsetof(PSOverlapPair, manifolds) == 8);
static_assert(offsetof(PSOverlapPair, manifolds) + offsetof(BUArray, allowShrink) == 0x18);
static_assert(offsetof(PSOverlapPair, manifolds) + offsetof(BUArray, ownsData) == 0x19);
static_assert(offsetof(PSOverlapPair, manifolds) + offsetof(BUArray, data) == 0x1C);
static_assert(offsetof(PSOverlapPair, inlineSlot) == 32);

struct PSPairCache {
  vel::be<uint32_t> buckets;   // +0: capacity heads, 0xFFFFFFFF empty
  vel::be<uint32_t> next;      // +4: capacity chain links
  vel::be<uint32_t> pairs;     // +8: PSOverlapPair array after a count word
  vel::be<uint32_t> count;     // +12
  vel::be<uint32_t> capacity;  // +16: a power of two
};
static_assert(sizeof(PSPairCache) == 20);
static_assert(offsetof(PSPairCache, next) == 4);
static_assert(offsetof(PSPairCache, pairs) == 8);
static_assert(offsetof(PSPairCache, count) == 12);
static_assert(offsetof(PSPairCache, capacity) == 16);

namespace vel::physics::broadphase {

inline constexpr uint32_t kWorldBroadphaseWord = 0x824A1308u;  // the world's +336
inline constexpr uint32_t kWorldContactLockWord = 0x824A1310u;  // the world's +344
inline constexpr uint32_t kManifoldRelease = 0x8220BBA8u;       // (manifold)

inline constexpr uint32_t kProxyCapacity = 4001;  // 4000 usable plus the sentinel
inline constexpr uint32_t kSentinelMax = 0x7FFFFFFFu;
inline constexpr uint32_t kSentinelClamp = 0x7FFFFFFEu;
inline constexpr uint32_t kFirstPairCapacity = 256;
inline constexpr uint32_t kPairGrowth = 128;
inline constexpr uint32_t kNoPair = 0xFFFFFFFFu;

// Pairing rules' class flags of the registered object.
inline constexpr uint32_t kObjectNoPairs = 0x200;
inline constexpr uint32_t kObjectPairClass = 0x80;
inline constexpr uint32_t kKindBody = 0;
inline constexpr uint32_t kKindCompound = 2;

// Thomas Wang's 32-bit hash on the signed key, right shifts arithmetic;
// additions wrap as on the console.
constexpr uint32_t PairHash(uint32_t k) {
  auto sar = [](uint32_t v, int s) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> s); };
  k += ~(k << 15);
  k ^= sar(k, 10);
  k += k << 3;
  k ^= sar(k, 6);
  k += ~(k << 11);
  k ^= sar(k, 16);
  return k;
}
constexpr uint32_t PairKey(uint32_t lowerIndex, uint32_t higherIndex) { return lowerIndex | (higherIndex << 16); }
constexpr uint32_t PairBucket(uint32_t key, uint32_t capacity) { return PairHash(key) & (capacity - 1); }

// Host bodies of the guest entries, for calls inside the broad phase.
void SortMinDown(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t axis, uint32_t i, bool report);
void SortMaxUp(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t axis, uint32_t i, bool report);
void SortMinUp(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t axis, uint32_t i, bool report);
void SortMaxDown(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t axis, uint32_t i, bool report);
void QuantizePoint(uint8_t* base, uint32_t bp, uint32_t out, uint32_t point, uint32_t kind);
void UpdateProxy(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t proxy, uint32_t qmin, uint32_t qmax);

uint32_t AddPair(PPCContext& ctx, uint8_t* base, uint32_t cache, uint32_t a, uint32_t b);
void RemovePair(PPCContext& ctx, uint8_t* base, uint32_t cache, uint32_t a, uint32_t b);
void GrowHashTable(PPCContext& ctx, uint8_t* base, uint32_t cache, uint32_t rehash, uint32_t capacity);
void DestroyPairs(PPCContext& ctx, uint8_t* base, uint32_t pairs);
// A fresh pair array of n empty pairs after its count word; 0 without memory.
uint32_t NewPairArray(PPCContext& ctx, uint8_t* base, uint32_t n);

}  // namespace vel::physics::broadphase

KILN_GUEST_DECLARE(vel_PSBroadphase_Init);            // (72-byte record)
KILN_GUEST_DECLARE(vel_PSBroadphase_QuantizePoint);   // (bp, out 3 x u32, point 3 x f32, kind)
KILN_GUEST_DECLARE(vel_PSBroadphase_AddProxy);        // (bp, min, max, object) -> index or -1
KILN_GUEST_DECLARE(vel_PSBroadphase_UpdateProxy);     // (bp, proxy, qmin, qmax)
KILN_GUEST_DECLARE(vel_PSBroadphase_SetProxyBox);     // (bp, proxy or 0, min, max)
KILN_GUEST_DECLARE(vel_PSBroadphase_SortMinDown);     // (bp, axis, index, report)
KILN_GUEST_DECLARE(vel_PSBroadphase_SortMaxUp);       // (bp, axis, index, report)
KILN_GUEST_DECLARE(vel_PSBroadphase_SortMinUp);       // (bp, axis, index, report)
KILN_GUEST_DECLARE(vel_PSBroadphase_SortMaxDown);     // (bp, axis, index, report)
KILN_GUEST_DECLARE(vel_PSBroadphase_RemoveProxy);     // (bp, proxy or 0)
KILN_GUEST_DECLARE(vel_PSBroadphase_QueryBox);        // (bp, marks, minPos, maxPos, qmin, qmax, &lowest, &highest)
KILN_GUEST_DECLARE(vel_PSPairCache_AddPair);          // (cache, a, b) -> pair or 0
KILN_GUEST_DECLARE(vel_PSPairCache_FindPair);         // (cache, lower, higher, bucket) -> pair or 0
KILN_GUEST_DECLARE(vel_PSPairCache_RemovePair);       // (cache, a, b)
KILN_GUEST_DECLARE(vel_PSPairCache_RemovePairsOfProxy);  // (cache, proxy)
KILN_GUEST_DECLARE(vel_PSPairCache_GrowHashTable);    // (cache, rehash count, new capacity)
KILN_GUEST_DECLARE(vel_PSPairCache_DestroyPairs);     // (pair array) -> its block
