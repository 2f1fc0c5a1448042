// Helpers the environment's loader, release and queries share.
#pragma once

#include <cstdint>

#include "kiln/ppc_context.h"

namespace vel::physics::env {
// The class words of shape instances and boxes: the guest address of the
// class's one operation, its deleting destructor.
uint32_t ShapeInstanceClass();
uint32_t EnvBoxClass();
// Frees the octree, materials, triangles, shapes, boxes and shape instances
// (each pointer that is 0 is skipped).
void ReleaseData(PPCContext& ctx, uint8_t* base, uint32_t env);
// Frees the name map's entries when the map owns them.
void ReleaseNameMap(PPCContext& ctx, uint8_t* base, uint32_t env);
// Leaves the record without data: every pointer and count of the loaded data
// 0 (link, id, lock, stamp and world leaf kept).
void ClearData(uint8_t* base, uint32_t env);
}  // namespace vel::physics::env
