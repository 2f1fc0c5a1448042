// The C runtime's double-precision maths: the argument in f1 (atan2: y in f1,
// x in f2; pow: base in f1, exponent in f2), the result in f1.
#pragma once

#include "kiln/guest_function.h"

namespace xdk {
KILN_GUEST_DECLARE(sin);
KILN_GUEST_DECLARE(cos);
KILN_GUEST_DECLARE(tan);
KILN_GUEST_DECLARE(atan2);
KILN_GUEST_DECLARE(acos);
KILN_GUEST_DECLARE(exp);
KILN_GUEST_DECLARE(pow);
KILN_GUEST_DECLARE(floor);
KILN_GUEST_DECLARE(log);  // guest 0x8233CBF0
}  // namespace xdk
