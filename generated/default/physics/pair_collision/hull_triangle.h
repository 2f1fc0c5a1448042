// Convex hull against one collision triangle: the driver, its stage routines
// and the records they share; the face and edge records of a hull's
// polyhedron.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "physics/collision/shape_records.h"
#include "vel/be.h"

// (query, contacts) -> number of valid contact entries (0 to 4).
KILN_GUEST_DECLARE(vel_PSCollide_HullTriangle);
// (hull data, direction) -> the face whose normal points most nearly along it.
KILN_GUEST_DECLARE(vel_PSConvexHull_FindFaceAlong);
// (query, work, plane) -> stage code.
KILN_GUEST_DECLARE(vel_PSHullTri_TrianglePlane);
// (query, work, contacts) -> stage code.
KILN_GUEST_DECLARE(vel_PSHullTri_HullFaces);
// (query, work, edge index, contacts) -> stage code.
KILN_GUEST_DECLARE(vel_PSHullTri_EdgeCross);
KILN_GUEST_DECLARE(vel_PSHullTri_EdgeFaceNormal);
// (hull data, plane, direction, section out) -> 2 with the section, else 0.
KILN_GUEST_DECLARE(vel_PSHull_CutByPlane);
// (query, work, -, contacts, f1 side) -> number of contacts written.
KILN_GUEST_DECLARE(vel_PSHullTri_Face);
// (query, work, vertex index, contacts) -> stage code.
KILN_GUEST_DECLARE(vel_PSHullTri_Vertex);
// (hull data, start, vector, fraction out, face out) -> 1 with both, else 0.
KILN_GUEST_DECLARE(vel_PSConvexHull_RayEnterFace);

namespace vel::physics {


// The hull's query, built by the hull shape's triangle method.
struct PSHullTriQuery {
  vel::be<float> toTriangle[4][4];  // hull space into the contacts' space
  vel::be<float> toHull[4][4];      // triangle space into hull space
  vel::be<uint32_t> hull;           // PSConvexHullData
  vel::be<uint32_t> triangle;       // PSCollisionTriangle
  vel::be<float> margin;
};
static_assert(offsetof(PSHullTriQuery, toHull) == 0x40);
static_assert(offsetof(PSHullTriQuery, hull) == 0x80);
static_assert(offsetof(PSHullTriQuery, triangle) == 0x84);
static_assert(offsetof(PSHullTriQuery, margin) == 0x88);
static_assert(sizeof(PSHullTriQuery) == 140);

// The driver's work record: the triangle in hull space and the lead.
struct PSHullTriWork {
  vel::be<float> normal[3];
  vel::be<float> offset;          // -(n . vertex 0)
  vel::be<float> vertex[3][3];
  vel::be<float> best;            // best separation so far
  vel::be<uint32_t> count;        // entries of the leading axis
  vel::be<uint32_t> face;         // hull face of the leading axis
  vel::be<uint32_t> request[3];   // vertex requests of the hull-face stage
  vel::be<uint32_t> requestFace[3];
};
static_assert(offsetof(PSHullTriWork, offset) == 0x0C);
static_assert(offsetof(PSHullTriWork, vertex) == 0x10);
static_assert(offsetof(PSHullTriWork, best) == 0x34);
static_assert(offsetof(PSHullTriWork, count) == 0x38);
static_assert(offsetof(PSHullTriWork, face) == 0x3C);
static_assert(offsetof(PSHullTriWork, request) == 0x40);
static_assert(offsetof(PSHullTriWork, requestFace) == 0x4C);
static_assert(sizeof(PSHullTriWork) == 88);

// Where a plane cuts a hull face (written by the face cut).
struct PSHullSection {
  vel::be<float> first[3];
  vel::be<float> second[3];
  vel::be<uint32_t> face;
  vel::be<uint32_t> cut;  // loop position of the first crossing within the face
};
static_assert(offsetof(PSHullSection, face) == 24);
static_assert(sizeof(PSHullSection) == 32);

// Guest addresses of the stage routines (the driver calls them there).
inline constexpr uint32_t kHullFindFaceAlong = 0x821F9198;
inline constexpr uint32_t kHullTriTrianglePlane = 0x821F9430;
inline constexpr uint32_t kHullTriHullFaces = 0x821F9690;
inline constexpr uint32_t kHullTriEdgeCross = 0x821FA7A0;
inline constexpr uint32_t kHullTriEdgeFaceNormal = 0x821FBBE8;
inline constexpr uint32_t kHullCutByPlane = 0x821FAE38;
inline constexpr uint32_t kHullTriFace = 0x821FCA90;
inline constexpr uint32_t kHullTriVertex = 0x821FC708;
inline constexpr uint32_t kHullRayEnterFace = 0x821FC450;
inline constexpr uint32_t kClosestPointOnSegment = 0x821FD940;

}  // namespace vel::physics
