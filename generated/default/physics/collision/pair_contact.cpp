#include "physics/collision/pair_contact.h"

#include "base/record.h"
#include "physics/collision/contact_records.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

namespace vel::physics {

void EmitContact(PPCContext& ctx, uint8_t* base, uint32_t pair, const float normal[3], const float point[3],
                 float separation) {
  auto* r = vel::base::Rec<PSShapePairRecord>(base, pair);
  uint32_t manifold = r->manifold;
  vel::guest::StackFrame frame(ctx, base, 32);
  uint32_t n = frame.local(0), p = frame.local(16);
  for (int i = 0; i < 3; ++i) {
    kiln::memory::Store<float>(base, n + 4 * i, normal[i]);
    kiln::memory::Store<float>(base, p + 4 * i, point[i]);
  }
  uint32_t swapped = r->swapped, a = r->indexA, b = r->indexB;
  if (r->respond != 0) {
    if (separation <= PairThreshold(base, pair))
      vel::guest::Call(&vel_PSContactManifold_AddPoint, ctx, base, manifold, n, p, separation, swapped, a, b);
  } else {
    vel::guest::Call(&vel_PSContactManifold_ReportContact, ctx, base, manifold, n, p, separation, swapped, a, b);
  }
}

float PairThreshold(uint8_t* base, uint32_t pair) {
  uint32_t manifold = vel::base::Rec<PSShapePairRecord>(base, pair)->manifold;
  return vel::base::Rec<PSContactManifold>(base, manifold)->threshold;
}

}  // namespace vel::physics
