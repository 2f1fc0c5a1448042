// Axis-aligned box growth and the box's overlap tests against a sphere, a
// segment and a triangle.
#include <bit>
#include <cmath>
#include <cstring>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/fused_build.h"
#include "math/vec3.h"
#include "vel/guest_call.h"

using namespace vel::math;
using kiln::memory::Load;
using kiln::memory::Store;

namespace {

// vel_BUPlane_FromPoints(plane, P0, P1, P2) of the visibility subsystem.
constexpr uint32_t kPlaneFromPoints = 0x82137AD0;

bool SignBit(float v) { return std::signbit(v); }
bool AllBitsZero(float v) { return std::bit_cast<uint32_t>(v) == 0; }

float Component(Vec3 v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

}  // namespace

// (min-max box, point): lowers the minimum or raises the maximum per axis. The
// maximum is only looked at when the point does not lower the minimum.
VEL_MATH_FUNCTION(vel_BUBoundingBox_AddPoint, 0x82309130) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t box = ctx.r3.u32;
  const uint32_t point = ctx.r4.u32;
  for (uint32_t i = 0; i < 3; ++i) {
    const float p = Load<float>(base, point + 4 * i);
    if (p < Load<float>(base, box + 4 * i)) {
      Store<float>(base, box + 4 * i, p);
    } else if (p > Load<float>(base, box + 12 + 4 * i)) {
      Store<float>(base, box + 12 + 4 * i, p);
    }
  }
}

// (centre-extent box, start relative to the centre, direction): 1 when some
// point start + l * direction with l between the image's starting entry and
// exit parameters lies in the box (slab test), else 0.
VEL_MATH_FUNCTION(vel_BUBoundingBox_IntersectsSegment, 0x823091B0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const auto* box = Rec<BUCentreExtentBox>(base, ctx.r3.u32);
  const Vec3 e{box->extent.x, box->extent.y, box->extent.z};
  const Vec3 s = Load3(base, ctx.r4.u32);
  const Vec3 d = Load3(base, ctx.r5.u32);
  const float zero = k::F(base, k::kZero);
  float entry = k::F(base, k::kSegmentEntry);
  float exit = k::F(base, k::kSegmentExit);
  ctx.r3.u64 = 0;
  for (int i = 0; i < 3; ++i) {
    const float si = Component(s, i), di = Component(d, i), ei = Component(e, i);
    const float g = std::fabs(si) - ei;
    if (g > zero) {
      // Outside this slab: moving away from it, or not moving, never enters.
      if (SignBit(si) == SignBit(di) || AllBitsZero(di)) return;
      const float l = g / std::fabs(di);
      if (l > entry) entry = l;
    }
    if (!AllBitsZero(di)) {
      const float l = SignBit(di) ? (-ei - si) / di : (ei - si) / di;
      if (l < exit) exit = l;
      if (exit < entry) return;
    }
  }
  ctx.r3.u64 = entry < exit ? 1 : 0;
}

// (min-max box, sphere): 1 unless the squared distance from the centre to the
// box exceeds the squared radius; touching counts as overlap.
VEL_MATH_FUNCTION(vel_BUBoundingBox_IntersectsSphere, 0x823098A0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const auto* box = Rec<BUMinMaxBox>(base, ctx.r3.u32);
  const auto* sphere = Rec<BUSphere>(base, ctx.r4.u32);
  const Vec3 lo{box->min.x, box->min.y, box->min.z};
  const Vec3 hi{box->max.x, box->max.y, box->max.z};
  const Vec3 c{sphere->centre.x, sphere->centre.y, sphere->centre.z};
  const float r = sphere->radius;
  float s = k::F(base, k::kZero);
  for (int i = 0; i < 3; ++i) {
    const float ci = Component(c, i), mn = Component(lo, i), mx = Component(hi, i);
    if (ci < mn) {
      const float d = mn - ci;
      s = std::fmaf(d, d, s);
    }
    if (ci > mx) {
      const float d = ci - mx;
      s = std::fmaf(d, d, s);
    }
  }
  ctx.r3.u64 = s > r * r ? 0 : 1;
}

// (centre-extent box, A, B, C): 1 when the triangle overlaps the box. Rejects
// on the box axes, accepts a vertex inside or an edge through the box, then
// decides on the point where the box diagonal facing the plane crosses it.
VEL_MATH_FUNCTION(vel_BUBoundingBox_IntersectsTriangle, 0x82309950) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t box_address = ctx.r3.u32;
  const auto* box = Rec<BUCentreExtentBox>(base, box_address);
  const Vec3 c{box->centre.x, box->centre.y, box->centre.z};
  const Vec3 e{box->extent.x, box->extent.y, box->extent.z};
  const Vec3 T[3] = {Sub(Load3(base, ctx.r4.u32), c), Sub(Load3(base, ctx.r5.u32), c),
                     Sub(Load3(base, ctx.r6.u32), c)};
  const float zero = k::F(base, k::kZero);
  ctx.r3.u64 = 0;

  float lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    lo[i] = hi[i] = Component(T[0], i);
    for (int v = 1; v < 3; ++v) {
      const float x = Component(T[v], i);
      if (x < lo[i]) lo[i] = x;
      if (x > hi[i]) hi[i] = x;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (Component(e, i) < lo[i]) return;
  }
  for (int i = 0; i < 3; ++i) {
    if (hi[i] < -Component(e, i)) return;
  }

  for (const Vec3& t : T) {
    if (std::fabs(t.x) <= e.x && std::fabs(t.y) <= e.y && std::fabs(t.z) <= e.z) {
      ctx.r3.u64 = 1;
      return;
    }
  }

  vel::guest::StackFrame frame(ctx, base, 80);
  const uint32_t points = frame.local(0);  // T0, T1, T2
  const uint32_t direction = frame.local(36);
  const uint32_t plane = frame.local(48);
  for (uint32_t v = 0; v < 3; ++v) Store3(base, points + 12 * v, T[v]);
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t j = (i + 1) % 3;
    Store3(base, direction, Sub(T[j], T[i]));
    if (vel::guest::Call<bool>(&vel_BUBoundingBox_IntersectsSegment, ctx, base, box_address, points + 12 * i,
                               direction)) {
      ctx.r3.u64 = 1;
      return;
    }
  }

  vel::guest::CallAt(kPlaneFromPoints, ctx, base, plane, points, points + 12, points + 24);
  const Vec3 n = Load3(base, plane);
  const float d = Load<float>(base, plane + 12);
  ctx.r3.u64 = 0;

  const Vec3 a{n.x < zero ? -e.x : e.x, n.y < zero ? -e.y : e.y, n.z < zero ? -e.z : e.z};
  const float s0 = std::fmaf(n.x, -a.x, std::fmaf(n.z, -a.z, std::fmaf(n.y, -a.y, d)));
  const float s1 = std::fmaf(n.x, a.x, std::fmaf(n.z, a.z, std::fmaf(n.y, a.y, d)));
  const float lambda = s0 / (s0 - s1);
  if (lambda < zero || lambda > k::F(base, k::kOne)) return;

  const float twice = k::F(base, k::kTwo) * lambda;
  const Vec3 p{std::fmaf(twice, a.x, -a.x), std::fmaf(twice, a.y, -a.y), std::fmaf(twice, a.z, -a.z)};
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const Vec3 m = Cross(Sub(T[j], T[i]), n);
    const float m_t = std::fmaf(m.y, T[i].y, std::fmaf(m.z, T[i].z, m.x * T[i].x));
    if (DotYZX(m, p) > m_t) return;
  }
  ctx.r3.u64 = 1;
}
