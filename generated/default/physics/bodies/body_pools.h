// The pools of rigid bodies (1072-byte slots) and ragdoll bone bodies
// (960-byte slots), rows over the engine's shared page mechanism, and the
// spring-system slot taken with heap tag 0.
#pragma once

#include "kiln/guest_function.h"
#include "memory/pool_row.h"

namespace vel::physics::body {
// {descriptor, object size (page word), stride, take, free, add page}
inline constexpr vel::memory::PoolRow kBodyPool{0x825513ECu, 1064, 1072, 0x8221A0F0u, 0x82219FD8u, 0x8221A1F0u};
inline constexpr vel::memory::PoolRow kBoneBodyPool{0x82551424u, 944, 960, 0x8221AD48u, 0x8221AC30u, 0x8221AE48u};
// First page and later pages of each pool (the world's creation sets them).
inline constexpr uint32_t kBodyPoolFirst = 256, kBodyPoolGrowth = 16;
inline constexpr uint32_t kBoneBodyPoolFirst = 40, kBoneBodyPoolGrowth = 20;
// The spring-system pool's take (soft bodies).
inline constexpr uint32_t kSpringSysPoolTake = 0x8221E8F8u;
}  // namespace vel::physics::body

KILN_GUEST_DECLARE(vel_BUPool1072_Take);
KILN_GUEST_DECLARE(vel_BUPool1072_Free);
KILN_GUEST_DECLARE(vel_BUPool1072_AddPage);
KILN_GUEST_DECLARE(vel_BUPool960_Take);
KILN_GUEST_DECLARE(vel_BUPool960_Free);
KILN_GUEST_DECLARE(vel_BUPool960_AddPage);
KILN_GUEST_DECLARE(vel_BUPool608_TakeWithHeapTag0);
KILN_GUEST_DECLARE(vel_PSBody_Create);
