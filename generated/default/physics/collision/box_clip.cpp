// The two 2D steps of box/box collision: clipping the incident face (a
// quadrilateral in the reference face's frame) against the reference face's
// rectangle, and choosing contacts spread by angle about their centroid.
#include <cmath>
#include <cstdint>

#include "vel/guest_call.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/shape_records.h"

namespace {

constexpr int kClipMaxPoints = 8;
constexpr float kClipPi = 3.14159265f;
constexpr float kClipTwoPi = 6.28318531f;

// Clips q (nq points) against sign * coordinate[dir] < h into out; returns
// the count, and sets `full` when the result reached 8 points (clipping then
// stops with this result).
int ClipHalfPlane(const float* q, int nq, int dir, float sign, float h, float* out, bool& full) {
  int n = 0;
  int other = 1 - dir;
  for (int i = 0; i < nq; ++i) {
    const float* pt = q + 2 * i;
    const float* succ = q + 2 * ((i + 1) % nq);
    bool inside = sign * pt[dir] < h;
    if (inside) {
      out[2 * n] = pt[0];
      out[2 * n + 1] = pt[1];
      if (++n == kClipMaxPoints) return full = true, n;
    }
    if (inside != (sign * succ[dir] < h)) {
      float edge = sign * h;
      out[2 * n + dir] = edge;
      out[2 * n + other] = pt[other] + (succ[other] - pt[other]) / (succ[dir] - pt[dir]) * (edge - pt[dir]);
      if (++n == kClipMaxPoints) return full = true, n;
    }
  }
  return n;
}

}  // namespace

// (half sizes, 4 input points, output points) -> the number of output points.
KILN_GUEST_FUNCTION(vel_PSBoxShape_ClipIncidentFace, 0) {
  uint32_t half = ctx.r3.u32, in = ctx.r4.u32, out = ctx.r5.u32;
  float h[2] = {kiln::memory::Load<float>(base, half), kiln::memory::Load<float>(base, half + 4)};
  float bufs[2][2 * kClipMaxPoints];
  float* q = bufs[1];
  for (int i = 0; i < 8; ++i) q[i] = kiln::memory::Load<float>(base, in + 4 * i);
  int nq = 4, target = 0;
  bool full = false;
  for (int dir = 0; dir < 2 && !full && nq > 0; ++dir) {
    for (float sign : {-1.0f, 1.0f}) {
      float* r = bufs[target];
      nq = ClipHalfPlane(q, nq, dir, sign, h[dir], r, full);
      q = r;
      target ^= 1;
      if (full || nq == 0) break;
    }
  }
  for (int i = 0; i < 2 * nq; ++i) kiln::memory::Store<float>(base, out + 4 * i, q[i]);
  ctx.r3.u64 = uint32_t(nq);
}

// (n points, points, m wanted, first index i0, out m indices): the first is
// i0, each next one the available point whose angle about the centroid is
// nearest the next of m equal steps round the circle from i0's angle.
KILN_GUEST_FUNCTION(vel_PSBoxShape_SelectContacts, 0) {
  namespace pk = vel::physics::k;
  int n = int(ctx.r3.u32), m = int(ctx.r5.u32), i0 = int(ctx.r6.u32);
  uint32_t pts = ctx.r4.u32, out = ctx.r7.u32;
  float x[kClipMaxPoints], y[kClipMaxPoints];
  for (int i = 0; i < n; ++i) {
    x[i] = kiln::memory::Load<float>(base, pts + 8 * i);
    y[i] = kiln::memory::Load<float>(base, pts + 8 * i + 4);
  }
  float cx, cy;
  if (n == 1) {
    cx = x[0], cy = y[0];
  } else if (n == 2) {
    cx = 0.5f * (x[0] + x[1]), cy = 0.5f * (y[0] + y[1]);
  } else {
    float a = 0, sx = 0, sy = 0;
    for (int i = 0; i + 1 < n; ++i) {
      float q = x[i] * y[i + 1] - x[i + 1] * y[i];
      a += q;
      sx += q * (x[i] + x[i + 1]);
      sy += q * (y[i] + y[i + 1]);
    }
    float qc = x[n - 1] * y[0] - x[0] * y[n - 1];
    float d = 1.0f / (3.0f * (a + qc));
    cx = (sx + qc * (x[n - 1] + x[0])) * d;
    cy = (sy + qc * (y[n - 1] + y[0])) * d;
  }
  float angle[kClipMaxPoints];
  bool avail[kClipMaxPoints];
  for (int i = 0; i < n; ++i) {
    angle[i] = float(std::atan2(double(y[i] - cy), double(x[i] - cx)));
    avail[i] = i != i0;
  }
  kiln::memory::Store<uint32_t>(base, out, uint32_t(i0));
  for (int j = 1; j < m; ++j) {
    float t = float(j) * (kClipTwoPi / float(m)) + angle[i0];
    if (t > kClipPi) t -= kClipTwoPi;
    int pick = i0;
    float best = pk::kVeryLarge;
    for (int i = 0; i < n; ++i) {
      if (!avail[i]) continue;
      float diff = std::fabs(angle[i] - t);
      if (diff > kClipPi) diff = kClipTwoPi - diff;
      if (diff < best) best = diff, pick = i;
    }
    avail[pick] = false;
    kiln::memory::Store<uint32_t>(base, out + 4 * j, uint32_t(pick));
  }
}
