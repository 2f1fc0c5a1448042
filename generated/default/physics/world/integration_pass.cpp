// The integration pass at the end of every fixed step: each object of the
// current list gets its per-step calls through its table, the bodies whose
// key primitive asks for it are swept from their saved key point, and the
// per-step soft bodies are advanced.
#include <vector>

#include "base/record.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "physics/bodies/body.h"
#include "physics/pair_collision/primitive.h"
#include "physics/world/sweep_candidates.h"
#include "physics/world/sweep_report.h"
#include "physics/world/world_passes.h"
#include "physics/world/world_step.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::CallVirtual;
namespace pw = vel::physics::world;
namespace mk = vel::math::k;

// (; f1 step length h)
KILN_GUEST_FUNCTION(vel_PhysicsWorld_IntegrateObjects, 0x821D0CC8) {
  const float h = float(ctx.f1);
  auto* w = Rec<PhysicsWorld>(base, pw::kWorld);
  const float timeScale = kiln::memory::Load<float>(base, pw::kEngineTimeScale);
  auto* list = Rec<BUArray>(base, w->objectList);
  const uint32_t k = list->count;
  std::vector<uint32_t> sweep;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t o = kiln::memory::Load<uint32_t>(base, list->data + 4 * i);
    CallVirtual(ctx, base, o, 7);
    if ((CallVirtual<uint32_t>(ctx, base, o, 32) & 0xFF) != 0) CallVirtual(ctx, base, o, 28, h);
    const uint32_t flags = CallVirtual<uint32_t>(ctx, base, o, 2);
    const float unitOrScale = (flags & 0x40) != 0 ? mk::F(base, mk::kOneA) : timeScale;
    const float factor = float(Rec<PSObject>(base, o)->timeFactor) * unitOrScale;
    CallVirtual(ctx, base, o, 18, h, factor);
    const uint32_t state = CallVirtual<uint32_t>(ctx, base, o, 20);
    if (state != 1 && state != 4) CallVirtual(ctx, base, o, 8, h);
    CallVirtual(ctx, base, o, 22, factor);
    CallVirtual(ctx, base, o, 5);
    if ((CallVirtual<uint32_t>(ctx, base, o, 33) & 0xFF) != 0) CallVirtual(ctx, base, o, 29, h);
    if ((CallVirtual<uint32_t>(ctx, base, o, 17) & 0xFF) != 0) pw::AddSweepCandidates(base, o, sweep);
  }
  // The list lives on the thread's scratch stack, sized for the candidates
  // (the engine's k x 80 bytes hold only 20 bodies per object).
  pw::RunSweeps(ctx, base, k, sweep, [&](uint32_t body) {
    vel::physics::sweep::SweepAndReport(ctx, base, body, 0u, 1u, body + uint32_t(offsetof(PSBody, keyPointStart)),
                                        mk::kZeroA, true);
  });

  if ((w->flags & pw::kFlagSoftPaused) != 0) return;
  auto* soft = Rec<BUArray>(base, w->stepSoftList);
  for (uint32_t i = 0; i < soft->count; ++i) {
    const uint32_t s = kiln::memory::Load<uint32_t>(base, soft->data + 4 * i);
    if (kiln::memory::Load<uint32_t>(base, s + pw::kSpringMeshMode) == pw::kSpringDrivesMesh) {
      vel::guest::CallAt(pw::kDynamicMeshUpdate, ctx, base, s, 1u);
    }
    const uint32_t object = s + pw::kSpringObject;
    if ((CallVirtual<uint32_t>(ctx, base, object, 17) & 0xFF) == 0) continue;
    const uint32_t owner = kiln::memory::Load<uint32_t>(base, s + pw::kSpringOwner);
    if (owner == 0 || (kiln::memory::Load<uint8_t>(base, owner + 15) & 0x81) == 0x81) {
      vel::guest::CallAt(pw::kSpringStepUpdate, ctx, base, s);
    }
    CallVirtual(ctx, base, object, 18, h, timeScale);
  }
}
