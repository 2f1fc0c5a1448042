// Static constructors and destructors of single globals: the shader cache
// maps, the microcode pools' release, the movie records, the render-target
// record arrays, the per-thread record slots, the wall-crawl registry, the
// debug file streams and the time base.
#include <cstring>

#include "base/record.h"
#include "base/thread_data.h"
#include "globals/globals.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
namespace g = vel::globals;

namespace {

constexpr uint32_t kMovieP = 0x82067AB0u, kMovieQ = 0x82067AB4u, kMovieR = 0x82067AC0u;
constexpr uint32_t kRenderTargets96 = 0x824FF414u, kRenderTargets92 = 0x825001C4u;
constexpr uint32_t kMainThreadStaticData = 0x82552850u;
constexpr uint32_t kTimeBaseInit = 0x8230B2A8u;
constexpr uint32_t kFileStreamSize = 176, kFileStreamCount = 10;
constexpr uint32_t kFileStreamDestruct = 0x82308BA8u;  // vel_BUFileStream_BUFileStream_dtor

// Frees a per-thread record's scratch block when the record owns it.
void SingletonsFreeScratch(PPCContext& ctx, uint8_t* base, uint32_t record) {
  auto* d = Rec<MTStaticThreadData>(base, record);
  if (d->scratchNotOwned == 0 && d->scratchBase != 0) g::FreeBlock(ctx, base, d->scratchBase);
}

// The microcode pools' release: the slot buffer back to read-write and
// freed, then the lock's semaphore; neither word is cleared.
void SingletonsReleaseMicrocode(PPCContext& ctx, uint8_t* base, uint32_t pool, uint32_t lock_offset) {
  uint32_t slots = Load32(base, pool);
  if (slots != 0) {
    uint32_t size = Load32(base, slots - 4) & vel::memory::kSizeMask;
    Call(&xdk::XPhysicalProtect, ctx, base, slots, size, 4u);
    g::FreeBlock(ctx, base, slots);
  }
  vel::base::CloseLockSemaphore(ctx, base, pool + lock_offset);
}

}  // namespace

// (map): an empty table of 4096 buckets from the calling thread's heap. A
// refused block leaves the map with no table and no buckets, logged, so no
// lookup reads through a null table.
KILN_GUEST_FUNCTION(vel_ShaderCacheMap_Init, 0x82117000) {
  uint32_t map = ctx.r3.u32;
  auto* m = Rec<ShaderCacheMap>(base, map);
  m->nodes = 0;
  uint32_t table = vel::memory::Alloc(ctx, base, 4 * g::kShaderCacheBuckets, 16);
  m = Rec<ShaderCacheMap>(base, map);
  if (table == 0) {
    KILN_LOG_ERROR(vel, "[globals] no memory for the shader cache map at {:08X}: left without buckets", map);
    m->buckets = 0;
    m->bucketCount = 0;
    return;
  }
  std::memset(Rec<uint8_t>(base, table), 0, 4 * g::kShaderCacheBuckets);
  m->buckets = table;
  m->bucketCount = g::kShaderCacheBuckets;
}
KILN_GUEST_ALIAS(vel_ShaderCache_InitIndex, vel_ShaderCacheMap_Init);

KILN_GUEST_FUNCTION(vel_ShaderMicrocodePool_Release, 0x82118300) {
  SingletonsReleaseMicrocode(ctx, base, ctx.r3.u32, offsetof(ShaderPayloadPool, lock));
}
KILN_GUEST_FUNCTION(vel_ShaderMicrocodePool_ReleaseLarge, 0x82119330) {
  SingletonsReleaseMicrocode(ctx, base, ctx.r3.u32, offsetof(ShaderPayloadPoolLarge, lock));
}
KILN_GUEST_ALIAS(vel_ShaderMicrocodePool_ReleaseSmall, vel_ShaderMicrocodePool_ReleaseLarge);

KILN_GUEST_FUNCTION(vel_StaticInit_VSCacheMap, 0x823810C0) {
  Call(&vel_ShaderCacheMap_Init, ctx, base, g::kVSCacheMap);
  g::RegisterDestructor(ctx, base, 0x82385650u);
}
KILN_GUEST_FUNCTION(vel_StaticInit_PSCacheMap, 0x82381150) {
  Call(&vel_ShaderCacheMap_Init, ctx, base, g::kPSCacheMap);
  g::RegisterDestructor(ctx, base, 0x82385690u);
}
KILN_GUEST_FUNCTION(vel_StaticDtor_VSCacheMap, 0x82385650) { g::FreeBlock(ctx, base, Load32(base, g::kVSCacheMap)); }
KILN_GUEST_FUNCTION(vel_StaticDtor_PSCacheMap, 0x82385690) { g::FreeBlock(ctx, base, Load32(base, g::kPSCacheMap)); }

// 16 records of 120 bytes: P, Q, R, R, P, P, R, Q, Q, Q, Q, R in words
// 0x44 to 0x70 (P and R as floats, Q as a raw word).
KILN_GUEST_FUNCTION(vel_StaticInit_MovieDrawRecords, 0x82381188) {
  float p = kiln::memory::Load<float>(base, kMovieP);
  uint32_t q = Load32(base, kMovieQ);
  float r = kiln::memory::Load<float>(base, kMovieR);
  for (uint32_t k = 0; k < 16; ++k) {
    uint32_t rec = g::kMovieDrawRecords + 120 * k;
    Store32(base, rec, 0);
    for (uint32_t w = 0x14; w <= 0x40; w += 4) Store32(base, rec + w, 0);
    const char pattern[] = "PQRRPPRQQQQR";
    for (uint32_t i = 0; i < 12; ++i) {
      uint32_t at = rec + 0x44 + 4 * i;
      if (pattern[i] == 'Q')
        Store32(base, at, q);
      else
        kiln::memory::Store<float>(base, at, pattern[i] == 'P' ? p : r);
    }
    kiln::memory::Store<uint16_t>(base, rec + 0x74, 0);
  }
}

KILN_GUEST_FUNCTION(vel_StaticInit_MovieTargetSlots, 0x82381220) {
  for (uint32_t i = 0; i < 32; ++i) Store32(base, g::kMovieTargetSlots + 4 * i, 0);
}

KILN_GUEST_FUNCTION(vel_StaticInit_RenderTargetRecords96, 0x82380868) {
  for (uint32_t k = 0; k < 35; ++k) Store32(base, kRenderTargets96 + 96 * k, 0);
  g::RegisterDestructor(ctx, base, 0x823850B0u);
}
KILN_GUEST_FUNCTION(vel_StaticInit_RenderTargetRecords92, 0x82380898) {
  for (uint32_t k = 0; k < 25; ++k) Store32(base, kRenderTargets92 + 92 * k, 0);
  g::RegisterDestructor(ctx, base, 0x823850B8u);
}
KILN_GUEST_FUNCTION(vel_StaticDtor_RenderTargetRecords96, 0x823850B0) {}
KILN_GUEST_FUNCTION(vel_StaticDtor_RenderTargetRecords92, 0x823850B8) {}

// Four records of 172 bytes: tag count, scratch words, not-owned byte and
// logic instance count cleared (again, when one was handed out before).
KILN_GUEST_FUNCTION(vel_StaticInit_MTStaticThreadDataSlots, 0x82382938) {
  for (uint32_t k = 0; k < 4; ++k) {
    auto* d = Rec<MTStaticThreadData>(base, g::kThreadDataSlots + sizeof(MTStaticThreadData) * k);
    d->tagCount = 0;
    d->scratchCapacity = 0;
    d->scratchUsed = 0;
    d->scratchBase = 0;
    d->scratchNotOwned = 0;
    d->logicInstanceCount = 0;
  }
  g::RegisterDestructor(ctx, base, 0x823875A0u);
}
KILN_GUEST_FUNCTION(vel_StaticDtor_ANAnimMgrGlobals, 0x823875A0) {
  for (int k = 3; k >= 0; --k)
    SingletonsFreeScratch(ctx, base, g::kThreadDataSlots + sizeof(MTStaticThreadData) * static_cast<uint32_t>(k));
}
KILN_GUEST_FUNCTION(vel_StaticDtor_MainThreadStaticData, 0x82387570) {
  SingletonsFreeScratch(ctx, base, kMainThreadStaticData);
}

// The wall-crawl registry: 32 free records of 1336 bytes, each with its 12
// entries pointing at the record's +0x514, and its lock. Returns the first
// record.
KILN_GUEST_FUNCTION(vel_PSWallCrawl_InitRegistry, 0x82202A18) {
  g::ConstructLock(ctx, base, g::kWallCrawlLock);
  for (uint32_t k = 0; k < 32; ++k) {
    uint32_t rec = g::kWallCrawlRecords + 1336 * k;
    Store32(base, rec, 0xFFFFFFFFu);
    std::memset(Rec<uint8_t>(base, rec + 4), 0, 1296);
    for (uint32_t e = 0; e < 12; ++e) Store32(base, rec + 4 + 108 * e, rec + 0x514);
    for (uint32_t w = 0; w < 7; ++w) Store32(base, rec + 0x514 + 4 * w, 0);
    Store32(base, rec + 0x530, 0);
    Store32(base, rec + 0x534, 0xFFFFFFFFu);
  }
  Store32(base, 0x8254CBE8u, 0);
  Store32(base, 0x8254D1ECu, 0xFFFFFFFFu);
  Store32(base, 0x8254D1F0u, 0);
  ctx.r3.u64 = g::kWallCrawlRecords;
}
KILN_GUEST_ALIAS(vel_PSWallCrawl_ConstructRegistry, vel_PSWallCrawl_InitRegistry);

KILN_GUEST_FUNCTION(vel_StaticInit_WallCrawlRegistry, 0x823830A0) {
  Call(&vel_PSWallCrawl_InitRegistry, ctx, base);
  g::RegisterDestructor(ctx, base, 0x82387FF0u);
}
KILN_GUEST_FUNCTION(vel_StaticDtor_PSRequestUtils_0, 0x82387FF0) {
  vel::base::CloseLockSemaphore(ctx, base, g::kWallCrawlLock);
}

// Ten file streams, closed and empty; no stream is opened.
KILN_GUEST_FUNCTION(vel_StaticInit_DebugBinFileStreams, 0x8237FAE0) {
  for (uint32_t k = 0; k < kFileStreamCount; ++k) {
    uint32_t s = g::kDebugBinFileStreams + kFileStreamSize * k;
    Store32(base, s, vel::stream::kFileStreamTable);
    kiln::memory::Store<uint64_t>(base, s + 0x08, 0);
    kiln::memory::Store<uint64_t>(base, s + 0x10, 0);
    for (uint32_t w : {0x18u, 0x1Cu, 0x20u}) Store32(base, s + w, 0);
    kiln::memory::Store<uint16_t>(base, s + 0x24, 0);
    kiln::memory::Store<uint16_t>(base, s + 0x26, 0);
    kiln::memory::Store<uint8_t>(base, s + 0x2C, 0);
    kiln::memory::Store<uint8_t>(base, s + 0x30, 0);
    for (uint32_t w = 0x38; w <= 0x50; w += 4) Store32(base, s + w, 0);
    for (uint32_t w : {0x80u, 0x98u, 0xA8u}) kiln::memory::Store<uint64_t>(base, s + w, 0);
    Store32(base, s + 0x90, 0);
  }
  g::RegisterDestructor(ctx, base, 0x823841A0u);
}
KILN_GUEST_FUNCTION(vel_StaticDtor_BUHashTableGlobal, 0x823841A0) {
  for (int k = kFileStreamCount - 1; k >= 0; --k)
    vel::guest::CallAt(kFileStreamDestruct, ctx, base, g::kDebugBinFileStreams + kFileStreamSize * static_cast<uint32_t>(k));
}

// The time base values: the landed frequency routine computes them.
KILN_GUEST_FUNCTION(vel_StaticInit_TimeBaseConstants, 0x82383B50) { vel::guest::CallAt(kTimeBaseInit, ctx, base); }
