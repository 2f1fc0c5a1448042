// Reference counting of kit objects (the big-endian count at +4, changed
// atomically; at zero the object is deleted through its first class-table
// operation with flag 1), the bit buffer's class table, and the kit's user
// command base.
#include "base/record.h"
#include "netsdk/netsdk.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

// (buffer, flags): destroys the buffer, frees it when bit 0 of flags is set.
KILN_GUEST_FUNCTION(NetSdkBitBuffer_DeletingDtor, 0) {
  const uint32_t buffer = ctx.r3.u32, flags = ctx.r4.u32;
  vel::netsdk::bits::Release(ctx, base, buffer);
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, buffer);
}

namespace {
const kiln::ImageClassSlot kBitBufferSlots[] = {{&NetSdkBitBuffer_DeletingDtor, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("NetSdkBitBuffer", vel::netsdk::kBitBufferClass, kBitBufferSlots);

namespace vel::netsdk {

void AddRef(uint8_t* base, uint32_t object) {
  if (object != 0) vel::mem::AtomicAdd32(base, object + 4, 1);
}

void ReleaseRef(PPCContext& ctx, uint8_t* base, uint32_t object) {
  if (object == 0) return;
  if (vel::mem::AtomicAdd32(base, object + 4, -1) == 0) vel::guest::CallVirtual(ctx, base, object, 0, 1u);
}

}  // namespace vel::netsdk

KILN_GUEST_FUNCTION(NetSdkRef_AddRef, 0) { vel::netsdk::AddRef(base, ctx.r3.u32); }

KILN_GUEST_FUNCTION(NetSdkRef_Release, 0) { vel::netsdk::ReleaseRef(ctx, base, ctx.r3.u32); }

// (command, argument): the kit's user command base: count 0, taken flag 0.
KILN_GUEST_FUNCTION(NetSdkUserCommand_Construct, 0) {
  auto* c = vel::base::Rec<NetSdkUserCommand>(base, ctx.r3.u32);
  c->refCount = 0;
  c->taken = 0;
}

KILN_GUEST_FUNCTION(NetSdkUserCommand_Destruct, 0) {}

KILN_GUEST_FUNCTION(NetSdkUserCommand_reset, 0) { vel::base::Rec<NetSdkUserCommand>(base, ctx.r3.u32)->taken = 0; }

// (command, buffer): the kit's own wire field, the taken flag as one bool.
KILN_GUEST_FUNCTION(NetSdkUserCommand_write, 0) {
  vel::netsdk::bits::WriteBool(ctx, base, ctx.r4.u32, vel::base::Rec<NetSdkUserCommand>(base, ctx.r3.u32)->taken != 0);
}

// (command, buffer) -> false when the buffer ran out.
KILN_GUEST_FUNCTION(NetSdkUserCommand_read, 0) {
  bool taken = false;
  const bool ok = vel::netsdk::bits::ReadBool(base, ctx.r4.u32, taken);
  if (ok) vel::base::Rec<NetSdkUserCommand>(base, ctx.r3.u32)->taken = taken ? 1 : 0;
  ctx.r3.u64 = ok;
}
