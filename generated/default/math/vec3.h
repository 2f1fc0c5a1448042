// Host-side working values of the math routines: a vector loaded from guest
// memory, and the products and sums the routines share. Every sum of products
// is a chain of fused multiply-adds in the order named, rounded after each
// step; compile flags forbid the compiler from contracting anything else.
#pragma once

#include <cmath>

#include "kiln/guest_memory.h"
#include "math/math.h"

namespace vel::math {

struct Vec3 {
  float x, y, z;
};

template <typename T>
inline T* Rec(uint8_t* base, uint32_t address) {
  return reinterpret_cast<T*>(kiln::memory::Translate(base, address));
}

inline Vec3 Load3(uint8_t* base, uint32_t address) {
  const auto* v = Rec<BUVector3>(base, address);
  return {v->x, v->y, v->z};
}

inline void Store3(uint8_t* base, uint32_t address, Vec3 v) {
  auto* out = Rec<BUVector3>(base, address);
  out->x = v.x;
  out->y = v.y;
  out->z = v.z;
}

// x, y, z of row r of a 4x4 matrix (the w column is not touched).
inline Vec3 Row(const BUMatrix* m, int r) { return {m->m[r][0], m->m[r][1], m->m[r][2]}; }

inline void SetRow(BUMatrix* m, int r, Vec3 v) {
  m->m[r][0] = v.x;
  m->m[r][1] = v.y;
  m->m[r][2] = v.z;
}

inline Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 Mul(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// a . b summed x, then y, then z.
inline float DotXYZ(Vec3 a, Vec3 b) { return std::fmaf(a.z, b.z, std::fmaf(a.y, b.y, a.x * b.x)); }
// a . b summed y, then z, then x.
inline float DotYZX(Vec3 a, Vec3 b) { return std::fmaf(a.x, b.x, std::fmaf(a.z, b.z, a.y * b.y)); }

// a x b; each component's second product is rounded and the difference is one
// fused step.
inline Vec3 Cross(Vec3 a, Vec3 b) {
  return {std::fmaf(a.y, b.z, -(a.z * b.y)), std::fmaf(a.z, b.x, -(a.x * b.z)), std::fmaf(a.x, b.y, -(a.y * b.x))};
}

inline float Length(Vec3 a) { return std::sqrt(DotXYZ(a, a)); }

}  // namespace vel::math
