// Small single-precision helpers of the row builders: every product and sum
// rounded to a float in the order the rows are specified.
#pragma once

#include "vel/be.h"

namespace vel::physics::solver {

inline float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float Dot3(const float* a, const vel::be<float>* b) {
  return a[0] * float(b[0]) + a[1] * float(b[1]) + a[2] * float(b[2]);
}
inline void Cross3(const float* a, const float* b, float* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
// out = scale * transpose(m) * v for a row-major 3x3 m: component j is
// scale * (m[0][j] v.x + m[1][j] v.y + m[2][j] v.z).
inline void ScaledTransposeTimes(float scale, const float* m, const float* v, float* out) {
  for (int j = 0; j < 3; ++j) out[j] = scale * (m[j] * v[0] + m[3 + j] * v[1] + m[6 + j] * v[2]);
}
inline void Load3(const vel::be<float>* in, float* out) {
  for (int i = 0; i < 3; ++i) out[i] = in[i];
}
inline void Store3(const float* in, vel::be<float>* out) {
  for (int i = 0; i < 3; ++i) out[i] = in[i];
}

}  // namespace vel::physics::solver
