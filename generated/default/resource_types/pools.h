// Pool rows of the resource types: descriptor, object size (the back-link
// offset), stride and the guest addresses of Alloc, Free and Grow. The bound
// rows are defined in pools.cpp; the others are reached by address until
// their types' subsystems bind them.
#pragma once

#include "memory/pool_row.h"

namespace vel::resource_types::pools {

using vel::memory::PoolRow;

// Bound here.
inline constexpr PoolRow kRZInstanceNode{0x82501608u, 108, 112, 0x82161B88u, 0x82161A70u, 0x82161C88u};
inline constexpr PoolRow kBUPool144_26B0{0x82501640u, 132, 144, 0x821626B0u, 0x82162598u, 0x82162810u};
inline constexpr PoolRow kRZSoundBankNode{0x82501678u, 200, 208, 0x82163960u, 0x82163848u, 0x82163A60u};
inline constexpr PoolRow kRZSoundTypeNode{0x825016B0u, 152, 160, 0x821648C0u, 0x821647A8u, 0x821649C0u};
inline constexpr PoolRow kRZAudioSampleNode{0x82501758u, 116, 128, 0x821656F8u, 0x821655E0u, 0x821657F8u};

// Allocators of the resource pools that other subsystems bind (the factory
// reaches them by address).
inline constexpr uint32_t kAllocBUPool208_0360 = 0x82170360u;  // factory type 1
inline constexpr uint32_t kAllocRZGeometryNode = 0x8216D630u;  // 2
inline constexpr uint32_t kAllocRZTextureNode = 0x8217A5F8u;   // 3
inline constexpr uint32_t kAllocRZHAnimNode = 0x8216E4F8u;     // 4
inline constexpr uint32_t kAllocRZSplineNode = 0x82167288u;    // 5
inline constexpr uint32_t kAllocRZFontNode = 0x8216C758u;      // 6
inline constexpr uint32_t kAllocRZParticleTypeNode = 0x821725B8u;  // 7
inline constexpr uint32_t kAllocRZSoundEventNode = 0x82165108u;    // 8
inline constexpr uint32_t kAllocBUPool224_9B78 = 0x82169B78u;      // 10
inline constexpr uint32_t kAllocRZAudioCueNode = 0x821668D8u;      // 12
inline constexpr uint32_t kAllocRZVFXMaterialNode = 0x82171148u;   // 16
inline constexpr uint32_t kAllocRZAudioSnapshotNode = 0x82171518u; // 20
inline constexpr uint32_t kAllocRZAudioReverbNode = 0x82164BC8u;   // 21
inline constexpr uint32_t kAllocRZTextStyleNode = 0x82179D20u;     // 24
inline constexpr uint32_t kAllocRZCurveNode = 0x82167B20u;         // 26

}  // namespace vel::resource_types::pools

KILN_GUEST_DECLARE(vel_RZInstanceNode_Alloc);      // () -> element or 0
KILN_GUEST_DECLARE(vel_RZInstanceNode_Free);       // (element)
KILN_GUEST_DECLARE(vel_RZInstanceNode_Grow);       // (n)
KILN_GUEST_DECLARE(vel_BUPool144_26B0_Alloc);      // () -> element or 0
KILN_GUEST_DECLARE(vel_BUPool144_26B0_Free);       // (element)
KILN_GUEST_DECLARE(vel_BUPool144_26B0_Grow);       // (n)
KILN_GUEST_DECLARE(vel_RZSoundBankNode_Alloc);     // () -> element or 0
KILN_GUEST_DECLARE(vel_RZSoundBankNode_Free);      // (element)
KILN_GUEST_DECLARE(vel_RZSoundBankNode_Grow);      // (n)
KILN_GUEST_DECLARE(vel_RZSoundTypeNode_Alloc);     // () -> element or 0
KILN_GUEST_DECLARE(vel_RZSoundTypeNode_Free);      // (element)
KILN_GUEST_DECLARE(vel_RZSoundTypeNode_Grow);      // (n)
KILN_GUEST_DECLARE(vel_RZAudioSampleNode_Alloc);   // () -> element or 0
KILN_GUEST_DECLARE(vel_RZAudioSampleNode_Free);    // (element)
KILN_GUEST_DECLARE(vel_RZAudioSampleNode_Grow);    // (n)
