// Point acquisition for a body's environment manifolds: the record a new
// environment contact goes into (a matching point, a new point, or in a full
// manifold the point that keeps the deepest and widest set), or none.
#include <cmath>

#include "base/record.h"
#include "math/constants.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/contact_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace ck = vel::physics::k;

namespace {

constexpr uint32_t kClosestPointOnSegment = 0x821FD940u;  // (point in/out, start, direction)
constexpr int kNone = -1;
constexpr int kCandidates = 5;

float Dist2(const float a[3], const float b[3]) {
  float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::fma(dz, dz, std::fma(dy, dy, dx * dx));
}

// The candidate farthest from `from` (strictly greater replaces from -1).
int Farthest(const float pts[][3], const float from[3]) {
  float best = -1.0f;
  int result = 0;
  for (int k = 0; k < kCandidates; ++k) {
    float d = Dist2(pts[k], from);
    if (d > best) {
      best = d;
      result = k;
    }
  }
  return result;
}

// Step 4 of acquisition: the candidate a full manifold drops (4 is the new
// contact), or kNone.
int ChooseDropped(PPCContext& ctx, uint8_t* base, const float pts[][3], const float sep[], float threshold) {
  float m = sep[4];
  for (int i = 0; i < 4; ++i) m = sep[i] < m ? sep[i] : m;
  float limit = std::fma(ck::kDepthBandFactor, threshold, m);
  int deep[kCandidates], n = 0, shallow = kNone;
  uint32_t chosen = 0;
  for (int k = 0; k < kCandidates; ++k) {
    if (limit < sep[k]) {
      shallow = k;
    } else {
      deep[n++] = k;
      chosen |= 1u << k;
    }
  }
  if (n == 4) return shallow;
  if (n == 0) return kNone;  // outside the contract (a negative band): keep the manifold as it is
  int p1, p2;
  if (n == 5) {
    float lo[3], hi[3], mid[3];
    for (int j = 0; j < 3; ++j) lo[j] = hi[j] = pts[0][j];
    for (int k = 1; k < kCandidates; ++k)
      for (int j = 0; j < 3; ++j) {
        lo[j] = pts[k][j] < lo[j] ? pts[k][j] : lo[j];
        hi[j] = pts[k][j] > hi[j] ? pts[k][j] : hi[j];
      }
    float half = vel::math::k::F(base, vel::math::k::kHalfA);
    for (int j = 0; j < 3; ++j) mid[j] = (lo[j] + hi[j]) * half;
    p1 = Farthest(pts, mid);
    chosen = 1u << p1;
    p2 = Farthest(pts, pts[p1]);
    chosen |= 1u << p2;
  } else if (n == 1) {
    p1 = deep[0];
    p2 = Farthest(pts, pts[p1]);
    chosen |= 1u << p2;
  } else {
    p1 = deep[0];
    p2 = deep[1];
  }
  float w[3] = {0, 0, 0};
  if (n != 3) {
    float d[3];
    for (int j = 0; j < 3; ++j) d[j] = pts[p2][j] - pts[p1][j];
    float d2 = std::fma(d[2], d[2], std::fma(d[1], d[1], d[0] * d[0]));
    vel::guest::StackFrame frame(ctx, base, 48);
    uint32_t q = frame.local(0), start = frame.local(16), dir = frame.local(32);
    float best = -1.0f;
    int p3 = kNone;
    for (int k = 0; k < kCandidates; ++k) {
      if (chosen & (1u << k)) continue;
      float closest[3];
      if (d2 > ck::kSegmentThreshold) {
        for (int j = 0; j < 3; ++j) {
          kiln::memory::Store<float>(base, q + 4 * j, pts[k][j]);
          kiln::memory::Store<float>(base, start + 4 * j, pts[p1][j]);
          kiln::memory::Store<float>(base, dir + 4 * j, d[j]);
        }
        vel::guest::CallAt(kClosestPointOnSegment, ctx, base, q, start, dir);
        for (int j = 0; j < 3; ++j) closest[j] = kiln::memory::Load<float>(base, q + 4 * j);
      } else {
        for (int j = 0; j < 3; ++j) closest[j] = pts[p1][j];
      }
      float v[3];
      for (int j = 0; j < 3; ++j) v[j] = closest[j] - pts[k][j];
      float v2 = std::fma(v[2], v[2], std::fma(v[1], v[1], v[0] * v[0]));
      if (v2 > best) {
        best = v2;
        p3 = k;
        for (int j = 0; j < 3; ++j) w[j] = v[j];
      }
    }
    if (p3 != kNone) chosen |= 1u << p3;
  }
  float best = ck::kVeryLow;
  int keep = kNone, drop = kNone;
  for (int k = 0; k < kCandidates; ++k) {
    if (chosen & (1u << k)) continue;
    float score = std::fma(pts[k][2] - pts[p1][2], w[2],
                           std::fma(pts[k][1] - pts[p1][1], w[1], (pts[k][0] - pts[p1][0]) * w[0]));
    if (score <= best) {
      drop = k;
    } else {
      drop = keep;
      keep = k;
      best = score;
    }
  }
  return drop;
}

}  // namespace

// (manifold, local point on A, normal, f1 separation) -> the contact point
// record the caller fills, or 0 when the contact is dropped.
KILN_GUEST_FUNCTION(vel_PSContactManifold_AcquirePoint, 0x8220C648) {
  uint32_t manifold = ctx.r3.u32, pointAt = ctx.r4.u32, normalAt = ctx.r5.u32;
  float separation = float(ctx.f1);
  auto* m = Rec<PSContactManifold>(base, manifold);
  float point[3], normal[3];
  for (int j = 0; j < 3; ++j) {
    point[j] = kiln::memory::Load<float>(base, pointAt + 4 * j);
    normal[j] = kiln::memory::Load<float>(base, normalAt + 4 * j);
  }
  float threshold = m->threshold;
  uint32_t count = m->count;
  float r = ck::kMatchRadiusFactor * threshold;
  float best = r * r;
  int match = kNone;
  for (uint32_t i = 0; i < count; ++i) {
    auto* p = Rec<PSContactPoint>(base, m->points[i]);
    float local[3] = {p->localA[0], p->localA[1], p->localA[2]};
    float d2 = Dist2(local, point);
    float dot = std::fma(normal[2], p->normal[2], std::fma(normal[1], p->normal[1], normal[0] * float(p->normal[0])));
    if (d2 <= best && dot >= ck::kNormalAgreement) {
      match = int(i);
      best = d2;
    }
  }
  if (match != kNone) {
    uint32_t record = m->points[match];
    float slack = float(Rec<PSContactPoint>(base, record)->separation) + ck::kRefreshSlack;
    ctx.r3.u64 = separation <= slack ? record : 0;
    return;
  }
  if (count < vel::physics::kMaxContactPoints) {
    uint32_t record = vel::guest::Call<uint32_t>(&vel_PSContactPoint_Create, ctx, base);
    if (record != 0) {
      auto* p = Rec<PSContactPoint>(base, record);
      p->normalImpulse = vel::math::k::F(base, vel::math::k::kZeroA);
      p->age = 0;
      p->envInstance = 0;
      p->envPrimitive = 0;
      m->points[count] = record;
      m->count = count + 1;
    }
    ctx.r3.u64 = record;
    return;
  }
  float pts[kCandidates][3], sep[kCandidates];
  for (int i = 0; i < 4; ++i) {
    auto* p = Rec<PSContactPoint>(base, m->points[i]);
    for (int j = 0; j < 3; ++j) pts[i][j] = p->localA[j];
    sep[i] = p->separation;
  }
  for (int j = 0; j < 3; ++j) pts[4][j] = point[j];
  sep[4] = separation;
  int drop = ChooseDropped(ctx, base, pts, sep, threshold);
  ctx.r3.u64 = (drop == kNone || drop == 4) ? 0 : uint32_t(m->points[drop]);
}
KILN_GUEST_ALIAS(vel_PSContactManifold_AddContact, vel_PSContactManifold_AcquirePoint);
