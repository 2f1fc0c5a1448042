// Construction and destruction of the game's replica record.
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "online/net_mgr.h"
#include "online/replica.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;

OLReplica* ReplicaAt(uint8_t* base, uint32_t r) { return Rec<OLReplica>(base, r); }

// The engine's event dispatch and handle allocation.
constexpr uint32_t kReplicaDispatchEvent = 0x820DAE70u, kReplicaHandleAlloc = 0x820F5F48u;
// Game object words: handle.
constexpr uint32_t kObjectHandleWord = 28;

// Event 38 to the replica listener: replica id, the object's handle (made
// when it has none), host authority.
void SendDestroyed(PPCContext& ctx, uint8_t* base, uint32_t replica, uint32_t listener) {
  const uint32_t object = ReplicaAt(base, replica)->boundObject;
  const uint32_t handle = vel::online::ObjectHandle(ctx, base, object);
  vel::guest::StackFrame frame(ctx, base, 16);
  std::memset(frame.host(0), 0, 16);
  vel::base::Store32(base, frame.local(0), ReplicaAt(base, replica)->kit.id);
  vel::base::Store32(base, frame.local(4), handle);
  *frame.host(8) = ReplicaAt(base, replica)->hostAuthority;
  vel::guest::CallAt(kReplicaDispatchEvent, ctx, base, listener, vel::online::kEventReplicaDestroyed, frame.local(0));
}

}  // namespace

namespace vel::online {

uint32_t ObjectHandle(PPCContext& ctx, uint8_t* base, uint32_t object) {
  uint32_t handle = vel::base::Load32(base, object + kObjectHandleWord);
  if (handle == 0xFFFFFFFFu) {
    handle = vel::guest::CallAt<uint32_t>(kReplicaHandleAlloc, ctx, base, object);
    vel::base::Store32(base, object + kObjectHandleWord, handle);
  }
  return handle;
}

}  // namespace vel::online

KILN_GUEST_FUNCTION(vel_OLReplica_Construct, 0x821C5D78) {
  const uint32_t replica = ctx.r3.u32;
  vel::guest::Call<uint32_t>(&NetSdkReplica_Construct, ctx, base, replica);
  const float one = kiln::memory::Load<float>(base, vel::math::k::kOneA);
  const float zero = kiln::memory::Load<float>(base, vel::math::k::kZeroA);
  OLReplica* r = ReplicaAt(base, replica);
  r->kit.classTable = vel::online::kReplicaClass;
  r->kit.dataTable = vel::online::kReplicaDataInterfaceClass;
  r->kit.word20 = 1;
  r->ownedObject = 0;
  for (int i = 0; i < 3; ++i) {
    r->state.position[i] = zero;
    r->state.velocity[i] = zero;
    for (int j = 0; j < 3; ++j) r->state.rows[i][j] = i == j ? one : zero;
  }
  r->state.logicStateA = 0xFFFF;
  r->state.logicStateB = 0xFFFF;
  r->state.owner = 0;
  std::memset(reinterpret_cast<uint8_t*>(r) + offsetof(OLReplica, boundObject), 0,
              sizeof(OLReplica) - offsetof(OLReplica, boundObject));
  ctx.r3.u64 = replica;
}

KILN_GUEST_FUNCTION(vel_OLReplica_Destroy, 0x821C5ED0) {
  const uint32_t replica = ctx.r3.u32;
  ReplicaAt(base, replica)->kit.classTable = vel::online::kReplicaClass;
  ReplicaAt(base, replica)->kit.dataTable = vel::online::kReplicaDataInterfaceClass;
  const uint32_t listener = Rec<OLNetMgr>(base, vel::online::kNetMgr)->replicaListener;
  if (ReplicaAt(base, replica)->boundObject != 0 && listener != 0) {
    SendDestroyed(ctx, base, replica, listener);
    ReplicaAt(base, replica)->boundObject = 0;
  }
  for (size_t offset : {offsetof(OLReplica, fieldStorage), offsetof(OLReplica, compareCopy), offsetof(OLReplica, history),
                        offsetof(OLReplica, boneHistory), offsetof(OLReplica, currentBones),
                        offsetof(OLReplica, boneMap), offsetof(OLReplica, pendingList)}) {
    const uint32_t block = vel::base::Load32(base, replica + uint32_t(offset));
    vel::base::Store32(base, replica + uint32_t(offset), 0);
    if (block != 0) vel::memory::FreeUser(ctx, base, block);
  }
  const uint32_t owned = ReplicaAt(base, replica)->ownedObject;
  ReplicaAt(base, replica)->ownedObject = 0;
  if (owned != 0) vel::guest::CallVirtual(ctx, base, owned, 0, 1u);
  vel::guest::Call(&NetSdkReplica_Destruct, ctx, base, replica);
}

KILN_GUEST_FUNCTION(vel_OLReplica_DeletingDestroy, 0x821C5E80) {
  const uint32_t replica = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_OLReplica_Destroy, ctx, base, replica);
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, replica);
}

KILN_GUEST_FUNCTION(vel_OLReplica_DestroyThunk, 0x821C94F0) {
  vel::guest::Call(&vel_OLReplica_DeletingDestroy, ctx, base, ctx.r3.u32 - 8, ctx.r4.u32);
}

namespace {
// The game's replica: slot 0 the deleting destructor; its data interface:
// slot 0 the same through the interface. The other operations (state write
// and read) belong to the replica state code and stay unknown here.
const kiln::ImageClassSlot kGameReplicaSlots[] = {{&vel_OLReplica_DeletingDestroy, 0}};
const kiln::ImageClassSlot kGameReplicaDataSlots[] = {{&vel_OLReplica_DestroyThunk, 0}, {nullptr, 0}, {nullptr, 0},
                                                      {&NetSdkReplica_setChanged, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("OLReplica", vel::online::kReplicaClass, kGameReplicaSlots);
KILN_IMAGE_CLASS_TABLE("OLReplicaData", vel::online::kReplicaDataInterfaceClass, kGameReplicaDataSlots);
