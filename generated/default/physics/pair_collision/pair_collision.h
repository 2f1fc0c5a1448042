// Shape-pair collision: the segment, line and ray tests of the collision shape
// code, and the records they read and write.
#pragma once

#include <cstddef>

#include "kiln/guest_function.h"
#include "vel/be.h"

// Closest point of a segment (start, direction) to a point, written over it.
KILN_GUEST_DECLARE(vel_PSMath_ClosestPointOnSegment);
// One-sided line test and two-sided segment test against a triangle.
KILN_GUEST_DECLARE(vel_PSShape_IntersectLineTriangle);
KILN_GUEST_DECLARE(vel_PSShape_IntersectLineSegmentTriangle);
// Ray against a sphere at the origin, an infinite cylinder through it and a
// capsule from it.
KILN_GUEST_DECLARE(vel_PSShape_IntersectRaySphere);
KILN_GUEST_DECLARE(vel_PSShape_IntersectRayCylinder);
KILN_GUEST_DECLARE(vel_PSShape_IntersectRayCapsule);
// Squared distance between two segments, with the closest parameters.
KILN_GUEST_DECLARE(vel_PSShape_SqrDistSegmentSegment);
// Sphere against one triangle, at most one contact.
KILN_GUEST_DECLARE(vel_PSCollide_SphereTriangle);

namespace vel::physics {

// The query of the ray tests, in the shape's frame.
struct PSRayQuery {
  vel::be<float> origin[3];     // P, relative to the sphere centre or the capsule's first end
  vel::be<float> direction[3];  // D, not normalised
  vel::be<float> radius;
  vel::be<float> tmax;          // largest accepted parameter
  vel::be<float> axis[3];       // a: first end to second end (cylinder, capsule)
};
static_assert(offsetof(PSRayQuery, direction) == 12);
static_assert(offsetof(PSRayQuery, radius) == 24);
static_assert(offsetof(PSRayQuery, tmax) == 28);
static_assert(offsetof(PSRayQuery, axis) == 32);
static_assert(sizeof(PSRayQuery) == 44);

// The capsule ray test's hit.
struct PSRayHit {
  vel::be<float> t;
  vel::be<float> normal[3];   // unit, out of the capsule
  vel::be<float> scratch[3];  // t . D after an end-sphere hit
  vel::be<float> depth;
};
static_assert(offsetof(PSRayHit, normal) == 4);
static_assert(offsetof(PSRayHit, scratch) == 16);
static_assert(offsetof(PSRayHit, depth) == 28);
static_assert(sizeof(PSRayHit) == 32);

// Result bits of the ray tests.
inline constexpr uint32_t kRayHit = 1;
inline constexpr uint32_t kRayHitInside = 2;
inline constexpr uint32_t kRayNone = 4;
inline constexpr uint32_t kRayBehind = 8;
inline constexpr uint32_t kRayBeyond = 16;
inline constexpr uint32_t kRayInside = 32;

// The sphere-versus-triangle query (built by the sphere's triangle method).
struct PSSphereTriQuery {
  vel::be<float> centre[3];
  vel::be<float> radius;
  vel::be<uint32_t> triangle;
  vel::be<float> margin;
};
static_assert(offsetof(PSSphereTriQuery, radius) == 0x0C);
static_assert(offsetof(PSSphereTriQuery, triangle) == 0x10);
static_assert(offsetof(PSSphereTriQuery, margin) == 0x14);
static_assert(sizeof(PSSphereTriQuery) == 24);

}  // namespace vel::physics
