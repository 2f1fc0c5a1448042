// The engine's base math library: guest records and routines.
//
// Records are big-endian single floats in guest memory. Matrices are row-major
// in the row-vector convention (v' = v x M): rows 0 to 2 are the X, Y and Z
// axes with their scale, row 3 the translation, offsets 12, 28, 44, 60 the w
// column. Every routine reads its float constants from the image's constant
// pool (math/constants.h) and computes in single precision.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

namespace vel::math {

struct BUVector3 {
  be<float> x, y, z;
};
static_assert(sizeof(BUVector3) == 12);
static_assert(offsetof(BUVector3, z) == 8);

struct BUQuaternion {
  be<float> x, y, z, w;
};
static_assert(sizeof(BUQuaternion) == 16);
static_assert(offsetof(BUQuaternion, w) == 12);

struct BUMatrix {
  be<float> m[4][4];
};
static_assert(sizeof(BUMatrix) == 64);
static_assert(offsetof(BUMatrix, m[1][0]) == 16 && offsetof(BUMatrix, m[3][3]) == 60);

struct BUMatrix33 {
  be<float> m[3][3];
};
static_assert(sizeof(BUMatrix33) == 36);
static_assert(offsetof(BUMatrix33, m[1][0]) == 12 && offsetof(BUMatrix33, m[2][2]) == 32);

// Axis-aligned box as a minimum and a maximum corner.
struct BUMinMaxBox {
  BUVector3 min, max;
};
static_assert(offsetof(BUMinMaxBox, max) == 12 && sizeof(BUMinMaxBox) == 24);

// Axis-aligned box as a centre and half extents.
struct BUCentreExtentBox {
  BUVector3 centre, extent;
};
static_assert(offsetof(BUCentreExtentBox, extent) == 12 && sizeof(BUCentreExtentBox) == 24);

struct BUSphere {
  BUVector3 centre;
  be<float> radius;
};
static_assert(offsetof(BUSphere, radius) == 12 && sizeof(BUSphere) == 16);

// n . p + d = 0 for points p on the plane.
struct BUPlane {
  BUVector3 normal;
  be<float> d;
};
static_assert(offsetof(BUPlane, d) == 12 && sizeof(BUPlane) == 16);

// The engine object whose flags word the flag pair changes: the class table
// address first, the flags word at +304.
struct BUFlaggedObject {
  be<uint32_t> classTable;
  uint8_t unknown4[300];
  be<uint32_t> flags;
};
static_assert(offsetof(BUFlaggedObject, flags) == 304);

// Flag bit whose change the object is told about through its slot 13.
inline constexpr uint32_t kObjectFlagNotified = 0x2;
inline constexpr uint32_t kObjectFlagsChangedSlot = 13;

// Flag word of vel_BUMatrix_AlignAxesKeepScale.
inline constexpr uint32_t kAlignKeepX = 0x00100000;
inline constexpr uint32_t kAlignKeepY = 0x00200000;
inline constexpr uint32_t kAlignKeepZ = 0x00400000;
inline constexpr uint32_t kAlignAxisFromSource = 0x00010000;

}  // namespace vel::math

// ---- Vector and rotation helpers ---------------------------------------------
KILN_GUEST_DECLARE(vel_BUVector3_BuildPerpendicularUnitVector);
KILN_GUEST_DECLARE(vel_BUMatrix_SetIdentity);
KILN_GUEST_DECLARE(vel_BUMatrix_SetYawPitchRoll);
KILN_GUEST_DECLARE(vel_BUMatrix_RotateAroundAxis);

// ---- Geometry helpers ---------------------------------------------------------
KILN_GUEST_DECLARE(vel_BUBezier_GetPoint);
KILN_GUEST_DECLARE(vel_BUBezier_GetTangent);
KILN_GUEST_DECLARE(vel_BUBoundingBox_AddPoint);
KILN_GUEST_DECLARE(vel_BUBoundingBox_IntersectsSegment);
KILN_GUEST_DECLARE(vel_BUSphere_FindMostSeparatedPoints);
KILN_GUEST_DECLARE(vel_BUSphere_GrowToPoints);
KILN_GUEST_DECLARE(vel_BUBoundingBox_IntersectsSphere);
KILN_GUEST_DECLARE(vel_BUBoundingBox_IntersectsTriangle);
KILN_GUEST_DECLARE(vel_BUSphere_FromDistantPoints);
KILN_GUEST_DECLARE(vel_BUSphere_FromPoints);

// ---- Sort and small helpers ---------------------------------------------------
KILN_GUEST_DECLARE(vel_BUSort_QuickSortRange);
KILN_GUEST_DECLARE(FloatClamp);
KILN_GUEST_DECLARE(vel_BUColor_PackRGBA8FromFloats);
KILN_GUEST_DECLARE(vel_BUObject_AddFlags);
KILN_GUEST_DECLARE(vel_BUObject_RemoveFlags);
KILN_GUEST_DECLARE(vel_BUNoOp);
KILN_GUEST_DECLARE(vel_BUNoOp2);

// ---- Matrices -----------------------------------------------------------------
KILN_GUEST_DECLARE(vel_BUMatrix_Orthonormalize);
KILN_GUEST_DECLARE(vel_BUMatrix_Decompose);
KILN_GUEST_DECLARE(vel_BUMatrix_IsNearlyEqual);
KILN_GUEST_DECLARE(vel_BUQuaternion_FromMatrix);
KILN_GUEST_DECLARE(vel_BUQuaternion_FromMatrix33);
KILN_GUEST_DECLARE(vel_BUMatrix33_Invert);
KILN_GUEST_DECLARE(vel_BUMatrix33_Transpose);
KILN_GUEST_DECLARE(vel_BUMatrix33_Multiply);
KILN_GUEST_DECLARE(vel_BUMatrix33_Scale);
KILN_GUEST_DECLARE(vel_BUFrustum_ComputeCorners);
KILN_GUEST_DECLARE(vel_BUMatrix_FromDirection);
KILN_GUEST_DECLARE(vel_BUMatrix_FromTwoVectors);
KILN_GUEST_DECLARE(vel_BUMatrix_AlignAxesKeepScale);
