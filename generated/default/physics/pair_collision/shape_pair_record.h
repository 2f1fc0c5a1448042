// PSShapePairRecord: what a shape-pair switch hands to a pair routine (the
// pair's manifold, the parts and the store flag), declared once with the
// collision shapes' records.
#pragma once

#include "physics/collision/shape_records.h"

namespace vel::physics {

using ::PSShapePairRecord;

}  // namespace vel::physics
