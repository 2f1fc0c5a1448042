// The convex pair routine of every pair that contains a convex hull: the
// reach of the two margins and the pair's threshold, and the narrow phase's
// closest-point search on the two placed shapes.
#include <cstring>

#include "base/record.h"
#include "physics/collision/contact_records.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

namespace {
constexpr uint32_t kConvexConvex = 0x821FDA18u;  // (state, input, pair record, store flag) -> found
constexpr uint32_t kGjkStateBytes = 0x138, kGjkInputBytes = 0x84;
}  // namespace

// (hull A, shape B, matrix of B, pair record) -> 1 when the search found a
// result (and handed one contact to the pair's manifold), else 0.
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_CollideConvex, 0) {
  namespace cv = vel::physics;
  uint32_t a = ctx.r3.u32, b = ctx.r4.u32, matrixB = ctx.r5.u32, pair = ctx.r6.u32;
  auto* r = vel::base::Rec<PSShapePairRecord>(base, pair);
  float t = r->manifold != 0 ? float(vel::base::Rec<PSContactManifold>(base, r->manifold)->threshold) : 0.0f;
  float marginB = vel::guest::CallVirtual<float>(ctx, base, b, cv::kSlotMargin);
  float marginA = vel::guest::CallVirtual<float>(ctx, base, a, cv::kSlotMargin);
  float reach = (marginB + marginA) + t;
  vel::guest::StackFrame frame(ctx, base, kGjkStateBytes + kGjkInputBytes + 16);
  uint32_t state = frame.local(0), input = frame.local(kGjkStateBytes + 8);
  std::memset(frame.host(0), 0, kGjkStateBytes);
  kiln::memory::Store<float>(base, input, reach * reach);
  std::memcpy(kiln::memory::Translate(base, input + 4), kiln::memory::Translate(base, a + 8), 64);
  std::memcpy(kiln::memory::Translate(base, input + 0x44), kiln::memory::Translate(base, matrixB), 64);
  kiln::memory::Store<uint32_t>(base, state, a);
  kiln::memory::Store<uint32_t>(base, state + 4, b);
  kiln::memory::Store<uint32_t>(base, state + 0x10, 1);
  kiln::memory::Store<float>(base, state + 0x14, 0.0f);
  kiln::memory::Store<float>(base, state + 0x18, 0.0f);
  kiln::memory::Store<float>(base, state + 0x1C, 1.0f);
  kiln::memory::Store<int32_t>(base, state + 0x24, -1);
  ctx.r3.u64 = vel::guest::CallAt<uint32_t>(kConvexConvex, ctx, base, state, input, pair, uint32_t(r->respond)) & 0xFF;
}
