// Host helpers of the discardable-data walk shared by its files: entries and
// records, the walk stack and the scratch-stack lists.
#pragma once

#include <cstdint>

#include "base/record.h"
#include "files/resources/discardable.h"
#include "kiln/ppc_context.h"
#include "vel/mem.h"

namespace vel::resources::walk {

inline RZResourceRef* Ref(uint8_t* base, uint32_t entry) { return vel::base::Rec<RZResourceRef>(base, entry); }
inline RZDiscardableState* State(uint8_t* base, uint32_t record) {
  return vel::base::Rec<RZDiscardableState>(base, record);
}
// The discardable-data record an entry names (0 for none).
inline uint32_t RecordOf(uint8_t* base, uint32_t entry) {
  auto* r = Ref(base, entry);
  return DiscardableRecordOf(r->kind, r->target);
}
inline uint32_t DepCount(uint8_t* base, uint32_t record) { return State(base, record)->depCount; }
inline uint32_t DepEntry(uint8_t* base, uint32_t record, uint32_t i) {
  return static_cast<uint32_t>(State(base, record)->deps) + 8 * i;
}
// The acquisition count is changed under the discardable-data lock but read
// without it (the loaded test's first look, a queued acquisition's answer),
// so every access is atomic.
inline int16_t Acquisitions(uint8_t* base, uint32_t record) {
  auto* word = reinterpret_cast<uint16_t*>(&State(base, record)->acquisitions);
  return static_cast<int16_t>(__builtin_bswap16(__atomic_load_n(word, __ATOMIC_RELAXED)));
}
inline void SetAcquisitions(uint8_t* base, uint32_t record, int16_t count) {
  auto* word = reinterpret_cast<uint16_t*>(&State(base, record)->acquisitions);
  __atomic_store_n(word, __builtin_bswap16(static_cast<uint16_t>(count)), __ATOMIC_RELAXED);
}
inline int16_t Tally(uint8_t* base, uint32_t record) {
  return static_cast<int16_t>(static_cast<uint16_t>(State(base, record)->tally));
}
inline uint32_t ResourceFlags(uint8_t* base, uint32_t resource) {
  return vel::mem::AtomicLoad32(base, resource + offsetof(RZResource, flags));
}
// Atomic AND-NOT on a resource's flag word.
void ClearResourceFlags(uint8_t* base, uint32_t resource, uint32_t bits);

inline uint32_t Depth(uint8_t* base) { return vel::base::Load32(base, kWalkDepth); }
inline uint32_t StackEntry(uint8_t* base, uint32_t position) { return vel::base::Load32(base, kWalkStack + 4 * position); }

enum class Step { kEntered, kOnStack, kFull };
// Takes the discardable-data lock and pushes the entry unless its record is
// on the stack already (the lock is then released again). A stack that is
// full refuses the step the same way, with an error in the log.
Step Enter(PPCContext& ctx, uint8_t* base, uint32_t entry);
// Pops the top entry; at depth 0 without `nested`, processes the cycle
// candidates and settles the batch; releases the lock once.
void Leave(PPCContext& ctx, uint8_t* base, bool nested);

// The end of a record's last acquisition, inside its step: releases the
// dependencies held through resolved entries (for a reference array, or a
// resource with the recursive-load flag), unloads the data and leaves the
// step; a reference array then loses the use and the reference the
// acquisition took.
void ReleaseToZero(PPCContext& ctx, uint8_t* base, uint32_t record, uint32_t entry, bool nested);

// One of the walk's lists: count word, block word, block size, capacity.
struct List {
  uint32_t countWord, blockWord, blockBytes, capacity;
};
inline constexpr List kBatch{kBatchCount, kBatchList, kBatchBlock, kBatchCapacity};
inline constexpr List kCandidates{kCandidateCount, kCandidateList, kCandidateBlock, kCandidateCapacity};
inline constexpr List kMembers{kMemberCount, kMemberList, kMemberBlock, kMemberCapacity};
inline constexpr List kVisited{kVisitedCount, kVisitedList, kVisitedBlock, kVisitedCapacity};
// Takes the list's block from the calling thread's scratch stack when it has none.
void TakeBlock(PPCContext& ctx, uint8_t* base, const List& list);
// Gives the block back (it must be the newest piece of the scratch stack) and empties the list.
void GiveBlock(PPCContext& ctx, uint8_t* base, const List& list);
// Appends one word (batch, visited) or one entry copy (candidates, members);
// false when the list is full.
bool AppendWord(PPCContext& ctx, uint8_t* base, const List& list, uint32_t word);
bool AppendEntry(PPCContext& ctx, uint8_t* base, const List& list, uint32_t entry);

}  // namespace vel::resources::walk
