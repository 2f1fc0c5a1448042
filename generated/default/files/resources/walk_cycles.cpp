// Dependency cycles: marking cycle edges on re-acquisition, collecting the
// candidates at the end of the outermost operation, checking that a cycle is
// held only from inside, and freeing its members together.
#include "files/resources/walk.h"
#include "kiln/logging.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::guest::Call;
namespace res = vel::resources;
namespace walk = vel::resources::walk;

namespace {

void CyclesSetState(uint8_t* base, uint32_t record, uint8_t bits) {
  auto* s = walk::State(base, record);
  s->stateBits = s->stateBits | bits;
}
void CyclesClearState(uint8_t* base, uint32_t record, uint8_t bits) {
  auto* s = walk::State(base, record);
  s->stateBits = s->stateBits & static_cast<uint8_t>(~bits);
}
// Counts a cycle edge once in its target's tally.
void CyclesCountEdge(uint8_t* base, uint32_t entry) {
  auto* r = walk::Ref(base, entry);
  if (r->flags & res::ref::kCounted) return;
  auto* s = walk::State(base, walk::RecordOf(base, entry));
  s->tally = static_cast<uint16_t>(s->tally + 1);
  r->flags = r->flags | res::ref::kCycle;
}
// Member i of the member list (an 8-byte entry copy).
uint32_t CyclesMember(uint8_t* base, uint32_t i) { return Load32(base, res::kMemberList) + 8 * i; }

}  // namespace

// (record X, entry R to X, limit L): re-walks held edges of unsettled
// records; an edge that returns to a record on the stack at or below L
// closes a cycle, and every edge of it is counted once.
KILN_GUEST_FUNCTION(vel_RZDiscardableData_PropagateCycles, 0x82174158) {
  uint32_t record = ctx.r3.u32, entry = ctx.r4.u32, limit = ctx.r5.u32;
  walk::Step step = walk::Enter(ctx, base, entry);
  if (step == walk::Step::kEntered) {
    for (uint32_t i = 0, n = walk::DepCount(base, record); i < n; ++i) {
      uint32_t d = walk::DepEntry(base, record, i);
      uint16_t flags = walk::Ref(base, d)->flags;
      uint32_t y = walk::RecordOf(base, d);
      if (!(flags & res::ref::kHeld) || y == 0) continue;
      if (walk::State(base, y)->stateBits & res::dstate::kSettled) continue;
      if (!(flags & res::ref::kCompleted) || (flags & res::ref::kOnCycle))
        Call(&vel_RZDiscardableData_PropagateCycles, ctx, base, y, d, limit);
    }
    walk::Leave(ctx, base, false);
    return;
  }
  if (step == walk::Step::kFull) return;
  uint32_t slot = walk::State(base, record)->walkSlot;
  if (slot > limit) return;
  CyclesCountEdge(base, entry);
  for (uint32_t p = slot + 1; p <= limit; ++p) CyclesCountEdge(base, walk::StackEntry(base, p));
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_MarkCycleEdges, vel_RZDiscardableData_PropagateCycles);

// (record X, entry R to X, start C) -> 0 when a record on a path back to C
// has more acquisitions than cycle-counted ones; collects the path's records
// as cycle members.
KILN_GUEST_FUNCTION(vel_RZDiscardableData_ScanCycle, 0x82173660) {
  uint32_t record = ctx.r3.u32, entry = ctx.r4.u32, start = ctx.r5.u32;
  if (walk::State(base, record)->stateBits & res::dstate::kScanned) {
    ctx.r3.u64 = 1;
    return;
  }
  if (!walk::AppendWord(ctx, base, walk::kVisited, record)) {
    KILN_LOG_ERROR(vel, "[resource] cycle scan visits more than {} records: cycle kept", res::kVisitedCapacity);
    ctx.r3.u64 = 0;
    return;
  }
  CyclesSetState(base, record, res::dstate::kScanned);
  walk::Step step = walk::Enter(ctx, base, entry);
  if (step != walk::Step::kEntered) {
    ctx.r3.u64 = step == walk::Step::kOnStack ? 1 : 0;
    return;
  }
  bool ok = true;
  for (uint32_t i = 0, n = walk::DepCount(base, record); ok && i < n; ++i) {
    uint32_t d = walk::DepEntry(base, record, i);
    uint32_t y = walk::RecordOf(base, d);
    if (y == 0) continue;
    if (y == start) {
      for (uint32_t p = 0, depth = walk::Depth(base); p < depth; ++p) {
        uint32_t q = walk::StackEntry(base, p);
        uint32_t z = walk::RecordOf(base, q);
        if (walk::Tally(base, z) < walk::Acquisitions(base, z)) {
          ok = false;
          break;
        }
        if (walk::State(base, z)->stateBits & res::dstate::kMember) continue;
        if (!walk::AppendEntry(ctx, base, walk::kMembers, q)) {
          KILN_LOG_ERROR(vel, "[resource] cycle of more than {} members: cycle kept", res::kMemberCapacity);
          ok = false;
          break;
        }
        CyclesSetState(base, z, res::dstate::kMember);
      }
    } else if (walk::Tally(base, y) != 0) {
      ok = Call<uint32_t>(&vel_RZDiscardableData_ScanCycle, ctx, base, y, d, start) != 0;
    }
  }
  walk::Leave(ctx, base, true);
  ctx.r3.u64 = ok ? 1 : 0;
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_CheckCycleFrom, vel_RZDiscardableData_ScanCycle);

// (record, entry): frees a member of a cycle held only from inside: both
// counts to 0, its dependencies released, its data unloaded.
KILN_GUEST_FUNCTION(vel_RZDiscardableData_FreeCycleMember, 0x82173860) {
  uint32_t record = ctx.r3.u32, entry = ctx.r4.u32;
  if (walk::Enter(ctx, base, entry) != walk::Step::kEntered) return;
  walk::SetAcquisitions(base, record, 0);
  walk::State(base, record)->tally = 0;
  walk::ReleaseToZero(ctx, base, record, entry, true);
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_ReleaseCycleMember, vel_RZDiscardableData_FreeCycleMember);

// (record R, candidate entry E): frees R's cycle when every member's
// acquisitions come from inside the cycle.
KILN_GUEST_FUNCTION(vel_RZDiscardableData_CollectCycle, 0x821739A0) {
  uint32_t record = ctx.r3.u32, entry = ctx.r4.u32;
  if (walk::Acquisitions(base, record) == 0) return;
  vel::base::Store32(base, res::kMemberCount, 0);
  walk::AppendEntry(ctx, base, walk::kMembers, entry);
  CyclesSetState(base, record, res::dstate::kMember);
  bool ok = true;
  for (uint32_t m = 0; ok && m < Load32(base, res::kMemberCount); ++m) {
    vel::base::Store32(base, res::kVisitedCount, 0);
    uint32_t me = CyclesMember(base, m);
    uint32_t mr = walk::RecordOf(base, me);
    ok = Call<uint32_t>(&vel_RZDiscardableData_ScanCycle, ctx, base, mr, me, mr) != 0;
    uint32_t visited = Load32(base, res::kVisitedList);
    for (uint32_t v = 0, n = Load32(base, res::kVisitedCount); v < n; ++v)
      CyclesClearState(base, Load32(base, visited + 4 * v), res::dstate::kScanned);
  }
  uint32_t members = Load32(base, res::kMemberCount);
  if (ok) {
    for (uint32_t m = 0; m < members; ++m) CyclesSetState(base, walk::RecordOf(base, CyclesMember(base, m)), res::dstate::kFreeing);
    for (uint32_t m = 0; m < members; ++m) {
      uint32_t me = CyclesMember(base, m);
      Call(&vel_RZDiscardableData_FreeCycleMember, ctx, base, walk::RecordOf(base, me), me);
    }
    for (uint32_t m = 0; m < members; ++m) CyclesClearState(base, walk::RecordOf(base, CyclesMember(base, m)), res::dstate::kFreeing);
  }
  for (uint32_t m = 0; m < members; ++m) CyclesClearState(base, walk::RecordOf(base, CyclesMember(base, m)), res::dstate::kMember);
  vel::base::Store32(base, res::kMemberCount, 0);
}

// Runs the cycle collection for every candidate, then gives the visited,
// member and candidate blocks back in that order.
KILN_GUEST_FUNCTION(vel_RZDiscardableData_CollectCandidates, 0x82173C90) {
  walk::TakeBlock(ctx, base, walk::kMembers);
  walk::TakeBlock(ctx, base, walk::kVisited);
  for (uint32_t i = 0; i < Load32(base, res::kCandidateCount); ++i) {
    uint32_t c = Load32(base, res::kCandidateList) + 8 * i;
    Call(&vel_RZDiscardableData_CollectCycle, ctx, base, walk::RecordOf(base, c), c);
  }
  walk::GiveBlock(ctx, base, walk::kVisited);
  walk::GiveBlock(ctx, base, walk::kMembers);
  walk::GiveBlock(ctx, base, walk::kCandidates);
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_ProcessReleaseCandidates, vel_RZDiscardableData_CollectCandidates);
