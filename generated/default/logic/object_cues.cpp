// Audio cues attached to game objects: moving them with the object (world
// translation or a bone, velocity from the physics object), dropping the
// finished ones, detaching all of them through the audio call queue (never
// written past its 1024 records), and choosing the cue a new one replaces.
#include "base/record.h"
#include "d3dx/d3dx_math.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallByName;
namespace mk = vel::math::k;
using namespace vel::logic;

namespace {

constexpr uint32_t kCueFlags = 0x00, kCueState = 0x04, kCueVoiceCount = 0x10, kCueVoices = 0x14,
                   kCueOwnerHandle = 0x18, kCueNext = 0x20, kCueOwner = 0x24, kCueVelocity = 0x74,
                   kCueVolume = 0xA0, kCueDefinition = 0x118, kCueLevel = 0x170, kCueBone = 0x1B8;
constexpr uint32_t kCueNewVelocity = 0x02, kCueOnBone = 0x400, kCueTakesVelocity = 0x800, kCue3d = 0x1000,
                   kCuePlaying = 0x00010000u, kCueOwnVelocity = 0x00600000u, kCueMoving = 0x08000000u;
constexpr uint32_t kCueFinished = 0x200, kCueBusyStates = 0x1C08, kCueStopStates = 0x10 | 0x20 | 0x80;
constexpr uint32_t kCallCount = 0x824C459Cu, kCallRecords = 0x824C45A0u, kCallCapacity = 1024, kCallRelease = 12;
constexpr uint32_t kPsVelocity = 0x1CC;

GOGameObj* CueObj(uint8_t* base, uint32_t o) { return Rec<GOGameObj>(base, o); }
float CueF(uint8_t* base, uint32_t a) { return *Rec<vel::be<float>>(base, a); }

void CueMove(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t cue) {
  vel::guest::StackFrame frame(ctx, base, 80);
  uint32_t position = object + 0x50;
  if (CueObj(base, object)->type == gobj::k3dObject && (Load32(base, cue + kCueFlags) & kCueOnBone)) {
    uint32_t model = Load32(base, object + 0x154);
    uint32_t skeleton = model != 0 ? Load32(base, model + 0x2C) : 0;
    uint32_t bone = Load32(base, cue + kCueBone);
    if (skeleton != 0 && bone < Load32(base, skeleton + 0x50)) {
      Call(&xdk::D3DXMatrixMultiply, ctx, base, frame.local(0), Load32(base, model + 0x28) + 144 * bone, object + 0x20);
      position = frame.local(48);
    } else {
      Store32(base, cue + kCueFlags, Load32(base, cue + kCueFlags) & ~kCueOnBone);
    }
  }
  CallByName("vel_ADCue_SetPosition", ctx, base, cue, position, 0u);
  uint32_t flags = Load32(base, cue + kCueFlags), physics = CueObj(base, object)->physics;
  if (!(flags & kCueTakesVelocity) || physics == 0 || (flags & kCueOwnVelocity) || !(flags & kCue3d)) return;
  float v[3], n2 = 0.0f;
  bool changed = false;
  for (uint32_t c = 0; c < 3; ++c) {
    v[c] = CueF(base, physics + kPsVelocity + 4 * c);
    n2 += v[c] * v[c];
    changed |= v[c] != CueF(base, cue + kCueVelocity + 4 * c);
  }
  if (n2 != mk::F(base, mk::kZeroA)) flags |= kCueMoving;
  if (changed) {
    for (uint32_t c = 0; c < 3; ++c) *Rec<vel::be<float>>(base, cue + kCueVelocity + 4 * c) = v[c];
    flags |= kCueNewVelocity;
  }
  Store32(base, cue + kCueFlags, flags);
}

// The cue leaves its owner: the owner's handle is made when missing, and
// the cue's owner handle is cleared when it names the owner.
void CueDisown(PPCContext& ctx, uint8_t* base, uint32_t cue) {
  if (uint32_t owner = Load32(base, cue + kCueOwner); owner != 0) {
    if (CueObj(base, owner)->handle == 0xFFFFFFFFu)
      CueObj(base, owner)->handle = Call<uint32_t>(&vel_Handle_Alloc, ctx, base, owner);
    if (Load32(base, cue + kCueOwnerHandle) == CueObj(base, owner)->handle)
      Store32(base, cue + kCueOwnerHandle, 0xFFFFFFFFu);
  }
  Store32(base, cue + kCueOwner, 0);
}

float CueLoudness(uint8_t* base, uint32_t cue) {
  float w = Load32(base, cue + kCueState) == 4 ? mk::F(base, mk::kOneA) : CueF(base, cue + kCueVolume + 12);
  return CueF(base, cue + kCueVolume + 8) * CueF(base, cue + kCueVolume + 4) * CueF(base, cue + kCueVolume) * w;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GOGameObj_UpdateChildTransforms, 0x820F1678) {
  uint32_t object = ctx.r3.u32;
  const float t = static_cast<float>(ctx.f1);
  for (uint32_t cue = CueObj(base, object)->firstCue; cue != 0; cue = Load32(base, cue + kCueNext))
    CueMove(ctx, base, object, cue);
  for (uint32_t child = CueObj(base, object)->firstChild; child != 0; child = CueObj(base, child)->nextSibling)
    Call(&vel_GOGameObj_UpdateChildTransforms, ctx, base, child, t);
}

KILN_GUEST_FUNCTION(vel_GOGameObj_UpdateCues, 0x820F15B8) {
  uint32_t object = ctx.r3.u32;
  Call(&vel_GOGameObj_UpdateChildTransforms, ctx, base, object, static_cast<float>(ctx.f1));
  uint32_t prev = 0;
  for (uint32_t cue = CueObj(base, object)->firstCue; cue != 0;) {
    uint32_t next = Load32(base, cue + kCueNext);
    if (Load32(base, cue + kCueState) != kCueFinished) {
      prev = cue;
    } else {
      if (prev != 0) Store32(base, prev + kCueNext, next);
      else CueObj(base, object)->firstCue = next;
      CueDisown(ctx, base, cue);
      Store32(base, cue + kCueNext, 0);
    }
    cue = next;
  }
}

// (object, stop all): every cue released through audio call 12. A full
// call queue refuses the call (logged); the cue is detached all the same.
KILN_GUEST_FUNCTION(vel_GOGameObj_DetachAudioCues, 0x820EFD10) {
  uint32_t object = ctx.r3.u32;
  bool stop_all = (ctx.r4.u32 & 0xFF) != 0;
  while (uint32_t cue = CueObj(base, object)->firstCue) {
    CueObj(base, object)->firstCue = Load32(base, cue + kCueNext);
    CueDisown(ctx, base, cue);
    uint8_t argument = stop_all ? 1 : 0;
    for (uint32_t v = 0; !argument && v < Load32(base, cue + kCueVoiceCount); ++v)
      if (Load32(base, Load32(base, Load32(base, cue + kCueVoices) + 4 * v) + 0x60) != 0) argument = 1;
    if (!argument && (Load32(base, cue + kCueState) & kCueStopStates)) argument = 1;
    uint32_t i = vel::mem::AtomicLoad32(base, kCallCount);
    bool claimed = false;
    while (i < kCallCapacity && !(claimed = vel::mem::CompareExchange32(base, kCallCount, i, i + 1))) {
    }
    if (!claimed) {
      KILN_LOG_ERROR(vel, "[gameobj] the audio call queue is full; the release of cue {:08X} is not queued", cue);
      continue;
    }
    uint32_t record = kCallRecords + 12 * i;
    Rec<uint8_t>(base, record)[0] = argument;
    Store32(base, record + 4, cue);
    Store32(base, record + 8, kCallRelease);
  }
}

KILN_GUEST_FUNCTION(vel_GOGameObj_FindCueToReplace, 0x820F1898) {
  uint32_t object = ctx.r3.u32, fresh = ctx.r4.u32;
  uint32_t def = Load32(base, fresh + kCueDefinition);
  uint32_t mode = (Load32(base, def + 0x4C) >> 3) & 3;
  auto candidate = [&](uint32_t c) {
    return Load32(base, c + kCueDefinition) == def && (Load32(base, c + kCueFlags) & kCuePlaying);
  };
  uint32_t best = 0;
  if (mode == 0) {
    for (uint32_t c = CueObj(base, object)->firstCue; c != 0 && best == 0; c = Load32(base, c + kCueNext))
      if (c != fresh && candidate(c)) best = c;
  } else if (mode == 1 || mode == 2) {
    best = fresh;
    float level = mode == 2 ? CueF(base, fresh + kCueLevel) : CueLoudness(base, fresh);
    for (uint32_t c = CueObj(base, object)->firstCue; c != 0; c = Load32(base, c + kCueNext)) {
      if (!candidate(c) || (Load32(base, c + kCueState) & kCueBusyStates)) continue;
      float l = mode == 2 ? CueF(base, c + kCueLevel) : CueLoudness(base, c);
      if (l < level || (mode == 1 && l == level && best == fresh)) {
        best = c;
        level = l;
      }
    }
  }
  ctx.r3.u64 = best;
}
