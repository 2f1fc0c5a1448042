// The hinge constraint: construction, the measured hinge angle with its
// limit test (the row count), and its five or six rows.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_math.h"
#include "d3dx/d3dx_transforms.h"
#include "math/constants.h"
#include "physics/bodies/body.h"
#include "physics/constraints/constraint_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace mk = vel::math::k;
namespace pc = vel::physics::constraint;

namespace {

constexpr uint32_t kHingeLimitHit = 0x100u;
constexpr uint32_t kHingeDefaultLower = 0x82067BF4u, kHingeDefaultUpper = 0x82067BF8u;
constexpr uint32_t kHingeDefaultBias = 0x82067B68u;
constexpr uint32_t kHingeQuarterPi = 0x82067BE4u, kHingeThreeQuarterPi = 0x82067BF0u;
constexpr uint32_t kHingeUnbounded = 0x82067AECu, kHingeLowUnbounded = 0x82067C28u;

void HingeInitHead(uint8_t* base, uint32_t record, uint32_t bodyA, uint32_t bodyB) {
  auto* h = Rec<PSHingeConstraint>(base, record);
  h->head.vtable = pc::kHingeTable;
  h->head.type = 0;
  h->head.solvable = 0;
  h->head.active = 1;
  h->head.bodyA = bodyA;
  h->head.bodyB = bodyB;
  h->head.reserved20 = mk::F(base, mk::kZeroA);
  h->head.drawEnabled = 0;
  h->head.drawSize = mk::F(base, mk::kOneA);
  h->hingeFlags = 0;
  h->useFrameA = 0;
  h->lowerLimit = mk::F(base, kHingeDefaultLower);
  h->upperLimit = mk::F(base, kHingeDefaultUpper);
  h->biasFactor = mk::F(base, kHingeDefaultBias);
  h->relaxationFactor = mk::F(base, mk::kOneA);
  h->referenceSign = mk::F(base, mk::kOneA);
}

float HingeAngle(PPCContext& ctx, uint8_t* base, uint32_t con) {
  const auto* h = Rec<PSHingeConstraint>(base, con);
  const uint32_t a = h->head.bodyA, b = h->head.bodyB;
  const uint32_t frameA = con + uint32_t(offsetof(PSHingeConstraint, frameA));
  const uint32_t frameB = con + uint32_t(offsetof(PSHingeConstraint, frameB));
  float r0[3], r1[3], s[3];
  pc::TurnByBody(ctx, base, frameA, a, r0);
  pc::TurnByBody(ctx, base, frameA + 16, a, r1);
  pc::TurnByBody(ctx, base, frameB + 16, b, s);
  const float y = s[0] * r0[0] + (s[1] * r0[1] + s[2] * r0[2]);
  const float x = s[0] * r1[0] + (s[1] * r1[1] + s[2] * r1[2]);
  const float c1 = mk::F(base, kHingeQuarterPi), c3 = mk::F(base, kHingeThreeQuarterPi);
  const float ay = std::fabs(y);
  float angle;
  if (x >= mk::F(base, mk::kZeroA)) {
    const float r = (x - ay) / (x + ay);
    angle = c1 - r * c1;
  } else {
    const float r = (x + ay) / (ay - x);
    angle = c3 - r * c1;
  }
  if (y < mk::F(base, mk::kZeroA)) angle = -angle;
  return float(Rec<PSHingeConstraint>(base, con)->referenceSign) * angle;
}

void HingeStore3(uint8_t* base, uint32_t at, const float* v) {
  for (uint32_t k = 0; k < 3; ++k) kiln::memory::Store<float>(base, at + 4 * k, v[k]);
}

}  // namespace

// (record, bodyA, bodyB, frame A, frame B) -> record
KILN_GUEST_FUNCTION(vel_PSHingeConstraint_Construct, 0x82214698) {
  const uint32_t record = ctx.r3.u32;
  HingeInitHead(base, record, ctx.r4.u32, ctx.r5.u32);
  std::memcpy(Rec<PSHingeConstraint>(base, record)->frameA, Rec<uint8_t>(base, ctx.r6.u32), 64);
  std::memcpy(Rec<PSHingeConstraint>(base, record)->frameB, Rec<uint8_t>(base, ctx.r7.u32), 64);
  ctx.r3.u64 = record;
}

// (record, bodyA, frame A) -> record: hinged to the world where it stands.
KILN_GUEST_FUNCTION(vel_PSHingeConstraint_ConstructToWorld, 0x82214550) {
  const uint32_t record = ctx.r3.u32, bodyA = ctx.r4.u32, frame = ctx.r5.u32;
  HingeInitHead(base, record, bodyA, pc::kWorldStaticBody);
  auto* h = Rec<PSHingeConstraint>(base, record);
  if (h->useFrameA != 0) h->referenceSign = mk::F(base, mk::kMinusOneA);
  std::memcpy(h->frameA, Rec<uint8_t>(base, frame), 64);
  std::memcpy(h->frameB, Rec<uint8_t>(base, frame), 64);
  const uint32_t anchorB = record + uint32_t(offsetof(PSHingeConstraint, frameB)) + 48;
  vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base, anchorB, frame + 48,
                   bodyA + uint32_t(offsetof(PSBody, transform)));
  ctx.r3.u64 = record;
}

// (constraint) -> f1 the hinge angle
KILN_GUEST_FUNCTION(vel_PSHingeConstraint_GetAngle, 0x82214800) { ctx.f1 = HingeAngle(ctx, base, ctx.r3.u32); }

// (constraint) -> 5, or 6 while a limit is hit
KILN_GUEST_FUNCTION(vel_PSHingeConstraint_GetRowCount, 0x82214750) {
  const uint32_t con = ctx.r3.u32;
  const float a = HingeAngle(ctx, base, con);
  auto* h = Rec<PSHingeConstraint>(base, con);
  h->hingeAngle = a;
  h->hingeFlags = h->hingeFlags & ~kHingeLimitHit;
  h->limitCorrection = mk::F(base, mk::kZeroA);
  const float lower = h->lowerLimit, upper = h->upperLimit;
  if (upper >= lower) {
    if (a <= lower) {
      h->limitCorrection = lower - a;
      h->hingeFlags = h->hingeFlags | kHingeLimitHit;
    } else if (a >= upper) {
      h->limitCorrection = upper - a;
      h->hingeFlags = h->hingeFlags | kHingeLimitHit;
    }
  }
  ctx.r3.u64 = (h->hingeFlags & kHingeLimitHit) != 0 ? 6 : 5;
}

// (constraint, fill block)
KILN_GUEST_FUNCTION(vel_PSHingeConstraint_FillRows, 0x822148F8) {
  const uint32_t con = ctx.r3.u32;
  const auto* block = Rec<PSRowFillBlock>(base, ctx.r4.u32);
  const uint32_t stride = 4u * block->rowStride;
  const uint32_t linear = block->linear, angularA = block->angularA, angularB = block->angularB;
  const uint32_t target = block->target, softness = block->softness;
  const uint32_t lowerAt = block->lowerBound, upperAt = block->upperBound;
  const float k = float(block->stepRate) * float(block->errorReduction);
  const float zero = mk::F(base, mk::kZeroA), one = mk::F(base, mk::kOneA);
  const uint32_t bodyA = Rec<PSHingeConstraint>(base, con)->head.bodyA;
  const uint32_t bodyB = Rec<PSHingeConstraint>(base, con)->head.bodyB;

  float WA[16], WB[16];
  {
    vel::guest::StackFrame frame(ctx, base, 128);
    vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, frame.local(0),
                     con + uint32_t(offsetof(PSHingeConstraint, frameA)), bodyA + uint32_t(offsetof(PSBody, transform)));
    vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, frame.local(64),
                     con + uint32_t(offsetof(PSHingeConstraint, frameB)), bodyB + uint32_t(offsetof(PSBody, transform)));
    for (uint32_t i = 0; i < 16; ++i) {
      WA[i] = kiln::memory::Load<float>(base, frame.local(4 * i));
      WB[i] = kiln::memory::Load<float>(base, frame.local(64 + 4 * i));
    }
  }
  const auto* a = Rec<PSBody>(base, bodyA);
  const auto* b = Rec<PSBody>(base, bodyB);
  const float* oA = WA + 12;
  const float* oB = WB + 12;
  float a1[3], a2[3];
  for (int i = 0; i < 3; ++i) {
    a1[i] = oA[i] - float(a->transform[12 + i]);
    a2[i] = oB[i] - float(b->transform[12 + i]);
  }
  const float rowsA[3][3] = {{zero, a1[2], -a1[1]}, {-a1[2], zero, a1[0]}, {a1[1], -a1[0], zero}};
  const float rowsB[3][3] = {{zero, -a2[2], a2[1]}, {a2[2], zero, -a2[0]}, {-a2[1], a2[0], zero}};
  for (uint32_t i = 0; i < 3; ++i) {
    kiln::memory::Store<float>(base, linear + stride * i + 4 * i, one);
    HingeStore3(base, angularA + stride * i, rowsA[i]);
    HingeStore3(base, angularB + stride * i, rowsB[i]);
    kiln::memory::Store<float>(base, target + stride * i, k * (oB[i] - oA[i]));
  }

  const float* p = WA;
  const float* q = WA + 4;
  const float* ax1 = WA + 8;
  const float* ax2 = WB + 8;
  const float u[3] = {ax1[1] * ax2[2] - ax1[2] * ax2[1], ax1[2] * ax2[0] - ax1[0] * ax2[2],
                      ax1[0] * ax2[1] - ax1[1] * ax2[0]};
  const float* axes[2] = {p, q};
  for (uint32_t j = 0; j < 2; ++j) {
    const uint32_t row = 3 + j;
    const float* d = axes[j];
    const float neg[3] = {-d[0], -d[1], -d[2]};
    HingeStore3(base, angularA + stride * row, d);
    HingeStore3(base, angularB + stride * row, neg);
    kiln::memory::Store<float>(base, target + stride * row, k * (u[0] * d[0] + u[1] * d[1] + u[2] * d[2]));
  }

  const auto* h = Rec<PSHingeConstraint>(base, con);
  if ((h->hingeFlags & kHingeLimitHit) == 0) return;
  const uint32_t row = 5;
  const float e = float(h->referenceSign) * float(h->limitCorrection);
  const bool lowerSide = e > zero;
  const float negAxis[3] = {-ax1[0], -ax1[1], -ax1[2]};
  HingeStore3(base, angularA + stride * row, ax1);
  HingeStore3(base, angularB + stride * row, negAxis);
  float t = zero;
  t = e * k + t;
  kiln::memory::Store<float>(base, softness + stride * row, zero);
  const float low = mk::F(base, kHingeLowUnbounded), high = mk::F(base, kHingeUnbounded);
  float lo = low, hi = high;
  if (float(h->lowerLimit) == float(h->upperLimit)) {
    lo = low;
    hi = high;
  } else if (lowerSide) {
    lo = zero;
  } else {
    hi = zero;
  }
  kiln::memory::Store<float>(base, lowerAt + stride * row, lo);
  kiln::memory::Store<float>(base, upperAt + stride * row, hi);
  const float relaxation = h->relaxationFactor;
  if (relaxation > zero) {
    const float wA = float(a->angularVelocity[0]) * ax1[0] + float(a->angularVelocity[1]) * ax1[1] +
                     float(a->angularVelocity[2]) * ax1[2];
    const float wB = float(b->angularVelocity[0]) * ax1[0] + float(b->angularVelocity[1]) * ax1[1] +
                     float(b->angularVelocity[2]) * ax1[2];
    const float v = wA - wB;
    const float n = -(v * relaxation);
    if (lowerSide && v < zero && t < n) t = n;
    if (!lowerSide && v > zero && t > n) t = n;
  }
  kiln::memory::Store<float>(base, target + stride * row, float(h->biasFactor) * t);
}

namespace {
const kiln::ImageClassSlot kHingeConstraintSlots[3] = {
    {&vel_PSConstraint_Delete, 0}, {&vel_PSHingeConstraint_GetRowCount, 0}, {&vel_PSHingeConstraint_FillRows, 0}};
}  // namespace

KILN_IMAGE_CLASS_TABLE("PSHingeConstraint", pc::kHingeTable, kHingeConstraintSlots);
KILN_IMAGE_UNKNOWN("physics: hinge default lower limit", kHingeDefaultLower, 4);
KILN_IMAGE_UNKNOWN("physics: hinge default upper limit", kHingeDefaultUpper, 4);
KILN_IMAGE_UNKNOWN("physics: hinge default bias", kHingeDefaultBias, 4);
KILN_IMAGE_UNKNOWN("physics: quarter pi", kHingeQuarterPi, 4);
KILN_IMAGE_UNKNOWN("physics: three-quarter pi", kHingeThreeQuarterPi, 4);
