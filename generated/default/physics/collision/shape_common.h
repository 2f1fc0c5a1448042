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
// Moves a shape's world position by the vector at `vec` and keeps the
// inverse matrix at `inverse` matching.
void TranslateWithInverse(PPCContext& ctx, uint8_t* base, uint32_t shape, uint32_t inverse, uint32_t vec);
// The world box of half extents `half` about `centre` under the axes of the
// matrix at `m`, grown by the convex margin.
void StoreGrownWorldBox(uint8_t* base, uint32_t m, const float half[3], const float centre[3], uint32_t lo,
                        uint32_t hi);
// The inertia tensor with the given own diagonal, moved by the offset at
// `offset` (parallel axes), as nine f32 at `out`.
void StoreShiftedInertia(uint8_t* base, uint32_t out, const float diagonal[3], uint32_t offset, float mass);
// The own diagonal of a solid box of full edge lengths x, y, z.
void SolidBoxDiagonal(float x, float y, float z, float mass, float out[3]);
}  // namespace vel::physics
