// PSShapePairRecord: what a shape-pair switch hands to a pair routine (the
// pair's manifold, the parts and the store flag).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vel/be.h"

namespace vel::physics {

struct PSShapePairRecord {
  uint8_t swapped;  // the pair passed in the opposite order to the manifold's bodies
  uint8_t pad1[3];
  vel::be<uint32_t> manifold;  // PSContactManifold or 0
  vel::be<uint32_t> partA;
  vel::be<uint32_t> partB;
  uint8_t store;  // store points (1) or report them only (0)
};
static_assert(offsetof(PSShapePairRecord, manifold) == 0x04);
static_assert(offsetof(PSShapePairRecord, partA) == 0x08);
static_assert(offsetof(PSShapePairRecord, partB) == 0x0C);
static_assert(offsetof(PSShapePairRecord, store) == 0x10);

}  // namespace vel::physics
