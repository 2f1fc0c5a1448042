// Guest addresses of the physics constants that only the physics code reads
// (declared as image facts in constants.cpp). The pool words other subsystems
// read too (zero, one, one half, minus one, two) are in math/constants.h.
#pragma once

#include <cstdint>

namespace vel::physics::k {

// Parallel tolerance of the segment-against-triangle test (|n . D| below it).
inline constexpr uint32_t kLineParallelEpsilon = 0x82067DE0;
// Smallest squared length of a radial vector of the ray tests (below it the
// normal is any unit vector perpendicular to the axis).
inline constexpr uint32_t kMinRadialSqr = 0x82067DC8;
// The small relative tolerance: parallel segments (the determinant below it),
// and the convex pair search's squared-length and progress floor.
inline constexpr uint32_t kSegmentParallelTau = 0x82067C14;

// Flatness tolerance of the simplex solver's plane test (squared signed volume
// below it: a flat tetrahedron); also the capsule-triangle stages' smallest
// squared length.
inline constexpr uint32_t kSimplexFlatness = 0x82067C08;

// Smallest squared length of a support direction (shorter ones become the
// diagonal built from the pool's minus one).
inline constexpr uint32_t kMinSupportDirSqr = 0x82067C10;

// The convex pair search: the large start value of the squared distance and
// the last added point, the relative progress tolerance, and the length below
// which the separating axis gives no normal.
inline constexpr uint32_t kGjkLargeValue = 0x82067C0C;
inline constexpr uint32_t kGjkProgress = 0x82067BFC;
inline constexpr uint32_t kGjkShortAxis = 0x82067AE0;

// The penetration search's small tolerance (GJK ray length, repeated vertex,
// relative accuracy; polytope normal length and expansion accuracy; the
// triangle tests' parallel tolerance and contact bias), the
// polytope's inside tolerance and its plane tolerance (both small negatives).
inline constexpr uint32_t kPenetrationTolerance = 0x82067B70;
inline constexpr uint32_t kEpaInsideTolerance = 0x82067C58;
inline constexpr uint32_t kEpaPlaneTolerance = 0x82067DE4;

// Entry and exit parameters of a vertex normal line that runs parallel to
// the capsule's axis.
inline constexpr uint32_t kCapsuleParallelEntry = 0x82067DF0;
inline constexpr uint32_t kCapsuleParallelExit = 0x82067DB4;

// Bounds of the unit axis parameter of a capsule lying in a triangle's plane,
// and the value below every lower bound that marks an empty piece. The hull
// stages read the upper bound as the start of their deepest-vertex and
// face-cut searches, and the value below every bound as the start of the
// best separation.
inline constexpr uint32_t kCapsuleUnitLow = 0x82067C18;
inline constexpr uint32_t kCapsuleUnitHigh = 0x82067C1C;
inline constexpr uint32_t kCapsuleUnitNone = 0x82067C20;

// Start values of the triangle tests' searches: the minimum and maximum of a
// vertex interval or a face's vertex distances (big, -big), and the greatest
// and least distance of section points and clipping intervals (lo, hi).
inline constexpr uint32_t kSearchBig = 0x82067DEC;
inline constexpr uint32_t kSearchNegBig = 0x82067E34;
inline constexpr uint32_t kSearchLow = 0x82067BDC;
inline constexpr uint32_t kSearchHigh = 0x82067DE8;

// Size factor of the hull-triangle stages (times the length of the hull's
// half extents).
inline constexpr uint32_t kHullSizeFactor = 0x82067B8C;

// Byte table: entry i + j is the triangle edge joining vertices i and j
// (entries 1, 2, 3 hold 0, 2, 1).
inline constexpr uint32_t kEdgeJoiningTable = 0x8206A26C;

// Word table: the edge after the next one around a triangle (2, 0, 1).
inline constexpr uint32_t kEdgeAfterNextTable = 0x8206A270;

// Word table: the vertex that follows vertex i around a triangle (1, 2, 0).
inline constexpr uint32_t kNextVertexTable = 0x8206A27C;

}  // namespace vel::physics::k
