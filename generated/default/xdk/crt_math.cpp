// The C runtime's double-precision trigonometry, on the host's libm.
#include <cmath>

#include "kiln/fpcr.h"
#include "xdk/crt_math.h"

namespace xdk {

// double sin(double)
KILN_GUEST_FUNCTION(sin, 0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  ctx.f1 = std::sin(ctx.f1);
}

// double cos(double)
KILN_GUEST_FUNCTION(cos, 0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  ctx.f1 = std::cos(ctx.f1);
}

// double tan(double)
KILN_GUEST_FUNCTION(tan, 0x8233D4B8) {
  kiln::ppc::EnterScalarFpMode(ctx);
  ctx.f1 = std::tan(ctx.f1);
}

}  // namespace xdk
