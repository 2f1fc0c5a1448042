#include "kiln/fpcr.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace kiln::ppc {

#if defined(__aarch64__)
// Arm: the context word is the FPCR itself.
void ApplyHostFpcr(uint32_t fpcr) {
  uint64_t value = fpcr;
  __asm__ volatile("msr fpcr, %0" : : "r"(value));
}

uint32_t ReadHostFpcr() {
  uint64_t value;
  __asm__ volatile("mrs %0, fpcr" : "=r"(value));
  return static_cast<uint32_t>(value);
}
#elif defined(__x86_64__) || defined(_M_X64)
// x86-64: the flush bits map onto MXCSR's flush-to-zero (bit 15) and
// denormals-are-zero (bit 6); the other Arm FPCR bits have no counterpart.
namespace {
constexpr uint32_t kMxcsrFtz = 0x8000;
constexpr uint32_t kMxcsrDaz = 0x0040;
}  // namespace

void ApplyHostFpcr(uint32_t fpcr) {
  uint32_t mxcsr = _mm_getcsr();
  if (fpcr & kFpcrFlushBits) {
    mxcsr |= kMxcsrFtz | kMxcsrDaz;
  } else {
    mxcsr &= ~(kMxcsrFtz | kMxcsrDaz);
  }
  _mm_setcsr(mxcsr);
}

uint32_t ReadHostFpcr() {
  uint32_t mxcsr = _mm_getcsr();
  return (mxcsr & (kMxcsrFtz | kMxcsrDaz)) ? kFpcrFlushBits : 0;
}
#else
void ApplyHostFpcr(uint32_t) {}
uint32_t ReadHostFpcr() { return 0; }
#endif

}  // namespace kiln::ppc
