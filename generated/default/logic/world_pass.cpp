// The per-frame world update: the auto-deactivation pass, cutscenes, the
// animation call buffer, then the 3D-object and emitter passes (one job per
// object, posted to the engine's job queue, its time step in its own job
// record) and the other types' passes. The 3D pass collects the objects with
// bone-attached children for the frame step; neither list is written past
// its 4096 entries.
#include "base/record.h"
#include "jobs/job_queue.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "logic/package_scale.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallByName;
using namespace vel::logic;

namespace {

constexpr uint32_t kWpStageWord = 0x824E5C98u, kWpWorldStage = 16, kWpPhaseWord = 0x8249BCC8u;
constexpr uint32_t kWpCallBuffer = 0x8249C350u, kWpPairArea = 0x8249C348u, kWpPairCount = 0x8249C34Cu;
constexpr uint32_t kWpPairBytes = 2048, kWpBufferCalls = 256, kWpBufferBytes = 12288;
constexpr uint32_t kWpEngineScale = 0x824E56D0u;
constexpr uint32_t kWpJobPostAddr = 0x821B5F88u;  // vel_MTJobQueue_Post
constexpr uint32_t kWpListCapacity = 4096;
constexpr uint32_t kWp3dFlags = 0x12C, kWp3dJob = 0x288, kWpEmitterJob = 0x298, kWpJobPosted = 0x2;
constexpr uint32_t kWpFirstList = 0x00000004u, kWpSecondList = 0x04000000u;

GOGameObj* WpObj(uint8_t* base, uint32_t o) { return Rec<GOGameObj>(base, o); }
GOGameObjMgr* WpMgr(uint8_t* base) { return Rec<GOGameObjMgr>(base, gobj::kManager); }

float WpStep(uint8_t* base, uint32_t o, float t, float engine_scale, PackageScale& scales) {
  uint32_t flags = WpObj(base, o)->flags;
  float dt = t * static_cast<float>(WpObj(base, o)->timeScale);
  if ((flags & gobj::kNoPackageScale) == 0) dt = scales.Of(base, o) * dt;
  if (flags & gobj::kUnscaled) dt = dt / engine_scale;
  return dt;
}

// Stores the step in the job record (flags word +4, step +8) and posts it.
void WpPost(PPCContext& ctx, uint8_t* base, uint32_t job, float dt, uint32_t group) {
  *Rec<vel::be<float>>(base, job + 8) = dt;
  Store32(base, job + 4, Load32(base, job + 4) | kWpJobPosted);
  vel::guest::CallAt(kWpJobPostAddr, ctx, base, job, group);
}

bool WpHasBoneChild(uint8_t* base, uint32_t o) {
  for (uint32_t c = WpObj(base, o)->firstChild; c != 0; c = WpObj(base, c)->nextSibling)
    if (WpObj(base, c)->bone != 0xFF) return true;
  return false;
}

void WpList(uint8_t* base, uint32_t o, vel::be<uint32_t>* list, vel::be<uint32_t>& count) {
  if (count >= kWpListCapacity) {
    KILN_LOG_ERROR(vel, "[gameobj] the bone-child list is full; {:08X} is not listed this frame", o);
    return;
  }
  list[count] = o;
  count = count + 1;
  WpObj(base, o)->flags = WpObj(base, o)->flags | gobj::kReleaseBlocked;
}

// A hidden or excluded 3D object runs only while its model instance's
// counter stands at 1.
bool WpCounterIsOne(uint8_t* base, uint32_t o) {
  uint32_t model = Load32(base, o + 0x154);
  uint32_t r = model != 0 ? Load32(base, model + 0x48) : 0;
  uint32_t c = r != 0 ? Load32(base, r + 0x5C) : 0;
  return c != 0 && Load32(base, c) == 1;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_Update3dObjects, 0x82102B78) {
  const float t = static_cast<float>(ctx.f1);
  const float engine_scale = kiln::memory::Load<float>(base, kWpEngineScale);
  PackageScale scales;
  for (uint32_t o = WpMgr(base)->worldLists[gobj::k3dObject - gobj::kPlain]; o != 0;) {
    uint32_t next = WpObj(base, o)->worldNext;
    uint32_t flags = WpObj(base, o)->flags;
    bool handled = (flags & (gobj::kNoUpdate | gobj::kHidden))
                       ? (flags & gobj::kKilled) == 0 && WpCounterIsOne(base, o)
                       : (flags & gobj::kKilled) == 0;
    if (handled) {
      float dt = WpStep(base, o, t, engine_scale, scales);
      uint32_t block = Load32(base, o + 0x150);
      uint32_t group = block != 0 && Load32(base, block + 0x48) != 0 ? 1 : 0;
      WpPost(ctx, base, o + kWp3dJob, dt, group);
      uint32_t flags3d = Load32(base, o + kWp3dFlags);
      if ((flags3d & kWpFirstList) && WpHasBoneChild(base, o))
        WpList(base, o, WpMgr(base)->boneChildren, WpMgr(base)->boneChildCount);
      if ((flags3d & kWpSecondList) && WpHasBoneChild(base, o))
        WpList(base, o, WpMgr(base)->boneChildren2, WpMgr(base)->boneChildCount2);
    }
    o = next;
  }
}

KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_UpdateEmitters, 0x82102E40) {
  const float t = static_cast<float>(ctx.f1);
  const float engine_scale = kiln::memory::Load<float>(base, kWpEngineScale);
  PackageScale scales;
  for (uint32_t e = WpMgr(base)->worldLists[gobj::kEmitter - gobj::kPlain]; e != 0;) {
    uint32_t next = WpObj(base, e)->worldNext;
    if ((WpObj(base, e)->flags & (gobj::kNoUpdate | gobj::kHidden | gobj::kKilled)) == 0)
      WpPost(ctx, base, e + kWpEmitterJob, WpStep(base, e, t, engine_scale, scales), 0);
    e = next;
  }
}

KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_UpdateWorld, 0x82102F58) {
  const float t = static_cast<float>(ctx.f1);
  CallByName("vel_DeactivatableList_Update", ctx, base, static_cast<uint32_t>(WpMgr(base)->deactivatable));
  Store32(base, kWpStageWord, kWpWorldStage);
  WpMgr(base)->boneChildCount = 0;
  WpMgr(base)->boneChildCount2 = 0;
  CallByName("vel_CSCutsceneMgr_Update", ctx, base, t);
  CallByName("vel_APICallBuffer_Reset", ctx, base, kWpCallBuffer, kWpBufferCalls, kWpBufferBytes);
  uint32_t used = 0;
  Store32(base, kWpPairArea, gobj::ScratchTake(ctx, base, kWpPairBytes, used));
  Store32(base, kWpPairCount, 0);
  Call(&vel_GOGameObjMgrBC_Update3dObjects, ctx, base, t);
  Call(&vel_GOGameObjMgrBC_UpdateEmitters, ctx, base, t);
  if (Load32(base, kWpPhaseWord) == 1) Store32(base, kWpPhaseWord, 2);
  Call(&vel_GOGameObjMgrBC_UpdateLights, ctx, base, t);
  Call(&vel_GOGameObjMgrBC_UpdateCameras, ctx, base, t);
  Call(&vel_GOGameObjMgrBC_UpdateGameObjects, ctx, base, t);
  Call(&vel_GOGameObjMgrBC_UpdateZones, ctx, base, t);
  Call(&vel_GOGameObjMgrBC_UpdateSplines, ctx, base, t);
}

KILN_GUEST_ALIAS(vel_GOGameObjMgr_FramePasses, vel_GOGameObjMgrBC_UpdateWorld);
