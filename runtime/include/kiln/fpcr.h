// Host floating-point control word handling for guest code.
//
// The context's fpcr word is kept in the Arm FPCR bit layout on every host, so
// the logic of generated code is the same everywhere: bit 24 (FZ, flush-to-zero
// for single and double) and bit 19 (FZ16, half precision). Scalar PowerPC
// arithmetic keeps denormals, the vector unit flushes them; generated code
// switches mode before a run of each kind and writes the host register only
// when the mode changes. ApplyHostFpcr maps the word onto the host: the Arm
// FPCR as it stands, or on x86-64 the MXCSR flags FTZ and DAZ.
#pragma once

#include <cstdint>

#include "kiln/ppc_context.h"

namespace kiln::ppc {

inline constexpr uint32_t kFpcrFlushBits = 0x1080000;

// Loads the context's word into the host control register.
void ApplyHostFpcr(uint32_t fpcr);
// Reads the host control register back in the context's layout.
uint32_t ReadHostFpcr();

// Before scalar floating-point instructions: clear both flush bits.
inline void EnterScalarFpMode(PPCContext& ctx) {
  if (ctx.fpcr & kFpcrFlushBits) {
    ctx.fpcr &= ~kFpcrFlushBits;
    ApplyHostFpcr(ctx.fpcr);
  }
}

// Before vector instructions: set both flush bits.
inline void EnterVectorFpMode(PPCContext& ctx) {
  if ((ctx.fpcr & kFpcrFlushBits) != kFpcrFlushBits) {
    ctx.fpcr |= kFpcrFlushBits;
    ApplyHostFpcr(ctx.fpcr);
  }
}

}  // namespace kiln::ppc
