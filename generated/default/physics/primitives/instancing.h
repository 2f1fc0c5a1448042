// Instancing of a primitive set from the packed physics descriptors of a
// resource.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::physics::instancing {

inline constexpr uint32_t kScratchBlock = 32768;  // room of the packed primitives and shapes
inline constexpr uint32_t kDescFixed = 100, kMassBlock = 16, kKeyWord = 4;
inline constexpr uint32_t kDescMass = 0x1, kDescKey = 0x8;
inline constexpr uint32_t kIdentityBone = 0x824A11B8u + 1464;  // the world's identity bone
inline constexpr uint32_t kMeshHeader = 72;

// Neighbours by guest address.
inline constexpr uint32_t kPrimitiveTake = 0x822014E8u;       // vel_PSColPrim_Take ()
inline constexpr uint32_t kPrimitiveConstruct = 0x822010E8u;  // (record, bone)
inline constexpr uint32_t kCrcMapFind = 0x82108898u;          // (map, key) -> value or -1
inline constexpr uint32_t kShapeCreate[6] = {0x821EF630u, 0x821F1738u, 0x821E4FD0u, 0x821E86E8u, 0, 0x821EDF58u};
inline constexpr uint32_t kSphereConstruct = 0x820D6960u;     // vel_PSTransform_Construct

}  // namespace vel::physics::instancing

KILN_GUEST_DECLARE(vel_PSObject_InstanciatePrimitives);
