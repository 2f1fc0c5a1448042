// The development kit's D3DX matrix and quaternion routines, in single
// precision with fused multiply-adds, on 4x4 row-major big-endian matrices in
// the row-vector convention.
#include "d3dx/d3dx_math.h"

#include <cmath>

#include "d3d/call_trace.h"
#include "kiln/fpcr.h"
#include "math/fused_build.h"
#include "math/vec3.h"

namespace xdk {

using vel::math::BUMatrix;
using vel::math::BUQuaternion;
using vel::math::Rec;

// D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b)
VEL_MATH_FUNCTION(D3DXMatrixMultiply, 0) {
  XDK_D3D_TRACE("D3DXMatrixMultiply");
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t out_address = ctx.r3.u32;
  const auto* a = Rec<BUMatrix>(base, ctx.r4.u32);
  const auto* b = Rec<BUMatrix>(base, ctx.r5.u32);
  float A[4][4], B[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      A[r][c] = a->m[r][c];
      B[r][c] = b->m[r][c];
    }
  }
  auto* out = Rec<BUMatrix>(base, out_address);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = A[r][0] * B[0][c];
      sum = std::fmaf(A[r][1], B[1][c], sum);
      sum = std::fmaf(A[r][2], B[2][c], sum);
      out->m[r][c] = std::fmaf(A[r][3], B[3][c], sum);
    }
  }
  ctx.r3.u64 = out_address;
}

// D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, FLOAT angle)
VEL_MATH_FUNCTION(D3DXMatrixRotationAxis, 0) {
  XDK_D3D_TRACE("D3DXMatrixRotationAxis");
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t out_address = ctx.r3.u32;
  const float angle = static_cast<float>(ctx.f1);
  vel::math::Vec3 axis = vel::math::Load3(base, ctx.r4.u32);
  const float k = 1.0f / vel::math::Length(axis);
  const float x = axis.x * k, y = axis.y * k, z = axis.z * k;
  const float s = std::sin(angle), c = std::cos(angle);
  const float t = 1.0f - c;
  const float tx = t * x, ty = t * y, tz = t * z;
  // The transpose of the column-vector rotation: v x M turns v by the angle
  // about the axis, counter-clockwise seen from the axis' tip.
  const float m[4][4] = {
      {std::fmaf(tx, x, c), std::fmaf(tx, y, s * z), std::fmaf(tx, z, -(s * y)), 0.0f},
      {std::fmaf(ty, x, -(s * z)), std::fmaf(ty, y, c), std::fmaf(ty, z, s * x), 0.0f},
      {std::fmaf(tz, x, s * y), std::fmaf(tz, y, -(s * x)), std::fmaf(tz, z, c), 0.0f},
      {0.0f, 0.0f, 0.0f, 1.0f},
  };
  auto* out = Rec<BUMatrix>(base, out_address);
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 4; ++col) out->m[r][col] = m[r][col];
  }
  ctx.r3.u64 = out_address;
}

// D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m)
// The largest of |w|, |x|, |y|, |z| is found from the diagonal and taken as the
// square root, the others follow from the off-diagonal sums and differences.
VEL_MATH_FUNCTION(D3DXQuaternionRotationMatrix, 0x82257858) {
  XDK_D3D_TRACE("D3DXQuaternionRotationMatrix");
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t out_address = ctx.r3.u32;
  const auto* src = Rec<BUMatrix>(base, ctx.r4.u32);
  float m[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[r][c] = src->m[r][c];
  }
  float x, y, z, w;
  const float trace = m[0][0] + m[1][1] + m[2][2];
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    w = 0.25f * s;
    x = (m[1][2] - m[2][1]) / s;
    y = (m[2][0] - m[0][2]) / s;
    z = (m[0][1] - m[1][0]) / s;
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2.0f;
    x = 0.25f * s;
    y = (m[0][1] + m[1][0]) / s;
    z = (m[0][2] + m[2][0]) / s;
    w = (m[1][2] - m[2][1]) / s;
  } else if (m[1][1] > m[2][2]) {
    const float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2.0f;
    y = 0.25f * s;
    x = (m[0][1] + m[1][0]) / s;
    z = (m[1][2] + m[2][1]) / s;
    w = (m[2][0] - m[0][2]) / s;
  } else {
    const float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2.0f;
    z = 0.25f * s;
    x = (m[0][2] + m[2][0]) / s;
    y = (m[1][2] + m[2][1]) / s;
    w = (m[0][1] - m[1][0]) / s;
  }
  auto* out = Rec<BUQuaternion>(base, out_address);
  out->x = x;
  out->y = y;
  out->z = z;
  out->w = w;
  ctx.r3.u64 = out_address;
}

}  // namespace xdk
