// Role constants of the rigid body that the game image holds at no known
// address: chosen values, each with the reason for it.
#pragma once

namespace vel::physics::body::role {

// Default `restDelay` (body +12) at construction: the same two seconds as
// the parameter record's default rest delay (pool word 0x82067AC8), so a
// body behaves alike before and after its parameters are first applied.
inline constexpr float kDefaultRestDelay = 2.0f;

}  // namespace vel::physics::body::role
