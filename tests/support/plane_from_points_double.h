// A double of the visibility subsystem's plane through three points
// (vel_BUPlane_FromPoints, 0x82137AD0), which the box-triangle overlap test
// calls, as that subsystem specifies it: n = normalise((P0 - P1) x (P0 - P2)),
// d = -(n . P0).
#pragma once

#include <Eigen/Dense>

#include "kiln/ppc_context.h"
#include "vel/mem.h"

namespace tavel::test {

inline constexpr uint32_t kPlaneFromPointsAddress = 0x82137AD0u;

inline void PlaneFromPointsDouble(PPCContext& ctx, uint8_t* base) {
  auto get = [&](uint32_t a) {
    return Eigen::Vector3d(kiln::memory::Load<float>(base, a), kiln::memory::Load<float>(base, a + 4),
                           kiln::memory::Load<float>(base, a + 8));
  };
  Eigen::Vector3d p0 = get(ctx.r4.u32), p1 = get(ctx.r5.u32), p2 = get(ctx.r6.u32);
  Eigen::Vector3d n = (p0 - p1).cross(p0 - p2);
  n /= n.norm();
  for (int i = 0; i < 3; ++i) kiln::memory::Store<float>(base, ctx.r3.u32 + 4 * i, float(n[i]));
  kiln::memory::Store<float>(base, ctx.r3.u32 + 12, float(-n.dot(p0)));
}

}  // namespace tavel::test
