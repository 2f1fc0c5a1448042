// The game info's custom fields on the wire, and its destruction.
#include "base/record.h"
#include "memory/memory_manager.h"
#include "netsdk/netsdk.h"
#include "online/game_info.h"
#include "online/net_mgr.h"
#include "online/online.h"
#include "vel/guest_call.h"

namespace {

OLNetGameInfo* GameInfo(uint8_t* base, uint32_t g) { return vel::base::Rec<OLNetGameInfo>(base, g); }
const OLFieldGroup& GameInfoFields(uint8_t* base) {
  return vel::base::Rec<OLNetMgr>(base, vel::online::kNetMgr)->gameInfoFields;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_OLNetGameInfo_Serialize, 0x821C3180) {
  const uint32_t g = ctx.r3.u32, buffer = ctx.r4.u32;
  vel::guest::Call(&NetSdkGameInfo_serialize, ctx, base, g, buffer);
  vel::guest::Call(&vel_OLNetGameInfo_WriteFields, ctx, base, g, buffer, 0u);
}

// A game info without its custom data block writes and reads no field.
KILN_GUEST_FUNCTION(vel_OLNetGameInfo_WriteFields, 0x821C31C8) {
  const uint32_t g = ctx.r3.u32, buffer = ctx.r4.u32, baseline = ctx.r5.u32;
  const uint32_t data = GameInfo(base, g)->customData;
  if (data == 0) return;
  const OLFieldGroup& f = GameInfoFields(base);
  vel::online::WriteRecordFields(ctx, base, f.descs, f.count, data, baseline, buffer);
}

KILN_GUEST_FUNCTION(vel_OLNetGameInfo_ReadFields, 0x821C33C8) {
  const uint32_t g = ctx.r3.u32, buffer = ctx.r4.u32;
  const uint32_t data = GameInfo(base, g)->customData;
  if (data == 0) {
    ctx.r3.u64 = vel::base::Rec<NetSdkBitBuffer>(base, buffer)->failed == 0;
    return;
  }
  const OLFieldGroup& f = GameInfoFields(base);
  ctx.r3.u64 = vel::online::ReadRecordFields(ctx, base, f.descs, f.count, data, buffer);
}

KILN_GUEST_FUNCTION(vel_OLNetGameInfo_Deserialize, 0x821C3328) {
  const uint32_t g = ctx.r3.u32, buffer = ctx.r4.u32;
  bool ok = vel::guest::Call<bool>(&NetSdkGameInfo_deserialize, ctx, base, g, buffer);
  if (ok) ok = vel::guest::Call<bool>(&vel_OLNetGameInfo_ReadFields, ctx, base, g, buffer);
  vel::netsdk::ReleaseRef(ctx, base, buffer);
  ctx.r3.u64 = ok;
}

KILN_GUEST_FUNCTION(vel_OLNetGameInfo_DeletingDtor, 0x821C3108) {
  const uint32_t g = ctx.r3.u32, flags = ctx.r4.u32;
  const uint32_t data = GameInfo(base, g)->customData;
  if (data != 0) vel::memory::FreeUser(ctx, base, data);
  GameInfo(base, g)->customData = 0;
  vel::guest::Call(&NetSdkGameInfo_Destruct, ctx, base, g);
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, g);
}

namespace {
const kiln::ImageClassSlot kGameInfoSlots[] = {{&vel_OLNetGameInfo_DeletingDtor, 0},
                                               {&vel_OLNetGameInfo_Serialize, 0},
                                               {&vel_OLNetGameInfo_Deserialize, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("OLNetGameInfo", vel::online::kGameInfoClass, kGameInfoSlots);
