// The constant-pool words only the rigid-body operations read (values from
// the game image; tests give each one a documented value).
#include "kiln/guest_function.h"
#include "physics/bodies/body_constants.h"

namespace vel::physics::body::k {

KILN_IMAGE_UNKNOWN("physics: body max angular step", kMaxAngularStep, 4);
KILN_IMAGE_UNKNOWN("physics: body rotation series coefficient", kSeriesCoefficient, 4);
KILN_IMAGE_UNKNOWN("physics: body damping exponent", kDampingExponent, 8);

}  // namespace vel::physics::body::k

namespace vel::physics::body::k {

KILN_IMAGE_UNKNOWN("physics: body default gravity y", kDefaultGravityY, 4);
KILN_IMAGE_UNKNOWN("physics: body default sleep linear threshold", kDefaultSleepLinear, 4);

}  // namespace vel::physics::body::k
