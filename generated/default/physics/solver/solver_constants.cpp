// The constant-pool words only the impulse solver reads (values from the
// game image; tests give each one a documented value). The words it shares
// with other layers are declared where they were first needed.
#include "kiln/guest_function.h"
#include "physics/solver/solver_records.h"

namespace vel::physics::solver::k {

KILN_IMAGE_UNKNOWN("physics: solver impulse cap factor", kCapFactor, 4);
KILN_IMAGE_UNKNOWN("physics: solver contact warm-start factor", kWarmStart, 4);
KILN_IMAGE_UNKNOWN("physics: solver velocity change threshold", kVelocityThreshold, 4);
KILN_IMAGE_UNKNOWN("physics: solver clamped angular speed", kAngularClamp, 4);

}  // namespace vel::physics::solver::k
