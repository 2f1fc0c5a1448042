// The dynamic geometry record: vertex and index data of a deformable mesh
// (soft bodies) in graphics memory, with its console buffer headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

namespace vel::renderer {

inline constexpr uint32_t kDynamicGeometryClass = 0x82068940u;
inline constexpr uint32_t kDynamicGeometryBaseClass = 0x82068880u;
inline constexpr uint32_t kGeometryOwnsData = 0x400, kGeometryIndexed = 0x800;

struct GfxDynamicGeometry {
  be<uint32_t> classTable;    // +0x00
  be<uint32_t> reserved04[2];
  be<uint32_t> vertexCount;   // +0x0C
  be<uint32_t> stride;        // +0x10
  be<uint32_t> vertexBytes;   // +0x14
  be<uint32_t> flags;         // +0x18
  be<uint32_t> vertexData;    // +0x1C
  be<uint32_t> reserved20;
  be<uint32_t> indexCount;    // +0x24
  be<uint32_t> word28;        // +0x28
  be<uint32_t> indexData;     // +0x2C
  be<uint32_t> word30;        // +0x30
  be<uint32_t> attributeFlags;  // +0x34
  be<uint32_t> indexHeader;   // +0x38
  be<uint32_t> vertexHeader;  // +0x3C
};
static_assert(offsetof(GfxDynamicGeometry, vertexCount) == 0x0C && offsetof(GfxDynamicGeometry, flags) == 0x18);
static_assert(offsetof(GfxDynamicGeometry, indexCount) == 0x24 && offsetof(GfxDynamicGeometry, indexData) == 0x2C);
static_assert(offsetof(GfxDynamicGeometry, indexHeader) == 0x38 && sizeof(GfxDynamicGeometry) == 64);

}  // namespace vel::renderer

KILN_GUEST_DECLARE(vel_GfxDynamicGeometry_Construct);           // (record, descriptor)
KILN_GUEST_DECLARE(vel_GfxDynamicGeometry_Destruct);            // (record)
KILN_GUEST_DECLARE(vel_GfxDynamicGeometry_DeletingDestruct);    // (record, flags) -> record
KILN_GUEST_DECLARE(vel_GfxDynamicGeometry_BuildBufferHeaders);  // (record)
