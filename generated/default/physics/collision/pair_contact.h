// The last step every shape-pair routine shares: one contact (normal from
// the second operand towards the first, point, separation) handed to the
// pair's manifold.
#pragma once

#include <cstdint>

#include "kiln/ppc_context.h"

namespace vel::physics {
// A responding pair adds the contact when its separation is not above the
// manifold's threshold; a non-responding pair reports it (the report makes
// its own threshold test).
void EmitContact(PPCContext& ctx, uint8_t* base, uint32_t pair, const float normal[3], const float point[3],
                 float separation);
// The contact threshold of the pair's manifold.
float PairThreshold(uint8_t* base, uint32_t pair);
}  // namespace vel::physics
