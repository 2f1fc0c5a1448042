// The squared distance between an infinite line and an oriented box, with
// the line parameter of its closest point and the box's closest point in
// the box frame. The line is taken into the box frame and reflected so that
// every direction component is zero or positive; one case routine per
// pattern of zero components does the work.
#include <cmath>

#include "base/record.h"
#include "d3dx/d3dx_transforms.h"
#include "physics/collision/collision_vec.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

namespace {

struct LineBox {
  float p[3];  // the line's point, then the box's closest point (reflected frame)
  float d[3];  // the direction, every component >= 0
  float e[3];  // half extents
  float t = 0;
  float s = 0;
};

void ClampAxis(LineBox& w, int k) {
  if (w.p[k] < -w.e[k]) {
    float delta = w.p[k] + w.e[k];
    w.s = std::fma(delta, delta, w.s);
    w.p[k] = -w.e[k];
  } else if (w.p[k] > w.e[k]) {
    float delta = w.p[k] - w.e[k];
    w.s = std::fma(delta, delta, w.s);
    w.p[k] = w.e[k];
  }
}

void ZeroDirection(LineBox& w) {
  for (int k = 0; k < 3; ++k) ClampAxis(w, k);
}

void TwoZeroComponents(LineBox& w, int i0, int i1, int i2) {
  w.t = (w.e[i0] - w.p[i0]) / w.d[i0];
  w.p[i0] = w.e[i0];
  ClampAxis(w, i1);
  ClampAxis(w, i2);
}

void OneZeroComponent(LineBox& w, int i0, int i1, int i2) {
  const float* d = w.d;
  float pmE0 = w.p[i0] - w.e[i0], pmE1 = w.p[i1] - w.e[i1];
  float prod0 = d[i1] * pmE0, prod1 = d[i0] * pmE1;
  if (prod0 >= prod1) {
    w.p[i0] = w.e[i0];
    float ppE1 = w.p[i1] + w.e[i1];
    float delta = prod0 - d[i0] * ppE1;
    if (delta >= 0) {
      float inv = 1.0f / std::fma(d[i1], d[i1], d[i0] * d[i0]);
      w.s = std::fma(delta * delta, inv, w.s);
      w.p[i1] = -w.e[i1];
      w.t = -std::fma(d[i1], ppE1, d[i0] * pmE0) * inv;
    } else {
      float inv = 1.0f / d[i0];
      w.p[i1] -= prod0 * inv;
      w.t = -pmE0 * inv;
    }
  } else {
    w.p[i1] = w.e[i1];
    float ppE0 = w.p[i0] + w.e[i0];
    float delta = prod1 - d[i1] * ppE0;
    if (delta >= 0) {
      float inv = 1.0f / std::fma(d[i1], d[i1], d[i0] * d[i0]);
      w.s = std::fma(delta * delta, inv, w.s);
      w.p[i0] = -w.e[i0];
      w.t = -std::fma(d[i1], pmE1, d[i0] * ppE0) * inv;
    } else {
      float inv = 1.0f / d[i1];
      w.p[i0] -= prod1 * inv;
      w.t = -pmE1 * inv;
    }
  }
  ClampAxis(w, i2);
}

void FaceRegion(LineBox& w, int i0, int i1, int i2, const float pmE[3]) {
  const float* d = w.d;
  const float* e = w.e;
  float ppE[3];
  for (int k = 0; k < 3; ++k) ppE[k] = w.p[k] + e[k];
  // Edge of the face x_i0 = e_i0 at x_k = -e_k, running along axis j.
  auto edge = [&](int j, int k) {
    float len = std::fma(d[k], d[k], d[i0] * d[i0]);
    float m = std::fma(len, ppE[j], -(d[j] * std::fma(d[k], ppE[k], d[i0] * pmE[i0])));
    if (m <= 2.0f * len * e[j]) {
      float u = m / len;
      len = std::fma(d[j], d[j], len);
      float wj = ppE[j] - u;
      float delta = std::fma(d[k], ppE[k], std::fma(d[j], wj, d[i0] * pmE[i0]));
      w.t = -delta / len;
      w.s += std::fma(delta, w.t, std::fma(ppE[k], ppE[k], std::fma(wj, wj, pmE[i0] * pmE[i0])));
      w.p[i0] = e[i0];
      w.p[j] = u - e[j];
      w.p[k] = -e[k];
    } else {
      len = std::fma(d[j], d[j], len);
      float delta = std::fma(d[k], ppE[k], std::fma(d[j], pmE[j], d[i0] * pmE[i0]));
      w.t = -delta / len;
      w.s += std::fma(delta, w.t, std::fma(ppE[k], ppE[k], std::fma(pmE[j], pmE[j], pmE[i0] * pmE[i0])));
      w.p[i0] = e[i0];
      w.p[j] = e[j];
      w.p[k] = -e[k];
    }
  };
  bool t1 = d[i0] * ppE[i1] >= d[i1] * pmE[i0];
  bool t2 = d[i0] * ppE[i2] >= d[i2] * pmE[i0];
  if (t1 && t2) {
    float inv = 1.0f / d[i0];
    w.p[i0] = e[i0];
    w.p[i1] -= d[i1] * pmE[i0] * inv;
    w.p[i2] -= d[i2] * pmE[i0] * inv;
    w.t = -pmE[i0] * inv;
  } else if (t1) {
    edge(i1, i2);
  } else if (t2) {
    edge(i2, i1);
  } else {
    float m1 = std::fma(std::fma(d[i2], d[i2], d[i0] * d[i0]), ppE[i1],
                        -(d[i1] * std::fma(d[i2], ppE[i2], d[i0] * pmE[i0])));
    if (m1 >= 0) {
      edge(i1, i2);
      return;
    }
    float m2 = std::fma(std::fma(d[i1], d[i1], d[i0] * d[i0]), ppE[i2],
                        -(d[i2] * std::fma(d[i1], ppE[i1], d[i0] * pmE[i0])));
    if (m2 >= 0) {
      edge(i2, i1);
      return;
    }
    float len = std::fma(d[i2], d[i2], std::fma(d[i1], d[i1], d[i0] * d[i0]));
    float delta = std::fma(d[i2], ppE[i2], std::fma(d[i1], ppE[i1], d[i0] * pmE[i0]));
    w.t = -delta / len;
    w.s += std::fma(delta, w.t, std::fma(ppE[i2], ppE[i2], std::fma(ppE[i1], ppE[i1], pmE[i0] * pmE[i0])));
    w.p[i0] = e[i0];
    w.p[i1] = -e[i1];
    w.p[i2] = -e[i2];
  }
}

void NoZeroComponent(LineBox& w) {
  const float* d = w.d;
  float pmE[3];
  for (int k = 0; k < 3; ++k) pmE[k] = w.p[k] - w.e[k];
  if (d[1] * pmE[0] >= d[0] * pmE[1]) {
    if (d[2] * pmE[0] >= d[0] * pmE[2]) {
      FaceRegion(w, 0, 1, 2, pmE);
    } else {
      FaceRegion(w, 2, 0, 1, pmE);
    }
  } else if (d[2] * pmE[1] >= d[1] * pmE[2]) {
    FaceRegion(w, 1, 2, 0, pmE);
  } else {
    FaceRegion(w, 2, 0, 1, pmE);
  }
}

}  // namespace

// (P0, P1, box, out t, out kx, out ky, out kz) -> f1 squared distance from the
// line through P0 and P1 to the box; t is the parameter of the line's
// closest point P0 + t (P1 - P0), k the box's closest point in its frame.
KILN_GUEST_FUNCTION(vel_PSLineBoxDist_Compute, 0) {
  namespace lb = vel::physics;
  uint32_t p0 = ctx.r3.u32, p1 = ctx.r4.u32, box = ctx.r5.u32, tOut = ctx.r6.u32;
  const uint32_t kOut[3] = {ctx.r7.u32, ctx.r8.u32, ctx.r9.u32};
  lb::V3 a = lb::LoadV3(base, p0);
  lb::V3 dir = lb::Sub(lb::LoadV3(base, p1), a);
  lb::V3 v = lb::Sub(a, lb::ShapeCentre(base, box));
  LineBox w;
  {
    vel::guest::StackFrame frame(ctx, base, 32);
    uint32_t in = frame.local(0), out = frame.local(16);
    uint32_t inverse = box + uint32_t(offsetof(PSBoxShape, inverse));
    lb::StoreV3(base, in, v);
    vel::guest::Call(&xdk::D3DXVec3TransformNormal, ctx, base, out, in, inverse);
    lb::V3 pv = lb::LoadV3(base, out);
    lb::StoreV3(base, in, dir);
    vel::guest::Call(&xdk::D3DXVec3TransformNormal, ctx, base, out, in, inverse);
    lb::V3 dv = lb::LoadV3(base, out);
    const float pa[3] = {pv.x, pv.y, pv.z}, da[3] = {dv.x, dv.y, dv.z};
    for (int k = 0; k < 3; ++k) {
      w.p[k] = pa[k];
      w.d[k] = da[k];
      w.e[k] = vel::base::Rec<PSBoxShape>(base, box)->halfExtents[k];
    }
  }
  bool flipped[3];
  for (int k = 0; k < 3; ++k) {
    flipped[k] = w.d[k] < 0.0f;
    if (flipped[k]) {
      w.d[k] = -w.d[k];
      w.p[k] = -w.p[k];
    }
  }
  bool pos[3] = {w.d[0] > 0.0f, w.d[1] > 0.0f, w.d[2] > 0.0f};
  if (pos[0] && pos[1] && pos[2]) {
    NoZeroComponent(w);
  } else if (pos[0] && pos[1]) {
    OneZeroComponent(w, 0, 1, 2);
  } else if (pos[0] && pos[2]) {
    OneZeroComponent(w, 0, 2, 1);
  } else if (pos[1] && pos[2]) {
    OneZeroComponent(w, 1, 2, 0);
  } else if (pos[0]) {
    TwoZeroComponents(w, 0, 1, 2);
  } else if (pos[1]) {
    TwoZeroComponents(w, 1, 0, 2);
  } else if (pos[2]) {
    TwoZeroComponents(w, 2, 0, 1);
  } else {
    ZeroDirection(w);
    w.t = 0.0f;
  }
  kiln::memory::Store<float>(base, tOut, w.t);
  for (int k = 0; k < 3; ++k) kiln::memory::Store<float>(base, kOut[k], flipped[k] ? -w.p[k] : w.p[k]);
  ctx.f1 = w.s <= 0.0f ? 0.0f : w.s;
}
