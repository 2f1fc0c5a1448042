// Mesh vertex unpacking: a vertex format word chooses which attributes a
// stored vertex holds and whether some are packed; the CPU unpacks the
// vertices of one triangle (or a quad's four) into fixed 200-byte records
// with every attribute in floating point at a fixed place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

namespace vel::renderer {

// Vertex format word bits.
inline constexpr uint32_t kVertexPosition = 0x1, kVertexNormal = 0x2, kVertexBit2 = 0x4, kVertexBit3 = 0x8;
inline constexpr uint32_t kVertexBit4 = 0x10, kVertexPacked = 0x200, kVertexBit12 = 0x1000;
inline constexpr uint32_t TexCoordSets(uint32_t format) { return (format >> 5) & 0xF; }

struct UnpackedVertex {
  be<float> position[3];       // +0
  be<float> normal[3];         // +12
  be<uint32_t> bit3[4];        // +24
  be<float> bit2[4];           // +40
  be<uint32_t> bit4;           // +56
  be<float> texCoords[15][2];  // +60
  be<uint32_t> bit12Word;      // +180
  be<float> bit12[4];          // +184
};
static_assert(offsetof(UnpackedVertex, normal) == 12);
static_assert(offsetof(UnpackedVertex, bit3) == 24);
static_assert(offsetof(UnpackedVertex, bit2) == 40);
static_assert(offsetof(UnpackedVertex, bit4) == 56);
static_assert(offsetof(UnpackedVertex, texCoords) == 60);
static_assert(offsetof(UnpackedVertex, bit12Word) == 180);
static_assert(offsetof(UnpackedVertex, bit12) == 184);
static_assert(sizeof(UnpackedVertex) == 200);

// The stride in bytes of a stored vertex of this format.
uint32_t VertexStride(uint32_t format);

}  // namespace vel::renderer

KILN_GUEST_DECLARE(vel_MeshVertex_GetStride);       // (format) -> stride
KILN_GUEST_DECLARE(vel_MeshVertex_UnpackTriangle);  // (format, source, out, three u16 indices)
KILN_GUEST_DECLARE(vel_GfxVertex_Unpack);           // (format, source, out, four u16 indices)
