// Two builds of the fused maths on x86-64. The routines round after each
// fused multiply-add (std::fmaf); the baseline x86-64 target has no such
// instruction, so there every fmaf is a library call. Files whose guest
// functions are defined with VEL_MATH_FUNCTION are therefore compiled twice:
// as usual, and once more with the FMA instruction (VEL_MATH_FUSED_BUILD,
// see fused_build.cmake). The guest function is defined once, in the usual
// build, and hands each call to the build chosen once from the processor
// (both give the same bits: fmaf is exactly rounded either way). Elsewhere
// (Arm: fmaf is an instruction already) VEL_MATH_FUNCTION is
// KILN_GUEST_FUNCTION.
#pragma once

#include <atomic>
#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::math {

enum class Build : uint8_t { kPlain, kFused };

namespace detail {
extern std::atomic<bool> g_fused_build;
}

// True when calls go to the build with the FMA instruction.
inline bool UseFusedBuild() { return detail::g_fused_build.load(std::memory_order_relaxed); }
// True when this processor (and its operating system) can run that build.
bool ProcessorHasFma();
// Sends every later call to one build, so tests can run both on one machine;
// false (and nothing changes) when the processor cannot run it.
bool ForceBuild(Build build);
// Back to the processor's choice.
void ResetBuild();

}  // namespace vel::math

#if defined(__x86_64__) && defined(VEL_MATH_FUSED_BUILD)
#define VEL_MATH_FUNCTION(name, address) \
  void name##_fused([[maybe_unused]] PPCContext& ctx, [[maybe_unused]] uint8_t* base)
#elif defined(__x86_64__)
#define VEL_MATH_FUNCTION(name, address)                 \
  void name##_fused(PPCContext& ctx, uint8_t* base);      \
  static void name##_plain(PPCContext& ctx, uint8_t* base); \
  KILN_GUEST_FUNCTION(name, address) {                    \
    if (::vel::math::UseFusedBuild()) {                   \
      name##_fused(ctx, base);                            \
    } else {                                              \
      name##_plain(ctx, base);                            \
    }                                                     \
  }                                                       \
  static void name##_plain([[maybe_unused]] PPCContext& ctx, [[maybe_unused]] uint8_t* base)
#else
#define VEL_MATH_FUNCTION(name, address) KILN_GUEST_FUNCTION(name, address)
#endif
