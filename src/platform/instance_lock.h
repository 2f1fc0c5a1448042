// The process-wide instance lock descriptor shared by AcquireInstanceLock and
// SpawnReplacement. Internal to the platform layer.
#pragma once

namespace vel::platform::detail {

// Closes the lock descriptor, when one is held, and marks the lock free.
void ReleaseInstanceLock();

}  // namespace vel::platform::detail
