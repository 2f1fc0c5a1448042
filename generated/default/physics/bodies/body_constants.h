// Guest addresses of the float constants the rigid-body operations read from
// the game image's constant pool. The words only these operations read are
// declared as image facts in body_constants.cpp; the others are declared once
// where they were first needed and only named here.
#pragma once

#include <cstdint>

#include "math/constants.h"
#include "physics/pair_collision/constants.h"

namespace vel::physics::body::k {

// Largest angle a body of mode 1 may turn in one step (velocity cap).
inline constexpr uint32_t kMaxAngularStep = 0x82067C54u;
// Third-order coefficient of the half-angle sine series (1/48 exactly).
inline constexpr uint32_t kSeriesCoefficient = 0x82067C60u;
// The damping exponent E, a 64-bit double.
inline constexpr uint32_t kDampingExponent = 0x82067BE8u;

// Largest rotation angle per step of the transform integration (the pool
// word the wind helpers read as the full turn; declared there).
inline constexpr uint32_t kMaxRotationStep = 0x82067B08u;
// Angular speed below which the transform integration uses the series form
// (the pool's small tolerance, declared with the narrow phase's constants).
inline constexpr uint32_t kSmallAngularSpeed = vel::physics::k::kPenetrationTolerance;
// Smallest total primitive weight the mass distribution divides by.
inline constexpr uint32_t kWeightEpsilon = vel::physics::k::kLineParallelEpsilon;
// Largest mass a body can have; a body at or above it is immovable.
inline constexpr uint32_t kMaxMass = vel::math::k::kLargeValue;

static_assert(kSmallAngularSpeed == 0x82067B70u);
static_assert(kWeightEpsilon == 0x82067DE0u);
static_assert(kMaxMass == 0x82067AECu);

}  // namespace vel::physics::body::k

namespace vel::physics::body::k {

// Defaults of the body head (the parameter record's default words).
inline constexpr uint32_t kDefaultGravityY = 0x82067BD0u;       // params +244
inline constexpr uint32_t kDefaultSleepLinear = 0x82067B74u;    // params +256
inline constexpr uint32_t kDefaultFriction = 0x82067B2Cu;       // params +268 (declared by its other readers)
inline constexpr uint32_t kDefaultRestDelayParam = vel::math::k::kTwoA;  // params +252
inline constexpr uint32_t kDefaultBoundRadius = vel::math::k::kHalfA;
inline constexpr uint32_t kDefaultMass = vel::math::k::kLargeValue;  // the immovable mass
inline constexpr uint32_t kDefaultContactCoefficient = vel::math::k::kLargeValue;

}  // namespace vel::physics::body::k
