// The engine core's own use of the 48-byte timer records (frame timers and
// the frame-rate clock): starting one, and reading one without lapping it.
// Lapping and peeking through the timer routines themselves is
// vel_BUTimer_Lap / vel_BUTimer_Peek (engine/neighbours.h).
#pragma once

#include <cstdint>

namespace vel::engine {

// Reads the time base into the start and last-lap counts, sets the running
// bit and clears the accumulated ticks.
void StartTimer(uint8_t* base, uint32_t timer);
// Seconds the timer has accumulated since its last lap (running or not),
// with the image's seconds-per-tick factor; the timer is unchanged.
float TimerSeconds(uint8_t* base, uint32_t timer);

}  // namespace vel::engine
