// Island reset and island solve: every object starts a step as an island
// node of its own; after the island build each marked island's contacts and
// constraints (adjacent runs in arrays sorted by island root) are solved on
// one claimed solver record.
#include "array/bu_array.h"
#include "base/record.h"
#include "physics/bodies/body.h"
#include "physics/collision/contact_records.h"
#include "physics/constraints/constraint_records.h"
#include "physics/islands/island_solve.h"
#include "physics/solver/solver_records.h"
#include "physics/world/physics_world.h"
#include "physics/world/world_lifetime.h"
#include "vel/guest_call.h"

using vel::base::Rec;

namespace {

constexpr uint16_t kIslandNone = 0xFFFF;
constexpr uint32_t kIslandHeldFixed = 0x08000000u;
constexpr uint32_t kIslandSolverPass = 0x821D4E28u;  // vel_PSSolver_Solve, through the dispatch

// The island a constraint belongs to: its first body's group when it is
// active and solvable, else none.
uint16_t IslandOfConstraint(uint8_t* base, uint32_t con) {
  const auto* c = Rec<PSConstraint>(base, con);
  if (c->active == 0 || c->solvable == 0) return kIslandNone;
  return Rec<PSBody>(base, c->bodyA)->groupIndexMirror;
}

void IslandRelease(uint8_t* base, uint32_t solver) {
  auto* word = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, solver + uint32_t(offsetof(PSSolver, inUse))));
  uint32_t expected = __builtin_bswap32(1u);
  __atomic_compare_exchange_n(word, &expected, 0u, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

// The other body of a manifold seen from `body`.
uint32_t IslandOtherBody(uint8_t* base, uint32_t manifold, uint32_t body) {
  const auto* m = Rec<PSContactManifold>(base, manifold);
  return m->bodyA == body ? uint32_t(m->bodyB) : uint32_t(m->bodyA);
}

}  // namespace

// (address of islandNodeCount, n): n nodes, each its own root.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_ResetIslands, 0x821D2490) {
  const uint32_t counter = ctx.r3.u32, n = ctx.r4.u32 & 0xFFFFu;
  const uint32_t nodes = counter + 4;  // the array follows the counter
  vel::array::Reserve(ctx, base, nodes, n, 4);
  kiln::memory::Store<uint16_t>(base, counter, uint16_t(n));
  const uint32_t data = Rec<BUArray>(base, nodes)->data;
  for (uint32_t i = 0; i < kiln::memory::Load<uint16_t>(base, counter); ++i) {
    kiln::memory::Store<uint16_t>(base, data + 4 * i, 1);
    kiln::memory::Store<uint16_t>(base, data + 4 * i + 2, uint16_t(i));
  }
}

// (; f1 step length)
KILN_GUEST_FUNCTION(vel_PhysicsWorld_SolveIslands, 0x821D0A20) {
  const float h = float(ctx.f1);
  const uint32_t world = vel::physics::world::kWorld;
  auto* w = Rec<PhysicsWorld>(base, world);
  const uint32_t nContacts = w->islandContacts.count, nConstraints = w->constraints.count;
  if (nContacts == 0 && nConstraints == 0) return;
  const uint32_t solver = vel::guest::Call<uint32_t>(&vel_PhysicsWorld_AcquireSolver, ctx, base, world);
  uint32_t c = 0, k = 0;
  w = Rec<PhysicsWorld>(base, world);
  const uint32_t m = w->islandNodeCount;
  const uint32_t contacts = w->islandContacts.data, constraints = w->constraints.data;
  const uint32_t nodes = w->islandNodes.data, flags = w->islandFlags;
  for (uint32_t i = 0; i < m; ++i) {
    const uint16_t root = kiln::memory::Load<uint16_t>(base, nodes + 4 * i + 2);
    uint32_t g = 0, q = 0;
    if (c < nContacts && uint16_t(vel::base::Load32(base, contacts + 8 * c + 4)) == root) {
      g = 1;
      while (c + g < nContacts && vel::base::Load32(base, contacts + 8 * (c + g) + 4) == root) ++g;
    }
    if (k < nConstraints && IslandOfConstraint(base, vel::base::Load32(base, constraints + 4 * k)) == root) {
      q = 1;
      while (k + q < nConstraints && IslandOfConstraint(base, vel::base::Load32(base, constraints + 4 * (k + q))) == root) ++q;
    }
    if ((kiln::memory::Load<uint8_t>(base, flags + root) & 1u) != 0 && g + q != 0) {
      vel::guest::CallAt(kIslandSolverPass, ctx, base, solver, g != 0 ? contacts + 8 * c : 0u, g,
                       q != 0 ? constraints + 4 * k : 0u, q, h);
    }
    c += g;
    k += q;
  }
  IslandRelease(base, solver);
}

// (body; f1 step length): the body's contacts with every touching body held still.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_SolveBodyIsland, 0x821D0910) {
  const uint32_t body = ctx.r3.u32;
  const float h = float(ctx.f1);
  const uint32_t world = vel::physics::world::kWorld;
  const auto& list = Rec<PhysicsWorld>(base, world)->islandContacts;
  const uint32_t n = list.count, contacts = list.data;
  if (n == 0) return;
  for (uint32_t i = 0; i < n; ++i) {
    auto* other = Rec<PSBody>(base, IslandOtherBody(base, vel::base::Load32(base, contacts + 8 * i), body));
    other->bodyFlags = other->bodyFlags | kIslandHeldFixed;
  }
  const uint32_t solver = vel::guest::Call<uint32_t>(&vel_PhysicsWorld_AcquireSolver, ctx, base, world);
  vel::guest::CallAt(kIslandSolverPass, ctx, base, solver, contacts, n, 0u, 0u, h);
  IslandRelease(base, solver);
  for (uint32_t i = 0; i < n; ++i) {
    auto* other = Rec<PSBody>(base, IslandOtherBody(base, vel::base::Load32(base, contacts + 8 * i), body));
    other->bodyFlags = other->bodyFlags & ~kIslandHeldFixed;
  }
}
