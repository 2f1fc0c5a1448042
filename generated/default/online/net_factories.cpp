// The game's factories the kit creates its objects through: user commands,
// players and game infos of the game's own classes. Each factory is a 4-byte
// object (its class table only), allocated through the kit allocator and
// owned by the kit once installed.
#include "base/record.h"
#include "memory/memory_manager.h"
#include "netsdk/netsdk.h"
#include "online/game_info.h"
#include "online/net_mgr.h"
#include "online/net_singletons.h"
#include "online/player.h"
#include "online/user_command.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;

using vel::online::kCommandFactoryClass;
using vel::online::kFactoryBaseClass;
using vel::online::kGameInfoFactoryClass;
using vel::online::kPlayerFactoryClass;

// The factories' deleting destructor: back to the base class, then the kit's
// free when bit 0 of the flags is set.
void DeleteFactory(PPCContext& ctx, uint8_t* base, uint32_t factory, uint32_t flags) {
  kiln::memory::Store<uint32_t>(base, factory, kFactoryBaseClass);
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, factory);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_OLNetFactory_DeletingDtor, 0x821C4AD8) { DeleteFactory(ctx, base, ctx.r3.u32, ctx.r4.u32); }

KILN_GUEST_FUNCTION(vel_OLNetFactory_DeletingDtor2, 0x821C4B20) { DeleteFactory(ctx, base, ctx.r3.u32, ctx.r4.u32); }

KILN_GUEST_FUNCTION(vel_OLNetCommandFactory_Create, 0x821C4ED0) {
  const uint32_t command = vel::netsdk::Allocate(ctx, base, sizeof(OLNetUserCommand));
  if (command != 0) vel::guest::Call(&vel_OLNetUserCommand_Construct, ctx, base, command);
  ctx.r3.u64 = command;
}

KILN_GUEST_FUNCTION(vel_OLNetPlayerFactory_Create, 0x821C4F48) {
  const uint32_t peer = vel::netsdk::Allocate(ctx, base, sizeof(OLNetPlayer));
  if (peer != 0) vel::guest::Call(&vel_OLNetPlayer_Construct, ctx, base, peer);
  ctx.r3.u64 = peer;
}

KILN_GUEST_FUNCTION(vel_OLNetGameInfoFactory_Create, 0x821C4F90) {
  const uint32_t info = vel::netsdk::Allocate(ctx, base, sizeof(OLNetGameInfo));
  if (info != 0) {
    vel::guest::Call(&NetSdkGameInfo_Construct, ctx, base, info);
    auto* g = Rec<OLNetGameInfo>(base, info);
    g->kit.classTable = vel::online::kGameInfoClass;
    g->next = 0;
    const uint32_t size = Rec<OLNetMgr>(base, vel::online::kNetMgr)->gameInfoFields.size;
    g->customData = vel::memory::Alloc(ctx, base, size, 16, vel::memory::kHeapIdFromTag);
  }
  ctx.r3.u64 = info;
}

KILN_GUEST_FUNCTION(vel_OLNetGameInfoFactory_GetSize, 0x821C5020) { ctx.r3.u64 = sizeof(OLNetGameInfo); }

namespace {
// Slots: deleting destructor, create, size of what it creates (the command
// and player factories have no size operation; the base has only its
// destructor).
const kiln::ImageClassSlot kFactoryBaseSlots[] = {{&vel_OLNetFactory_DeletingDtor, 0}};
const kiln::ImageClassSlot kCommandFactorySlots[] = {{&vel_OLNetFactory_DeletingDtor, 0},
                                                     {&vel_OLNetCommandFactory_Create, 0}};
const kiln::ImageClassSlot kPlayerFactorySlots[] = {{&vel_OLNetFactory_DeletingDtor2, 0},
                                                    {&vel_OLNetPlayerFactory_Create, 0}};
const kiln::ImageClassSlot kGameInfoFactorySlots[] = {{&vel_OLNetFactory_DeletingDtor2, 0},
                                                      {&vel_OLNetGameInfoFactory_Create, 0},
                                                      {&vel_OLNetGameInfoFactory_GetSize, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("OLNetFactory", kFactoryBaseClass, kFactoryBaseSlots);
KILN_IMAGE_CLASS_TABLE("OLNetCommandFactory", kCommandFactoryClass, kCommandFactorySlots);
KILN_IMAGE_CLASS_TABLE("OLNetPlayerFactory", kPlayerFactoryClass, kPlayerFactorySlots);
KILN_IMAGE_CLASS_TABLE("OLNetGameInfoFactory", kGameInfoFactoryClass, kGameInfoFactorySlots);
