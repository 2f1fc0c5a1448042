// Small physics routines: completing a unit normal to an orthonormal basis,
// releasing a growable array's counted storage block, and the
// sphere-in-sphere test.
#include <cmath>

#include "array/bu_array.h"
#include "base/record.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "physics/queries_modules/plane_basis.h"
#include "physics/queries_modules/query_constants.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace mk = vel::math::k;

namespace {

void PbStore3(uint8_t* base, uint32_t at, float x, float y, float z) {
  kiln::memory::Store<float>(base, at, x);
  kiln::memory::Store<float>(base, at + 4, y);
  kiln::memory::Store<float>(base, at + 8, z);
}

}  // namespace

// (unit normal n, out p, out q): p and q unit, perpendicular to n and to each
// other; single precision, the squared length as one product then a fused add.
KILN_GUEST_FUNCTION(vel_PSMath_PlaneSpace, 0x821DA668) {
  const uint32_t nAt = ctx.r3.u32, pAt = ctx.r4.u32, qAt = ctx.r5.u32;
  const float nx = kiln::memory::Load<float>(base, nAt), ny = kiln::memory::Load<float>(base, nAt + 4),
              nz = kiln::memory::Load<float>(base, nAt + 8);
  const float c0 = mk::F(base, mk::kZeroA), c1 = mk::F(base, mk::kOneA);
  const float threshold = mk::F(base, vel::physics::qk::kPlaneSpaceThreshold);
  if (std::fabs(nz) > threshold) {
    const float a = std::fmaf(nz, nz, ny * ny);
    const float k = c1 / std::sqrt(a);
    const float px = c0, py = -nz * k, pz = ny * k;
    PbStore3(base, pAt, px, py, pz);
    PbStore3(base, qAt, a * k, -nx * pz, nx * py);
  } else {
    const float a = std::fmaf(ny, ny, nx * nx);
    const float k = c1 / std::sqrt(a);
    const float px = -ny * k, py = nx * k, pz = c0;
    PbStore3(base, pAt, px, py, pz);
    PbStore3(base, qAt, -nz * py, nz * px, a * k);
  }
}

// (array): frees owned counted storage (header and count word before the
// elements) and empties the array; storage it does not own stays named.
KILN_GUEST_FUNCTION(vel_BUArray_FreeCounted, 0x821DBDE0) {
  auto* a = Rec<BUArray>(base, ctx.r3.u32);
  if (a->ownsData != 0) {
    const uint32_t data = a->data;
    if (data != 0 && data != 4) {
      const uint32_t heap = kiln::memory::Load<uint32_t>(base, data - 12);
      vel::guest::Call(&vel_MMMemoryMgr_Free, ctx, base, heap, data - 20);
    }
    a->data = 0;
  }
  a->capacity = 0;
  a->count = 0;
}
KILN_GUEST_ALIAS(vel_PSModule_PerpendicularBasis, vel_PSMath_PlaneSpace);
KILN_GUEST_ALIAS(vel_PSMath_PerpendicularBasis, vel_PSMath_PlaneSpace);
KILN_GUEST_ALIAS(vel_PSWindSystem_FreeLocals, vel_BUArray_FreeCounted);

// (sphere A, sphere B; centre and radius each) -> 1 when B lies inside A:
// the centres are at most rA - rB apart (squared, summed x, y, z).
KILN_GUEST_FUNCTION(vel_PSSphere_Contains, 0x821E1E98) {
  const uint32_t a = ctx.r3.u32, b = ctx.r4.u32;
  auto f = [&](uint32_t at) { return kiln::memory::Load<float>(base, at); };
  const float d = f(a + 12) - f(b + 12);
  if (d < 0.0f) {
    ctx.r3.u64 = 0;
    return;
  }
  const float dx = f(a) - f(b), dy = f(a + 4) - f(b + 4), dz = f(a + 8) - f(b + 8);
  const float dist2 = std::fmaf(dz, dz, std::fmaf(dy, dy, dx * dx));
  ctx.r3.u64 = dist2 <= d * d ? 1u : 0u;
}
