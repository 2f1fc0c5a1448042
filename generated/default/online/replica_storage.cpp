// A replica's field storage from its registered field table, and on the host
// the compare copy of its send-mode-2 fields.
#include "base/record.h"
#include "memory/memory_manager.h"
#include "online/net_mgr.h"
#include "online/replica.h"
#include "online/replica_table.h"

namespace {

using vel::base::Rec;

constexpr uint32_t kSendModeCompared = 2;

// Bytes of the send-mode-2 fields, each aligned for its type first as the
// record lays them out; 0xFFFFFFFF when the sum passes 32 bits.
uint32_t ComparedBytes(uint8_t* base, uint32_t table) {
  uint64_t sum = 0;
  vel::online::ForEachRegisteredField(base, table, [&](uint32_t desc, uint32_t, uint32_t size, uint32_t align) {
    sum = (sum + align - 1) / align * align;
    if (Rec<OLNetFieldDesc>(base, desc)->sendMode == kSendModeCompared) sum += size;
    if (sum > 0xFFFFFFFFu) sum = 0xFFFFFFFFu;  // asks for more than there is
  });
  return uint32_t(sum);
}

}  // namespace

// (replica, table index): only once, and only for a registered table. A
// block that cannot be had leaves the replica without table and storage.
KILN_GUEST_FUNCTION(vel_OLReplica_AllocFieldStorage, 0x821C8D98) {
  const uint32_t replica = ctx.r3.u32, index = ctx.r4.u32;
  OLReplica* r = Rec<OLReplica>(base, replica);
  if (r->fieldTableIndex != 0 || index == 0) return;
  // The registry holds 255 slots; an index past them names no table.
  const uint32_t table = index < vel::online::kFieldTableSlots
                             ? vel::base::Load32(base, vel::online::kFieldTableRegistry + 4 * index)
                             : 0u;
  r->fieldTableIndex = index;
  r->fieldTable = table;
  if (table == 0) {
    r->fieldTableIndex = 0;
    return;
  }
  const OLFieldTable* t = Rec<OLFieldTable>(base, table);
  const uint32_t storage = vel::memory::Alloc(ctx, base, t->dataSize, 16, vel::memory::kHeapIdFromTag);
  uint32_t compare = 0, compare_bytes = 0;
  if (storage != 0 && Rec<OLReplica>(base, replica)->hostAuthority) {
    compare_bytes = ComparedBytes(base, table);
    if (compare_bytes != 0) compare = vel::memory::Alloc(ctx, base, compare_bytes, 16, vel::memory::kHeapIdFromTag);
  }
  r = Rec<OLReplica>(base, replica);
  if (storage == 0 || (compare_bytes != 0 && compare == 0)) {
    if (storage != 0) vel::memory::FreeUser(ctx, base, storage);
    r->fieldTableIndex = 0;
    r->fieldTable = 0;
    return;
  }
  r->fieldStorage = storage;
  r->compareCopy = compare;
}
