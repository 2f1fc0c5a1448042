// 3x3 matrix fields (yaw, pitch, roll and row scales on the wire), the
// rounding of values to what peers decode, and the matrix helpers.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "kiln/fpcr.h"
#include "math/constants.h"
#include "netsdk/netsdk.h"
#include "online/online.h"

namespace vel::online {

namespace {

namespace mb = vel::netsdk::bits;
using kiln::memory::Load;
using kiln::memory::Store;

struct Mat33 {
  float m[3][3];
};

Mat33 LoadMat(uint8_t* base, uint32_t a) {
  Mat33 r;
  for (int i = 0; i < 9; ++i) r.m[i / 3][i % 3] = Load<float>(base, a + 4 * i);
  return r;
}

void StoreMat(uint8_t* base, uint32_t a, const Mat33& r) {
  for (int i = 0; i < 9; ++i) Store<float>(base, a + 4 * i, r.m[i / 3][i % 3]);
}

float MatK(uint8_t* base, uint32_t address) { return Load<float>(base, address); }

float Dot3(const float* a, const float* b) { return std::fmaf(a[2], b[2], std::fmaf(a[1], b[1], a[0] * b[0])); }

void Cross3(const float* a, const float* b, float* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

void ScaleRow(float* row, float s) {
  for (int i = 0; i < 3; ++i) row[i] *= s;
}

struct Decomposed {
  float yaw, pitch, roll;
  float l0, l1, l2;
  bool scaled, nonUniform;
};

struct FieldRange {
  uint32_t type;
  float min, max, precision, anglePrecision;
};

FieldRange RangeOf(uint8_t* base, uint32_t desc) {
  const auto* d = vel::base::Rec<OLNetFieldDesc>(base, desc);
  FieldRange r{d->type, 0, 0, d->precision, d->anglePrecision};
  const uint32_t lo = d->min, hi = d->max;
  std::memcpy(&r.min, &lo, 4);
  std::memcpy(&r.max, &hi, 4);
  return r;
}

Decomposed Decompose(uint8_t* base, const Mat33& m, const FieldRange& f) {
  const float unit = MatK(base, math::k::kOneA);
  Decomposed d{};
  float* l[3] = {&d.l0, &d.l1, &d.l2};
  for (int k = 0; k < 3; ++k) {
    *l[k] = Dot3(m.m[k], m.m[k]);
    if (f.type == kRangedMatrix33 && std::fabs(*l[k] - unit) < f.precision) *l[k] = unit;
  }
  Mat33 c = m;
  Orthonormalize(base, c.m);
  d.yaw = float(std::atan2(double(c.m[2][0]), double(c.m[2][2])));
  const float flat = std::sqrt(std::fmaf(c.m[2][2], c.m[2][2], c.m[2][0] * c.m[2][0]));
  d.pitch = -float(std::atan2(double(c.m[2][1]), double(flat)));
  d.roll = RollFromMatrix(base, c.m);
  d.nonUniform = d.l2 != d.l0 || d.l2 != d.l1;
  d.scaled = d.nonUniform || d.l2 != unit;
  return d;
}

void WriteNumber(PPCContext& ctx, uint8_t* base, uint32_t buffer, const FieldRange& f, float v, bool angle) {
  if (f.type == kMatrix33) {
    mb::WriteFloat32(ctx, base, buffer, v);
  } else if (angle) {
    mb::WriteRangedFloat32(ctx, base, buffer, v, MatK(base, kAngleRangeLow), MatK(base, kAngleRangeHigh),
                           f.anglePrecision);
  } else {
    mb::WriteRangedFloat32(ctx, base, buffer, v, f.min, f.max, f.precision);
  }
}

float ReadNumber(uint8_t* base, uint32_t buffer, const FieldRange& f, bool angle) {
  float v = 0;
  if (f.type == kMatrix33) {
    mb::ReadFloat32(base, buffer, v);
  } else if (angle) {
    mb::ReadRangedFloat32(base, buffer, v, MatK(base, kAngleRangeLow), MatK(base, kAngleRangeHigh), f.anglePrecision);
  } else {
    mb::ReadRangedFloat32(base, buffer, v, f.min, f.max, f.precision);
  }
  return v;
}

bool ReadFlag(uint8_t* base, uint32_t buffer) {
  bool v = false;
  return mb::ReadBool(base, buffer, v) && v;
}

void ApplyScales(Mat33& m, bool non_uniform, float sz, float sx, float sy) {
  ScaleRow(m.m[2], sz);
  ScaleRow(m.m[0], non_uniform ? sx : sz);
  ScaleRow(m.m[1], non_uniform ? sy : sz);
}

}  // namespace

void MatrixFromYawPitchRoll(float (*m)[3], float yaw, float pitch, float roll) {
  const float ca = float(std::cos(double(yaw))), sa = float(std::sin(double(yaw)));
  const float cb = float(std::cos(double(pitch))), sb = float(std::sin(double(pitch)));
  const float cr = float(std::cos(double(roll))), sr = float(std::sin(double(roll)));
  const float sasb = sa * sb, casb = ca * sb;
  m[0][0] = std::fmaf(sasb, sr, ca * cr);
  m[0][1] = cb * sr;
  m[0][2] = std::fmaf(casb, sr, -(sa * cr));
  m[1][0] = std::fmaf(sasb, cr, -(ca * sr));
  m[1][1] = cb * cr;
  m[1][2] = std::fmaf(casb, cr, sa * sr);
  m[2][0] = sa * cb;
  m[2][1] = -sb;
  m[2][2] = ca * cb;
}

float RollFromMatrix(uint8_t* base, const float (*m)[3]) {
  const float unit = MatK(base, math::k::kOneA), zero = MatK(base, math::k::kZeroA);
  const float up[3] = {zero, 1.0f, zero};
  float a[3], b[3];
  Cross3(m[1], m[2], a);
  Cross3(up, m[2], b);
  ScaleRow(a, unit / std::sqrt(Dot3(a, a)));
  ScaleRow(b, unit / std::sqrt(Dot3(b, b)));
  float k = Dot3(a, b);
  const float lo = MatK(base, math::k::kMinusOneA);
  if (k < lo) k = lo;
  if (k > unit) k = unit;
  float roll = float(std::acos(double(k)));
  if (m[0][1] < zero) roll = -roll;
  return roll;
}

void Orthonormalize(uint8_t* base, float (*m)[3]) {
  const float unit = MatK(base, math::k::kOneA);
  ScaleRow(m[2], unit / std::sqrt(Dot3(m[2], m[2])));
  const float d = Dot3(m[1], m[2]);
  for (int i = 0; i < 3; ++i) m[1][i] = std::fmaf(-d, m[2][i], m[1][i]);
  ScaleRow(m[1], unit / std::sqrt(Dot3(m[1], m[1])));
  Cross3(m[1], m[2], m[0]);
}

float QuantizeFloat(uint8_t* base, float value, float min, float max, float precision) {
  const float unit = MatK(base, math::k::kOneA);
  const uint32_t n = netsdk::ToUInt32Saturating(double(float(double(unit) / double(std::fabs(precision)))));
  const float total = (max - min) * float(n);
  if (total > MatK(base, kFieldStepLimit)) return value;
  const float v = value < min ? min : (value > max ? max : value);
  const float scaled = (v - min) * float(n) + MatK(base, math::k::kHalfA);
  const uint32_t top = netsdk::ToUInt32Saturating(double(total));
  const uint32_t q = std::min(netsdk::ToUInt32Saturating(double(scaled < total ? scaled : total)), top);
  // The kit's reader keeps decoded values within [min, max]; so does this.
  float r = min + float(q) / float(n);
  if (r > max) r = max;
  if (!(r >= min)) r = min;
  return r;
}

void WriteMatrix(PPCContext& ctx, uint8_t* base, uint32_t matrix, uint32_t desc, uint32_t buffer) {
  const FieldRange f = RangeOf(base, desc);
  if (f.type != kMatrix33 && f.type != kRangedMatrix33) return;
  const float zero = MatK(base, math::k::kZeroA);
  const Decomposed d = Decompose(base, LoadMat(base, matrix), f);
  WriteNumber(ctx, base, buffer, f, d.yaw, true);
  mb::WriteBool(ctx, base, buffer, d.pitch != zero);
  if (d.pitch != zero) WriteNumber(ctx, base, buffer, f, d.pitch, true);
  mb::WriteBool(ctx, base, buffer, d.roll != zero);
  if (d.roll != zero) WriteNumber(ctx, base, buffer, f, d.roll, true);
  mb::WriteBool(ctx, base, buffer, d.scaled);
  if (!d.scaled) return;
  WriteNumber(ctx, base, buffer, f, std::sqrt(d.l2), false);
  mb::WriteBool(ctx, base, buffer, d.nonUniform);
  if (!d.nonUniform) return;
  WriteNumber(ctx, base, buffer, f, std::sqrt(d.l0), false);
  WriteNumber(ctx, base, buffer, f, std::sqrt(d.l1), false);
}

void ReadMatrix(uint8_t* base, uint32_t dest, uint32_t desc, uint32_t buffer) {
  const FieldRange f = RangeOf(base, desc);
  if (f.type != kMatrix33 && f.type != kRangedMatrix33) return;
  const float zero = MatK(base, math::k::kZeroA);
  const float yaw = ReadNumber(base, buffer, f, true);
  const float pitch = ReadFlag(base, buffer) ? ReadNumber(base, buffer, f, true) : zero;
  const float roll = ReadFlag(base, buffer) ? ReadNumber(base, buffer, f, true) : zero;
  Mat33 m;
  MatrixFromYawPitchRoll(m.m, yaw, pitch, roll);
  if (f.type == kRangedMatrix33) Orthonormalize(base, m.m);
  if (ReadFlag(base, buffer)) {
    const float sz = ReadNumber(base, buffer, f, false);
    float sx = sz, sy = sz;
    const bool non_uniform = ReadFlag(base, buffer);
    if (non_uniform) {
      sx = ReadNumber(base, buffer, f, false);
      sy = ReadNumber(base, buffer, f, false);
    }
    ApplyScales(m, non_uniform, sz, sx, sy);
  }
  StoreMat(base, dest, m);
}

void SnapToWire(uint8_t* base, uint32_t desc, uint32_t value) {
  const FieldRange f = RangeOf(base, desc);
  switch (f.type) {
    case kRangedInt32: case kRangedUInt32: {
      const auto* d = vel::base::Rec<OLNetFieldDesc>(base, desc);
      const int32_t lo = int32_t(uint32_t(d->min)), hi = int32_t(uint32_t(d->max));
      const int32_t v = Load<int32_t>(base, value);
      if (v < lo) {
        Store<int32_t>(base, value, lo);
      } else if (v > hi) {
        Store<int32_t>(base, value, hi);
      }
      break;
    }
    case kRangedFloat: case kRangedVec2: case kRangedVec3: {
      const uint32_t count = f.type == kRangedFloat ? 1 : (f.type == kRangedVec2 ? 2 : 3);
      for (uint32_t i = 0; i < count; ++i)
        Store<float>(base, value + 4 * i,
                     QuantizeFloat(base, Load<float>(base, value + 4 * i), f.min, f.max, f.precision));
      break;
    }
    case kRangedMatrix33: {
      const float zero = MatK(base, math::k::kZeroA);
      const float lo = MatK(base, kAngleRangeLow), hi = MatK(base, kAngleRangeHigh);
      Decomposed d = Decompose(base, LoadMat(base, value), f);
      d.yaw = QuantizeFloat(base, d.yaw, lo, hi, f.anglePrecision);
      if (d.pitch != zero) d.pitch = QuantizeFloat(base, d.pitch, lo, hi, f.anglePrecision);
      if (d.roll != zero) d.roll = QuantizeFloat(base, d.roll, lo, hi, f.anglePrecision);
      Mat33 m;
      MatrixFromYawPitchRoll(m.m, d.yaw, d.pitch, d.roll);
      if (d.scaled) {
        const float sz = QuantizeFloat(base, std::sqrt(d.l2), f.min, f.max, f.precision);
        const float sx = d.nonUniform ? QuantizeFloat(base, std::sqrt(d.l0), f.min, f.max, f.precision) : sz;
        const float sy = d.nonUniform ? QuantizeFloat(base, std::sqrt(d.l1), f.min, f.max, f.precision) : sz;
        ApplyScales(m, d.nonUniform, sz, sx, sy);
      }
      StoreMat(base, value, m);
      break;
    }
    default:
      break;
  }
}

}  // namespace vel::online

KILN_GUEST_FUNCTION(OLNetField_ReadMatrix, 0x821C1638) {
  kiln::ppc::EnterScalarFpMode(ctx);
  vel::online::ReadMatrix(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
}

KILN_GUEST_FUNCTION(OLNetField_WriteMatrix, 0x821C1A88) {
  kiln::ppc::EnterScalarFpMode(ctx);
  vel::online::WriteMatrix(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
}

KILN_GUEST_FUNCTION(OLNetField_SnapToWire, 0x821C2048) {
  kiln::ppc::EnterScalarFpMode(ctx);
  vel::online::SnapToWire(base, ctx.r3.u32, ctx.r4.u32);
}

KILN_GUEST_FUNCTION(OLNetField_QuantizeFloat, 0x821C2498) {
  kiln::ppc::EnterScalarFpMode(ctx);
  ctx.f1 = vel::online::QuantizeFloat(base, float(ctx.f1), float(ctx.f2), float(ctx.f3), float(ctx.f4));
}

KILN_GUEST_FUNCTION(OLNetField_RollFromMatrix, 0x821C2538) {
  kiln::ppc::EnterScalarFpMode(ctx);
  float m[3][3];
  for (int i = 0; i < 9; ++i) m[i / 3][i % 3] = kiln::memory::Load<float>(base, ctx.r3.u32 + 4 * i);
  ctx.f1 = vel::online::RollFromMatrix(base, m);
}

KILN_GUEST_FUNCTION(OLNetField_Orthonormalize, 0x821C2648) {
  kiln::ppc::EnterScalarFpMode(ctx);
  float m[3][3];
  for (int i = 0; i < 9; ++i) m[i / 3][i % 3] = kiln::memory::Load<float>(base, ctx.r3.u32 + 4 * i);
  vel::online::Orthonormalize(base, m);
  for (int i = 0; i < 9; ++i) kiln::memory::Store<float>(base, ctx.r3.u32 + 4 * i, m[i / 3][i % 3]);
}

KILN_GUEST_FUNCTION(OLNetField_MatrixFromYawPitchRoll, 0x821C2778) {
  kiln::ppc::EnterScalarFpMode(ctx);
  float m[3][3];
  vel::online::MatrixFromYawPitchRoll(m, float(ctx.f1), float(ctx.f2), float(ctx.f3));
  for (int i = 0; i < 9; ++i) kiln::memory::Store<float>(base, ctx.r3.u32 + 4 * i, m[i / 3][i % 3]);
}
