// Constructors of factory types 0, 1 and 2: each constructs the resource
// base with its type code, stores its class table and writes its initial
// fields.
#include "base/record.h"
#include "resource_types/resource_classes.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Store32;
using namespace vel::resource_types;

namespace {
void CtorStore16(uint8_t* base, uint32_t address, uint16_t value) { kiln::memory::Store<uint16_t>(base, address, value); }
void CtorConstructBase(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t type_code, uint32_t crc) {
  vel::guest::Call(&vel_RZResource_Construct, ctx, base, object, type_code, crc);
}
}  // namespace

// Type 0 (type code 1): the intermediate class, a byte, the owned block and
// its count, and eight vectors {0, 0, 0, 0xFFFFFFFF}.
KILN_GUEST_FUNCTION(vel_RZResourceType0_Construct, 0x82179738) {
  uint32_t object = ctx.r3.u32, crc = ctx.r4.u32;
  CtorConstructBase(ctx, base, object, 1, crc);
  Store32(base, object, kType0BaseClass);
  kiln::memory::Store<uint8_t>(base, object + 76, 0);
  Store32(base, object + 136, 0);
  Store32(base, object + 140, 0);
  for (uint32_t at : {144u, 160u, 192u, 224u, 248u, 264u, 296u, 328u}) {
    Store32(base, object + at, 0);
    Store32(base, object + at + 4, 0);
    Store32(base, object + at + 8, 0);
    Store32(base, object + at + 12, 0xFFFFFFFFu);
  }
}

// Type 1 (type code 2), the physics data resource.
KILN_GUEST_FUNCTION(vel_RZPhysicsData_Construct, 0x82179660) {
  uint32_t object = ctx.r3.u32, crc = ctx.r4.u32;
  CtorConstructBase(ctx, base, object, 2, crc);
  Store32(base, object, kPhysicsDataClass);
  for (uint32_t at : {76u, 80u, 84u, 88u, 92u}) Store32(base, object + at, 0);
  CtorStore16(base, object + 96, 0);
  CtorStore16(base, object + 98, 0);
  Store32(base, object + 100, 1);
  Store32(base, object + 104, 0);
  Store32(base, object + 108, 0);
  uint32_t zero = Load32(base, kZeroConstant);
  for (uint32_t at = 112; at <= 128; at += 4) Store32(base, object + at, zero);
  for (uint32_t at = 132; at <= 160; at += 4) Store32(base, object + at, 0);
  CtorStore16(base, object + 164, 0);
  CtorStore16(base, object + 166, 0);
  Store32(base, object + 168, 1);
  for (uint32_t at : {172u, 176u, 184u, 188u}) Store32(base, object + at, 0);
  Store32(base, object + 192, 0xFFFFFFFFu);
}

// Type 2 (type code 3), the model: the geometry class, release delay 3, and
// four cleared 108-byte geometry slots.
KILN_GUEST_FUNCTION(vel_ModelResource_Construct, 0x82179560) {
  uint32_t object = ctx.r3.u32, crc = ctx.r4.u32;
  CtorConstructBase(ctx, base, object, 3, crc);
  Store32(base, object, kGeometryClass);
  CtorStore16(base, object + 60, 3);
  Store32(base, object + 76, 0xFFFFFFFFu);
  for (uint32_t at : {80u, 84u, 88u, 108u, 112u}) Store32(base, object + at, 0);
  CtorStore16(base, object + 116, 0);
  CtorStore16(base, object + 118, 0);
  Store32(base, object + 120, 1);
  for (uint32_t at = 124; at <= 148; at += 4) Store32(base, object + at, 0);
  CtorStore16(base, object + 152, 0);
  CtorStore16(base, object + 154, 0);
  Store32(base, object + 156, 0);
  CtorStore16(base, object + 160, 0);
  CtorStore16(base, object + 162, 0);
  Store32(base, object + 164, 1);
  Store32(base, object + 168, 0);
  kiln::memory::Store<uint8_t>(base, object + 172, 0);
  for (uint32_t at = 176; at <= 208; at += 4) Store32(base, object + at, 0);
  for (uint32_t at = 212; at < 212 + 4 * 108; at += 4) Store32(base, object + at, 0);
  for (uint32_t slot = 0; slot < 4; ++slot) {
    Store32(base, object + 212 + 108 * slot + 100, 0);
    Store32(base, object + 212 + 108 * slot + 104, 0);
  }
}
