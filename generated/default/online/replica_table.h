// Replica field tables (OLFieldTable) and their registry in the net manager.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "kiln/guest_memory.h"
#include "online/online.h"
#include "vel/be.h"

struct OLFieldTable {
  OLNetFieldDesc baseFields[6];   // +0 position, orientation, velocity, logic words A and B, owner
  vel::be<uint32_t> descs;        // +168 registered descriptors
  vel::be<uint32_t> index;        // +172
  vel::be<uint32_t> count;        // +176 registered field count
  vel::be<uint32_t> dataSize;     // +180 size of every replica's field storage
  vel::be<uint32_t> flags;        // +184 bit 0: history and bones
  uint8_t hasMode1;               // +188
  uint8_t pad[3];
};
static_assert(sizeof(OLFieldTable) == 192);
static_assert(offsetof(OLFieldTable, descs) == 168);
static_assert(offsetof(OLFieldTable, index) == 172);
static_assert(offsetof(OLFieldTable, dataSize) == 180);
static_assert(offsetof(OLFieldTable, flags) == 184);
static_assert(offsetof(OLFieldTable, hasMode1) == 188);

namespace vel::online {
// Registry: 255 table pointers, indexed by table index (0 means none).
inline constexpr uint32_t kFieldTableRegistry = 0x8249B7D0;
inline constexpr uint32_t kFieldTableSlots = 255;

// Walks a table's registered fields in order: visit(descriptor, record
// offset, size, alignment), the offset being the running offset rounded up
// to the field's alignment; the running offset then advances by the size.
template <typename Visit>
void ForEachRegisteredField(uint8_t* base, uint32_t table, Visit visit) {
  const auto* t = reinterpret_cast<const OLFieldTable*>(kiln::memory::Translate(base, table));
  const uint32_t descs = t->descs, count = t->count;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t desc = descs + 28 * i;
    const auto* d = reinterpret_cast<const OLNetFieldDesc*>(kiln::memory::Translate(base, desc));
    const uint32_t align = FieldAlignment(d->type), size = FieldSize(base, desc);
    offset = (offset + align - 1) & ~(align - 1);
    visit(desc, offset, size, align);
    offset += size;
  }
}
}  // namespace vel::online

KILN_GUEST_DECLARE(vel_OLFieldTable_Build);  // (table, index, template or 0, descriptors, count, flags)
