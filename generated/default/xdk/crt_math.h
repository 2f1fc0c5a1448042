// The C runtime's double-precision trigonometry: one double in f1, the result
// in f1.
#pragma once

#include "kiln/guest_function.h"

namespace xdk {
KILN_GUEST_DECLARE(sin);
KILN_GUEST_DECLARE(cos);
KILN_GUEST_DECLARE(tan);
}  // namespace xdk
