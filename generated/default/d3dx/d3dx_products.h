// The products the D3DX transform routines share: a matrix copied out of
// guest memory (so outputs may alias inputs) and a row vector times a matrix,
// each sum a chain of fused multiply-adds in one place.
#pragma once

#include <cmath>

#include "math/vec3.h"

namespace xdk::d3dx {

struct Mat4 {
  float m[4][4];
};

inline Mat4 LoadMat4(uint8_t* base, uint32_t address) {
  const auto* src = vel::math::Rec<vel::math::BUMatrix>(base, address);
  Mat4 out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.m[r][c] = src->m[r][c];
  return out;
}

inline void StoreMat4(uint8_t* base, uint32_t address, const Mat4& m) {
  auto* out = vel::math::Rec<vel::math::BUMatrix>(base, address);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = m.m[r][c];
}

// Column c of the row vector v (n components, 3 or 4) times M's first n rows:
// v0 m0c, then v1 m1c, v2 m2c (and v3 m3c) fused in order.
inline float RowTimesColumn(const float* v, int n, const Mat4& M, int c) {
  float sum = v[0] * M.m[0][c];
  for (int k = 1; k < n; ++k) sum = std::fmaf(v[k], M.m[k][c], sum);
  return sum;
}

// Row vector times matrix over the first n rows, for the first `cols` columns.
inline void RowTimes(const float* v, int n, const Mat4& M, int cols, float* out) {
  for (int c = 0; c < cols; ++c) out[c] = RowTimesColumn(v, n, M, c);
}

}  // namespace xdk::d3dx
