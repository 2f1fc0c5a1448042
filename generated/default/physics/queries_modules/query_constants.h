// Guest addresses of the image constants only the physics queries and the
// broad phase read (declared as image facts in query_constants.cpp).
#pragma once

#include <cstdint>

namespace vel::physics::qk {

// The world box of the broad phase: one minimum and one maximum for all
// three axes, and the integer range the box maps to (also the upper clamp).
inline constexpr uint32_t kWorldBoxMin = 0x82067F44u;
inline constexpr uint32_t kWorldBoxMax = 0x82067F48u;
inline constexpr uint32_t kQuantizeRange = 0x82067C30u;

// Plane basis: above this |n.z| the basis is built in the y-z plane.
inline constexpr uint32_t kPlaneSpaceThreshold = 0x82067C3Cu;

}  // namespace vel::physics::qk
