// Integer division as guest code divides: a zero divisor reaches the guest's
// trap instruction (logged like every guest trap) and the quotient is 0.
#pragma once

#include <cstdint>

#include "kiln/ppc_context.h"
#include "kiln/ppc_trap.h"

namespace vel::renderer {

inline uint32_t DivideOrTrap(PPCContext& ctx, uint8_t* base, uint32_t n, uint32_t d) {
  if (d == 0) {
    ppc_trap(ctx, base, 0);
    return 0;
  }
  return n / d;
}

}  // namespace vel::renderer
