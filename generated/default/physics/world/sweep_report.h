// The sweep-and-report procedure of a body whose key primitive asks for
// sweeping: the key point's movement is ray-tested, a hit is reported to the
// owner's logic (event 125) and, unless handled, answered by moving the body
// back and removing its velocity into the surface. The step preparation, the
// integration pass and the parallel sweep job all run this one procedure.
#pragma once

#include <cstdint>

#include "kiln/ppc_context.h"

namespace vel::physics::sweep {

inline constexpr uint32_t kSweepPrimitives = 0x821E1900u;  // vel_PSBody_SweepPrimitives
inline constexpr uint32_t kClearEnvCacheBounds = 0x821E1BE8u;  // the attach reset of the default response
inline constexpr uint32_t kDispatchEvent = 0x820DAE70u;     // vel_Engine_DispatchEvent (receiver, event, block)
inline constexpr uint32_t kSweepEvent = 125;
inline constexpr uint32_t kSweepHitTag = 0x4E3F0004u;
inline constexpr uint32_t kSweepHitSize = 72;
inline constexpr uint32_t kBodySlotTranslate = 7;  // the body's own table: move by a vector
inline constexpr uint32_t kBodyFlagSwept = 0x00100000u;

// Sweeps `body` with option bytes (a, b) from the start position at `start`
// (3 f32); `restConstant` is the guest address of the rest constant c. With
// `clearSwept` bit 0x00100000 of bodyFlags is cleared right after the sweep
// call, whatever its result (the integration pass's rule).
void SweepAndReport(PPCContext& ctx, uint8_t* base, uint32_t body, uint32_t a, uint32_t b, uint32_t start,
                    uint32_t restConstant, bool clearSwept);

}  // namespace vel::physics::sweep
