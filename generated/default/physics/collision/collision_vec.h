// Three-component f32 vectors of the pair routines, with the shape fields
// they read (centre and axis rows of a shape's world matrix).
#pragma once

#include <cmath>
#include <cstdint>

#include "base/record.h"
#include "math/constants.h"
#include "physics/collision/shape_records.h"

namespace vel::physics {

struct V3 {
  float x, y, z;
};
inline V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 Add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
// a + t b, fused per component.
inline V3 AddScaled(V3 a, float t, V3 b) { return {std::fma(t, b.x, a.x), std::fma(t, b.y, a.y), std::fma(t, b.z, a.z)}; }
// |v|² summed z, y, x.
inline float Len2(V3 v) { return std::fma(v.x, v.x, std::fma(v.y, v.y, v.z * v.z)); }
inline float Dot(V3 a, V3 b) { return std::fma(a.z, b.z, std::fma(a.y, b.y, a.x * b.x)); }
inline V3 LoadV3(uint8_t* base, uint32_t a) {
  return {kiln::memory::Load<float>(base, a), kiln::memory::Load<float>(base, a + 4),
          kiln::memory::Load<float>(base, a + 8)};
}
inline void StoreV3(uint8_t* base, uint32_t a, V3 v) {
  kiln::memory::Store<float>(base, a, v.x);
  kiln::memory::Store<float>(base, a + 4, v.y);
  kiln::memory::Store<float>(base, a + 8, v.z);
}
// World row `row` of a shape (row 3 is its position).
inline V3 ShapeRow(uint8_t* base, uint32_t shape, int row) {
  auto* s = vel::base::Rec<PSShape>(base, shape);
  return {s->world[4 * row], s->world[4 * row + 1], s->world[4 * row + 2]};
}
inline V3 ShapeCentre(uint8_t* base, uint32_t shape) { return ShapeRow(base, shape, 3); }
// The fallback normal (0, 1, 0) from the pool's zero and one.
inline V3 UpNormal(uint8_t* base) {
  float zero = vel::math::k::F(base, vel::math::k::kZeroA);
  return {zero, vel::math::k::F(base, vel::math::k::kOneA), zero};
}

}  // namespace vel::physics
