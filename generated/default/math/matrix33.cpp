// Inverse, transpose, product and uniform scale of 3x3 matrices (BUMatrix33).
#include <cmath>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/fused_build.h"
#include "math/vec3.h"

using namespace vel::math;
using kiln::memory::Load;
using kiln::memory::Store;

namespace {

float Element(uint8_t* base, uint32_t m, int i) { return Load<float>(base, m + 4 * i); }

void StoreAll(uint8_t* base, uint32_t d, const float (&v)[9]) {
  for (int i = 0; i < 9; ++i) Store<float>(base, d + 4 * i, v[i]);
}

}  // namespace

// (source, destination): the inverse as adjugate / determinant; a singular
// matrix (determinant zero or not a number) gives the zero matrix. The
// adjugate is written element by element, each computed from the source as it
// stands, so the destination must not overlap the source.
VEL_MATH_FUNCTION(vel_BUMatrix33_Invert, 0x82305E90) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t m = ctx.r3.u32;
  const uint32_t d = ctx.r4.u32;
  // Cofactor of m[c][r] as a b - p q.
  static constexpr int kTerms[9][4] = {{4, 8, 5, 7}, {7, 2, 8, 1}, {5, 1, 4, 2}, {5, 6, 8, 3}, {0, 8, 6, 2},
                                       {2, 3, 5, 0}, {7, 3, 4, 6}, {6, 1, 7, 0}, {4, 0, 3, 1}};
  float adj[9];
  for (int i = 0; i < 9; ++i) {
    const auto& t = kTerms[i];
    adj[i] = std::fmaf(Element(base, m, t[0]), Element(base, m, t[1]),
                       -(Element(base, m, t[2]) * Element(base, m, t[3])));
    Store<float>(base, d + 4 * i, adj[i]);
  }
  const float det = std::fmaf(Element(base, m, 2), adj[6],
                              std::fmaf(Element(base, m, 0), adj[0], Element(base, m, 1) * adj[3]));
  const float zero = k::F(base, k::kZero);
  float out[9];
  if (std::fabs(det) > zero) {
    const float r = k::F(base, k::kOne) / det;
    for (int i = 0; i < 9; ++i) out[i] = adj[i] * r;
  } else {
    for (float& v : out) v = zero;
  }
  StoreAll(base, d, out);
}

// (source, destination): d[r][c] = m[c][r], each element read just before it
// is written; the destination must not overlap the source.
VEL_MATH_FUNCTION(vel_BUMatrix33_Transpose, 0x82306068) {
  const uint32_t m = ctx.r3.u32;
  const uint32_t d = ctx.r4.u32;
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t c = 0; c < 3; ++c) Store<uint32_t>(base, d + 12 * r + 4 * c, Load<uint32_t>(base, m + 12 * c + 4 * r));
  }
}

// (A, destination, B): destination = B x A (with row vectors, v x result =
// (v x B) x A). Formed in full before it is stored, so the destination may be
// A or B.
VEL_MATH_FUNCTION(vel_BUMatrix33_Multiply, 0x823060B8) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t a = ctx.r3.u32;
  const uint32_t d = ctx.r4.u32;
  const uint32_t b = ctx.r5.u32;
  float A[9], B[9], out[9];
  for (int i = 0; i < 9; ++i) {
    A[i] = Element(base, a, i);
    B[i] = Element(base, b, i);
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      out[3 * i + j] = std::fmaf(B[3 * i + 2], A[6 + j], std::fmaf(B[3 * i + 1], A[3 + j], B[3 * i] * A[j]));
    }
  }
  StoreAll(base, d, out);
}

// (source, destination; factor f1): destination = factor x source; the two
// may be the same matrix.
VEL_MATH_FUNCTION(vel_BUMatrix33_Scale, 0x82306848) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t m = ctx.r3.u32;
  const uint32_t d = ctx.r4.u32;
  const float s = static_cast<float>(ctx.f1);
  float out[9];
  for (int i = 0; i < 9; ++i) out[i] = s * Element(base, m, i);
  StoreAll(base, d, out);
}
