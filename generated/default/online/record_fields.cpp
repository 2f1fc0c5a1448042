// The record write and read of a field table: values in descriptor order at
// their laid-out offsets; a send-mode-3 field of a type other than BOOL goes
// behind a changed bit against a baseline record.
#include <cstring>

#include "base/record.h"
#include "netsdk/netsdk.h"
#include "online/online.h"
#include "vel/guest_call.h"

namespace vel::online {

namespace {

bool BehindChangedBit(uint8_t* base, uint32_t desc) {
  const auto* d = vel::base::Rec<OLNetFieldDesc>(base, desc);
  return d->sendMode == 3 && d->type != kBool;
}

uint32_t NextFieldOffset(uint8_t* base, uint32_t desc, uint32_t offset) {
  const uint32_t a = FieldAlignment(vel::base::Rec<OLNetFieldDesc>(base, desc)->type);
  return (offset + a - 1) & ~(a - 1);
}

}  // namespace

void WriteRecordFields(PPCContext& ctx, uint8_t* base, uint32_t descs, uint32_t count, uint32_t data,
                       uint32_t baseline, uint32_t buffer) {
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t desc = descs + 28 * i;
    offset = NextFieldOffset(base, desc, offset);
    const uint32_t size = FieldSize(base, desc);
    if (BehindChangedBit(base, desc)) {
      const bool changed = baseline == 0 || std::memcmp(vel::base::Rec<uint8_t>(base, data + offset),
                                                        vel::base::Rec<uint8_t>(base, baseline + offset), size) != 0;
      netsdk::bits::WriteBool(ctx, base, buffer, changed);
      if (!changed) {
        offset += size;
        continue;
      }
    }
    guest::Call(&OLNetField_Write, ctx, base, data + offset, desc, buffer);
    offset += size;
  }
}

bool ReadRecordFields(PPCContext& ctx, uint8_t* base, uint32_t descs, uint32_t count, uint32_t data,
                      uint32_t buffer) {
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t desc = descs + 28 * i;
    offset = NextFieldOffset(base, desc, offset);
    const uint32_t size = FieldSize(base, desc);
    bool changed = true;
    if (BehindChangedBit(base, desc) && !netsdk::bits::ReadBool(base, buffer, changed)) changed = false;
    if (changed) guest::Call(&OLNetField_Read, ctx, base, data + offset, desc, buffer);
    offset += size;
  }
  return vel::base::Rec<NetSdkBitBuffer>(base, buffer)->failed == 0;
}

}  // namespace vel::online
