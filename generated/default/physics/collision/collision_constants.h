// Tolerances and factors of the collision routines that the game image keeps
// in its constant pool under roles only; the values chosen here keep the
// routines' stated behaviour. Words of the pool that other subsystems read too
// are declared once in math/constants.h.
#pragma once

namespace vel::physics::k {
// Manifold creation: the contact threshold is the bodies' bound radius times
// this factor ...
inline constexpr float kThresholdFactor = 0.5f;
// ... capped at this value.
inline constexpr float kThresholdCap = 0.25f;
}  // namespace vel::physics::k

namespace vel::physics::k {
// Combined friction is clamped to [kFrictionMin, kFrictionMax].
inline constexpr float kFrictionMin = 0.0f;
inline constexpr float kFrictionMax = 1.0f;
// Refresh drops a point that slid sideways by more than threshold² × this.
inline constexpr float kDriftFactor = 1.0f;
// Start of the replacement search: below every area measure, so all-zero
// measures choose slot 0.
inline constexpr float kReplaceSearchStart = -3.0e38f;
}  // namespace vel::physics::k
