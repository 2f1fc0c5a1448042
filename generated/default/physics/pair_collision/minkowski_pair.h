// The Minkowski difference A minus B of two convex shapes in shape A's local
// frame, its support vertices, and the weighted simplices of the penetration
// search that hold them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

namespace vel::physics {

// The pair: the shapes, the rotation from A's frame into B's frame, and the
// transform from B's frame into A's frame (row-vector layout).
struct PSMinkowskiPair {
  vel::be<uint32_t> shapeA;
  vel::be<uint32_t> shapeB;
  vel::be<float> rotationAToB[3][3];
  vel::be<float> transformBToA[4][4];
  uint8_t withMargins;  // nonzero: support points include the margins
  uint8_t pad[3];
};
static_assert(offsetof(PSMinkowskiPair, rotationAToB) == 8);
static_assert(offsetof(PSMinkowskiPair, transformBToA) == 44);
static_assert(offsetof(PSMinkowskiPair, withMargins) == 108);
static_assert(sizeof(PSMinkowskiPair) == 112);

// A unit search direction and the difference's support point for it (A's frame).
struct PSSupportVertex {
  vel::be<float> direction[3];
  vel::be<float> point[3];
};
static_assert(sizeof(PSSupportVertex) == 24);

// Up to four support vertices and the barycentric weights of the simplex's
// point nearest the origin.
struct PSSupportSimplex {
  vel::be<uint32_t> vertex[4];
  vel::be<float> weight[4];
  vel::be<uint32_t> rank;
};
static_assert(offsetof(PSSupportSimplex, weight) == 16);
static_assert(sizeof(PSSupportSimplex) == 36);

// The penetration GJK's record: four vertex records moving between two
// simplices and a free list, and its copy of the pair.
struct PSPenetrationGjk {
  vel::be<uint32_t> freeVertex[4];
  PSSupportVertex vertices[4];
  PSSupportSimplex simplex[2];
  vel::be<uint32_t> finalSimplex;
  vel::be<uint32_t> freeCount;
  vel::be<uint32_t> current;
  vel::be<uint32_t> status;  // 0 separated, 1 inside, 2 failed
  PSMinkowskiPair pair;
  vel::be<float> ray[3];
  vel::be<float> distance;
};
static_assert(offsetof(PSPenetrationGjk, vertices) == 16);
static_assert(offsetof(PSPenetrationGjk, simplex) == 112);
static_assert(offsetof(PSPenetrationGjk, finalSimplex) == 184);
static_assert(offsetof(PSPenetrationGjk, freeCount) == 188);
static_assert(offsetof(PSPenetrationGjk, current) == 192);
static_assert(offsetof(PSPenetrationGjk, status) == 196);
static_assert(offsetof(PSPenetrationGjk, pair) == 200);
static_assert(offsetof(PSPenetrationGjk, ray) == 312);
static_assert(offsetof(PSPenetrationGjk, distance) == 324);
static_assert(sizeof(PSPenetrationGjk) == 328);

}  // namespace vel::physics

KILN_GUEST_DECLARE(vel_PSMinkowskiPair_Set);
KILN_GUEST_DECLARE(vel_PSMatrix33_TransposeMultiply);
KILN_GUEST_DECLARE(vel_PSMinkowskiPair_SupportB);
KILN_GUEST_DECLARE(vel_PSPenetrationGjk_SupportVertex);
KILN_GUEST_DECLARE(vel_PSPenetrationGjk_PushVertex);
KILN_GUEST_DECLARE(vel_PSPenetrationGjk_Run);
KILN_GUEST_DECLARE(vel_PSPenetrationGjk_GrowToTetrahedron);
