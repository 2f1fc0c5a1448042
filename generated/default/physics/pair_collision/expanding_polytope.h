// The expanding polytope of the penetration search: grows the GJK's
// tetrahedron around the origin until the face of the difference nearest the
// origin is found (penetration normal and depth).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "physics/pair_collision/minkowski_pair.h"
#include "vel/be.h"

namespace vel::physics {

// A face of the polytope, linked into the hull or the stock list.
struct PSEpaFace {
  vel::be<float> normal[3];    // unit, outward
  vel::be<float> distance;     // of the plane from the origin along the normal
  vel::be<float> inside;       // 0 when the origin projects inside, else negative
  vel::be<uint32_t> corner[3];     // PSSupportVertex; edge k runs from corner k to k+1
  vel::be<uint32_t> neighbour[3];  // the face across edge k
  vel::be<uint32_t> prev;
  vel::be<uint32_t> next;
  uint8_t neighbourEdge[3];    // edge k's number in its neighbour
  uint8_t pass;                // the expansion that last visited the face
};
static_assert(offsetof(PSEpaFace, inside) == 16);
static_assert(offsetof(PSEpaFace, corner) == 20);
static_assert(offsetof(PSEpaFace, neighbour) == 32);
static_assert(offsetof(PSEpaFace, prev) == 44);
static_assert(offsetof(PSEpaFace, neighbourEdge) == 52);
static_assert(offsetof(PSEpaFace, pass) == 55);
static_assert(sizeof(PSEpaFace) == 56);

inline constexpr uint32_t kEpaVertices = 64;
inline constexpr uint32_t kEpaFaces = 128;

// Run statuses.
enum : uint32_t {
  kEpaRunning = 0, kEpaDegenerated = 2, kEpaNonConvex = 3, kEpaInvalidHull = 4, kEpaOutOfFaces = 5,
  kEpaOutOfVertices = 6, kEpaAccuracyReached = 7, kEpaFallback = 8, kEpaReset = 9,
};

struct PSPenetrationEpa {
  PSSupportSimplex result;
  vel::be<float> normal[3];
  vel::be<float> depth;
  PSSupportVertex vertices[kEpaVertices];
  PSEpaFace faces[kEpaFaces];
  vel::be<uint32_t> nextVertex;
  vel::be<uint32_t> hullHead;
  vel::be<uint32_t> hullCount;
  vel::be<uint32_t> stockHead;
  vel::be<uint32_t> stockCount;
  vel::be<uint32_t> status;
};
static_assert(offsetof(PSPenetrationEpa, normal) == 36);
static_assert(offsetof(PSPenetrationEpa, depth) == 48);
static_assert(offsetof(PSPenetrationEpa, vertices) == 52);
static_assert(offsetof(PSPenetrationEpa, faces) == 1588);
static_assert(offsetof(PSPenetrationEpa, nextVertex) == 8756);
static_assert(offsetof(PSPenetrationEpa, hullHead) == 8760);
static_assert(offsetof(PSPenetrationEpa, stockHead) == 8768);
static_assert(offsetof(PSPenetrationEpa, status) == 8776);
static_assert(sizeof(PSPenetrationEpa) == 8780);

}  // namespace vel::physics

KILN_GUEST_DECLARE(vel_PSPenetrationEpa_Reset);
KILN_GUEST_DECLARE(vel_PSPenetrationEpa_Run);
KILN_GUEST_DECLARE(vel_PSPenetrationEpa_NearestFace);
KILN_GUEST_DECLARE(vel_PSPenetrationEpa_AddFace);
KILN_GUEST_DECLARE(vel_PSPenetrationEpa_CarveHorizon);
KILN_GUEST_DECLARE(vel_PSCollide_PenetrationDepth);
