// Base classes the game derives from: the log sink, the discovery and
// connection listener interfaces, and the replica with its data interface
// (+8). Their deleting destructors free through the kit allocator.
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "netsdk/netsdk.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;

// Interfaces without state of their own: the class table is all they hold.
void FreeWhenFlagged(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t flags) {
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, object);
}

}  // namespace

KILN_GUEST_FUNCTION(NetSdkLogSink_Construct, 0) {
  auto* s = Rec<NetSdkLogSink>(base, ctx.r3.u32);
  std::memset(reinterpret_cast<uint8_t*>(s), 0, sizeof(*s));
  s->classTable = vel::netsdk::kLogSinkClass;
}

KILN_GUEST_FUNCTION(NetSdkLogSink_Destruct, 0) { Rec<NetSdkLogSink>(base, ctx.r3.u32)->classTable = vel::netsdk::kLogSinkClass; }

KILN_GUEST_FUNCTION(NetSdkLogSink_DeletingDtor, 0) {
  const uint32_t sink = ctx.r3.u32, flags = ctx.r4.u32;
  Rec<NetSdkLogSink>(base, sink)->classTable = vel::netsdk::kLogSinkClass;
  FreeWhenFlagged(ctx, base, sink, flags);
}

KILN_GUEST_FUNCTION(NetSdkDiscoveryListener_Construct, 0) {
  vel::base::Store32(base, ctx.r3.u32, vel::netsdk::kDiscoveryListenerClass);
}
KILN_GUEST_FUNCTION(NetSdkDiscoveryListener_Destruct, 0) {
  vel::base::Store32(base, ctx.r3.u32, vel::netsdk::kDiscoveryListenerClass);
}
KILN_GUEST_FUNCTION(NetSdkConnectionListener_Construct, 0) {
  vel::base::Store32(base, ctx.r3.u32, vel::netsdk::kConnectionListenerClass);
}
KILN_GUEST_FUNCTION(NetSdkConnectionListener_Destruct, 0) {
  vel::base::Store32(base, ctx.r3.u32, vel::netsdk::kConnectionListenerClass);
}
// (object, flags): the deleting destructor of kit objects that own nothing.
KILN_GUEST_FUNCTION(NetSdkObject_DeletingDtor, 0) { FreeWhenFlagged(ctx, base, ctx.r3.u32, ctx.r4.u32); }

KILN_GUEST_FUNCTION(NetSdkReplica_Construct, 0) {
  auto* r = Rec<NetSdkReplica>(base, ctx.r3.u32);
  std::memset(reinterpret_cast<uint8_t*>(r), 0, sizeof(*r));
  r->classTable = vel::netsdk::kReplicaClass;
  r->dataTable = vel::netsdk::kReplicaDataClass;
  r->word20 = 1;  // replicated until the server says otherwise
  ctx.r3.u64 = ctx.r3.u32;
}

KILN_GUEST_FUNCTION(NetSdkReplica_Destruct, 0) {
  auto* r = Rec<NetSdkReplica>(base, ctx.r3.u32);
  r->classTable = vel::netsdk::kReplicaClass;
  r->dataTable = vel::netsdk::kReplicaDataClass;
}

KILN_GUEST_FUNCTION(NetSdkReplica_DeletingDtor, 0) {
  const uint32_t replica = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&NetSdkReplica_Destruct, ctx, base, replica);
  FreeWhenFlagged(ctx, base, replica, flags);
}

// Through the data interface: the record starts 8 bytes before it.
KILN_GUEST_FUNCTION(NetSdkReplica_DataDeletingDtor, 0) {
  const uint32_t replica = ctx.r3.u32 - 8, flags = ctx.r4.u32;
  vel::guest::Call(&NetSdkReplica_DeletingDtor, ctx, base, replica, flags);
}

KILN_GUEST_FUNCTION(NetSdkReplica_getId, 0) {
  const uint32_t replica = ctx.r3.u32;
  if (Rec<NetSdkReplica>(base, replica)->id == 0) KILN_LOG_ERROR(vel, "[netsdk] replica {:#x} has no id yet", replica);
  ctx.r3.u64 = replica + offsetof(NetSdkReplica, id);
}

// (data interface, mask): the fields to send next.
KILN_GUEST_FUNCTION(NetSdkReplica_setChanged, 0) {
  auto* r = Rec<NetSdkReplica>(base, ctx.r3.u32 - 8);
  r->changedMask = r->changedMask | ctx.r4.u32;
}

// The base data interface has no fields of its own.
KILN_GUEST_FUNCTION(NetSdkReplica_writeData, 0) {}
KILN_GUEST_FUNCTION(NetSdkReplica_readData, 0) { ctx.r3.u64 = 1; }

namespace {
const kiln::ImageClassSlot kLogSinkSlots[] = {{&NetSdkLogSink_DeletingDtor, 0}};
const kiln::ImageClassSlot kListenerSlots[] = {{&NetSdkObject_DeletingDtor, 0}};
const kiln::ImageClassSlot kKitReplicaSlots[] = {{&NetSdkReplica_DeletingDtor, 0}};
// Data interface: deleting destructor, write, read, set changed.
const kiln::ImageClassSlot kKitReplicaDataSlots[] = {{&NetSdkReplica_DataDeletingDtor, 0},
                                                     {&NetSdkReplica_writeData, 0},
                                                     {&NetSdkReplica_readData, 0},
                                                     {&NetSdkReplica_setChanged, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("NetSdkLogSink", vel::netsdk::kLogSinkClass, kLogSinkSlots);
KILN_IMAGE_CLASS_TABLE("NetSdkDiscoveryListener", vel::netsdk::kDiscoveryListenerClass, kListenerSlots);
KILN_IMAGE_CLASS_TABLE("NetSdkConnectionListener", vel::netsdk::kConnectionListenerClass, kListenerSlots);
KILN_IMAGE_CLASS_TABLE("NetSdkReplica", vel::netsdk::kReplicaClass, kKitReplicaSlots);
KILN_IMAGE_CLASS_TABLE("NetSdkReplicaData", vel::netsdk::kReplicaDataClass, kKitReplicaDataSlots);
