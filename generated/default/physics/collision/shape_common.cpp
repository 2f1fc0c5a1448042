#include "physics/collision/shape_common.h"

#include <cmath>
#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_math.h"
#include "d3dx/d3dx_transforms.h"
#include "physics/collision/collision_constants.h"
#include "math/math.h"
#include "physics/collision/collision_vec.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

namespace vel::physics {

bool ComposeWorld(PPCContext& ctx, uint8_t* base, uint32_t shape, uint32_t bone, uint32_t owner, uint32_t local,
                  bool requireAxes, bool orthonormalise) {
  vel::guest::StackFrame frame(ctx, base, 64);
  uint32_t combined = frame.local(0);
  if (owner != 0) {
    vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, combined, bone, owner);
  } else {
    std::memcpy(frame.host(0), kiln::memory::Translate(base, bone), 64);
  }
  if (requireAxes) {
    for (uint32_t row = 0; row < 3; ++row) {
      if (Len2(LoadV3(base, combined + 16 * row)) == 0.0f) return false;
    }
  }
  if (orthonormalise) vel::guest::Call(&vel_BUMatrix_Orthonormalize, ctx, base, combined);
  vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, shape + uint32_t(offsetof(PSShape, world)), local, combined);
  return true;
}

void CopyShapeBase(uint8_t* base, uint32_t copy, uint32_t source) {
  auto* s = vel::base::Rec<PSShape>(base, source);
  auto* c = vel::base::Rec<PSShape>(base, copy);
  c->type = static_cast<uint32_t>(s->type);
  std::memcpy(c->world, s->world, sizeof(c->world));
  c->boundingRadius = float(s->boundingRadius);
  c->innerRadius = float(s->innerRadius);
}

void TranslateWithInverse(PPCContext& ctx, uint8_t* base, uint32_t shape, uint32_t inverse, uint32_t vec) {
  auto* s = vel::base::Rec<PSShape>(base, shape);
  V3 v = LoadV3(base, vec);
  s->world[12] = float(s->world[12]) + v.x;
  s->world[13] = float(s->world[13]) + v.y;
  s->world[14] = float(s->world[14]) + v.z;
  vel::guest::StackFrame frame(ctx, base, 16);
  vel::guest::Call(&xdk::D3DXVec3TransformNormal, ctx, base, frame.local(0), vec, inverse);
  V3 t = LoadV3(base, frame.local(0));
  V3 row = LoadV3(base, inverse + 48);
  StoreV3(base, inverse + 48, Sub(row, t));
}

void StoreGrownWorldBox(uint8_t* base, uint32_t m, const float half[3], const float centre[3], uint32_t lo,
                        uint32_t hi) {
  auto at = [&](int row, int col) { return std::fabs(kiln::memory::Load<float>(base, m + 16 * row + 4 * col)); };
  for (int j = 0; j < 3; ++j) {
    float extent = std::fma(at(2, j), half[2], std::fma(at(1, j), half[1], at(0, j) * half[0]));
    kiln::memory::Store<float>(base, lo + 4 * j, centre[j] - extent - k::kShapeMargin);
    kiln::memory::Store<float>(base, hi + 4 * j, centre[j] + extent + k::kShapeMargin);
  }
}

void StoreShiftedInertia(uint8_t* base, uint32_t out, const float diagonal[3], uint32_t offset, float mass) {
  V3 c = LoadV3(base, offset);
  float m = mass;
  const float t[9] = {std::fma(m, std::fma(c.z, c.z, c.y * c.y), diagonal[0]), -(m * c.x * c.y), -(m * c.x * c.z),
                      -(m * c.x * c.y), std::fma(m, std::fma(c.z, c.z, c.x * c.x), diagonal[1]), -(m * c.y * c.z),
                      -(m * c.x * c.z), -(m * c.y * c.z), std::fma(m, std::fma(c.y, c.y, c.x * c.x), diagonal[2])};
  for (int i = 0; i < 9; ++i) kiln::memory::Store<float>(base, out + 4 * i, t[i]);
}

void SolidBoxDiagonal(float x, float y, float z, float mass, float out[3]) {
  float km = k::kBoxInertia * mass;
  out[0] = km * std::fma(z, z, y * y);
  out[1] = km * std::fma(z, z, x * x);
  out[2] = km * std::fma(y, y, x * x);
}

}  // namespace vel::physics
