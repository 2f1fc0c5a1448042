// Box against one collision triangle: the driver, its stage routines and the
// records they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// (query, contacts) -> number of valid contact entries (at most eleven).
KILN_GUEST_DECLARE(vel_PSCollide_BoxTriangle);
// Box face axes: (query, work, contacts) -> stage code.
KILN_GUEST_DECLARE(vel_PSBoxTri_BoxFaces);
// Edge stages: (query, work, edge index, contacts) -> stage code.
KILN_GUEST_DECLARE(vel_PSBoxTri_EdgeCross);
KILN_GUEST_DECLARE(vel_PSBoxTri_EdgeFaceNormal);
// Face stage: (query, work, contacts) -> number of entries written.
KILN_GUEST_DECLARE(vel_PSBoxTri_Face);

namespace vel::physics {

// The box's query, built by the box shape's triangle method.
struct PSBoxTriQuery {
  vel::be<float> halfExtents[3];
  vel::be<float> matrix[4][4];   // rows 0-2 the box axes, row 3 its centre (triangle space)
  vel::be<float> inverse[4][4];  // triangle space into box space
  vel::be<uint32_t> triangle;    // PSCollisionTriangle
  vel::be<float> margin;
};
static_assert(offsetof(PSBoxTriQuery, matrix) == 12);
static_assert(offsetof(PSBoxTriQuery, inverse) == 76);
static_assert(offsetof(PSBoxTriQuery, triangle) == 140);
static_assert(offsetof(PSBoxTriQuery, margin) == 144);
static_assert(sizeof(PSBoxTriQuery) == 148);

// The driver's work record (on its stack), read by every stage.
struct PSBoxTriWork {
  vel::be<float> normal[3];       // n_b: the triangle normal in box space
  vel::be<float> vertex[3][3];    // w0, w1, w2 in box space
  vel::be<float> projection[3];   // p_a = e_a (n . axis a)
  vel::be<float> radius;          // |p_x| + |p_y| + |p_z|
  vel::be<float> centreDistance;  // s_c = n . c + d
  vel::be<float> best;            // best separation so far
  vel::be<uint32_t> count;        // entries holding the leading axis's contacts
};
static_assert(offsetof(PSBoxTriWork, vertex) == 12);
static_assert(offsetof(PSBoxTriWork, projection) == 48);
static_assert(offsetof(PSBoxTriWork, radius) == 60);
static_assert(offsetof(PSBoxTriWork, centreDistance) == 64);
static_assert(offsetof(PSBoxTriWork, best) == 68);
static_assert(offsetof(PSBoxTriWork, count) == 72);
static_assert(sizeof(PSBoxTriWork) == 76);

// Guest addresses of the stage routines (the driver calls them there).
inline constexpr uint32_t kBoxTriBoxFaces = 0x821F8020;
inline constexpr uint32_t kBoxTriEdgeCross = 0x821F8338;
inline constexpr uint32_t kBoxTriEdgeFaceNormal = 0x821F8780;
inline constexpr uint32_t kBoxTriFace = 0x821F71E0;

}  // namespace vel::physics
