// Spline queries over the sample table: position and tangent at a distance
// (with an optional cursor), the sample search, the nearest point under
// per-axis weights and the first contact of a sphere along the spline.
// A spline without samples answers 0.0 (contact -1.0) and writes nothing.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_transforms.h"
#include "logic/typed_objects.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "vel/guest_call.h"

using vel::guest::Call;
using vel::guest::CallAt;
namespace sq = vel::logic::spline;

KILN_IMAGE_UNKNOWN("spline: upper bound of a segment parameter", sq::kTHi, 4);

namespace {

constexpr uint32_t kBezierTangentAddr = 0x82309008u;  // vel_BUBezier_GetTangent (out, P0, P1, P2, P3, f1 t)
constexpr uint32_t kBoxSphereAddr = 0x823098A0u;      // vel_BUBoundingBox_IntersectsSphere (box, sphere)

// The caller's cursor record (12 bytes).
struct GOSplineCursor {
  vel::be<float> distance;
  vel::be<uint32_t> index;
  vel::be<uint32_t> key;  // spline address + stamp
};
static_assert(sizeof(GOSplineCursor) == 12);

using QVec = vel::math::Vec3;
using vel::math::Sub;

GOSpline* QuerySpline(uint8_t* base, uint32_t s) { return vel::base::Rec<GOSpline>(base, s); }
uint32_t SampleAddr(const GOSpline* spline, uint32_t i) {
  return spline->samples + i * static_cast<uint32_t>(sizeof(GOSplineSample));
}
const GOSplineSample& SampleAt(uint8_t* base, const GOSpline* spline, uint32_t i) {
  return *vel::base::Rec<GOSplineSample>(base, SampleAddr(spline, i));
}
QVec SamplePos(uint8_t* base, const GOSpline* spline, uint32_t i) {
  const GOSplineSample& s = SampleAt(base, spline, i);
  return {s.pos[0], s.pos[1], s.pos[2]};
}
uint32_t CachedWorld(uint32_t s) { return s + static_cast<uint32_t>(offsetof(GOSpline, world)); }
uint32_t CachedInverse(uint32_t s) { return s + static_cast<uint32_t>(offsetof(GOSpline, inverse)); }

// T(v) or T^-1(v): the local (or world) point v through a cached matrix into `out`.
void TransformQ(PPCContext& ctx, uint8_t* base, uint32_t out, QVec v, uint32_t matrix) {
  vel::guest::StackFrame frame(ctx, base, 16);
  vel::math::Store3(base, frame.local(0), v);
  Call(&xdk::D3DXVec3TransformCoord, ctx, base, out, frame.local(0), matrix);
}

// ((w.y a.y)(w.y b.y) + (w.z a.z)(w.z b.z)) + (w.x a.x)(w.x b.x).
float WeightedDot(QVec w, QVec a, QVec b) {
  float s = (w.y * a.y) * (w.y * b.y) + (w.z * a.z) * (w.z * b.z);
  return s + (w.x * a.x) * (w.x * b.x);
}

float Clamp01(float t) {
  if (std::isnan(t) || t < 0.0f) return 0.0f;
  return t > 1.0f ? 1.0f : t;
}

QVec Lerp(QVec a, QVec b, float t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)}; }

uint32_t FindSampleIn(uint8_t* base, const GOSpline* spline, uint32_t lo, uint32_t hi, float d) {
  const uint32_t m = spline->sampleCount;
  const bool closed = (spline->splineFlags & sq::kClosed) != 0;
  if (hi >= m) hi = m - 1;
  if (lo > hi) lo = hi;
  auto w = [&](uint32_t i) { return static_cast<float>(SampleAt(base, spline, i).distance); };
  for (;;) {
    if (d >= w(lo)) {
      if (lo + 1 == m || d < w(lo + 1)) return lo;
      if (closed && hi == lo + 1) return hi;
    } else if (d >= w(hi)) {
      return hi;
    }
    uint32_t n = hi - lo;
    if (n <= 1) return lo;
    uint32_t mid = lo + static_cast<uint32_t>((static_cast<float>(n) + 0.5f) * 0.5f);
    float wm = w(mid);
    if (d < wm) hi = mid;
    else if (d == wm) return mid;
    else lo = mid;  // also a distance that is not a number: the search still ends
  }
}

void TangentAt(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t k, uint32_t out, float d) {
  GOSpline* spline = QuerySpline(base, s);
  uint32_t n = spline->nodeCount, per = spline->perSegment;
  if (spline->sampleCount == 0 || n == 0 || k >= n) return;
  uint32_t k2 = (k + 1) % n;
  uint32_t a = spline->nodes + k * static_cast<uint32_t>(sizeof(GOSplineNode));
  uint32_t b = spline->nodes + k2 * static_cast<uint32_t>(sizeof(GOSplineNode));
  float t = (d - static_cast<float>(SampleAt(base, spline, k * (per + 1)).distance)) /
            static_cast<float>(vel::base::Rec<GOSplineNode>(base, a)->length);
  float eps = vel::math::k::F(base, sq::kEps), t_hi = vel::math::k::F(base, sq::kTHi);
  if (t < eps) t = eps;
  else if (t > t_hi) t = t_hi;
  vel::guest::StackFrame frame(ctx, base, 16);
  CallAt(kBezierTangentAddr, ctx, base, frame.local(0), a + static_cast<uint32_t>(offsetof(GOSplineNode, pos)),
         a + static_cast<uint32_t>(offsetof(GOSplineNode, out)), b + static_cast<uint32_t>(offsetof(GOSplineNode, in)),
         b + static_cast<uint32_t>(offsetof(GOSplineNode, pos)), t);
  Call(&xdk::D3DXVec3TransformNormal, ctx, base, out, frame.local(0), CachedWorld(s));
  QVec v = vel::math::Load3(base, out);
  float len = v.y * v.y + v.x * v.x;
  len = std::sqrt(len + v.z * v.z);
  if (len > 0.0f) {
    float inv = 1.0f / len;
    vel::math::Store3(base, out, {v.x * inv, v.y * inv, v.z * inv});
  }
}

}  // namespace

// (spline, f1 distance, lo, hi) -> the sample whose group holds the distance.
KILN_GUEST_FUNCTION(vel_GOSpline_FindSample, 0x820F8E70) {
  const GOSpline* spline = QuerySpline(base, ctx.r3.u32);
  ctx.r3.u64 = spline->sampleCount == 0 ? 0
                                        : FindSampleIn(base, spline, ctx.r5.u32, ctx.r6.u32, static_cast<float>(ctx.f1));
}

// (spline, f1 distance, segment k, out): the unit world tangent of segment k
// at the distance (unnormalised when its length is not above 0).
KILN_GUEST_FUNCTION(vel_GOSpline_GetTangent, 0x820F8A40) {
  TangentAt(ctx, base, ctx.r3.u32, ctx.r5.u32, ctx.r6.u32, static_cast<float>(ctx.f1));
}

// (spline, f1 distance, pos or 0, tangent or 0, cursor or 0).
KILN_GUEST_FUNCTION(vel_GOSpline_GetPos, 0x820F8B40) {
  uint32_t s = ctx.r3.u32, pos = ctx.r5.u32, tan = ctx.r6.u32, cursor_addr = ctx.r7.u32;
  float d = static_cast<float>(ctx.f1);
  Call(&vel_GOSpline_UpdateWorldCache, ctx, base, s);
  GOSpline* spline = QuerySpline(base, s);
  const uint32_t m = spline->sampleCount;
  if (m == 0) return;
  const uint32_t key = s + spline->stamp;
  const float total = spline->length;
  const bool closed = (spline->splineFlags & sq::kClosed) != 0;
  auto* cursor = cursor_addr != 0 ? vel::base::Rec<GOSplineCursor>(base, cursor_addr) : nullptr;
  auto finish = [&](uint32_t index, float dist, uint32_t segment, float tan_dist) {
    if (pos != 0) TransformQ(ctx, base, pos, SamplePos(base, spline, index), CachedWorld(s));
    if (tan != 0) TangentAt(ctx, base, s, segment, tan, tan_dist);
    if (cursor != nullptr) {
      cursor->distance = dist;
      cursor->index = index;
      cursor->key = key;
    }
  };
  if (!(d > 0.0f) || (d >= total && closed)) {
    finish(0, 0.0f, 0, 0.0f);
    return;
  }
  if (d >= total) {
    finish(m - 1, total, spline->nodeCount - 2, total);
    return;
  }
  uint32_t lo = 0, hi = m - 1;
  if (cursor != nullptr && cursor->key == key) {
    uint32_t index = cursor->index;
    if (d < cursor->distance) {
      if (index == 0) {
        if (hi >= 3) hi = 2;
      } else if (index + 1 < hi) {
        hi = index + 1;
      }
    } else {
      lo = index < hi ? index : hi - 1;
    }
  }
  uint32_t k = FindSampleIn(base, spline, lo, hi, d);
  if (pos != 0) {
    uint32_t n = k + 1;
    QVec end = n == m ? SamplePos(base, spline, 0) : SamplePos(base, spline, n);
    float end_d = n == m ? total : static_cast<float>(SampleAt(base, spline, n).distance);
    float wk = SampleAt(base, spline, k).distance;
    float f = (d - wk) / (end_d - wk);
    TransformQ(ctx, base, pos, Lerp(SamplePos(base, spline, k), end, f), CachedWorld(s));
  }
  if (tan != 0) TangentAt(ctx, base, s, k / (spline->perSegment + 1), tan, d);
  if (cursor != nullptr) {
    cursor->distance = d;
    cursor->index = k;
    cursor->key = key;
  }
}

// (spline, weights, world point, pos or 0, tangent or 0) -> f1 = the nearest
// point's distance over the total length.
KILN_GUEST_FUNCTION(vel_GOSpline_GetNearestPoint, 0x820F9160) {
  uint32_t s = ctx.r3.u32, weights = ctx.r4.u32, point = ctx.r5.u32, pos = ctx.r6.u32, tan = ctx.r7.u32;
  Call(&vel_GOSpline_UpdateWorldCache, ctx, base, s);
  GOSpline* spline = QuerySpline(base, s);
  const uint32_t m = spline->sampleCount;
  if (m == 0) {
    ctx.f1 = 0.0;
    return;
  }
  const bool closed = (spline->splineFlags & sq::kClosed) != 0;
  const QVec w = vel::math::Load3(base, weights);
  vel::guest::StackFrame frame(ctx, base, 16);
  Call(&xdk::D3DXVec3TransformCoord, ctx, base, frame.local(0), point, CachedInverse(s));
  const QVec p = vel::math::Load3(base, frame.local(0));
  float best_d = vel::math::k::F(base, vel::math::k::kLargeValue);
  uint32_t best = 0;
  for (uint32_t i = 0; i < m; ++i) {
    QVec d = Sub(p, SamplePos(base, spline, i));
    float e = WeightedDot(w, d, d);
    if (e < best_d) {
      best_d = e;
      best = i;
    }
  }
  const float eps = vel::math::k::F(base, sq::kEps);
  QVec q;
  float g = 1.0f;
  if (!closed && (best == 0 || best == m - 1) && m >= 2) {
    QVec y = best == 0 ? SamplePos(base, spline, 0) : SamplePos(base, spline, m - 2);
    QVec x = best == 0 ? SamplePos(base, spline, 1) : SamplePos(base, spline, m - 1);
    g = best == 0 ? 1.0f : -1.0f;
    float t = Clamp01(WeightedDot(w, Sub(p, y), Sub(x, y)) / WeightedDot(w, Sub(x, y), Sub(x, y)));
    q = Lerp(y, x, t);
  } else {
    QVec a = SamplePos(base, spline, best == 0 ? m - 1 : best - 1), b = SamplePos(base, spline, best),
         c = SamplePos(base, spline, (best + 1) % m);
    float da = WeightedDot(w, Sub(p, b), Sub(a, b)), dc = WeightedDot(w, Sub(p, b), Sub(c, b));
    if ((std::fabs(da) < eps && std::fabs(dc) < eps) || da == dc) {
      q = b;
    } else if (dc > da) {
      float l = WeightedDot(w, Sub(c, b), Sub(c, b));
      q = Lerp(b, c, Clamp01(l > 0.0f ? dc / l : 0.0f));
    } else {
      float l = WeightedDot(w, Sub(a, b), Sub(a, b));
      q = Lerp(b, a, Clamp01(l > 0.0f ? da / l : 0.0f));
      g = -1.0f;
    }
  }
  const float total = spline->length;
  QVec off = Sub(q, SamplePos(base, spline, best));
  float len2 = off.y * off.y + off.z * off.z;
  len2 = len2 + off.x * off.x;
  float dist = static_cast<float>(SampleAt(base, spline, best).distance) + g * std::sqrt(len2);
  if (dist < 0.0f) dist = 0.0f;
  else if (dist > total) dist = total;
  if (pos != 0) TransformQ(ctx, base, pos, q, CachedWorld(s));
  if (tan != 0) {
    uint32_t k = best;
    if (g < 0.0f) k = best != 0 ? best - 1 : (closed ? m - 1 : 0);
    TangentAt(ctx, base, s, k / (spline->perSegment + 1), tan, dist);
  }
  ctx.f1 = static_cast<double>(dist / total);
}

// (sphere, start A, vector D, entry out) -> 1 when the segment A..A+D enters
// the sphere (entry distance in [0, |D|]); a start inside gives no contact.
KILN_GUEST_FUNCTION(vel_BUSphere_IntersectSegment, 0x820FA028) {
  const auto* sphere = vel::base::Rec<vel::be<float>>(base, ctx.r3.u32);
  QVec a = vel::math::Load3(base, ctx.r4.u32), d = vel::math::Load3(base, ctx.r5.u32);
  uint32_t out = ctx.r6.u32;
  float len = d.y * d.y + d.x * d.x;
  len = std::sqrt(len + d.z * d.z);
  float inv = 1.0f / len;
  QVec u{d.x * inv, d.y * inv, d.z * inv};
  QVec mv{a.x - sphere[0], a.y - sphere[1], a.z - sphere[2]};
  float r = sphere[3];
  float q = mv.z * mv.z + mv.x * mv.x;
  q = q + mv.y * mv.y;
  q = q - r * r;
  float b = mv.y * u.y + mv.x * u.x;
  b = b + mv.z * u.z;
  if (q > 0.0f && b > 0.0f) {
    ctx.r3.u64 = 0;
    return;
  }
  float disc = b * b - q;
  if (disc < 0.0f) {
    ctx.r3.u64 = 0;
    return;
  }
  float e = -b - std::sqrt(disc);
  vel::base::Rec<vel::be<float>>(base, out)[0] = e;
  ctx.r3.u64 = (e >= 0.0f && e <= len) ? 1 : 0;
}

// (spline, sphere) -> f1 = the first contact's distance over the total
// length, or -1.0. An open spline's scan ends at its last chord.
KILN_GUEST_FUNCTION(vel_GOSpline_ContactWithSphere, 0x820F8F60) {
  uint32_t s = ctx.r3.u32, sphere_addr = ctx.r4.u32;
  GOSpline* spline = QuerySpline(base, s);
  const double none = vel::math::k::F(base, vel::math::k::kMinusOneA);
  const uint32_t m = spline->sampleCount, g = spline->segmentCount;
  ctx.f1 = none;
  if (m == 0 || g == 0) return;
  const auto* sphere = vel::base::Rec<vel::be<float>>(base, sphere_addr);
  float r = sphere[3];
  float dx = sphere[0] - spline->centre[0], dy = sphere[1] - spline->centre[1], dz = sphere[2] - spline->centre[2];
  float d2 = dz * dz + dx * dx;
  d2 = d2 + dy * dy;
  float reach = static_cast<float>(spline->radius) + r;
  if (d2 > reach * reach) return;
  vel::guest::StackFrame frame(ctx, base, 48);
  uint32_t local = frame.local(0), a_addr = frame.local(16), d_addr = frame.local(32);
  Call(&xdk::D3DXVec3TransformCoord, ctx, base, local, sphere_addr, CachedInverse(s));
  vel::base::Rec<vel::be<float>>(base, local)[3] = r;
  if (CallAt<uint32_t>(kBoxSphereAddr, ctx, base, s + static_cast<uint32_t>(offsetof(GOSpline, box)), local) == 0)
    return;
  uint32_t j = 0;
  while (j < g && CallAt<uint32_t>(kBoxSphereAddr, ctx, base,
                                   spline->segmentBoxes + j * static_cast<uint32_t>(sizeof(GOSplineBox)), local) == 0)
    ++j;
  if (j == g) return;
  const bool closed = (spline->splineFlags & sq::kClosed) != 0;
  const uint32_t last = closed ? m : m - 1;  // chords m .. m+1; an open spline has no chord back to sample 0
  const float total = spline->length;
  for (uint32_t k = (spline->perSegment + 1) * j; k < last; ++k) {
    QVec a = SamplePos(base, spline, k), b = SamplePos(base, spline, (k + 1) % m);
    vel::math::Store3(base, a_addr, a);
    vel::math::Store3(base, d_addr, Sub(b, a));
    uint32_t e_addr = frame.local(44);
    vel::base::Rec<vel::be<float>>(base, e_addr)[0] = 0.0f;
    if (Call<uint32_t>(&vel_BUSphere_IntersectSegment, ctx, base, local, a_addr, d_addr, e_addr) != 0) {
      float e = vel::base::Rec<vel::be<float>>(base, e_addr)[0];
      ctx.f1 = static_cast<double>((e + static_cast<float>(SampleAt(base, spline, k).distance)) / total);
      return;
    }
  }
}
