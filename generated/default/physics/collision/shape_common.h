// Steps the shape types share: composing the world matrix from the bone,
// owner and local matrices, and copying the base fields into a clone.
#pragma once

#include <cstdint>

#include "kiln/ppc_context.h"

namespace vel::physics {
// world = local x (bone x owner), or local x bone without an owner matrix.
// With `requireAxes`, a zero-length axis row of bone x owner leaves the world
// matrix as it was and answers false; with `orthonormalise`, bone x owner
// loses its scale before the product.
bool ComposeWorld(PPCContext& ctx, uint8_t* base, uint32_t shape, uint32_t bone, uint32_t owner, uint32_t local,
                  bool requireAxes = false, bool orthonormalise = false);
// A clone takes the source's type word, world matrix and both radii.
void CopyShapeBase(uint8_t* base, uint32_t copy, uint32_t source);
}  // namespace vel::physics
