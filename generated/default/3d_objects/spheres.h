// Bounding-sphere helpers shared by the 3D object's bounds code.
#pragma once

#include <cstdint>

#include "kiln/ppc_context.h"

namespace vel::objects3d {

struct Sphere {
  float x, y, z, r;
};

// The clip slot record's sphere (bytes 20..32), or the unit sphere at the
// origin when the object has no clip slot.
Sphere ClipSphereOrUnit(uint8_t* base, uint32_t object);
// A sphere moved by the object's world matrix (a point transform of the
// centre through the guest's D3DXVec3TransformCoord); the radius is kept.
Sphere CentreThroughWorld(PPCContext& ctx, uint8_t* base, uint32_t object, const Sphere& s);
// The unit sphere at the origin, from the engine's 0.0 and 1.0.
Sphere UnitSphere(uint8_t* base);

}  // namespace vel::objects3d
