// The counted semaphore the voice command queue and the engine's job queue
// share: a platform semaphore handle followed by the number of releases not
// yet consumed (changed only by atomic adds; no decision reads it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct CountedSemaphore {
  vel::be<uint32_t> handle;
  vel::be<uint32_t> count;
};
static_assert(offsetof(CountedSemaphore, count) == 4);
static_assert(sizeof(CountedSemaphore) == 8);

// (semaphore, n) -> the platform's previous count + n
KILN_GUEST_DECLARE(vel_CountedSemaphore_Release);
// (semaphore, time-out in ms, -1 without limit) -> 1 when signalled, else 0
KILN_GUEST_DECLARE(vel_CountedSemaphore_Wait);
