// Get-or-create of the kit singletons the online layer installs its
// factories in, their destroyers (run by NetSdkCore_quit), and the game's
// replica factory.
#include "base/record.h"
#include "kiln/logging.h"
#include "netsdk/netsdk.h"
#include "online/net_mgr.h"
#include "online/net_singletons.h"
#include "online/replica.h"
#include "vel/guest_call.h"

namespace {

using vel::guest::Call;

// One singleton: its global, size, and the destroyer registered for it.
struct KitSingleton {
  uint32_t global;
  uint32_t size;
  bool registry;  // the replica class registry (else a 4-byte factory holder)
  PPCFunc* destroyer;
};

const KitSingleton kCommandHolder{vel::online::kCommandFactoryHolder, 4, false, &vel_OLNet_DestroySingletonA};
const KitSingleton kPlayerHolder{vel::online::kPlayerFactoryHolder, 4, false, &vel_OLNet_DestroySingletonB};
const KitSingleton kGameInfoHolder{vel::online::kGameInfoFactoryHolder, 4, false, &vel_OLNet_DestroyGameInfoFactory};
const KitSingleton kRegistry{vel::online::kReplicaClassRegistry, sizeof(NetSdkReplicaClassRegistry), true,
                             &vel_OLNet_ResetState};

void DestroySingletonObject(PPCContext& ctx, uint8_t* base, const KitSingleton& s, uint32_t object) {
  if (s.registry) {
    vel::guest::CallVirtual(ctx, base, object, 0, 1u);
  } else {
    Call(&NetSdkFactoryHolder_Destruct, ctx, base, object);
    vel::netsdk::Deallocate(ctx, base, object);
  }
}

uint32_t GetOrCreate(PPCContext& ctx, uint8_t* base, const KitSingleton& s) {
  uint32_t object = vel::base::Load32(base, s.global);
  if (object != 0) return object;
  object = vel::netsdk::Allocate(ctx, base, s.size);
  if (object == 0) return 0;
  if (s.registry) {
    Call(&NetSdkReplicaClassRegistry_Construct, ctx, base, object);
  } else {
    vel::base::Store32(base, object, 0);
  }
  vel::base::Store32(base, s.global, object);
  const uint32_t registry = Call<uint32_t>(&NetSdkSingletonRegistry_getInstance, ctx, base);
  if (!Call<bool>(&NetSdkSingletonRegistry_add, ctx, base, registry, vel::guest::AddressOf(s.destroyer))) {
    // The console stops in the debugger here; without one the getter
    // reports nothing.
    KILN_LOG_ERROR(vel, "[online] kit singleton {:#x} could not be registered", s.global);
    DestroySingletonObject(ctx, base, s, object);
    vel::base::Store32(base, s.global, 0);
    return 0;
  }
  return object;
}

void DestroySingleton(PPCContext& ctx, uint8_t* base, const KitSingleton& s) {
  const uint32_t object = vel::base::Load32(base, s.global);
  if (object == 0) return;
  DestroySingletonObject(ctx, base, s, object);
  vel::base::Store32(base, s.global, 0);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_OLNet_GetCommandFactory, 0x821C4C90) { ctx.r3.u64 = GetOrCreate(ctx, base, kCommandHolder); }
KILN_GUEST_FUNCTION(vel_OLNet_GetPlayerFactory, 0x821C4D38) { ctx.r3.u64 = GetOrCreate(ctx, base, kPlayerHolder); }
KILN_GUEST_FUNCTION(vel_OLNet_GetReplicaClassRegistry, 0x821C4DE0) { ctx.r3.u64 = GetOrCreate(ctx, base, kRegistry); }
KILN_GUEST_FUNCTION(vel_OLNet_GetGameInfoFactory, 0x821C3008) { ctx.r3.u64 = GetOrCreate(ctx, base, kGameInfoHolder); }
KILN_GUEST_FUNCTION(vel_OLNet_DestroySingletonA, 0x821C5028) { DestroySingleton(ctx, base, kCommandHolder); }
KILN_GUEST_FUNCTION(vel_OLNet_DestroySingletonB, 0x821C5080) { DestroySingleton(ctx, base, kPlayerHolder); }
KILN_GUEST_FUNCTION(vel_OLNet_ResetState, 0x821C50D8) { DestroySingleton(ctx, base, kRegistry); }
KILN_GUEST_FUNCTION(vel_OLNet_DestroyGameInfoFactory, 0x821C30B0) { DestroySingleton(ctx, base, kGameInfoHolder); }

KILN_GUEST_FUNCTION(vel_OLNetReplicaFactory_Create, 0x821C4E80) {
  const uint32_t replica = vel::netsdk::Allocate(ctx, base, sizeof(OLReplica));
  if (replica != 0) Call<uint32_t>(&vel_OLReplica_Construct, ctx, base, replica);
  ctx.r3.u64 = replica;
}

KILN_GUEST_FUNCTION(vel_OLNetReplicaFactory_GetSize, 0x821C4EC8) { ctx.r3.u64 = sizeof(OLReplica); }

namespace {
// Slots: deleting destructor, create, size of what it creates.
const kiln::ImageClassSlot kReplicaFactorySlots[] = {{&vel_OLNetFactory_DeletingDtor, 0},
                                                     {&vel_OLNetReplicaFactory_Create, 0},
                                                     {&vel_OLNetReplicaFactory_GetSize, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("OLNetReplicaFactory", vel::online::kReplicaFactoryClass, kReplicaFactorySlots);
KILN_IMAGE_ZERO("online: command factory holder", vel::online::kCommandFactoryHolder, 12);
KILN_IMAGE_ZERO("online: game-info factory holder", vel::online::kGameInfoFactoryHolder, 4);
