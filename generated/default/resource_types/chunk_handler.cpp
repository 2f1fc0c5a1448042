// LDChunkHandler: the base class of the objects the package reader hands
// top-level chunks to, by chunk id, through the 64-slot handler table. Slot 1
// is the chunk operation, called with (handler, reader, stream, package); the
// base passes over the chunk.
#include "base/record.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "vel/guest_call.h"

using namespace vel::resource_types;

KILN_IMAGE_ZERO("LDChunkHandler table", kChunkHandlerTable, kChunkHandlerSlots * 4);

namespace {
const kiln::ImageClassSlot kChunkHandlerClassSlots[] = {{&vel_LDChunkHandler_DeletingDestruct, 0},
                                                        {&vel_LDChunkHandler_HandleChunk, 0}};
}  // namespace

KILN_IMAGE_CLASS_TABLE("LDChunkHandler", kChunkHandlerClass, kChunkHandlerClassSlots);

KILN_GUEST_FUNCTION(vel_LDChunkHandler_HandleChunk, 0x821613B0) {
  // The package (r6) is not needed to pass over the chunk.
  vel::guest::Call(&vel_LDChunk_Skip, ctx, base, ctx.r4.u32, ctx.r5.u32);
}

// (handler, flags): takes the handler out of every table slot that names it;
// flags bit 0 gives the memory back to the engine heap.
KILN_GUEST_FUNCTION(vel_LDChunkHandler_DeletingDestruct, 0) {
  uint32_t handler = ctx.r3.u32, flags = ctx.r4.u32;
  vel::base::Store32(base, handler, kChunkHandlerClass);
  for (uint32_t i = 0; i < kChunkHandlerSlots; ++i) {
    uint32_t slot = kChunkHandlerTable + 4 * i;
    if (vel::base::Load32(base, slot) == handler) vel::base::Store32(base, slot, 0);
  }
  if (flags & 1) vel::memory::FreeUser(ctx, base, handler);
}
