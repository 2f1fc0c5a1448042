// Sweep candidates and the scratch-stack sweep list.
#include "physics/world/sweep_candidates.h"

#include <algorithm>

#include "base/record.h"
#include "kiln/guest_memory.h"
#include "physics/bodies/body.h"
#include "physics/objects/physics_object.h"
#include "physics/pair_collision/primitive.h"
#include "text/text_support.h"

using vel::base::Rec;

namespace vel::physics::world {

void AddSweepCandidates(uint8_t* base, uint32_t object, std::vector<uint32_t>& out) {
  const uint32_t kind = Rec<PSObject>(base, object)->kind;
  if (kind == vel::physics::object::kKindBody) {
    const uint32_t body = object - vel::physics::body::kObjectOffset;
    const auto* b = Rec<PSBody>(base, body);
    const int32_t key = b->keyPrimitive;
    if (key == -1 || uint32_t(key) >= b->primitives.primitiveCount) return;
    const auto* p = Rec<vel::physics::PSColPrim>(base, b->primitives.primitives + 236 * uint32_t(key));
    if ((p->flags & 1) != 0) out.push_back(body);
  } else if (kind == vel::physics::object::kKindCompound) {
    const uint32_t list = kiln::memory::Load<uint32_t>(base, object + vel::physics::object::kCompoundSubBodies);
    const uint32_t count = kiln::memory::Load<uint32_t>(base, object + vel::physics::object::kCompoundSubBodyCount);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t sub = kiln::memory::Load<uint32_t>(base, list + 4 * i);
      if ((kiln::memory::Load<uint16_t>(base, sub + kBoneFlags) & 1) == 0) out.push_back(sub);
    }
  }
}

void RunSweeps(PPCContext& ctx, uint8_t* base, uint32_t objects, const std::vector<uint32_t>& bodies,
               const std::function<void(uint32_t)>& sweepOne) {
  const uint32_t bytes = std::max(objects * kSweepBytesPerObject, uint32_t(bodies.size()) * 4);
  vel::text::ScratchBlock list(ctx, base, (bytes + 15) & ~15u);
  for (uint32_t i = 0; i < bodies.size(); ++i) kiln::memory::Store<uint32_t>(base, list.address() + 4 * i, bodies[i]);
  for (uint32_t i = 0; i < bodies.size(); ++i) sweepOne(kiln::memory::Load<uint32_t>(base, list.address() + 4 * i));
}

}  // namespace vel::physics::world
