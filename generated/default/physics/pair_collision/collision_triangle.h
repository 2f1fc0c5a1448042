// PSCollisionTriangle: one triangle of the static collision geometry, read by
// every shape-versus-triangle test (a triangle object holds it from its byte 4).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vel/be.h"

namespace vel::physics {

struct PSTrianglePlane {
  vel::be<float> normal[3];
  vel::be<float> offset;
};
static_assert(sizeof(PSTrianglePlane) == 16);

struct PSCollisionTriangle {
  vel::be<float> normal[3];     // face normal n
  vel::be<float> offset;        // n . x + d is the signed distance of x
  vel::be<float> vertex[3][3];  // edge i runs from vertex i to vertex (i + 1) mod 3
  PSTrianglePlane edgePlane[3];  // outward across edge i: positive outside
  vel::be<uint32_t> flags;
};
static_assert(offsetof(PSCollisionTriangle, offset) == 0x0C);
static_assert(offsetof(PSCollisionTriangle, vertex) == 0x10);
static_assert(offsetof(PSCollisionTriangle, edgePlane) == 0x34);
static_assert(offsetof(PSCollisionTriangle, flags) == 0x64);
static_assert(sizeof(PSCollisionTriangle) == 104);

// Flag bits of a triangle.
inline constexpr uint32_t kTriTwoSided = 0x2;
// Vertex k measured along the face normal only.
inline constexpr uint32_t TriVertexFlag(int k) { return 0x4u << k; }
// Edge i measured along the face normal only (an inner edge of a smooth surface).
inline constexpr uint32_t TriEdgeFlag(int i) { return 0x20u << i; }

}  // namespace vel::physics
