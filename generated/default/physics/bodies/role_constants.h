// Role constants of the rigid body that the game image holds at no known
// address: chosen values, each with the reason for it.
#pragma once

namespace vel::physics::body::role {

// Default `restDelay` (body +12) at construction: the same two seconds as
// the parameter record's default rest delay (pool word 0x82067AC8), so a
// body behaves alike before and after its parameters are first applied.
inline constexpr float kDefaultRestDelay = 2.0f;

}  // namespace vel::physics::body::role

namespace vel::physics::body::role {

// The band around one inside which an owner matrix's row length counts as a
// unit scale (no scale flag): a thousandth either way, well above the
// rounding of a rotation matrix's rows and below any visible scaling.
inline constexpr float kUpperScaleLimit = 1.001f;
inline constexpr float kLowerScaleLimit = 0.999f;
// The factor applied to the summed velocity of the tracked bone point: an
// even blend of the old smoothed velocity and the new frame's difference.
inline constexpr float kAttachVelocityBlend = 0.5f;

}  // namespace vel::physics::body::role
