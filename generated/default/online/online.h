// Online layer: network field tables and their wire encoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// One field of a network field table.
struct OLNetFieldDesc {
  vel::be<uint32_t> type;            // +0 field type, 0 to 18
  vel::be<uint32_t> min;             // +4 lower bound, or byte size of a text or block
  vel::be<uint32_t> max;             // +8 upper bound
  vel::be<float> precision;          // +12 step of a quantised float, or of a matrix's scales
  vel::be<float> anglePrecision;     // +16 step of a quantised matrix's angles
  vel::be<uint32_t> sendMode;        // +20
  uint8_t dirtyBit;                  // +24 bit of the changed-field mask (0x20: none)
  uint8_t pad[3];
};
static_assert(sizeof(OLNetFieldDesc) == 28);
static_assert(offsetof(OLNetFieldDesc, min) == 4);
static_assert(offsetof(OLNetFieldDesc, max) == 8);
static_assert(offsetof(OLNetFieldDesc, precision) == 12);
static_assert(offsetof(OLNetFieldDesc, anglePrecision) == 16);
static_assert(offsetof(OLNetFieldDesc, sendMode) == 20);
static_assert(offsetof(OLNetFieldDesc, dirtyBit) == 24);

namespace vel::online {

enum FieldType : uint32_t {
  kBool = 0,
  kInt32 = 1,
  kUInt32 = 2,
  kInt64 = 3,
  kUInt64 = 4,
  kRangedInt32 = 5,
  kRangedUInt32 = 6,
  kFloat = 7,
  kRangedFloat = 8,
  kVec2 = 9,
  kRangedVec2 = 10,
  kVec3 = 11,
  kRangedVec3 = 12,
  kString = 13,
  kBlob = 14,
  kMatrix33 = 15,
  kRangedMatrix33 = 16,
  kDateTime = 17,
  kDuration = 18,
};

// Constants of the field table (image facts in field_table.cpp).
inline constexpr uint32_t kFieldStepLimit = 0x82067C40;
inline constexpr uint32_t kAngleRangeHigh = 0x82067BA0;
inline constexpr uint32_t kAngleRangeLow = 0x82067C44;
inline constexpr uint32_t kTextTooLongFormat = 0x82069BB4;

// Host forms of the field table's functions.
uint32_t FieldAlignment(uint32_t type);
uint32_t FieldSize(uint8_t* base, uint32_t desc);
void AlignOffset(uint8_t* base, uint32_t offset_ptr, uint32_t desc);
float FitPrecisionToBits(uint8_t* base, float min, float max, float precision);
void FitPrecision(uint8_t* base, uint32_t desc);

// The record write and read over a table of `count` descriptors (28 bytes
// each) at `descs`: a send-mode-3 field (not BOOL) goes behind a changed bit
// against `baseline` (0: always changed). The read returns false when the
// buffer ran out.
void WriteRecordFields(PPCContext& ctx, uint8_t* base, uint32_t descs, uint32_t count, uint32_t data,
                       uint32_t baseline, uint32_t buffer);
bool ReadRecordFields(PPCContext& ctx, uint8_t* base, uint32_t descs, uint32_t count, uint32_t data,
                      uint32_t buffer);

// Matrix helpers and the matrix codec (rows of three floats).
void MatrixFromYawPitchRoll(float (*m)[3], float yaw, float pitch, float roll);
float RollFromMatrix(uint8_t* base, const float (*m)[3]);
void Orthonormalize(uint8_t* base, float (*m)[3]);
float QuantizeFloat(uint8_t* base, float value, float min, float max, float precision);
void WriteMatrix(PPCContext& ctx, uint8_t* base, uint32_t matrix, uint32_t desc, uint32_t buffer);
void ReadMatrix(uint8_t* base, uint32_t dest, uint32_t desc, uint32_t buffer);
void SnapToWire(uint8_t* base, uint32_t desc, uint32_t value);

}  // namespace vel::online

KILN_GUEST_DECLARE(OLNetField_AlignOffset);         // (offset pointer, descriptor)
KILN_GUEST_DECLARE(OLNetField_GetSize);             // (descriptor) -> size
KILN_GUEST_DECLARE(OLNetField_FitPrecision);        // (descriptor)
KILN_GUEST_DECLARE(OLNetField_FitPrecisionToBits);  // (min f, max f, precision f) -> f
KILN_GUEST_DECLARE(OLNetField_Write);               // (value pointer, descriptor, bit buffer)
KILN_GUEST_DECLARE(OLNetField_Read);                // (destination pointer, descriptor, bit buffer)

KILN_GUEST_DECLARE(OLNetField_ReadMatrix);               // (destination, descriptor, bit buffer)
KILN_GUEST_DECLARE(OLNetField_WriteMatrix);              // (matrix, descriptor, bit buffer)
KILN_GUEST_DECLARE(OLNetField_SnapToWire);               // (descriptor, value pointer)
KILN_GUEST_DECLARE(OLNetField_QuantizeFloat);            // (value f, min f, max f, precision f) -> f
KILN_GUEST_DECLARE(OLNetField_RollFromMatrix);           // (matrix) -> f
KILN_GUEST_DECLARE(OLNetField_Orthonormalize);           // (matrix)
KILN_GUEST_DECLARE(OLNetField_MatrixFromYawPitchRoll);   // (matrix, yaw f, pitch f, roll f)
