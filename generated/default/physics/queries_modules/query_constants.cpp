// The image constants of the broad phase and the queries (tests give each one
// a documented value).
#include "kiln/guest_function.h"
#include "physics/queries_modules/query_constants.h"

namespace vel::physics::qk {

KILN_IMAGE_UNKNOWN("physics: broad-phase world box minimum", kWorldBoxMin, 4);
KILN_IMAGE_UNKNOWN("physics: broad-phase world box maximum", kWorldBoxMax, 4);
KILN_IMAGE_UNKNOWN("physics: broad-phase quantisation range", kQuantizeRange, 4);
KILN_IMAGE_UNKNOWN("physics: plane basis |n.z| threshold", kPlaneSpaceThreshold, 4);

}  // namespace vel::physics::qk
