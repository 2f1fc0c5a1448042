// A replica's state on the wire: the field-table index, the six base fields
// (the logic-state words shifted by one), then the registered fields, each
// field that asks for it behind a changed bit. Buffers are passed by value:
// each operation gives back the reference it was handed.
#include "base/record.h"
#include "netsdk/netsdk.h"
#include "online/online.h"
#include "online/replica.h"
#include "online/replica_table.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;
namespace wb = vel::netsdk::bits;

constexpr uint32_t kBaseFieldCount = 6;
constexpr uint32_t kWordA = 3, kWordB = 4;
// Offsets of the base fields in the base state.
constexpr uint32_t kBaseFieldOffset[kBaseFieldCount] = {0, 12, 48, 60, 64, 68};

OLReplica* WireReplica(uint8_t* base, uint32_t r) { return Rec<OLReplica>(base, r); }

// The changed-field mask bit of a descriptor (0: none).
uint32_t DirtyMask(const OLNetFieldDesc* d) { return (d->dirtyBit & 0x20) ? 0u : 1u << (d->dirtyBit & 0x1F); }

bool BehindChangedBit(uint32_t mode) { return mode == 2 || mode == 4; }

// The writer shifts a logic-state word's low 16 bits by `delta` and keeps
// its high half; the reader keeps only the low 16 bits.
void ShiftLowHalf(uint8_t* base, uint32_t word, uint32_t delta) {
  const uint32_t w = vel::base::Load32(base, word);
  vel::base::Store32(base, word, (w & 0xFFFF0000u) | ((w + delta) & 0xFFFFu));
}
void ShiftToLowHalf(uint8_t* base, uint32_t word, uint32_t delta) {
  vel::base::Store32(base, word, (vel::base::Load32(base, word) + delta) & 0xFFFFu);
}

}  // namespace

// (replica, buffer)
KILN_GUEST_FUNCTION(vel_OLReplica_WriteBaseFields, 0x821C64A8) {
  const uint32_t replica = ctx.r3.u32, buffer = ctx.r4.u32;
  const uint32_t table = WireReplica(base, replica)->fieldTable;
  const uint32_t state = replica + offsetof(OLReplica, state);
  for (uint32_t k = 0; table != 0 && k < kBaseFieldCount; ++k) {
    const uint32_t desc = table + 28 * k;
    const OLNetFieldDesc* d = Rec<OLNetFieldDesc>(base, desc);
    const uint32_t mode = d->sendMode;
    if (BehindChangedBit(mode)) {
      const bool changed = (WireReplica(base, replica)->kit.changedMask & DirtyMask(d)) != 0;
      wb::WriteBool(ctx, base, buffer, changed);
      if (!changed) continue;
    } else if (mode != 1) {
      continue;
    }
    const uint32_t value = state + kBaseFieldOffset[k];
    const bool shifted = k == kWordA || k == kWordB;
    if (shifted) ShiftLowHalf(base, value, 1);
    vel::guest::Call(&OLNetField_Write, ctx, base, value, desc, buffer);
    if (shifted) ShiftLowHalf(base, value, 0xFFFFu);
  }
  vel::netsdk::ReleaseRef(ctx, base, buffer);
}

// (replica, buffer) -> true when the buffer did not run out.
KILN_GUEST_FUNCTION(vel_OLReplica_ReadBaseFields, 0x821C67A8) {
  const uint32_t replica = ctx.r3.u32, buffer = ctx.r4.u32;
  const uint32_t table = WireReplica(base, replica)->fieldTable;
  const uint32_t state = replica + offsetof(OLReplica, state);
  for (uint32_t k = 0; table != 0 && k < kBaseFieldCount; ++k) {
    const uint32_t desc = table + 28 * k;
    const uint32_t mode = Rec<OLNetFieldDesc>(base, desc)->sendMode;
    const uint32_t value = state + kBaseFieldOffset[k];
    const bool shifted = k == kWordA || k == kWordB;
    if (shifted) ShiftToLowHalf(base, value, 1);
    bool take = mode == 1;
    if (BehindChangedBit(mode)) wb::ReadBool(base, buffer, take);
    if (take) {
      vel::guest::Call(&OLNetField_Read, ctx, base, value, desc, buffer);
    }
    if (shifted) ShiftToLowHalf(base, value, 0xFFFFu);
  }
  const bool ok = Rec<NetSdkBitBuffer>(base, buffer)->failed == 0;
  vel::netsdk::ReleaseRef(ctx, base, buffer);
  ctx.r3.u64 = ok;
}

// (data interface, buffer)
KILN_GUEST_FUNCTION(vel_OLReplica_WriteState, 0x821C6A28) {
  const uint32_t replica = ctx.r3.u32 - 8, buffer = ctx.r4.u32;
  vel::guest::Call(&NetSdkReplica_writeData, ctx, base, replica + 8, buffer);
  const uint32_t table = WireReplica(base, replica)->fieldTable;
  if (table != 0) {
    wb::WriteDataType(ctx, base, buffer, vel::netsdk::kTagUInt8);
    wb::WriteRaw(ctx, base, buffer, WireReplica(base, replica)->fieldTableIndex & 0xFFu, 8);
    vel::netsdk::AddRef(base, buffer);
    vel::guest::Call(&vel_OLReplica_WriteBaseFields, ctx, base, replica, buffer);
    const uint32_t mask = WireReplica(base, replica)->kit.changedMask;
    const uint32_t storage = WireReplica(base, replica)->fieldStorage;
    if (storage != 0) {
      vel::online::ForEachRegisteredField(base, table, [&](uint32_t desc, uint32_t offset, uint32_t, uint32_t) {
        const uint32_t value = storage + offset;
        const OLNetFieldDesc* d = Rec<OLNetFieldDesc>(base, desc);
        const uint32_t mode = d->sendMode;
        if (mode == 0) return;
        if (BehindChangedBit(mode) && d->type != vel::online::kBool) {
          const bool changed = (mask & DirtyMask(d)) != 0;
          wb::WriteBool(ctx, base, buffer, changed);
          if (!changed) return;
        }
        vel::guest::Call(&OLNetField_Write, ctx, base, value, desc, buffer);
      });
    }
  }
  vel::netsdk::ReleaseRef(ctx, base, buffer);
}

// (data interface, buffer) -> false when the message was short or damaged.
// An index naming no table (an empty slot, or 255 past the registry) leaves
// the replica without one and counts as read.
KILN_GUEST_FUNCTION(vel_OLReplica_ReadState, 0x821C6BE8) {
  const uint32_t replica = ctx.r3.u32 - 8, buffer = ctx.r4.u32;
  bool ok = vel::guest::Call<bool>(&NetSdkReplica_readData, ctx, base, replica + 8, buffer);
  if (ok) {
    // A message without an index (its writer had no table) binds nothing.
    uint8_t index = 0;
    if (!wb::ReadUInt8(base, buffer, index)) index = 0;
    vel::guest::Call(&vel_OLReplica_AllocFieldStorage, ctx, base, replica, uint32_t(index));
    const uint32_t table = WireReplica(base, replica)->fieldTable;
    if (table != 0) {
      vel::netsdk::AddRef(base, buffer);
      ok = vel::guest::Call<bool>(&vel_OLReplica_ReadBaseFields, ctx, base, replica, buffer);
      const uint32_t storage = WireReplica(base, replica)->fieldStorage;
      if (ok && storage != 0) {
        vel::online::ForEachRegisteredField(base, table, [&](uint32_t desc, uint32_t offset, uint32_t, uint32_t) {
        const uint32_t value = storage + offset;
          const OLNetFieldDesc* d = Rec<OLNetFieldDesc>(base, desc);
          const uint32_t mode = d->sendMode;
          if (mode == 0) return;
          if (BehindChangedBit(mode) && d->type != vel::online::kBool) {
            bool changed = false;
            wb::ReadBool(base, buffer, changed);
            if (!changed) return;
          }
          vel::guest::Call(&OLNetField_Read, ctx, base, value, desc, buffer);
        });
        ok = Rec<NetSdkBitBuffer>(base, buffer)->failed == 0;
      }
    }
  }
  vel::netsdk::ReleaseRef(ctx, base, buffer);
  ctx.r3.u64 = ok;
}
