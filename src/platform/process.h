// Process services: the single-instance lock and starting a replacement copy
// of the program (restart).
#pragma once

#include <filesystem>

namespace vel::platform {

// Takes the lock file "tavel-single-instance.lock" in RuntimeDir(). False when
// another copy holds it. True when this process may run as the only copy,
// also when the lock file cannot be opened (the program then runs unlocked).
// The lock is held until the process ends, however it ends, or until
// SpawnReplacement hands it on.
bool AcquireInstanceLock();

// Releases the instance lock (so the new copy can take it) and starts
// executable in a new session, in the executable's folder, with this process's
// arguments. True when the child process was started; the child's exit status
// is 127 when the executable cannot be run. On failure the lock is taken again.
bool SpawnReplacement(const std::filesystem::path& executable);

// SpawnReplacement of the running executable.
bool RelaunchSelf();

}  // namespace vel::platform
