// The sweep job of the integration pass: ray-tests a fast body's movement so
// that it does not tunnel through thin geometry, tells the body's logic
// object of a hit (event 125), and unless the object handled it moves the body
// back by the swept movement and removes the part of its velocity that drives
// it into the surface. The procedure is the one the single-threaded passes run.
#include "jobs/physics_jobs.h"
#include "math/constants.h"
#include "physics/world/sweep_report.h"

namespace ph = vel::jobs::physics;

KILN_GUEST_FUNCTION(vel_PSSweepBodyJob_Execute, 0x821B3FB8) {
  const uint32_t body = kiln::memory::Load<uint32_t>(base, ctx.r3.u32 + 8);
  vel::physics::sweep::SweepAndReport(ctx, base, body, 0u, 1u, body + ph::kSweepStart, vel::math::k::kZeroA, true);
}
