// Vector and plane transforms, transposes, the general inverse and the
// rotation builders of the development kit's D3DX library.
#include "d3dx/d3dx_transforms.h"

#include <cmath>

#include "d3d/call_trace.h"
#include "d3dx/d3dx_products.h"
#include "kiln/fpcr.h"

namespace xdk {

using d3dx::LoadMat4;
using d3dx::Mat4;
using d3dx::RowTimes;
using d3dx::StoreMat4;

namespace {

void D3dxLoadFloats(uint8_t* base, uint32_t address, float* out, int n) {
  const auto* src = vel::math::Rec<vel::be<float>>(base, address);
  for (int i = 0; i < n; ++i) out[i] = src[i];
}

void D3dxStoreFloats(uint8_t* base, uint32_t address, const float* v, int n) {
  auto* out = vel::math::Rec<vel::be<float>>(base, address);
  for (int i = 0; i < n; ++i) out[i] = v[i];
}

Mat4 D3dxTransposed(const Mat4& m) {
  Mat4 t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t.m[r][c] = m.m[c][r];
  return t;
}

// a x b, each element a fused chain over k in order.
Mat4 D3dxProduct(const Mat4& a, const Mat4& b) {
  Mat4 p;
  for (int r = 0; r < 4; ++r) RowTimes(a.m[r], 4, b, 4, p.m[r]);
  return p;
}

}  // namespace

// D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m)
KILN_GUEST_FUNCTION(D3DXVec3TransformCoord, 0) {
  XDK_D3D_TRACE("D3DXVec3TransformCoord");
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t out_address = ctx.r3.u32;
  float v[4];
  D3dxLoadFloats(base, ctx.r4.u32, v, 3);
  v[3] = 1.0f;
  float r[4];
  RowTimes(v, 4, LoadMat4(base, ctx.r5.u32), 4, r);
  const float inv_w = 1.0f / r[3];
  const float out[3] = {r[0] * inv_w, r[1] * inv_w, r[2] * inv_w};
  D3dxStoreFloats(base, out_address, out, 3);
  ctx.r3.u64 = out_address;
}

// D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m)
KILN_GUEST_FUNCTION(D3DXVec3TransformNormal, 0) {
  XDK_D3D_TRACE("D3DXVec3TransformNormal");
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t out_address = ctx.r3.u32;
  float v[3];
  D3dxLoadFloats(base, ctx.r4.u32, v, 3);
  float r[3];
  RowTimes(v, 3, LoadMat4(base, ctx.r5.u32), 3, r);
  D3dxStoreFloats(base, out_address, r, 3);
  ctx.r3.u64 = out_address;
}

// D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m)
KILN_GUEST_FUNCTION(D3DXPlaneTransform, 0) {
  XDK_D3D_TRACE("D3DXPlaneTransform");
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t out_address = ctx.r3.u32;
  float p[4];
  D3dxLoadFloats(base, ctx.r4.u32, p, 4);
  float r[4];
  RowTimes(p, 4, LoadMat4(base, ctx.r5.u32), 4, r);
  D3dxStoreFloats(base, out_address, r, 4);
  ctx.r3.u64 = out_address;
}

// D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m)
KILN_GUEST_FUNCTION(D3DXMatrixTranspose, 0) {
  XDK_D3D_TRACE("D3DXMatrixTranspose");
  const uint32_t out_address = ctx.r3.u32;
  StoreMat4(base, out_address, D3dxTransposed(LoadMat4(base, ctx.r4.u32)));
  ctx.r3.u64 = out_address;
}

// D3DXMATRIX* D3DXMatrixMultiplyTranspose(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b)
KILN_GUEST_FUNCTION(D3DXMatrixMultiplyTranspose, 0) {
  XDK_D3D_TRACE("D3DXMatrixMultiplyTranspose");
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t out_address = ctx.r3.u32;
  const Mat4 a = LoadMat4(base, ctx.r4.u32);
  const Mat4 b = LoadMat4(base, ctx.r5.u32);
  StoreMat4(base, out_address, D3dxTransposed(D3dxProduct(a, b)));
  ctx.r3.u64 = out_address;
}

// D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, FLOAT* determinant, const D3DXMATRIX* m)
// The adjugate over the 2x2 minors of the top two and bottom two rows,
// divided by the determinant. The determinant is stored whenever it is asked
// for; a zero or non-finite one returns 0 and leaves out untouched.
KILN_GUEST_FUNCTION(D3DXMatrixInverse, 0) {
  XDK_D3D_TRACE("D3DXMatrixInverse");
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t out_address = ctx.r3.u32;
  const uint32_t det_address = ctx.r4.u32;
  const Mat4 M = LoadMat4(base, ctx.r5.u32);
  const auto& a = M.m;
  // a b - c d as one rounding of the first product fused with the second.
  auto minor2 = [](float p, float q, float r, float s) { return std::fmaf(p, q, -(r * s)); };
  const float s0 = minor2(a[0][0], a[1][1], a[1][0], a[0][1]);
  const float s1 = minor2(a[0][0], a[1][2], a[1][0], a[0][2]);
  const float s2 = minor2(a[0][0], a[1][3], a[1][0], a[0][3]);
  const float s3 = minor2(a[0][1], a[1][2], a[1][1], a[0][2]);
  const float s4 = minor2(a[0][1], a[1][3], a[1][1], a[0][3]);
  const float s5 = minor2(a[0][2], a[1][3], a[1][2], a[0][3]);
  const float c5 = minor2(a[2][2], a[3][3], a[3][2], a[2][3]);
  const float c4 = minor2(a[2][1], a[3][3], a[3][1], a[2][3]);
  const float c3 = minor2(a[2][1], a[3][2], a[3][1], a[2][2]);
  const float c2 = minor2(a[2][0], a[3][3], a[3][0], a[2][3]);
  const float c1 = minor2(a[2][0], a[3][2], a[3][0], a[2][2]);
  const float c0 = minor2(a[2][0], a[3][1], a[3][0], a[2][1]);
  float det = s0 * c5;
  det = std::fmaf(-s1, c4, det);
  det = std::fmaf(s2, c3, det);
  det = std::fmaf(s3, c2, det);
  det = std::fmaf(-s4, c1, det);
  det = std::fmaf(s5, c0, det);
  if (det_address != 0) *vel::math::Rec<vel::be<float>>(base, det_address) = det;
  if (det == 0.0f || !std::isfinite(det)) {
    ctx.r3.u64 = 0;
    return;
  }
  // Three-term cofactor sums, fused in order.
  auto sum3 = [](float p0, float q0, float p1, float q1, float p2, float q2) {
    return std::fmaf(p2, q2, std::fmaf(p1, q1, p0 * q0));
  };
  const float inv = 1.0f / det;
  Mat4 r;
  r.m[0][0] = sum3(a[1][1], c5, -a[1][2], c4, a[1][3], c3) * inv;
  r.m[0][1] = sum3(-a[0][1], c5, a[0][2], c4, -a[0][3], c3) * inv;
  r.m[0][2] = sum3(a[3][1], s5, -a[3][2], s4, a[3][3], s3) * inv;
  r.m[0][3] = sum3(-a[2][1], s5, a[2][2], s4, -a[2][3], s3) * inv;
  r.m[1][0] = sum3(-a[1][0], c5, a[1][2], c2, -a[1][3], c1) * inv;
  r.m[1][1] = sum3(a[0][0], c5, -a[0][2], c2, a[0][3], c1) * inv;
  r.m[1][2] = sum3(-a[3][0], s5, a[3][2], s2, -a[3][3], s1) * inv;
  r.m[1][3] = sum3(a[2][0], s5, -a[2][2], s2, a[2][3], s1) * inv;
  r.m[2][0] = sum3(a[1][0], c4, -a[1][1], c2, a[1][3], c0) * inv;
  r.m[2][1] = sum3(-a[0][0], c4, a[0][1], c2, -a[0][3], c0) * inv;
  r.m[2][2] = sum3(a[3][0], s4, -a[3][1], s2, a[3][3], s0) * inv;
  r.m[2][3] = sum3(-a[2][0], s4, a[2][1], s2, -a[2][3], s0) * inv;
  r.m[3][0] = sum3(-a[1][0], c3, a[1][1], c1, -a[1][2], c0) * inv;
  r.m[3][1] = sum3(a[0][0], c3, -a[0][1], c1, a[0][2], c0) * inv;
  r.m[3][2] = sum3(-a[3][0], s3, a[3][1], s1, -a[3][2], s0) * inv;
  r.m[3][3] = sum3(a[2][0], s3, -a[2][1], s1, a[2][2], s0) * inv;
  StoreMat4(base, out_address, r);
  ctx.r3.u64 = out_address;
}

// D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q)
// The inverse of D3DXQuaternionRotationMatrix: row-vector rotation of the
// unit quaternion (x, y, z, w), no translation.
KILN_GUEST_FUNCTION(D3DXMatrixRotationQuaternion, 0) {
  XDK_D3D_TRACE("D3DXMatrixRotationQuaternion");
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t out_address = ctx.r3.u32;
  const auto* q = vel::math::Rec<vel::math::BUQuaternion>(base, ctx.r4.u32);
  const float x = q->x, y = q->y, z = q->z, w = q->w;
  const float xx = x * x, yy = y * y, zz = z * z;
  const float xy = x * y, xz = x * z, yz = y * z;
  const float wx = w * x, wy = w * y, wz = w * z;
  Mat4 m = {{
      {1.0f - 2.0f * (yy + zz), 2.0f * (xy + wz), 2.0f * (xz - wy), 0.0f},
      {2.0f * (xy - wz), 1.0f - 2.0f * (xx + zz), 2.0f * (yz + wx), 0.0f},
      {2.0f * (xz + wy), 2.0f * (yz - wx), 1.0f - 2.0f * (xx + yy), 0.0f},
      {0.0f, 0.0f, 0.0f, 1.0f},
  }};
  StoreMat4(base, out_address, m);
  ctx.r3.u64 = out_address;
}

// D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, FLOAT yaw, FLOAT pitch, FLOAT roll)
// Rz(roll) x Rx(pitch) x Ry(yaw) for row vectors: roll turns first.
KILN_GUEST_FUNCTION(D3DXMatrixRotationYawPitchRoll, 0) {
  XDK_D3D_TRACE("D3DXMatrixRotationYawPitchRoll");
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t out_address = ctx.r3.u32;
  const float yaw = static_cast<float>(ctx.f1);
  const float pitch = static_cast<float>(ctx.f2);
  const float roll = static_cast<float>(ctx.f3);
  const float sy = std::sin(yaw), cy = std::cos(yaw);
  const float sp = std::sin(pitch), cp = std::cos(pitch);
  const float sr = std::sin(roll), cr = std::cos(roll);
  const Mat4 rz = {{{cr, sr, 0, 0}, {-sr, cr, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  const Mat4 rx = {{{1, 0, 0, 0}, {0, cp, sp, 0}, {0, -sp, cp, 0}, {0, 0, 0, 1}}};
  const Mat4 ry = {{{cy, 0, -sy, 0}, {0, 1, 0, 0}, {sy, 0, cy, 0}, {0, 0, 0, 1}}};
  StoreMat4(base, out_address, D3dxProduct(D3dxProduct(rz, rx), ry));
  ctx.r3.u64 = out_address;
}

}  // namespace xdk
