// The engine's global objects as static construction builds them and as the
// exit list tears them down: pools (BUPool descriptors), stand-alone engine
// locks, handle tables, shader payload pools, shader cache maps, record
// arrays, per-thread record slots, the debug file streams and the time base.
//
// Every constructor is a guest function without arguments that the image's
// initialiser list calls; all but three register their destructor with the
// C runtime's atexit (called by guest address, so tests can record it).
// Families of identical steps are one helper each and one row per global.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// A shader payload pool: 44-byte layout (classes 512 to 4096, two bitmap
// words) or 40-byte layout (6144 and 8192, one bitmap word).
struct ShaderPayloadPool {
  vel::be<uint32_t> slots;     // slot buffer, allocated on first use
  vel::be<uint32_t> extends;   // the pool an overflow record extends
  vel::be<uint32_t> next;      // overflow record
  vel::be<uint32_t> bitmap[2];
  BURecursiveLock lock;
  uint8_t full;
};
static_assert(offsetof(ShaderPayloadPool, lock) == 0x14);
static_assert(offsetof(ShaderPayloadPool, full) == 0x28);
struct ShaderPayloadPoolLarge {
  vel::be<uint32_t> slots;
  vel::be<uint32_t> extends;
  vel::be<uint32_t> next;
  vel::be<uint32_t> bitmap;
  BURecursiveLock lock;
  uint8_t full;
};
static_assert(offsetof(ShaderPayloadPoolLarge, lock) == 0x10);
static_assert(offsetof(ShaderPayloadPoolLarge, full) == 0x24);

// A shader cache map: bucket table, bucket count, node count.
struct ShaderCacheMap {
  vel::be<uint32_t> buckets;
  vel::be<uint32_t> bucketCount;
  vel::be<uint32_t> nodes;
};
static_assert(sizeof(ShaderCacheMap) == 12);

namespace vel::globals {

inline constexpr uint32_t kAtexit = 0x8233C178u;
inline constexpr uint32_t kShaderCacheMapInit = 0x82117000u;
inline constexpr uint32_t kShaderCacheBuckets = 4096;
inline constexpr uint32_t kVSCacheMap = 0x82500D68u, kPSCacheMap = 0x82500D88u;
inline constexpr uint32_t kWallCrawlRecords = 0x825424E8u, kWallCrawlLock = 0x8254D1F4u;
inline constexpr uint32_t kMovieDrawRecords = 0x82500D98u, kMovieTargetSlots = 0x82501518u;
inline constexpr uint32_t kThreadDataSlots = 0x82541F60u;
inline constexpr uint32_t kDebugBinFileStreams = 0x824E68C0u;

// Family steps (the constructors' and destructors' bodies).
void ConstructLock(PPCContext& ctx, uint8_t* base, uint32_t lock);
void RegisterDestructor(PPCContext& ctx, uint8_t* base, uint32_t destructor);
// growth 0: a start-up pool (flags bit 7 cleared); else self-growing.
void ConstructPool(PPCContext& ctx, uint8_t* base, uint32_t descriptor, uint32_t growth);
void DestroyPool(PPCContext& ctx, uint8_t* base, uint32_t descriptor);
void ConstructHandleTable(PPCContext& ctx, uint8_t* base, uint32_t table, uint32_t slots);
void ConstructPayloadPool(PPCContext& ctx, uint8_t* base, uint32_t pool, bool large);
void DestroyHeaderPool(PPCContext& ctx, uint8_t* base, uint32_t pool, bool large);
// Gives a block back to the heap its header names (0 does nothing).
void FreeBlock(PPCContext& ctx, uint8_t* base, uint32_t block);

}  // namespace vel::globals

#define VEL_STATIC_POOL(Global, ctor, descriptor, growth, Dtor, dtor)          \
  KILN_GUEST_FUNCTION(vel_StaticInit_##Global, ctor) {                         \
    ::vel::globals::ConstructPool(ctx, base, descriptor, growth);              \
    ::vel::globals::RegisterDestructor(ctx, base, dtor);                       \
  }                                                                            \
  KILN_GUEST_FUNCTION(Dtor, dtor) { ::vel::globals::DestroyPool(ctx, base, descriptor); }

#define VEL_STATIC_LOCK(Global, ctor, lock, Dtor, dtor)                            \
  KILN_GUEST_FUNCTION(vel_StaticInit_##Global, ctor) {                             \
    ::vel::globals::ConstructLock(ctx, base, lock);                                \
    ::vel::globals::RegisterDestructor(ctx, base, dtor);                           \
  }                                                                                \
  KILN_GUEST_FUNCTION(Dtor, dtor) { ::vel::base::CloseLockSemaphore(ctx, base, lock); }

#define VEL_STATIC_HANDLE_TABLE(Global, ctor, table, slots, Dtor, dtor)            \
  KILN_GUEST_FUNCTION(vel_StaticInit_##Global, ctor) {                             \
    ::vel::globals::ConstructHandleTable(ctx, base, table, slots);                 \
    ::vel::globals::RegisterDestructor(ctx, base, dtor);                           \
  }                                                                                \
  KILN_GUEST_FUNCTION(Dtor, dtor) { ::vel::base::CloseLockSemaphore(ctx, base, table); }

#define VEL_STATIC_PAYLOAD_POOL_HEADER(Global, ctor, pool, large, Dtor, dtor)      \
  KILN_GUEST_FUNCTION(vel_StaticInit_##Global, ctor) {                             \
    ::vel::globals::ConstructPayloadPool(ctx, base, pool, large);                  \
    ::vel::globals::RegisterDestructor(ctx, base, dtor);                           \
  }                                                                                \
  KILN_GUEST_FUNCTION(Dtor, dtor) { ::vel::globals::DestroyHeaderPool(ctx, base, pool, large); }

#define VEL_STATIC_PAYLOAD_POOL_MICROCODE(Global, ctor, pool, large, Dtor, dtor)   \
  KILN_GUEST_FUNCTION(vel_StaticInit_##Global, ctor) {                             \
    ::vel::globals::ConstructPayloadPool(ctx, base, pool, large);                  \
    ::vel::globals::RegisterDestructor(ctx, base, dtor);                           \
  }                                                                                \
  KILN_GUEST_FUNCTION(Dtor, dtor) {                                                \
    ::vel::guest::Call((large) ? &vel_ShaderMicrocodePool_ReleaseLarge : &vel_ShaderMicrocodePool_Release, ctx, \
                       base, static_cast<uint32_t>(pool));                         \
  }

#define VEL_RETURN_STUB(Name, address) \
  KILN_GUEST_FUNCTION(Name, address) {}

KILN_GUEST_DECLARE(vel_ShaderCacheMap_Init);               // (map)
KILN_GUEST_DECLARE(vel_ShaderMicrocodePool_Release);       // (pool) classes 512 to 4096
KILN_GUEST_DECLARE(vel_ShaderMicrocodePool_ReleaseLarge);  // (pool) classes 6144 and 8192
KILN_GUEST_DECLARE(vel_PSWallCrawl_InitRegistry);          // () -> 0x825424E8
