// The engine's frame loop: each frame calls the engine's subsystems in a
// fixed order, records which step runs in the phase word, measures the frame
// time (sleeping out short frames, clamping long ones) and keeps the
// frame-load factor and the frame rate.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread.h"
#include "engine/engine.h"
#include "engine/engine_code.h"
#include "engine/neighbours.h"
#include "engine/timer.h"
#include "jobs/job_queue.h"
#include "memory/memory_manager.h"
#include "online/net_mgr.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"
#include "xdk/xdk_system.h"

namespace phase = vel::engine::phase;

namespace {

constexpr uint32_t kMovieSlots = 16;
constexpr uint32_t kCameraSlots = 16;
// Camera flags word (+412): bit 28 marks an active camera, updated each
// frame. Bits 4 and 5 (0x10, 0x20) are the eye modes, not activity.
constexpr uint32_t kCameraFlags = 412, kCameraId = 416, kCameraActive = 0x10000000u;
constexpr uint32_t kFileMgrState = 0x8249C87Cu;
constexpr uint32_t kContentDevice = 0x8249C618u, kContentOperation = 0x8249C5D8u, kContentStatus = 0x8249C5DCu,
                   kContentOverlapped = 0x8249C5E8u, kContentDone = 0x8249C64Cu;
constexpr uint32_t kResourceBusyByte = engine::kResourceWorker1 + 0x19;
constexpr uint32_t kFrameRateSamples = 15;

GEEngineMgr* Mgr(uint8_t* base) { return Rec<GEEngineMgr>(base, engine::kEngineMgr); }

// End of the frame: while the online layer is started, hand everything the
// frame queued to the kit's network, unless it is still waiting for the
// console's own address (status 1), when it has nothing to send on yet.
void Engine_SendNetworkData(PPCContext& ctx, uint8_t* base) {
  if (Rec<OLNetMgr>(base, vel::online::kNetMgr)->started == 0) return;
  const uint32_t network = vel::guest::CallByName<uint32_t>("NetSdkSingleton_NetImpl_getInstance", ctx, base);
  if (network == 0) return;
  if (vel::guest::CallByName<int32_t>("NetSdkNetImpl_getStatus", ctx, base, network) == 1) return;
  vel::guest::CallByName("NetSdkNetImpl_sendAll", ctx, base, network);
}
void SetPhase(uint8_t* base, uint32_t value) { Mgr(base)->phase = value; }
uint8_t& ByteAt(uint8_t* base, uint32_t address) { return *kiln::memory::Translate(base, address); }
float F(uint8_t* base, uint32_t address) { return engine::ImageFloat(base, address); }

float Lap(PPCContext& ctx, uint8_t* base, uint32_t timer) { return CallAt<float>(ext::kTimerLap, ctx, base, timer); }

// Single-precision float to a 32-bit integer with the console's saturation.
int32_t SaturatingToInt(float v) {
  if (std::isnan(v)) return INT32_MIN;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void WaitAllJobs(PPCContext& ctx, uint8_t* base) { Call(&vel_MTJobQueue_WaitAll, ctx, base); }

}  // namespace

KILN_IMAGE_UNKNOWN("minimum frame time", engine::kMinFrame, 4);
KILN_IMAGE_UNKNOWN("maximum frame time and load increment", engine::kMaxFrame, 4);
KILN_IMAGE_UNKNOWN("seconds to milliseconds", engine::kSecondsToMs, 4);
KILN_IMAGE_UNKNOWN("frame work budget", engine::kLoadBudget, 4);
KILN_IMAGE_UNKNOWN("frame load decrement", engine::kLoadDown, 4);
KILN_IMAGE_UNKNOWN("frame load maximum", engine::kLoadMax, 4);
KILN_IMAGE_ZERO("frame load override", engine::kLoadOverride, 4);

KILN_GUEST_FUNCTION(vel_GEEngineMgrBC_UpdateFrameTime, 0x82224FF8) {
  GEEngineMgr* m = Mgr(base);
  if (m->fixedStepOn) {
    ctx.f1 = static_cast<double>(static_cast<float>(m->fixedStep));
    return;
  }
  uint32_t timer = engine::kEngineMgr + offsetof(GEEngineMgr, timerA);
  float t = Lap(ctx, base, timer);
  float min = F(base, engine::kMinFrame), max = F(base, engine::kMaxFrame);
  float ms_factor = F(base, engine::kSecondsToMs), k0 = F(base, engine::kK0);
  float v = t < k0 ? min : t;
  int32_t ms = SaturatingToInt((min - v) * ms_factor);
  if (ms >= 1) {
    Call(&xdk::Sleep, ctx, base, static_cast<uint32_t>(ms));
    v = v + Lap(ctx, base, timer);  // the sleep's overshoot belongs to this frame
  }
  m->frameTime = v;
  ctx.f1 = static_cast<double>(v < min ? min : v > max ? max : v);
}

KILN_GUEST_FUNCTION(vel_GEEngineMgr_LoadMainPackage, 0x822268D0) {
  uint32_t package = CallAt<uint32_t>(ext::kPackageLoad, ctx, base, engine::kPackageMgr, 1u, 0xFFFFFFFFu, 0u, 0u);
  CallAt(ext::kPackageProcessRequests, ctx, base, 0u);
  auto flags = [&] { return vel::mem::AtomicLoad32(base, package + 160); };
  while ((flags() & (1u << 2)) && !(flags() & (1u << 8))) Call(&xdk::Sleep, ctx, base, 10u);
  Store32(base, kFileMgrState, Load32(base, kFileMgrState) | 1u);
  if (flags() & (1u << 8)) {
    Mgr(base)->stop = 1;
    return;
  }
  for (;;) {
    while (flags() & (1u << 2)) {
      CallAt(ext::kPackageUpdate, ctx, base, 1u);
      Call(&xdk::Sleep, ctx, base, 10u);
    }
    if (flags() & ((1u << 9) | (1u << 16))) break;
    CallAt(ext::kPackageUpdate, ctx, base, 1u);
    Call(&xdk::Sleep, ctx, base, 10u);
  }
  CallAt(ext::kPackageRequestActivation, ctx, base, 1u, 1u);
}

KILN_GUEST_FUNCTION(Engine_SyncRenderThread, 0x82226D30) {
  SetPhase(base, phase::kLogic);
  uint32_t count = Load32(base, ext::kActivationCount);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t object = Load32(base, ext::kActivationPairs + 8 * i);
    uint32_t request = Load32(base, ext::kActivationPairs + 8 * i + 4);
    if (object == 0) continue;
    if (request & 1) {
      CallAt(ext::kObjectActivate, ctx, base, object);
      Store32(base, object + 12, Load32(base, object + 12) & ~(1u << 9));
    } else {
      CallAt(ext::kObjectDeactivate, ctx, base, object, (request >> 1) & 1u);
      Store32(base, object + 12, Load32(base, object + 12) & ~(1u << 10));
    }
  }
  Store32(base, ext::kActivationCount, 0);
  CallAt(ext::kFlushDeferredRemovals, ctx, base);
}

KILN_GUEST_FUNCTION(Engine_Present, 0x82226DE0) {
  SetPhase(base, phase::kPresent);
  vel::guest::CallByName(ext::kRendererBeginFrameName, ctx, base);
  CallAt(ext::kRendererPresent, ctx, base, 0u);
  uint32_t active = Load32(base, ext::kActiveCameras), updated = 0;
  for (uint32_t i = 0; i < kCameraSlots && updated < active; ++i) {
    uint32_t camera = Load32(base, ext::kCameraTable + 4 * i);
    if (camera == 0 || !(Load32(base, camera + kCameraFlags) & kCameraActive)) continue;
    if (vel::guest::CallVirtual<uint32_t>(ctx, base, camera, 2) != 0) {
      ++updated;
    } else {
      vel::guest::CallByName(ext::kCameraFreeName, ctx, base, ext::kCameraMgr, Load32(base, camera + kCameraId));
    }
  }
  CallAt(ext::kRendererSetupCamera, ctx, base);
  vel::guest::CallByName(ext::kRendererUpdateViewMatrixName, ctx, base);
  CallAt(ext::kRenderThreadKick, ctx, base);
  Store32(base, ext::kRendererFrameCounter, Load32(base, ext::kRendererFrameCounter) + 1);
}

KILN_GUEST_FUNCTION(Engine_EndFrame, 0x822273B0) {
  uint32_t worker = Load32(base, ext::kAudioDecodeRecordWord);
  if (worker == 0) return;
  vel::base::AtomicStore8(&ByteAt(base, worker + 4), 0);
  while (vel::base::AtomicLoad8(&ByteAt(base, worker + 5)) == 0) {
    vel::base::Lock(ctx, base, worker + 32);
    uint32_t pending = Load32(base, worker + 8);
    vel::base::Unlock(ctx, base, worker + 32);
    if (pending == 0) break;
    Call(&xdk::Sleep, ctx, base, 1u);
  }
}

KILN_GUEST_FUNCTION(vel_GEEngineMgr_UpdateWorld, 0x821B2A50) {
  float step = static_cast<float>(ctx.f1);
  SetPhase(base, phase::kJobWaitAnim);
  WaitAllJobs(ctx, base);
  SetPhase(base, phase::kAnimation);
  CallAt(ext::kAnimUpdate, ctx, base);
  Call(&Engine_SyncRenderThread, ctx, base);
  uint32_t objects = Load32(base, ext::kObjListCount);
  for (uint32_t i = 0; i < objects && i < 4096; ++i) CallAt(ext::kObjListUpdate, ctx, base, Load32(base, ext::kObjList + 4 * i));
  // Both lists hold 4096 entries; a count beyond that is never walked past them.
  uint32_t hierarchy = Load32(base, ext::kHierarchyCount);
  for (uint32_t i = 0; i < hierarchy && i < 4096; ++i) {
    uint32_t object = Load32(base, ext::kHierarchyList + 4 * i);
    CallAt(ext::kObjChildMatrices, ctx, base, object);
    // The 3D pass blocked the object's release until its children followed it.
    Store32(base, object + 12, Load32(base, object + 12) & ~0x100u);
  }
  Call(&Engine_SyncRenderThread, ctx, base);
  SetPhase(base, phase::kLogic);
  CallAt(ext::kRunQueuedPass, ctx, base, 1u);
  SetPhase(base, phase::kPhysics);
  CallAt(ext::kPhysicsUpdate, ctx, base, step);
  CallAt(ext::kPostPhysicsStep, ctx, base, step);
  Call(&Engine_SyncRenderThread, ctx, base);
  SetPhase(base, phase::kLogic);
  CallAt(ext::kRunQueuedPass, ctx, base, 2u);
}

KILN_GUEST_FUNCTION(vel_GEEngineMgr_SetSystemUIShown, 0x821B2B78) {
  uint8_t shown = static_cast<uint8_t>(ctx.r3.u32);
  Mgr(base)->systemUIShown = shown;
  uint32_t focus = Load32(base, ext::kInputFocusHandle);
  if (focus == 0x80000006u || focus == 0xFFFFFFFFu) return;
  // The focus object: the current logic instance's object for 0x80000001,
  // else the handle resolved as any type, killed objects refused.
  uint32_t target = 0;
  if (focus == 0x80000001u) {
    uint32_t current = CallAt<uint32_t>(ext::kCurrentLogicInstance, ctx, base);
    target = current != 0 ? Load32(base, current + 0x04) : 0;
  } else {
    target = CallAt<uint32_t>(ext::kHandleResolve, ctx, base, focus, 0u, 0u, 264u, 0u);
  }
  if (target == 0) return;
  uint32_t instance = Load32(base, target + 0x14);
  if (instance == 0) return;
  vel::guest::StackFrame frame(ctx, base, 16);
  ByteAt(base, frame.local(0)) = shown;
  CallAt(ext::kDispatchEvent, ctx, base, instance, 78u, frame.local(0));
}

KILN_GUEST_FUNCTION(vel_GEEngineMgr_PumpNotifications, 0x821B23B0) {
  GEEngineMgr* m = Mgr(base);
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t id_word = frame.local(0), param_word = frame.local(4);
  while (Call<uint32_t>(&xdk::XNotifyGetNext, ctx, base, static_cast<uint32_t>(m->listener), 0u, id_word,
                        param_word) != 0) {
    uint32_t id = Load32(base, id_word), param = Load32(base, param_word);
    switch (id) {
      case 9:
        Call(&vel_GEEngineMgr_SetSystemUIShown, ctx, base, param != 0 ? 1u : 0u);
        if (param == 0 && Load32(base, ext::kLiveState) == 2) Store32(base, ext::kLiveState, 1);
        break;
      case 10:
        Store32(base, ext::kLiveTime, Load32(base, engine::kEngineMgr + offsetof(GEEngineMgr, totalTime)));
        break;
      case 14:
        for (uint32_t user = 0; user < 4; ++user) {
          if (!(param & (1u << user))) continue;
          uint32_t block = vel::memory::Alloc(ctx, base, 4, 16, vel::memory::kHeapIdFromTag);
          if (block != 0) {
            Store32(base, block, user);
            CallAt(ext::kLivePushRequest, ctx, base, 69u, 0u, block);
          }
          ByteAt(base, ext::kPendingSettingsBytes[user]) = 0;
        }
        break;
      default:
        break;
    }
  }
  if (!m->contentRequest) return;
  CallAt(ext::kContentUpdateOffers, ctx, base);
  uint32_t device = Load32(base, kContentDevice);
  if (device == 0) {
    m->contentRequest = 0;
  } else if (Load32(base, kContentOperation) == 0) {
    uint32_t result = Call<uint32_t>(&xdk::XamContentGetDeviceState, ctx, base, device, kContentOverlapped);
    ByteAt(base, kContentDone) = 0;
    Store32(base, kContentOperation, 7);
    Store32(base, kContentStatus, 1);
    if (result != xdk::kErrorIoPending) {
      Store32(base, kContentDevice, 0);
      Store32(base, engine::kContentResultWord, 1);
      CallAt(ext::kSaveGameSendEvent, ctx, base, 29u);
    }
    m->contentRequest = 0;
  } else if (ByteAt(base, kContentDone) == 0) {
    Store32(base, kContentStatus, 2);
  }
}

KILN_GUEST_FUNCTION(Engine_RunMainLoop, 0x822263E8) {
  GEEngineMgr* m = Mgr(base);
  uint32_t timer_a = engine::kEngineMgr + offsetof(GEEngineMgr, timerA);
  uint32_t timer_b = engine::kEngineMgr + offsetof(GEEngineMgr, timerB);
  // 1-7: before the first frame.
  m->phase = 0;
  if (!(Load32(base, engine::kAudioFlags) & 1)) {
    Store32(base, engine::kAudioThreadRecord + 0x18, engine::kAudioMgr);
    ByteAt(base, engine::kAudioThreadRecord + 8) = 0;
    Call(&vel_Thread_Create, ctx, base, engine::kAudioThreadRecord, 0u,
         0x4000u + Load32(base, vel::base::kStackExtraWord), 0u);
  }
  Call(&vel_GEEngineMgr_LoadMainPackage, ctx, base);
  Call(&xdk::SwitchToThread, ctx, base);
  engine::StartTimer(base, timer_a);
  Lap(ctx, base, timer_a);
  engine::StartTimer(base, timer_b);
  Lap(ctx, base, timer_b);
  float step = Call<float>(&vel_GEEngineMgrBC_UpdateFrameTime, ctx, base);
  if (!m->stop) {
    // 8: the loop's image constants.
    float k0 = F(base, engine::kK0), k1 = F(base, engine::kK1), budget = F(base, engine::kLoadBudget);
    float load_up = F(base, engine::kLoadUp), load_down = F(base, engine::kLoadDown), load_max = F(base, engine::kLoadMax);
    do {
      m->inFrame = 1;
      // 10: a language change waits for the reload worker to be idle.
      if (m->requestedLanguage != m->language && vel::base::AtomicLoad8(&ByteAt(base, kResourceBusyByte)) == 0) {
        m->language = static_cast<uint32_t>(m->requestedLanguage);
        vel::base::AtomicStore8(&ByteAt(base, kResourceBusyByte), 1);
        CallAt(ext::kLoaderWake, ctx, base, engine::kResourceWorker1);
      }
      if (step > k0) {
        // 12-27: the update.
        SetPhase(base, phase::kNetwork);
        float s = m->requestedTimeScale;
        m->frameTime = static_cast<float>(m->frameTime) * s;
        m->timeScale = s;
        CallAt(ext::kUpdateNetwork, ctx, base);
        Call(&Engine_SyncRenderThread, ctx, base);
        SetPhase(base, phase::kPackages);
        CallAt(ext::kPackageUpdate, ctx, base, 0u);
        step = step * s;
        SetPhase(base, phase::kInput);
        CallAt(ext::kUpdateInput, ctx, base, step);
        SetPhase(base, phase::kNetwork);
        CallAt(ext::kUpdateOnline, ctx, base, step);
        SetPhase(base, phase::kLogic);
        {
          // Three floats in f1..f3; the frame counter, fourth, travels in r6.
          float frame_time = m->frameTime, scale = m->timeScale;
          CallAt(ext::kUpdateTimerCallbacks, ctx, base, step, frame_time, scale,
                 static_cast<uint32_t>(m->frameCounter));
        }
        SetPhase(base, phase::kJobs);
        CallAt(ext::kCollectAsyncResults, ctx, base, step);
        Call(&Engine_EndFrame, ctx, base);
        SetPhase(base, phase::kMovies);
        if (uint32_t movies = Load32(base, engine::slot::kMovieMgr)) {
          for (uint32_t i = 0; i < kMovieSlots; ++i) {
            uint32_t player = Load32(base, movies + 4 * i);
            if (player == 0) continue;
            CallAt(ext::kMoviePlayerUpdate, ctx, base, player, static_cast<float>(m->frameTime));
            player = Load32(base, movies + 4 * i);
            if (player == 0) continue;
            uint32_t flags = Load32(base, player + 0x1FC);
            if ((flags & 0x80000000u) && !(flags & (1u << 11))) {
              Store32(base, player + 0x1FC, flags & ~0x80000000u);
              CallAt(ext::kMovieRelease, ctx, base, movies, i);
            }
          }
        }
        SetPhase(base, phase::kJobs);
        WaitAllJobs(ctx, base);
        SetPhase(base, phase::kMaintenance);
        CallAt(ext::kFlushDeferredCalls, ctx, base);
        CallAt(ext::kFrameListStep, ctx, base);
        Call(&Engine_SyncRenderThread, ctx, base);
        SetPhase(base, phase::kLogic);
        CallAt(ext::kRunQueuedPass, ctx, base, 0u);
        CallAt(ext::kFramePasses, ctx, base, step);
        m->inFrame = 0;
        SetPhase(base, phase::kSaves);
        CallAt(ext::kSaveGameUpdate, ctx, base);
        SetPhase(base, phase::kResources);
        CallAt(ext::kResourceUpdate, ctx, base);
        Call(&vel_GEEngineMgr_UpdateWorld, ctx, base, step);
        SetPhase(base, phase::kGraphics);
        CallAt(ext::kGraphicsUpdate, ctx, base);
        if (m->eventRequest) {
          m->eventRequest = 0;
          uint32_t object = m->eventObject;
          if (object != 0) {
            if (uint32_t instance = Load32(base, object + 0x14)) CallAt(ext::kDispatchEvent, ctx, base, instance, 88u, 0u);
          }
          if (uint32_t hud = Load32(base, engine::kHud)) vel::guest::CallVirtual(ctx, base, hud, 2);
        }
        Call(&vel_GEEngineMgr_PumpNotifications, ctx, base);
        m->totalTime = static_cast<float>(m->totalTime) + static_cast<float>(m->frameTime);
        CallAt(ext::kLiveUpdate, ctx, base, static_cast<float>(m->totalTime));
        Store32(base, engine::kAudioFrameCounter, Load32(base, engine::kAudioFrameCounter) + 1);
        CallAt(ext::kContentUpdate, ctx, base);
        Engine_SendNetworkData(ctx, base);
      } else {
        Call(&Engine_EndFrame, ctx, base);
      }
      // 28-29: present, audio, memory service.
      SetPhase(base, phase::kGraphics);
      WaitAllJobs(ctx, base);
      Call(&Engine_Present, ctx, base);
      CallAt(ext::kPhysicsBeginFrame, ctx, base);
      SetPhase(base, phase::kAudio);
      CallAt(ext::kAudioFrameUpdate, ctx, base, static_cast<float>(m->frameTime));
      CallAt(ext::kPhysicsEndFrame, ctx, base);
      Call(&vel_Engine_WaitLogicThreads, ctx, base);
      // 30-31: the frame-load factor from the work of this frame.
      float work = engine::TimerSeconds(base, timer_b);
      float load = m->loadFactor;
      load = (ByteAt(base, engine::kLoadOverride) != 0 || !(work > budget)) ? load - load_down : load + load_up;
      if (load > load_max) load = load_max;
      if (load < k1) load = k1;
      m->loadFactor = load;
      Lap(ctx, base, timer_b);
      // 32-34: the next step, the frame rate, the frame counter.
      step = Call<float>(&vel_GEEngineMgrBC_UpdateFrameTime, ctx, base);
      if (uint32_t clock = Load32(base, engine::kFrameClockWord)) {
        auto* c = Rec<FrameRateClock>(base, clock);
        c->frameCount = c->frameCount + 1;
        if (c->frameCount >= kFrameRateSamples) {
          uint32_t timer = clock + offsetof(FrameRateClock, timer);
          float elapsed = CallAt<float>(ext::kTimerPeek, ctx, base, timer);
          c->framesPerSecond = static_cast<float>(c->frameCount) / elapsed;
          Lap(ctx, base, timer);
          c->frameCount = 0;
        }
      }
      m->frameCounter = m->frameCounter + 1;
    } while (vel::base::AtomicLoad8(&m->stop) == 0);
  }
  // 35: the final package step.
  CallAt(ext::kPackageUpdate, ctx, base, 1u);
}
