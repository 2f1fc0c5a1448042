#include "platform/instance_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "kiln/logging.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace vel::platform {

namespace {
// The open lock file while this process holds the lock, else -1. The
// operating system drops the lock when the process ends, however it ends.
int g_lock_fd = -1;

// A flock lock lives as long as any descriptor of its open file: a forked
// child (SDL shows X11 message boxes from one) would keep the lock after
// this process ends. Close-on-exec covers only children that exec, so every
// child closes its copy at once. Closing (not unlocking) leaves this
// process's lock alone.
void CloseLockInChild() {
  if (g_lock_fd < 0) return;
  close(g_lock_fd);
  g_lock_fd = -1;
}
}  // namespace

bool AcquireInstanceLock() {
  // flock locks belong to the open file: a second open by this same process
  // would conflict with its own lock and report a copy that does not exist.
  if (g_lock_fd >= 0) return true;

  const std::filesystem::path path = RuntimeDir() / "tavel-single-instance.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    KILN_LOG_WARN(vel, "[process] instance lock {} unavailable (errno {})", path.string(), error);
    return true;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  static const bool registered = pthread_atfork(nullptr, nullptr, &CloseLockInChild) == 0;
  (void)registered;
  g_lock_fd = fd;
  return true;
}

namespace detail {

void ReleaseInstanceLock() {
  if (g_lock_fd < 0) return;
  close(g_lock_fd);
  g_lock_fd = -1;
}

}  // namespace detail

}  // namespace vel::platform
