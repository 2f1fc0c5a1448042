// The console's XOVERLAPPED record and the completion every asynchronous
// development-kit call here gives it: the work is done before the call
// returns, the record gets its result, length and extended error, its event
// is set, and the call answers 997 (pending), as the console does for a
// request it completes later.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vel/be.h"

namespace xdk {

struct XOverlapped {
  vel::be<uint32_t> result, length, context, event, completionRoutine, completionContext, extendedError;
};
static_assert(offsetof(XOverlapped, event) == 12);
static_assert(offsetof(XOverlapped, extendedError) == 24);
static_assert(sizeof(XOverlapped) == 28);

inline constexpr uint32_t kErrorIoIncomplete = 996;

// Fills the record (result, length, extended error = result unless given)
// and sets its event. Returns 997.
uint32_t CompleteOverlapped(uint32_t overlapped, uint32_t result, uint32_t length);
uint32_t CompleteOverlapped(uint32_t overlapped, uint32_t result, uint32_t length, uint32_t extended_error);
// Sets the kernel event behind a guest handle, when it is one.
void SignalEventHandle(uint32_t handle);

}  // namespace xdk
