// The C runtime's double-precision maths, on the host's libm: arguments in
// f1 (and f2), the result in f1.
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

// double atan2(double y, double x): y in f1, x in f2; the signs of zeros
// choose the quadrant as in C (atan2(+0, -0) is pi, atan2(-0, +0) is -0).
KILN_GUEST_FUNCTION(atan2, 0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  ctx.f1 = std::atan2(ctx.f1, ctx.f2);
}

// double acos(double): NaN outside [-1, 1].
KILN_GUEST_FUNCTION(acos, 0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  ctx.f1 = std::acos(ctx.f1);
}

// double exp(double)
KILN_GUEST_FUNCTION(exp, 0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  ctx.f1 = std::exp(ctx.f1);
}

// double pow(double base, double exponent): base in f1, exponent in f2, with
// C's special cases (a negative base and a non-integer exponent give NaN,
// pow(x, 0) is 1 for every x).
KILN_GUEST_FUNCTION(pow, 0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  ctx.f1 = std::pow(ctx.f1, ctx.f2);
}

// double floor(double)
KILN_GUEST_FUNCTION(floor, 0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  ctx.f1 = std::floor(ctx.f1);
}

// double log(double): the natural logarithm; log(0) is -infinity, a negative
// argument gives NaN.
KILN_GUEST_FUNCTION(log, 0x8233CBF0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  ctx.f1 = std::log(ctx.f1);
}

}  // namespace xdk
