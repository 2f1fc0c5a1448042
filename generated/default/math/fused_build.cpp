// The one-time choice between the two builds of the fused maths (fused_build.h).
#include "math/fused_build.h"

namespace vel::math {

bool ProcessorHasFma() {
#if defined(__x86_64__)
  // Set only when the operating system also keeps the AVX registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

namespace detail {
// Chosen when the program is loaded; until then (zero-initialised) the plain
// build, which gives the same results.
std::atomic<bool> g_fused_build{ProcessorHasFma()};
}  // namespace detail

bool ForceBuild(Build build) {
  if (build == Build::kFused && !ProcessorHasFma()) return false;
  detail::g_fused_build.store(build == Build::kFused, std::memory_order_relaxed);
  return true;
}

void ResetBuild() { detail::g_fused_build.store(ProcessorHasFma(), std::memory_order_relaxed); }

}  // namespace vel::math
