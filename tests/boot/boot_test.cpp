// The headless boot: the runtime prepares and resumes the guest main thread
// of the synthetic image; start-up constructs every manager, loads a test
// game-logic module through the recompiled-module path and hands it the
// interface; the loop runs frames with real frame-time sleeping on the three
// job workers until a double sets the stop flag; shutdown runs; the main
// thread's exit code reaches the host.
#include <chrono>
#include <iostream>

#include "boot_fixture.h"
#include "jobs/job_queue.h"
#include "online/net_mgr.h"
#include "kiln/function_registry.h"
#include "kiln/system/kernel_state.h"
#include "kiln/system/xsemaphore.h"
#include "kiln/system/xthread.h"
#include "synthetic_start.h"

namespace tavel::test {
namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kProcessStart = Clock::now();  // static initialisation: process start

namespace engine = vel::engine;
namespace ext = vel::engine::ext;

constexpr uint32_t kFrames = 100;
constexpr float kMinFrame = 1.0f / 120.0f;
constexpr uint32_t kModuleGlobals = 0x883F0000u;

std::atomic<uint32_t> g_frames{0};
Clock::time_point g_first_frame, g_last_frame;

// The kit's network as the end-of-frame send sees it: one object, status 1
// (waiting for the console's address) until frame 60, then 2.
constexpr uint32_t kNetStartFrame = 40, kNetReadyFrame = 60, kNetObject = 0x883E0000u;
std::atomic<uint32_t> g_net_status_reads{0}, g_net_sends{0}, g_net_wrong_object{0};
void NetInstanceDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = kNetObject; }
void NetStatusDouble(PPCContext& ctx, uint8_t*) {
  ++g_net_status_reads;
  if (ctx.r3.u32 != kNetObject) ++g_net_wrong_object;
  ctx.r3.u64 = g_frames.load() < kNetReadyFrame ? 1u : 2u;
}
void NetSendDouble(PPCContext& ctx, uint8_t*) {
  ++g_net_sends;
  if (ctx.r3.u32 != kNetObject) ++g_net_wrong_object;
}
// Answers a kit name: at the name's address when the kit registers it, else
// at a synthetic address under the name.
void DoubleName(const char* name, PPCFunc* fn) {
  if (uint32_t address = kiln::runtime::GuestAddressOfName(name)) {
    kiln::runtime::SetFunction(address, fn);
  } else {
    kiln::runtime::AssignSyntheticAddress(name, fn);
  }
}

TEST_F(BootTest, BootsRunsFramesAndShutsDown) {
  runtime().kernel_state().RegisterRecompiledModule("bootlogic.dll", "data/bootlogic.dll", "tavel_BootModule");
  xdk::SetCommandLine("default.xex -dll bootlogic");
  for (uint32_t k = 0; k < 38; ++k) Store<uint32_t>(engine::kDllInterfaceTable + 4 * k, 0x1000u + k);
  Store<float>(engine::kMinFrame, kMinFrame);
  Store<float>(engine::kMaxFrame, 0.1f);
  Store<float>(engine::kSecondsToMs, 1000.0f);
  Store<float>(engine::kLoadBudget, 0.02f);
  Store<float>(engine::kLoadDown, 0.05f);
  Store<float>(engine::kLoadMax, 2.0f);

  // The frame's graphics step counts frames and stops the engine after the last.
  CaptureWorkerSemaphore();
  g_frames = 0;
  DoubleName("NetSdkSingleton_NetImpl_getInstance", &NetInstanceDouble);
  DoubleName("NetSdkNetImpl_getStatus", &NetStatusDouble);
  DoubleName("NetSdkNetImpl_sendAll", &NetSendDouble);
  g_net_status_reads = 0;
  g_net_sends = 0;
  g_net_wrong_object = 0;
  Behave(ext::kGraphicsUpdate, [&](PPCContext&, uint8_t* base) {
    uint32_t n = ++g_frames;
    if (n == 1) g_first_frame = Clock::now();
    // The online layer counts as started (net manager byte +32) from frame 40 on.
    if (n == kNetStartFrame) *kiln::memory::Translate(base, vel::online::kNetMgr + 32) = 1;
    if (n == kFrames) {
      g_last_frame = Clock::now();
      *kiln::memory::Translate(base, engine::kStopFlag) = 1;
    }
  });

  InstallStartRoutine(runtime());
  kiln::system::XThread* main = runtime().PrepareModuleLaunch();
  ASSERT_NE(main, nullptr);
  Clock::time_point resumed = Clock::now();
  main->Resume();
  ASSERT_EQ(main->Wait(60000), kiln::system::kWaitObject0);
  StopJobWorkers();
  auto* mo = vel::base::Rec<EngineMainObject>(base(), engine::kMainObject);
  EXPECT_EQ(main->exit_code(), 0u);
  EXPECT_EQ(g_frames.load(), kFrames);
  // End-of-frame send: the status is read on every started frame (40..100),
  // everything is sent only once it is no longer 1 (60..100).
  EXPECT_EQ(g_net_status_reads.load(), kFrames - kNetStartFrame + 1);
  EXPECT_EQ(g_net_sends.load(), kFrames - kNetReadyFrame + 1);
  EXPECT_EQ(g_net_wrong_object.load(), 0u);

  // Manager slots: every one published by construction, then cleared by the shutdown.
  EXPECT_EQ(Load<uint32_t>(engine::kEngineMgrSlot), 0u);
  for (uint32_t slot = engine::slot::kFirst; slot <= engine::slot::kLast; slot += 4) {
    if (slot == engine::slot::kGraphicsDevice || slot == engine::slot::kGraphicsTag ||
        slot == engine::slot::kConstantBC3C || slot == engine::slot::kMainThreadId || slot == engine::slot::kTable17)
      continue;  // not cleared by the shutdown
    EXPECT_EQ(Load<uint32_t>(slot), 0u) << std::hex << slot;
  }
  EXPECT_EQ(Load<uint32_t>(engine::slot::kGraphicsDevice), engine::kGraphicsDevice);
  EXPECT_EQ(Load<uint32_t>(engine::slot::kMainThreadId), main->thread_id());

  // Construction order.
  auto trace = Trace();
  const uint32_t order[] = {ext::kTimerInitFrequency, ext::kRequestQueueConstruct, ext::kPackageConstruct,
                            ext::kInputConstruct,     ext::kDeviceConstruct,       ext::kVoiceMgrConstruct,
                            ext::kAudioMgrConstruct,  ext::kBankMgrConstruct,      ext::kResourceMgrConstruct,
                            ext::kInitEngineContext,  ext::kLogicRecordConstruct,  ext::kGameObjMgrConstruct,
                            ext::kHudConstruct,       ext::kMainCameraConstruct,   ext::kPhysicsConstruct,
                            ext::kLiveConstruct,      ext::kMovieMgrConstruct,     ext::kReplicationConstruct,
                            ext::kCutsceneConstruct,  ext::kCameraMgrConstruct,    ext::kFileMgrInit,
                            ext::kAnimInit,           ext::kInitGraphics,          ext::kPhysicsInitPhases,
                            ext::kInitAudio,          ext::kBankMgrInit,           ext::kRandomInit,
                            ext::kPackageLoad,        ext::kUpdateNetwork,         ext::kRandomFree,
                            ext::kCutsceneStopAll,    ext::kPackageUnloadAll,      ext::kReleaseWorkerRequests,
                            ext::kInputStop,          ext::kRendererPresent,       ext::kResourceReleaseAll,
                            ext::kWebMgrShutdown,     ext::kHudShutdown,           ext::kPhysicsDestroy,
                            ext::kConstraintsShutdown, ext::kLogicMgrShutdown,     ext::kReplicationShutdown,
                            ext::kBankMgrShutdown,    ext::kVoiceMgrShutdown,      ext::kVoiceStopThread,
                            ext::kCutsceneShutdown,   ext::kDeviceShutdown,        ext::kInputShutdown,
                            ext::kPackageDestruct,    ext::kResourceMgrDestruct,   ext::kLogicRecordShutdown,
                            ext::kContentShutdown,    ext::kRequestQueueDestruct};
  size_t at = 0;
  for (uint32_t address : order) {
    size_t next = Find(trace, address, at);
    ASSERT_NE(next, std::string::npos) << "missing or out of order: " << std::hex << address;
    at = next;
  }
  EXPECT_EQ(Count(trace, ext::kRequestQueueConstruct), 3u);
  EXPECT_EQ(Count(trace, ext::kGraphicsUpdate), kFrames);
  EXPECT_EQ(Count(trace, ext::kRenderThreadKick), kFrames);

  // Per-frame order within one frame.
  size_t frame = Find(trace, ext::kUpdateNetwork);
  const uint32_t per_frame[] = {ext::kUpdateNetwork, ext::kPackageUpdate,    ext::kUpdateInput,
                                ext::kUpdateOnline,  ext::kUpdateTimerCallbacks, ext::kCollectAsyncResults,
                                ext::kFlushDeferredCalls, ext::kFrameListStep, ext::kRunQueuedPass,
                                ext::kFramePasses,   ext::kSaveGameUpdate,  ext::kResourceUpdate,
                                ext::kAnimUpdate,    ext::kPhysicsUpdate,   ext::kPostPhysicsStep,
                                ext::kGraphicsUpdate, ext::kLiveUpdate,     ext::kContentUpdate,
                                ext::kRendererPresent, ext::kRenderThreadKick, ext::kPhysicsBeginFrame,
                                ext::kAudioFrameUpdate, ext::kPhysicsEndFrame, ext::kUpdateNetwork};
  for (uint32_t address : per_frame) {
    size_t next = Find(trace, address, frame);
    ASSERT_NE(next, std::string::npos) << std::hex << address;
    frame = next;
  }

  // The module: loaded through the recompiled-module path, export 1 bound,
  // export 2 given the interface words as the table says.
  EXPECT_NE(Load<uint32_t>(engine::kModuleHandle), 0u);
  EXPECT_EQ(Load<uint32_t>(engine::kExport1Word), 0x880A0040u);
  EXPECT_EQ(Load<uint32_t>(kModuleGlobals), 1u);
  const int expected[39] = {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 22,
                            23, 24, 25, 36, 37, 26, -1, 27, 28, 29, 30, 31, -1, 32, 33, 34, 14, 35, -1};
  for (uint32_t k = 0; k < 39; ++k) {
    if (expected[k] < 0) continue;
    EXPECT_EQ(Load<uint32_t>(kModuleGlobals + 4 + 4 * k), 0x1000u + uint32_t(expected[k])) << "word " << k;
  }
  // Words 26, 32 and 38 name one table whose every entry (as many as the
  // largest family's, 137) is the default function 0x821DB8E0.
  uint32_t defaults = Load<uint32_t>(kModuleGlobals + 4 + 4 * 26);
  ASSERT_NE(defaults, 0u);
  EXPECT_EQ(Load<uint32_t>(kModuleGlobals + 4 + 4 * 32), defaults);
  EXPECT_EQ(Load<uint32_t>(kModuleGlobals + 4 + 4 * 38), defaults);
  for (uint32_t k = 0; k < 137; ++k) EXPECT_EQ(Load<uint32_t>(defaults + 4 * k), 0x821DB8E0u) << "entry " << k;

  // Three job workers on hardware threads 1, 2, 3; network started and cleaned up.
  ASSERT_EQ(static_cast<uint32_t>(mo->workerCount), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    auto* w = vel::base::Rec<MTWorkerThread>(base(), mo->workers + 32 * i);
    EXPECT_EQ(static_cast<uint32_t>(w->thread.userWord), i);
    auto thread = runtime().kernel_state().LookupAs<kiln::system::XThread>(static_cast<uint32_t>(w->thread.handle));
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->processor(), i + 1) << "worker " << i;  // what XSetThreadProcessor was given
  }
  auto net = xdk::NetworkState();
  EXPECT_EQ(net.net_startups, 1u);
  EXPECT_EQ(net.net_cleanups, 1u);
  EXPECT_EQ(net.online_cleanups, 1u);
  EXPECT_EQ(Load<uint32_t>(engine::kEngineMgr + offsetof(GEEngineMgr, frameCounter)), kFrames);

  // Frame time: frames are never shorter than the minimum (whole-millisecond sleeps).
  double loop_seconds = std::chrono::duration<double>(g_last_frame - g_first_frame).count();
  EXPECT_GE(loop_seconds, (kFrames - 1) * (kMinFrame - 0.001));
  double to_first = std::chrono::duration<double, std::milli>(g_first_frame - kProcessStart).count();
  double resume_to_first = std::chrono::duration<double, std::milli>(g_first_frame - resumed).count();
  std::cout << "[boot] process start to first frame: " << to_first << " ms (resume to first frame "
            << resume_to_first << " ms); " << kFrames << " frames: " << loop_seconds * 1000.0 << " ms\n";
  RecordProperty("first_frame_ms", std::to_string(to_first));
  RecordProperty("frames_ms", std::to_string(loop_seconds * 1000.0));

}

}  // namespace
}  // namespace tavel::test
