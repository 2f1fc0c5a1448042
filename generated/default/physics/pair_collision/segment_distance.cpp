// Squared distance between two segments by the region method (closest
// approach of two capsule axes).
#include <cmath>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/pair_collision.h"

namespace {

// The quadratic in (s, t): a00 s^2 + 2 a01 s t + a11 t^2 + 2 b0 s + 2 b1 t + c.
struct SegSegForm {
  float a00, a01, a11, b0, b1, c, two, zero, one;
};

// t := 1 on the edge: s from m = a01 + b0 (regions 3, 2 and 4 share it).
void SegSegEdgeTOne(const SegSegForm& f, float* s, float* d) {
  const float m = f.a01 + f.b0;
  if (m >= f.zero) {
    *s = f.zero;
    *d = std::fmaf(f.two, f.b1, f.a11) + f.c;
  } else if (-m >= f.a00) {
    *s = f.one;
    *d = std::fmaf(f.two, f.b1 + m, f.a00 + f.a11 + f.c);
  } else {
    *s = -m / f.a00;
    *d = std::fmaf(m, *s, std::fmaf(f.two, f.b1, f.a11) + f.c);
  }
}

// t := 0 on the edge: s from b0 (regions 7, 8 and 6).
void SegSegEdgeTZero(const SegSegForm& f, float* s, float* d) {
  if (f.b0 >= f.zero) {
    *s = f.zero;
    *d = f.c;
  } else if (-f.b0 >= f.a00) {
    *s = f.one;
    *d = std::fmaf(f.two, f.b0, f.a00) + f.c;
  } else {
    *s = -f.b0 / f.a00;
    *d = std::fmaf(f.b0, *s, f.c);
  }
}

// s := 1 on the edge: t from m = a01 + b1 (region 1 and the others that fall to it).
void SegSegEdgeSOne(const SegSegForm& f, float* t, float* d) {
  const float m = f.a01 + f.b1;
  if (m >= f.zero) {
    *t = f.zero;
    *d = std::fmaf(f.two, f.b0, f.a00) + f.c;
  } else if (-m >= f.a11) {
    *t = f.one;
    *d = std::fmaf(f.two, f.b0 + m, f.a00 + f.a11 + f.c);
  } else {
    *t = -m / f.a11;
    *d = std::fmaf(m, *t, std::fmaf(f.two, f.b0, f.a00) + f.c);
  }
}

// s := 0 on the edge: t from b1 (region 5 and the others that fall to it).
void SegSegEdgeSZero(const SegSegForm& f, float* t, float* d) {
  if (f.b1 >= f.zero) {
    *t = f.zero;
    *d = f.c;
  } else if (-f.b1 >= f.a11) {
    *t = f.one;
    *d = std::fmaf(f.two, f.b1, f.a11) + f.c;
  } else {
    *t = -f.b1 / f.a11;
    *d = std::fmaf(f.b1, *t, f.c);
  }
}

}  // namespace

// (&s or 0, &t or 0, P0, Q0, P1, Q1): f1 = the smallest squared distance
// between P0 + s (Q0 - P0) and P1 + t (Q1 - P1) over s, t in [0, 1].
KILN_GUEST_FUNCTION(vel_PSShape_SqrDistSegmentSegment, 0x822021F0) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t s_at = ctx.r3.u32, t_at = ctx.r4.u32;
  const Vec3 P0 = Load3(base, ctx.r5.u32), Q0 = Load3(base, ctx.r6.u32);
  const Vec3 P1 = Load3(base, ctx.r7.u32), Q1 = Load3(base, ctx.r8.u32);
  const Vec3 d0 = Sub(Q0, P0), d1 = Sub(Q1, P1), kv = Sub(P0, P1);
  SegSegForm f;
  f.zero = k::F(base, k::kZeroA);
  f.one = k::F(base, k::kOneA);
  f.two = k::F(base, k::kTwoA);
  f.a00 = DotXYZ(d0, d0);
  f.a01 = -DotXYZ(d0, d1);
  f.a11 = DotXYZ(d1, d1);
  f.b0 = DotXYZ(kv, d0);
  f.b1 = -DotXYZ(kv, d1);
  f.c = DotXYZ(kv, kv);
  const float det = std::fabs(std::fmaf(f.a00, f.a11, -(f.a01 * f.a01)));
  float s = f.zero, t = f.zero, d = f.c;
  if (det >= k::F(base, vel::physics::k::kSegmentParallelTau)) {
    const float sp = std::fmaf(f.a01, f.b1, -(f.a11 * f.b0));
    const float tp = std::fmaf(f.a01, f.b0, -(f.a00 * f.b1));
    if (sp >= f.zero) {
      if (sp <= det) {
        if (tp >= f.zero) {
          if (tp <= det) {  // region 0: the inner minimum
            const float inv = f.one / det;
            s = sp * inv;
            t = tp * inv;
            const float u = std::fmaf(f.a01, t, std::fmaf(f.a00, s, f.two * f.b0));
            const float v = std::fmaf(f.a11, t, std::fmaf(f.a01, s, f.two * f.b1));
            d = std::fmaf(t, v, std::fmaf(s, u, f.c));
          } else {  // region 3
            t = f.one;
            SegSegEdgeTOne(f, &s, &d);
          }
        } else {  // region 7
          t = f.zero;
          SegSegEdgeTZero(f, &s, &d);
        }
      } else if (tp >= f.zero) {
        if (tp <= det) {  // region 1
          s = f.one;
          SegSegEdgeSOne(f, &t, &d);
        } else if (-(f.a01 + f.b0) <= f.a00) {  // region 2, on t = 1
          t = f.one;
          SegSegEdgeTOne(f, &s, &d);
        } else {
          s = f.one;
          SegSegEdgeSOne(f, &t, &d);
        }
      } else if (-f.b0 < f.a00) {  // region 8, on t = 0
        t = f.zero;
        SegSegEdgeTZero(f, &s, &d);
      } else {
        s = f.one;
        SegSegEdgeSOne(f, &t, &d);
      }
    } else if (tp >= f.zero) {
      if (tp <= det) {  // region 5
        s = f.zero;
        SegSegEdgeSZero(f, &t, &d);
      } else if (f.a01 + f.b0 < f.zero) {  // region 4, on t = 1
        t = f.one;
        SegSegEdgeTOne(f, &s, &d);
      } else {
        s = f.zero;
        SegSegEdgeSZero(f, &t, &d);
      }
    } else if (f.b0 < f.zero) {  // region 6, on t = 0
      t = f.zero;
      SegSegEdgeTZero(f, &s, &d);
    } else {
      s = f.zero;
      SegSegEdgeSZero(f, &t, &d);
    }
  } else if (f.a00 <= f.zero) {
    // Segment 0 is a point: its closest point on segment 1 (the parallel
    // rules below would pin t to 0 and miss a closer point inside segment 1).
    s = f.zero;
    SegSegEdgeSZero(f, &t, &d);
  } else if (f.a01 > f.zero) {  // parallel, obtuse
    if (f.b0 >= f.zero) {
      s = f.zero;
      t = f.zero;
      d = f.c;
    } else if (-f.b0 <= f.a00) {
      s = -f.b0 / f.a00;
      t = f.zero;
      d = std::fmaf(f.b0, s, f.c);
    } else {
      s = f.one;
      const float m = f.a00 + f.b0;
      if (-m >= f.a01) {
        t = f.one;
        d = std::fmaf(f.two, f.a01 + f.b0 + f.b1, f.a00 + f.a11 + f.c);
      } else {
        t = -m / f.a01;
        d = std::fmaf(t, std::fmaf(f.a11, t, f.two * (f.a01 + f.b1)), std::fmaf(f.two, f.b0, f.a00) + f.c);
      }
    }
  } else if (-f.b0 >= f.a00) {  // parallel, acute or right
    s = f.one;
    t = f.zero;
    d = std::fmaf(f.two, f.b0, f.a00) + f.c;
  } else if (f.b0 <= f.zero) {
    s = -f.b0 / f.a00;
    t = f.zero;
    d = std::fmaf(f.b0, s, f.c);
  } else {
    s = f.zero;
    if (f.b0 >= -f.a01) {
      t = f.one;
      d = std::fmaf(f.two, f.b1, f.a11) + f.c;
    } else {
      t = -f.b0 / f.a01;
      d = std::fmaf(t, std::fmaf(f.a11, t, f.two * f.b1), f.c);
    }
  }
  if (s_at != 0) kiln::memory::Store<float>(base, s_at, s);
  if (t_at != 0) kiln::memory::Store<float>(base, t_at, t);
  ctx.f1 = std::fabs(d);
}

// The name the capsule pair code uses (the same registers: segment 0 in r5 and r6).
KILN_GUEST_ALIAS(vel_PSMath_ClosestPointsSegmentSegment, vel_PSShape_SqrDistSegmentSegment);
