// Trap instructions of guest code.
#pragma once

#include <cstdint>

#include "kiln/ppc_context.h"

// Called by generated code in place of an unconditional trap, with its type.
// Logs under "cpu" by type and returns; the guest continues after the trap.
void ppc_trap(PPCContext& ctx, uint8_t* base, uint16_t type);
