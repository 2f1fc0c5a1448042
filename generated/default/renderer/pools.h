// The renderer's object pools: block pools of fixed-size records (the
// engine's BUPool rows) and slab pools of shader headers and microcode in
// six size classes, each a chain of records with one block and a bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "globals/globals.h"
#include "kiln/guest_function.h"
#include "memory/pool_row.h"

namespace vel::renderer {

// Block pools: descriptor, owner-word offset, stride, free/alloc/grow.
inline constexpr vel::memory::PoolRow kRTRecordNodePool{0x825529E0u, 16, 20, 0x82115AE0u, 0x821159C8u, 0x82115BE0u};
inline constexpr vel::memory::PoolRow kShaderBundleNodePool{0x82500AACu, 12, 32, 0x821161E8u, 0x821160D0u, 0x821162E8u};
inline constexpr vel::memory::PoolRow kVSCacheNodePool{0x82500CE4u, 40, 64, 0x82119720u, 0x82119608u, 0x82119A38u};
inline constexpr vel::memory::PoolRow kPSCacheNodePool{0x82500D1Cu, 40, 64, 0x82119938u, 0x82119820u, 0x82119AE8u};

// Slab pool records: the 64-slot layout (44 bytes) and the 32- or one-slot
// layout (40 bytes), as the engine's global construction declares them.
using SlabPool = ShaderPayloadPool;
using SlabPoolSmall = ShaderPayloadPoolLarge;
// The records end after their full flag (41 and 37 bytes used; 44 and 40 with padding).
static_assert(offsetof(SlabPool, full) == 40 && offsetof(SlabPoolSmall, full) == 36);
inline constexpr uint32_t kSlabRecordBytes = 44, kSlabSmallRecordBytes = 40;

}  // namespace vel::renderer

KILN_GUEST_DECLARE(vel_RTRecordNode_Alloc);
KILN_GUEST_DECLARE(vel_RTRecordNode_Free);
KILN_GUEST_DECLARE(vel_RTRecordNode_Grow);
KILN_GUEST_DECLARE(vel_ShaderBundleNode_Alloc);
KILN_GUEST_DECLARE(vel_ShaderBundleNode_Free);
KILN_GUEST_DECLARE(vel_ShaderBundleNode_Grow);
KILN_GUEST_DECLARE(vel_VSCacheNode_Alloc);
KILN_GUEST_DECLARE(vel_VSCacheNode_Free);
KILN_GUEST_DECLARE(vel_VSCacheNode_Grow);
KILN_GUEST_DECLARE(vel_PSCacheNode_Alloc);
KILN_GUEST_DECLARE(vel_PSCacheNode_Free);
KILN_GUEST_DECLARE(vel_PSCacheNode_Grow);
KILN_GUEST_DECLARE(vel_SlabPool_InitLarge);  // (record) the 44-byte layout
KILN_GUEST_DECLARE(vel_SlabPool_InitSmall);  // (record) the 40-byte layout
// Slab pools: Alloc () -> slot, Free (slot).
#define VEL_RENDERER_SLAB_POOLS(X)                                                                  \
  X(ShaderHeaderPool512) X(ShaderHeaderPool1024) X(ShaderHeaderPool2048) X(ShaderHeaderPool4096)    \
  X(ShaderHeaderPool6144) X(ShaderHeaderPool8192) X(ShaderMicrocodePool512)                         \
  X(ShaderMicrocodePool1024) X(ShaderMicrocodePool2048) X(ShaderMicrocodePool4096)                  \
  X(ShaderMicrocodePool6144) X(ShaderMicrocodePool8192)
#define VEL_RENDERER_DECLARE_SLAB(name) KILN_GUEST_DECLARE(vel_##name##_Alloc); KILN_GUEST_DECLARE(vel_##name##_Free);
VEL_RENDERER_SLAB_POOLS(VEL_RENDERER_DECLARE_SLAB)
#undef VEL_RENDERER_DECLARE_SLAB
