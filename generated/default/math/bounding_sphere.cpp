// Bounding sphere of a point set (Ritter): a sphere through the most separated
// pair of extreme points, grown to take in every point.
#include <cmath>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/fused_build.h"
#include "math/vec3.h"
#include "vel/guest_call.h"

using namespace vel::math;
using kiln::memory::Store;

namespace {

float SquaredDistance(Vec3 a, Vec3 b) {
  const Vec3 d = Sub(b, a);
  return DotXYZ(d, d);
}

}  // namespace

// (unused, first index out, second index out, points, count): the pair of
// minimum and maximum points along the axis whose pair lies furthest apart;
// the x pair wins ties.
VEL_MATH_FUNCTION(vel_BUSphere_FindMostSeparatedPoints, 0x823092B8) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t first_out = ctx.r4.u32;
  const uint32_t second_out = ctx.r5.u32;
  const uint32_t points = ctx.r6.u32;
  const int32_t count = ctx.r7.s32;
  auto point = [&](uint32_t i) { return Load3(base, points + 12 * i); };
  auto component = [&](uint32_t i, int axis) { return kiln::memory::Load<float>(base, points + 12 * i + 4 * axis); };

  uint32_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (int32_t k = 1; k < count; ++k) {
    for (int axis = 0; axis < 3; ++axis) {
      const float v = component(k, axis);
      if (v < component(lo[axis], axis)) {
        lo[axis] = k;
      } else if (v > component(hi[axis], axis)) {
        hi[axis] = k;
      }
    }
  }
  Store<uint32_t>(base, first_out, lo[0]);
  Store<uint32_t>(base, second_out, hi[0]);
  const float dx = SquaredDistance(point(lo[0]), point(hi[0]));
  const float dy = SquaredDistance(point(lo[1]), point(hi[1]));
  const float dz = SquaredDistance(point(lo[2]), point(hi[2]));
  int pick = 0;
  if (dy > dx && dy > dz) {
    pick = 1;
  } else if (dz > dx && dz > dy) {
    pick = 2;
  }
  if (pick != 0) {
    Store<uint32_t>(base, first_out, lo[pick]);
    Store<uint32_t>(base, second_out, hi[pick]);
  }
}

// (sphere, points, count): grows the sphere, point by point, just enough to
// take in each point outside it; the centre moves towards the point.
VEL_MATH_FUNCTION(vel_BUSphere_GrowToPoints, 0x82309800) {
  kiln::ppc::EnterScalarFpMode(ctx);
  auto* sphere = Rec<BUSphere>(base, ctx.r3.u32);
  const uint32_t points = ctx.r4.u32;
  const uint32_t count = ctx.r5.u32;
  const float half = k::F(base, k::kHalf);
  for (uint32_t i = 0; i < count; ++i) {
    const Vec3 c{sphere->centre.x, sphere->centre.y, sphere->centre.z};
    const float r = sphere->radius;
    const Vec3 dv = Sub(Load3(base, points + 12 * i), c);
    const float q = std::fmaf(dv.z, dv.z, std::fmaf(dv.x, dv.x, dv.y * dv.y));
    if (!(r * r < q)) continue;
    const float dist = std::sqrt(q);
    const float grown = (r + dist) * half;
    const float step = (grown - r) / dist;
    sphere->centre.y = std::fmaf(step, dv.y, c.y);
    sphere->centre.z = std::fmaf(step, dv.z, c.z);
    sphere->centre.x = std::fmaf(step, dv.x, c.x);
    sphere->radius = grown;
  }
}

// (sphere, points, count): the sphere whose diameter is the most separated
// pair of extreme points.
VEL_MATH_FUNCTION(vel_BUSphere_FromDistantPoints, 0x82309DF8) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t sphere_address = ctx.r3.u32;
  const uint32_t points = ctx.r4.u32;
  const uint32_t count = ctx.r5.u32;
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t first = frame.local(0), second = frame.local(4);
  vel::guest::Call(&vel_BUSphere_FindMostSeparatedPoints, ctx, base, 0u, first, second, points, count);
  const Vec3 pi = Load3(base, points + 12 * kiln::memory::Load<uint32_t>(base, first));
  const Vec3 pj = Load3(base, points + 12 * kiln::memory::Load<uint32_t>(base, second));
  const float half = k::F(base, k::kHalf);
  const Vec3 c{half * (pi.x + pj.x), half * (pi.y + pj.y), half * (pi.z + pj.z)};
  auto* sphere = Rec<BUSphere>(base, sphere_address);
  sphere->centre.x = c.x;
  sphere->centre.y = c.y;
  sphere->centre.z = c.z;
  sphere->radius = std::sqrt(DotYZX(Sub(pj, c), Sub(pj, c)));
}

// (sphere, points, count): Ritter's bounding sphere. Reads the first point
// even for a count of 0.
VEL_MATH_FUNCTION(vel_BUSphere_FromPoints, 0x82309F00) {
  const uint32_t sphere = ctx.r3.u32, points = ctx.r4.u32, count = ctx.r5.u32;
  vel::guest::Call(&vel_BUSphere_FromDistantPoints, ctx, base, sphere, points, count);
  vel::guest::Call(&vel_BUSphere_GrowToPoints, ctx, base, sphere, points, count);
}
