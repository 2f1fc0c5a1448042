// Building a replica field table from the script API's descriptors.
#include <cstring>

#include "base/record.h"
#include "kiln/fpcr.h"
#include "memory/memory_manager.h"
#include "online/net_mgr.h"
#include "online/replica_table.h"

static_assert(vel::online::kFieldTableRegistry == vel::online::kNetMgr + offsetof(OLNetMgr, replicaTables));

namespace {

// Fits a descriptor's precision, stores mode 3 as 1, and tells whether it is then sent always.
bool SettleTableDesc(uint8_t* base, uint32_t desc) {
  vel::online::FitPrecision(base, desc);
  auto* d = vel::base::Rec<OLNetFieldDesc>(base, desc);
  if (d->sendMode == 3) d->sendMode = 1;
  return d->sendMode == 1;
}

}  // namespace

// (table, index, template or 0, descriptors, count, flags)
KILN_GUEST_FUNCTION(vel_OLFieldTable_Build, 0x821C95A0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t table = ctx.r3.u32, index = ctx.r4.u32, templ = ctx.r5.u32, descs = ctx.r6.u32,
                 count = ctx.r7.u32, flags = ctx.r8.u32;
  auto* t = vel::base::Rec<OLFieldTable>(base, table);
  t->index = index;
  t->count = count;
  t->flags = flags;
  t->dataSize = 0;
  t->hasMode1 = 0;
  const uint32_t size_word = table + offsetof(OLFieldTable, dataSize);
  bool mode1 = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t desc = descs + 28 * i;
    mode1 |= SettleTableDesc(base, desc);
    vel::online::AlignOffset(base, size_word, desc);
    kiln::memory::Store<uint32_t>(base, size_word,
                                  kiln::memory::Load<uint32_t>(base, size_word) + vel::online::FieldSize(base, desc));
  }
  const uint32_t bytes = count >= 0x0924924Au ? 0xFFFFFFFFu : count * 28;
  const uint32_t block = vel::memory::Alloc(ctx, base, bytes, 16, vel::memory::kHeapIdFromTag);
  t = vel::base::Rec<OLFieldTable>(base, table);
  if (block == 0) {
    // Without its descriptor array the table has no registered fields.
    t->descs = 0;
    t->count = 0;
    t->dataSize = 0;
  } else {
    std::memmove(vel::base::Rec<uint8_t>(base, block), vel::base::Rec<uint8_t>(base, descs), bytes);
    t->descs = block;
  }
  if (templ != 0) {
    std::memmove(t->baseFields, vel::base::Rec<uint8_t>(base, templ), sizeof(t->baseFields));
    for (uint32_t i = 0; i < 6; ++i) mode1 |= SettleTableDesc(base, table + 28 * i);
  } else {
    for (OLNetFieldDesc& d : t->baseFields) d.sendMode = 0;
  }
  vel::base::Rec<OLFieldTable>(base, table)->hasMode1 = mode1 ? 1 : 0;
}
