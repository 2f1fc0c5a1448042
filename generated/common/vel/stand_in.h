// Stand-in bodies: a guest function whose real body belongs to a subsystem
// not built yet, but which host code already hooks, so the function must
// exist. Reaching the body names it and ends the program, as a call to an
// address nothing answers does.
#pragma once

#include <cstdlib>

#include "kiln/logging.h"

namespace vel::guest {

[[noreturn]] inline void StandInBodyReached(const char* function) {
  KILN_LOG_CRITICAL(vel, "guest function {} is not built yet: its stand-in body was called", function);
  kiln::FlushLogging();
  std::abort();
}

}  // namespace vel::guest
