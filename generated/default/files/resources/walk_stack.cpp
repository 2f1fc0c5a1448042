// The walk's lock and stack (Enter/Leave) and its scratch-stack lists.
#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "files/resources/walk.h"
#include "kiln/logging.h"
#include "memory/linear_alloc.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Store32;
using vel::guest::Call;
namespace res = vel::resources;
namespace walk = vel::resources::walk;

// The walk's globals start empty (the locks are the static constructors').
KILN_IMAGE_ZERO("discardable walk stack", res::kWalkStack, 4 * res::kWalkStackCapacity);
KILN_IMAGE_ZERO("discardable walk depth, lists and query mark", res::kWalkDepth, res::kQueryMark + 4 - res::kWalkDepth);
KILN_IMAGE_ZERO("is-loaded query running", res::kQueryRunning, 1);

void walk::ClearResourceFlags(uint8_t* base, uint32_t resource, uint32_t bits) {
  uint32_t address = resource + offsetof(RZResource, flags);
  uint32_t seen = vel::mem::AtomicLoad32(base, address);
  while (!vel::mem::CompareExchange32(base, address, seen, seen & ~bits)) {
  }
}

walk::Step walk::Enter(PPCContext& ctx, uint8_t* base, uint32_t entry) {
  vel::base::Lock(ctx, base, res::kDiscardableLock);
  uint32_t record = RecordOf(base, entry);
  auto* s = State(base, record);
  if ((s->walkSlot & 0x80) == 0) {
    vel::base::Unlock(ctx, base, res::kDiscardableLock);
    return Step::kOnStack;
  }
  uint32_t depth = Depth(base);
  if (depth >= res::kWalkStackCapacity) {
    KILN_LOG_ERROR(vel, "[resource] dependency walk deeper than {} records at {:08X}: step refused", depth,
                   static_cast<uint32_t>(Ref(base, entry)->target));
    vel::base::Unlock(ctx, base, res::kDiscardableLock);
    return Step::kFull;
  }
  Store32(base, res::kWalkStack + 4 * depth, entry);
  s->walkSlot = static_cast<uint8_t>(depth);
  Store32(base, res::kWalkDepth, depth + 1);
  return Step::kEntered;
}

void walk::Leave(PPCContext& ctx, uint8_t* base, bool nested) {
  uint32_t depth = Depth(base) - 1;
  Store32(base, res::kWalkDepth, depth);
  State(base, RecordOf(base, StackEntry(base, depth)))->walkSlot = res::kNotOnStack;
  if (depth == 0 && !nested) {
    if (Load32(base, res::kCandidateCount) != 0) Call(&vel_RZDiscardableData_CollectCandidates, ctx, base);
    if (Load32(base, res::kBatchCount) != 0) Call(&vel_RZDiscardableData_SettleBatch, ctx, base);
  }
  vel::base::Unlock(ctx, base, res::kDiscardableLock);
}

void walk::TakeBlock(PPCContext& ctx, uint8_t* base, const List& list) {
  if (Load32(base, list.blockWord) != 0) return;
  vel::guest::StackFrame frame(ctx, base, sizeof(MMScratchPiece));
  uint32_t piece = frame.local(0);
  Call(&vel_MMScratchStack_Alloc, ctx, base, piece, list.blockBytes);
  Store32(base, list.blockWord, vel::base::Rec<MMScratchPiece>(base, piece)->address);
  Store32(base, list.countWord, 0);
}

void walk::GiveBlock(PPCContext& ctx, uint8_t* base, const List& list) {
  uint32_t block = Load32(base, list.blockWord);
  if (block != 0) {
    uint32_t stack = vel::base::ThreadData(ctx, base) + offsetof(MTStaticThreadData, scratchCapacity);
    Call(&vel_MMScratchStack_Free, ctx, base, stack, list.blockBytes, block);
  }
  Store32(base, list.blockWord, 0);
  Store32(base, list.countWord, 0);
}

namespace {
uint32_t WalkListSlot(PPCContext& ctx, uint8_t* base, const walk::List& list, uint32_t size) {
  walk::TakeBlock(ctx, base, list);
  uint32_t count = Load32(base, list.countWord);
  if (count >= list.capacity) return 0;
  Store32(base, list.countWord, count + 1);
  return Load32(base, list.blockWord) + size * count;
}
}  // namespace

bool walk::AppendWord(PPCContext& ctx, uint8_t* base, const List& list, uint32_t word) {
  uint32_t slot = WalkListSlot(ctx, base, list, 4);
  if (slot == 0) return false;
  Store32(base, slot, word);
  return true;
}

bool walk::AppendEntry(PPCContext& ctx, uint8_t* base, const List& list, uint32_t entry) {
  uint32_t slot = WalkListSlot(ctx, base, list, 8);
  if (slot == 0) return false;
  Store32(base, slot, Load32(base, entry));
  Store32(base, slot + 4, Load32(base, entry + 4));
  return true;
}

// (entry) -> 1 with the lock held, 0 when its record is already on the stack.
KILN_GUEST_FUNCTION(vel_RZDiscardableData_Enter, 0x82174D18) {
  ctx.r3.u64 = walk::Enter(ctx, base, ctx.r3.u32) == walk::Step::kEntered ? 1 : 0;
}
KILN_GUEST_ALIAS(vel_RZDiscardableWalk_Begin, vel_RZDiscardableData_Enter);

// (finish flag): 0 finishes the outermost operation at depth 0.
KILN_GUEST_FUNCTION(vel_RZDiscardableData_Leave, 0x82174C50) { walk::Leave(ctx, base, (ctx.r3.u32 & 0xFF) != 0); }
KILN_GUEST_ALIAS(vel_RZDiscardableWalk_End, vel_RZDiscardableData_Leave);

// Settles every record first acquired in the outermost operation.
KILN_GUEST_FUNCTION(vel_RZDiscardableData_SettleBatch, 0x82174068) {
  uint32_t count = Load32(base, res::kBatchCount);
  uint32_t block = Load32(base, res::kBatchList);
  for (uint32_t i = 0; i < count; ++i) {
    auto* s = walk::State(base, Load32(base, block + 4 * i));
    s->stateBits = s->stateBits | res::dstate::kSettled;
  }
  walk::GiveBlock(ctx, base, walk::kBatch);
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_FinishAcquisitions, vel_RZDiscardableData_SettleBatch);

// Queues the entry's record as a cycle candidate once.
KILN_GUEST_FUNCTION(vel_RZDiscardableData_AddCycleCandidate, 0x82173508) {
  uint32_t entry = ctx.r3.u32;
  auto* s = walk::State(base, walk::RecordOf(base, entry));
  if (s->stateBits & res::dstate::kCandidate) return;
  if (!walk::AppendEntry(ctx, base, walk::kCandidates, entry)) {
    KILN_LOG_ERROR(vel, "[resource] cycle candidate list full ({} entries): {:08X} not collected",
                   res::kCandidateCapacity, static_cast<uint32_t>(walk::Ref(base, entry)->target));
    return;
  }
  s = walk::State(base, walk::RecordOf(base, entry));
  s->stateBits = s->stateBits | res::dstate::kCandidate;
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_CollectReleaseCandidate, vel_RZDiscardableData_AddCycleCandidate);
