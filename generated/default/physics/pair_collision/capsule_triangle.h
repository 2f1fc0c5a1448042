// Capsule against one collision triangle: the driver, its stage routines and
// the records they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// (query, contacts) -> number of valid contact entries (0, 1 or 2).
KILN_GUEST_DECLARE(vel_PSCollide_CapsuleTriangle);
// Face stage: (query, work, contacts) -> stage code.
KILN_GUEST_DECLARE(vel_PSCapsuleTri_Face);
KILN_GUEST_DECLARE(vel_PSCapsuleTri_FaceParallel);
// Edge stages: (query, edge index, work, contacts) -> stage code.
KILN_GUEST_DECLARE(vel_PSCapsuleTri_EdgeFaceNormal);
KILN_GUEST_DECLARE(vel_PSCapsuleTri_EdgeFaceNormalParallel);
KILN_GUEST_DECLARE(vel_PSCapsuleTri_EdgeAlongAxis);
KILN_GUEST_DECLARE(vel_PSCapsuleTri_EdgeCrossing);
KILN_GUEST_DECLARE(vel_PSCapsuleTri_EdgeAbove);

namespace vel::physics {

// The capsule's query, built by the capsule shape's triangle method.
struct PSCapsuleTriQuery {
  vel::be<float> centre[3];
  vel::be<float> halfAxis[3];  // centre to the centre of one end cap
  vel::be<float> radius;
  vel::be<uint32_t> triangle;  // PSCollisionTriangle
  vel::be<float> margin;
};
static_assert(offsetof(PSCapsuleTriQuery, halfAxis) == 12);
static_assert(offsetof(PSCapsuleTriQuery, radius) == 24);
static_assert(offsetof(PSCapsuleTriQuery, triangle) == 28);
static_assert(offsetof(PSCapsuleTriQuery, margin) == 32);
static_assert(sizeof(PSCapsuleTriQuery) == 36);

// The driver's work record (on its stack), read and updated by every stage.
struct PSCapsuleTriWork {
  vel::be<float> normal[3];        // n', negated for a two-sided triangle hit from behind
  vel::be<float> offset;           // d'
  vel::be<float> halfAxis[3];      // a', n' . a' >= 0
  vel::be<uint32_t> vertexMask;    // two request bits per vertex (1: along +n', 2: along -n')
  vel::be<uint32_t> edgeMask;      // edges the edge stage tests (all bits: every edge)
  vel::be<uint32_t> sidedness;     // 1 one-sided, 3 two-sided
  vel::be<uint32_t> count;         // valid contact entries
  vel::be<float> pieceLength;      // r x h
  vel::be<float> centreDistance;   // s_c = n' . c + d'
  vel::be<float> axisProjection;   // s_a = n' . a'
  vel::be<float> edgeDistance[3];  // side distance of the centre from edge i's plane
  vel::be<float> edgeProjection[3];  // e_i . a'
};
static_assert(offsetof(PSCapsuleTriWork, offset) == 12);
static_assert(offsetof(PSCapsuleTriWork, halfAxis) == 16);
static_assert(offsetof(PSCapsuleTriWork, vertexMask) == 28);
static_assert(offsetof(PSCapsuleTriWork, edgeMask) == 32);
static_assert(offsetof(PSCapsuleTriWork, sidedness) == 36);
static_assert(offsetof(PSCapsuleTriWork, count) == 40);
static_assert(offsetof(PSCapsuleTriWork, pieceLength) == 44);
static_assert(offsetof(PSCapsuleTriWork, centreDistance) == 48);
static_assert(offsetof(PSCapsuleTriWork, axisProjection) == 52);
static_assert(offsetof(PSCapsuleTriWork, edgeDistance) == 56);
static_assert(offsetof(PSCapsuleTriWork, edgeProjection) == 68);
static_assert(sizeof(PSCapsuleTriWork) == 80);

// Guest addresses of the stage routines (the driver calls them there).
inline constexpr uint32_t kCapsuleTriFace = 0x821F6958;
inline constexpr uint32_t kCapsuleTriFaceParallel = 0x821F6230;
inline constexpr uint32_t kCapsuleTriEdgeFaceNormal = 0x821F5CD0;
inline constexpr uint32_t kCapsuleTriEdgeFaceNormalParallel = 0x821F5408;
inline constexpr uint32_t kCapsuleTriEdgeAlongAxis = 0x821F5078;
inline constexpr uint32_t kCapsuleTriEdgeCrossing = 0x821F4788;
inline constexpr uint32_t kCapsuleTriEdgeAbove = 0x821F4CE8;
inline constexpr uint32_t kCapsuleTriVertexNormalLine = 0x821F4500;

// Stage codes of the separating-axis stages of the triangle tests.
inline constexpr uint32_t kTriStageLead = 1;       // the stage's candidate became current
inline constexpr uint32_t kTriStageFinal = 2;      // the contacts are final
inline constexpr uint32_t kTriStageSeparated = 4;  // no contact: the test ends with 0

}  // namespace vel::physics
