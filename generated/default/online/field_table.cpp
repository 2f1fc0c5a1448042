// Network field tables: value sizes and alignments by type, record offsets,
// and the precision fitting of quantised descriptors.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "kiln/fpcr.h"
#include "math/constants.h"
#include "netsdk/netsdk.h"
#include "online/online.h"

KILN_IMAGE_UNKNOWN("online: field step limit", vel::online::kFieldStepLimit, 4);
KILN_IMAGE_UNKNOWN("online: matrix angle range high", vel::online::kAngleRangeHigh, 4);
KILN_IMAGE_UNKNOWN("online: matrix angle range low", vel::online::kAngleRangeLow, 4);

namespace vel::online {

namespace {

OLNetFieldDesc* DescAt(uint8_t* base, uint32_t desc) { return vel::base::Rec<OLNetFieldDesc>(base, desc); }

float TableFloat(uint8_t* base, uint32_t address) { return kiln::memory::Load<float>(base, address); }

uint32_t FixedFieldSize(uint32_t type) {
  switch (type) {
    case kBool: case kInt32: case kUInt32: case kRangedInt32: case kRangedUInt32: case kFloat:
    case kRangedFloat: case kDuration:
      return 4;
    case kInt64: case kUInt64: case kVec2: case kRangedVec2: case kDateTime:
      return 8;
    case kVec3: case kRangedVec3:
      return 12;
    case kMatrix33: case kRangedMatrix33:
      return 36;
    default:
      return 0;
  }
}

}  // namespace

uint32_t FieldAlignment(uint32_t type) {
  if (type == kInt64 || type == kUInt64) return 8;
  if (type == kString || type == kBlob || type > kDuration) return 1;
  return 4;
}

uint32_t FieldSize(uint8_t* base, uint32_t desc) {
  const OLNetFieldDesc* d = DescAt(base, desc);
  if (d->type == kString || d->type == kBlob) return d->min;
  return FixedFieldSize(d->type);
}

void AlignOffset(uint8_t* base, uint32_t offset_ptr, uint32_t desc) {
  const uint32_t a = FieldAlignment(DescAt(base, desc)->type);
  const uint32_t offset = kiln::memory::Load<uint32_t>(base, offset_ptr);
  kiln::memory::Store<uint32_t>(base, offset_ptr, (offset + a - 1) & ~(a - 1));
}

float FitPrecisionToBits(uint8_t* base, float min, float max, float precision) {
  const float unit = TableFloat(base, math::k::kOneA);
  const float span = max - min;
  const uint32_t n = netsdk::ToUInt32Saturating(double(float(double(unit) / double(std::fabs(precision)))));
  const float total = span * float(n);
  if (total > TableFloat(base, kFieldStepLimit)) return precision;
  const uint32_t t = netsdk::ToUInt32Saturating(double(total));
  const uint32_t bits = t != 0 ? netsdk::FloorLog2(t) + 1 : 0;
  const uint32_t top = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  // A span narrower than one step has no bits to fit: its precision stays.
  if (top == 0) return precision;
  return unit / (float(top) / span);
}

void FitPrecision(uint8_t* base, uint32_t desc) {
  OLNetFieldDesc* d = DescAt(base, desc);
  if (d->sendMode == 0) return;
  const uint32_t type = d->type;
  if (type != kRangedFloat && type != kRangedVec2 && type != kRangedVec3 && type != kRangedMatrix33) return;
  float lo, hi;
  const uint32_t lo_bits = d->min, hi_bits = d->max;
  std::memcpy(&lo, &lo_bits, 4);
  std::memcpy(&hi, &hi_bits, 4);
  d->precision = FitPrecisionToBits(base, lo, hi, d->precision);
  if (type == kRangedMatrix33) {
    d = DescAt(base, desc);
    d->anglePrecision = FitPrecisionToBits(base, TableFloat(base, kAngleRangeLow), TableFloat(base, kAngleRangeHigh),
                                           d->anglePrecision);
  }
}

}  // namespace vel::online

KILN_GUEST_FUNCTION(OLNetField_AlignOffset, 0x821C08A8) { vel::online::AlignOffset(base, ctx.r3.u32, ctx.r4.u32); }

KILN_GUEST_FUNCTION(OLNetField_GetSize, 0x821C0940) { ctx.r3.u64 = vel::online::FieldSize(base, ctx.r3.u32); }

KILN_GUEST_FUNCTION(OLNetField_FitPrecision, 0x821C1EB0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  vel::online::FitPrecision(base, ctx.r3.u32);
}

KILN_GUEST_FUNCTION(OLNetField_FitPrecisionToBits, 0x821C1F88) {
  kiln::ppc::EnterScalarFpMode(ctx);
  ctx.f1 = vel::online::FitPrecisionToBits(base, float(ctx.f1), float(ctx.f2), float(ctx.f3));
}
