#include "physics/collision/shape_common.h"

#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_math.h"
#include "math/math.h"
#include "physics/collision/collision_vec.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

namespace vel::physics {

bool ComposeWorld(PPCContext& ctx, uint8_t* base, uint32_t shape, uint32_t bone, uint32_t owner, uint32_t local,
                  bool requireAxes, bool orthonormalise) {
  vel::guest::StackFrame frame(ctx, base, 64);
  uint32_t combined = frame.local(0);
  if (owner != 0) {
    vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, combined, bone, owner);
  } else {
    std::memcpy(frame.host(0), kiln::memory::Translate(base, bone), 64);
  }
  if (requireAxes) {
    for (uint32_t row = 0; row < 3; ++row) {
      if (Len2(LoadV3(base, combined + 16 * row)) == 0.0f) return false;
    }
  }
  if (orthonormalise) vel::guest::Call(&vel_BUMatrix_Orthonormalize, ctx, base, combined);
  vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, shape + uint32_t(offsetof(PSShape, world)), local, combined);
  return true;
}

void CopyShapeBase(uint8_t* base, uint32_t copy, uint32_t source) {
  auto* s = vel::base::Rec<PSShape>(base, source);
  auto* c = vel::base::Rec<PSShape>(base, copy);
  c->type = static_cast<uint32_t>(s->type);
  std::memcpy(c->world, s->world, sizeof(c->world));
  c->boundingRadius = float(s->boundingRadius);
  c->innerRadius = float(s->innerRadius);
}

}  // namespace vel::physics
