// Blending two replica states (positions and velocities linearly, the
// orientation by slerp of unit quaternions, also when the rows carry scale)
// and two bone transforms into a bone matrix; the quaternion's rotation rows.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_transforms.h"
#include "math/constants.h"
#include "math/math.h"
#include "online/online.h"
#include "online/replica.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;

constexpr uint32_t kSlerp = 0x82191168u;
constexpr uint32_t kUnitRowSum = 0x82067B00u, kUnitRowTolerance = 0x82067AC4u;

float BlendK(uint8_t* base, uint32_t address) { return kiln::memory::Load<float>(base, address); }

void LoadRows(uint8_t* base, uint32_t rows, float (*m)[3]) {
  for (int i = 0; i < 9; ++i) m[i / 3][i % 3] = kiln::memory::Load<float>(base, rows + 4 * uint32_t(i));
}
void StoreRows(uint8_t* base, uint32_t rows, const float (*m)[3]) {
  for (int i = 0; i < 9; ++i) kiln::memory::Store<float>(base, rows + 4 * uint32_t(i), m[i / 3][i % 3]);
}

// Squared row lengths, and whether the rows count as unscaled (the sum of
// their fourth powers within the tolerance of the unit-row sum).
bool UnitRows(uint8_t* base, const float (*m)[3], float* lengths) {
  float s = 0.0f;
  for (int i = 0; i < 3; ++i) {
    lengths[i] = m[i][0] * m[i][0] + m[i][1] * m[i][1] + m[i][2] * m[i][2];
    s += lengths[i] * lengths[i];
  }
  return std::fabs(s - BlendK(base, kUnitRowSum)) <= BlendK(base, kUnitRowTolerance);
}

// The slerp of the two orientations' quaternions, at guest `q`; `lengths`
// gets a's squared row lengths and the result says whether a's scale must be
// put back (the scaled path).
bool BlendOrientation(PPCContext& ctx, uint8_t* base, uint32_t rows_a, uint32_t rows_b, float t, uint32_t scratch,
                      uint32_t q, float* lengths) {
  float a[3][3], b[3][3], lb[3];
  LoadRows(base, rows_a, a);
  LoadRows(base, rows_b, b);
  const bool unit_a = UnitRows(base, a, lengths);
  const bool unit_b = UnitRows(base, b, lb);
  const bool scaled = !(unit_a && unit_b);
  if (scaled) {
    vel::online::Orthonormalize(base, a);
    vel::online::Orthonormalize(base, b);
  }
  const uint32_t ra = scratch, rb = scratch + 36, qa = scratch + 80, qb = scratch + 96;
  StoreRows(base, ra, a);
  StoreRows(base, rb, b);
  vel::guest::Call(&vel_BUQuaternion_FromMatrix33, ctx, base, ra, qa);
  vel::guest::Call(&vel_BUQuaternion_FromMatrix33, ctx, base, rb, qb);
  vel::guest::CallAt(kSlerp, ctx, base, qa, q, qb, t);
  return scaled;
}

float Lerp(float a, float b, float t) { return std::fmaf(t, b - a, a); }

}  // namespace

// (rows, quaternion)
KILN_GUEST_FUNCTION(vel_OLQuaternion_ToMatrix3, 0x821C94F8) {
  const uint32_t rows = ctx.r3.u32, quat = ctx.r4.u32;
  const float x = kiln::memory::Load<float>(base, quat), y = kiln::memory::Load<float>(base, quat + 4);
  const float z = kiln::memory::Load<float>(base, quat + 8), w = kiln::memory::Load<float>(base, quat + 12);
  const float one = BlendK(base, vel::math::k::kOneA), two = BlendK(base, vel::math::k::kTwoA);
  const float m[3][3] = {{one - two * (y * y + z * z), two * (x * y + w * z), two * (x * z - w * y)},
                         {two * (x * y - w * z), one - two * (x * x + z * z), two * (y * z + w * x)},
                         {two * (x * z + w * y), two * (y * z - w * x), one - two * (x * x + y * y)}};
  StoreRows(base, rows, m);
}

// (replica, sample a, sample b, factor): a blended toward b in place, the
// fields the replica's table sends.
KILN_GUEST_FUNCTION(vel_OLReplica_BlendState, 0x821C8990) {
  const uint32_t replica = ctx.r3.u32, a = ctx.r4.u32, b = ctx.r5.u32;
  const float t = float(ctx.f1);
  const uint32_t table = Rec<OLReplica>(base, replica)->fieldTable;
  if (table == 0) return;
  auto mode = [&](uint32_t k) { return uint32_t(Rec<OLNetFieldDesc>(base, table + 28 * k)->sendMode); };
  auto lerp3 = [&](uint32_t offset) {
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t at = offset + 4 * i;
      kiln::memory::Store<float>(base, a + at,
                                 Lerp(kiln::memory::Load<float>(base, a + at), kiln::memory::Load<float>(base, b + at), t));
    }
  };
  if (mode(0) != 0) lerp3(offsetof(OLReplicaBaseState, position));
  if (mode(1) != 0) {
    vel::guest::StackFrame frame(ctx, base, 128);
    float lengths[3];
    const uint32_t rows = a + uint32_t(offsetof(OLReplicaBaseState, rows));
    const uint32_t q = frame.local(112);
    const bool scaled = BlendOrientation(ctx, base, rows, b + uint32_t(offsetof(OLReplicaBaseState, rows)), t,
                                         frame.local(0), q, lengths);
    vel::guest::Call(&vel_OLQuaternion_ToMatrix3, ctx, base, rows, q);
    if (scaled) {
      float m[3][3];
      LoadRows(base, rows, m);
      for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) m[i][c] *= std::sqrt(lengths[i]);
      StoreRows(base, rows, m);
    }
  }
  if (mode(2) != 0) lerp3(offsetof(OLReplicaBaseState, velocity));
  for (uint32_t k = 3; k < 6; ++k) {
    const uint32_t at = uint32_t(offsetof(OLReplicaBaseState, logicStateA)) + 4 * (k - 3);
    if (mode(k) != 0) vel::base::Store32(base, a + at, vel::base::Load32(base, b + at));
  }
}

// (bone matrix, transform a, transform b, factor)
KILN_GUEST_FUNCTION(vel_OLReplica_BlendBoneTransform, 0x821C7240) {
  const uint32_t out = ctx.r3.u32, a = ctx.r4.u32, b = ctx.r5.u32;
  const float t = float(ctx.f1);
  vel::guest::StackFrame frame(ctx, base, 128);
  float lengths[3];
  const uint32_t q = frame.local(112);
  const bool scaled = BlendOrientation(ctx, base, a + 12, b + 12, t, frame.local(0), q, lengths);
  vel::guest::Call(&xdk::D3DXMatrixRotationQuaternion, ctx, base, out, q);
  if (scaled) {
    for (uint32_t r = 0; r < 3; ++r)
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t at = out + 16 * r + 4 * c;
        kiln::memory::Store<float>(base, at, kiln::memory::Load<float>(base, at) * std::sqrt(lengths[r]));
      }
  }
  for (uint32_t i = 0; i < 3; ++i) {
    kiln::memory::Store<float>(base, out + 48 + 4 * i,
                               Lerp(kiln::memory::Load<float>(base, a + 4 * i), kiln::memory::Load<float>(base, b + 4 * i), t));
  }
}

KILN_GUEST_ALIAS(vel_BUQuaternion_FromRotation3x3, vel_BUQuaternion_FromMatrix33);
