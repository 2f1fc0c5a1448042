// The frame hand-over and the render loop, run on the test thread: kicks
// publishing into the two slots, the loop executing them in order and
// handing the slots back, going idle once without frames (callback 2,
// device released) and resuming (callback 1, device reclaimed), quitting,
// asset refreshes and completed loads, and a kick whose command memory runs
// out.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/thread_data.h"
#include "call_recorder.h"
#include "d3d/d3d_device.h"
#include "kiln/function_registry.h"
#include "kiln/system/xthread.h"
#include "memory/linear_alloc.h"
#include "renderer/device_init.h"
#include "renderer/frame_heap.h"
#include "renderer/gfx_context.h"
#include "renderer/render_app.h"
#include "renderer/render_thread.h"
#include "renderer_fixture.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using namespace vel::renderer;

constexpr uint32_t kRtBuildFrame = 0x82156560u, kRtExecute = 0x8211E7F0u;
constexpr uint32_t kRtPostFrame = 0x82103E00u, kRtDecals = 0x8213F038u, kRtExit = 0x821042B0u;
constexpr uint32_t kRtEnqueue = 0x82172F10u, kRtResourceRelease = 0x82172C38u;
constexpr uint32_t kRtIdleCallback = 0x8E7F0000u;  // a synthetic address the test names

// The loop's 100 ms wait: answers at once (signalled or timed out) and may
// run a step of the test before answering.
std::function<void(uint32_t)> g_before_wait;
int g_waits = 0;
void ImmediateWait(PPCContext& ctx, uint8_t* base) {
  ++g_waits;
  if (g_before_wait) g_before_wait(g_waits);
  const uint32_t handle = ctx.r3.u32;
  ctx.r3.u32 = handle;
  ctx.r4.u64 = 0;  // never the real 100 ms
  xdk::WaitForSingleObject(ctx, base);
}

class RenderThread : public RendererEngineTest {
 protected:
  void SetUp() override {
    RendererEngineTest::SetUp();
    g_recorder = &rec_;
    g_waits = 0;
    g_before_wait = nullptr;
    for (uint32_t a : {kRtBuildFrame, kRtExecute, kRtPostFrame, kRtDecals, kRtExit, kRtEnqueue, kRtResourceRelease}) {
      Double(a, RecorderFor(a));
    }
    Double(kiln::runtime::GuestAddressOfName("WaitForSingleObject"), &ImmediateWait);
    G()->device = MakeRendererDevice();
    // The hand-over record as the frame builder's initialisation leaves it.
    for (uint32_t s = 0; s < 2; ++s) {
      H()->slotFree[s] = Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, 1u, 0u);
      H()->frameReady[s] = Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, 0u, 0u);
      const uint32_t allocator = Allocator(s);
      Call(&vel_MMLinearAlloc_Init, allocator, MMAlloc(0x40000), 0x40000u, 0x40000u, 0x800000u);
    }
    Call(&vel_LogicThread_QueueInit, kRenderAppContext + kHandOverOffset + uint32_t(offsetof(RenderHandOver, lock)),
         4000u);
    Call(&vel_LogicThread_QueueInit, kRenderAppContext + kHandOverOffset, 4000u);
    Call(&vel_LogicThread_QueueInit, kRenderAppContext + uint32_t(offsetof(RenderAppContext, renderLock)), 4000u);
    App()->renderLoopFinished = Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, 0u, 0u);
    // The main thread's scratch, which each kick borrows.
    GiveScratch(0x30000);
    // The device-idle callback record chain.
    const uint32_t record = Alloc(8), function_record = Alloc(8);
    Store<uint32_t>(0x820005E0u, record);
    Store<uint32_t>(record, function_record);
    Store<uint32_t>(function_record + 4, kRtIdleCallback);
    Double(kRtIdleCallback, &RecordRoutine<kRtIdleCallback>);
    G()->gammaDirty = 0;
  }
  void TearDown() override {
    g_recorder = nullptr;
    g_before_wait = nullptr;
    RendererEngineTest::TearDown();
  }
  static PPCFunc* RecorderFor(uint32_t a) {
    switch (a) {
      case kRtBuildFrame: return &RecordRoutine<kRtBuildFrame>;
      case kRtExecute: return &RecordRoutine<kRtExecute>;
      case kRtPostFrame: return &RecordRoutine<kRtPostFrame>;
      case kRtDecals: return &RecordRoutine<kRtDecals>;
      case kRtExit: return &RecordRoutine<kRtExit>;
      case kRtEnqueue: return &RecordRoutine<kRtEnqueue>;
      default: return &RecordRoutine<kRtResourceRelease>;
    }
  }
  GfxContext* G() { return vel::mem::at<GfxContext>(kGfxContext); }
  RenderHandOver* H() { return vel::mem::at<RenderHandOver>(kRenderAppContext + kHandOverOffset); }
  RenderAppContext* App() { return vel::mem::at<RenderAppContext>(kRenderAppContext); }
  xdk::d3d::D3DDeviceBlock* D() { return vel::mem::at<xdk::d3d::D3DDeviceBlock>(G()->device); }
  uint32_t Allocator(uint32_t s) {
    return kRenderAppContext + kHandOverOffset + uint32_t(offsetof(RenderHandOver, commands)) + 0x44 * s;
  }
  bool Signalled(uint32_t event) { return Call<uint32_t>(&xdk::WaitForSingleObject, event, 0u) == 0; }
  void Quit(bool on) { H()->quit = on ? 1 : 0; }
  uint32_t MMAlloc(uint32_t size) { return Call<uint32_t>(&vel_MMMemoryMgr_Alloc, size, 16u, 0xFFFFFFFFu, 0u); }
  CallRecorder rec_;
};

TEST_F(RenderThread, KicksFillBothSlotsAndTheLoopHandsThemBack) {
  Call(&vel_RenderThread_Kick);
  Call(&vel_RenderThread_Kick);
  ASSERT_EQ(rec_.To(kRtBuildFrame).size(), 2u);
  const uint32_t first = rec_.To(kRtBuildFrame)[0].r[0], second = rec_.To(kRtBuildFrame)[1].r[0];
  EXPECT_EQ(uint32_t(H()->slots[0]), first);
  EXPECT_EQ(uint32_t(H()->slots[1]), second);
  EXPECT_EQ(uint32_t(H()->framesKicked), 2u);
  EXPECT_EQ(uint32_t(H()->queued), 2u);
  EXPECT_EQ(uint32_t(H()->inFlight), 2u);
  EXPECT_EQ(Load<uint32_t>(kBuildSequenceWord), 4u);  // odd only while a build runs
  EXPECT_EQ(uint32_t(H()->commandCursor), 0u);
  EXPECT_EQ(Load<uint32_t>(0x8249BCB8u), 0u);
  // A third kick would wait on slot 0, which is not free until the first
  // frame has executed.
  EXPECT_FALSE(Signalled(H()->slotFree[0]));
  EXPECT_FALSE(Signalled(H()->slotFree[1]));
  // Two passes of the loop, then quit.
  g_before_wait = [this](uint32_t n) {
    if (n == 2) Quit(true);
  };
  Call(&vel_RenderThread_WorkerMain);
  ASSERT_EQ(rec_.To(kRtExecute).size(), 2u);
  EXPECT_EQ(rec_.To(kRtExecute)[0].r[0], 0x82499368u);
  EXPECT_EQ(rec_.To(kRtExecute)[0].r[1], first);
  EXPECT_EQ(rec_.To(kRtExecute)[1].r[1], second);
  EXPECT_EQ(uint32_t(H()->framesExecuted), 2u);
  EXPECT_EQ(uint32_t(H()->inFlight), 0u);
  EXPECT_EQ(uint32_t(H()->queued), 0u);
  EXPECT_TRUE(Signalled(H()->slotFree[0]));
  EXPECT_TRUE(Signalled(H()->slotFree[1]));
  ASSERT_EQ(rec_.To(kRtDecals).size(), 2u);
  EXPECT_EQ(rec_.To(kRtDecals)[0].r[0], 0x824D75D0u);
  EXPECT_EQ(rec_.To(kRtDecals)[0].r[1], 0u);
  EXPECT_EQ(rec_.To(kRtPostFrame).size(), 2u);
  EXPECT_EQ(rec_.To(kRtExit).size(), 1u);
  EXPECT_TRUE(Signalled(App()->renderLoopFinished));
  EXPECT_TRUE(rec_.To(kRtIdleCallback).empty());
  // The third kick now goes through at once.
  Call(&vel_RenderThread_Kick);
  EXPECT_EQ(uint32_t(H()->slots[0]), rec_.To(kRtBuildFrame)[2].r[0]);
}

TEST_F(RenderThread, IdleOnceWithoutFramesAndReclaimBeforeTheNextFrame) {
  const uint32_t release_thread = 0x1234u;
  Store<uint32_t>(G()->device + 0x2D70 + 0x6C * uint32_t(D()->releaseRecordIndex), release_thread);
  g_before_wait = [this, release_thread](uint32_t n) {
    if (n == 3) {
      // Idle since the first pass and not repeated in the second.
      EXPECT_EQ(rec_.To(kRtIdleCallback).size(), 1u);
      EXPECT_EQ(D()->flags2B3E & 0x02, 0x02);
      EXPECT_EQ(uint32_t(D()->ownerThread), release_thread);
      Call(&vel_RenderThread_Kick);
    }
    if (n == 4) Quit(true);
  };
  Call(&vel_RenderThread_WorkerMain);
  const auto callbacks = rec_.To(kRtIdleCallback);
  ASSERT_EQ(callbacks.size(), 2u);
  EXPECT_EQ(callbacks[0].r[0], 2u);
  EXPECT_EQ(callbacks[1].r[0], 1u);
  // Reclaimed before the frame executed.
  const auto names = rec_.Names();
  const auto reclaim = std::find(names.begin(), names.end(), "8E7F0000");
  const auto execute = std::find(names.begin(), names.end(), "8211E7F0");
  ASSERT_NE(execute, names.end());
  EXPECT_LT(std::find(reclaim + 1, names.end(), "8E7F0000") - names.begin(), execute - names.begin());
  EXPECT_EQ(D()->flags2B3E & 0x02, 0);
  EXPECT_EQ(uint32_t(D()->ownerThread), Call<uint32_t>(&xdk::GetCurrentThreadId));
}

TEST_F(RenderThread, QuitWhileIdleEndsAfterOnePassThatReclaims) {
  g_before_wait = [this](uint32_t n) {
    if (n == 2) Quit(true);
  };
  const uint32_t heap_generation_before = vel::mem::at<GfxFrameHeap>(kFrameHeap)->generation;
  Call(&vel_RenderThread_WorkerMain);
  const auto callbacks = rec_.To(kRtIdleCallback);
  ASSERT_EQ(callbacks.size(), 2u);
  EXPECT_EQ(callbacks[1].r[0], 1u);
  EXPECT_TRUE(rec_.To(kRtExecute).empty());
  EXPECT_EQ(uint32_t(vel::mem::at<GfxFrameHeap>(kFrameHeap)->generation), (heap_generation_before + 1) % 3);
  EXPECT_EQ(rec_.To(kRtExit).size(), 1u);
  // The quit flag already set: no pass at all.
  rec_.calls.clear();
  g_waits = 0;
  Call(&vel_RenderThread_WorkerMain);
  EXPECT_EQ(g_waits, 0);
  EXPECT_EQ(rec_.Names(), (std::vector<std::string>{"821042B0"}));
}

TEST_F(RenderThread, KickWithoutCommandMemoryDropsTheFrameAndFreesTheSlot) {
  // Slot 0's allocator: no block left and none to be had.
  Heap(General())->flags = uint32_t(Heap(General())->flags) & ~uint32_t(vel::memory::kHeapFatalWhenExhausted);
  auto* a = vel::mem::at<MMLinearAlloc>(Allocator(0));
  a->used = a->capacity;
  a->minimum = 0x7FFFF000u;
  Call(&vel_RenderThread_Kick);
  EXPECT_TRUE(logs_.Contains("frame dropped"));
  EXPECT_TRUE(rec_.To(kRtBuildFrame).empty());
  EXPECT_TRUE(Signalled(H()->slotFree[0]));
  EXPECT_EQ(uint32_t(H()->kickIndex), 0u);
  EXPECT_EQ(uint32_t(H()->inFlight), 0u);
  EXPECT_EQ(uint32_t(H()->framesKicked), 0u);
  EXPECT_EQ(uint32_t(H()->slots[0]), 0u);
  EXPECT_EQ(Load<uint32_t>(kBuildSequenceWord) % 2, 0u);
  // Once memory is back, the next kick uses slot 0 normally.
  a->minimum = 0x40000u;
  Call(&vel_RenderThread_Kick);
  EXPECT_EQ(rec_.To(kRtBuildFrame).size(), 1u);
  EXPECT_NE(uint32_t(H()->slots[0]), 0u);
}

TEST_F(RenderThread, AssetRefreshAndCompletedLoads) {
  // Asset 7 in both tables; asset 5000 only in the second.
  auto object = [&](uint32_t state) {
    const uint32_t o = Alloc(0x220);
    Store<uint32_t>(o + 0x48, state);
    return o;
  };
  const uint32_t loaded = object(0x01), refreshed = object(0x21), unloaded = object(0x00);
  const uint32_t b = Alloc(0x88), entries = Alloc(64);
  Store<uint32_t>(b + 0x84, 4);
  Store<uint32_t>(b + 0x0C, entries);
  for (uint32_t i = 0; i < 4; ++i) Store<uint32_t>(entries + 16 * i, i == 3 ? 0u : (i == 0 ? loaded : i == 1 ? refreshed : unloaded));
  const uint32_t a = Alloc(0xA4), a_entries = Alloc(0x60), shown = object(0);
  Store<uint32_t>(a, 2);
  Store<uint32_t>(a + 4, a_entries);
  Store<uint32_t>(a_entries, shown);
  Store<uint32_t>(a_entries + 0x30, 0);
  Store<uint32_t>(a + 0xA0, 0x2000u);
  Store<uint32_t>(kAssetGroupsA + 4 * 7, a);
  Store<uint32_t>(kAssetGroupsB + 4 * 7, b);
  Call(&vel_RenderThread_RefreshLoadedAsset, 7u);
  EXPECT_EQ(Load<uint32_t>(loaded + 0x48), 0x21u);
  EXPECT_EQ(Load<uint32_t>(refreshed + 0x48), 0x21u);
  EXPECT_EQ(Load<uint32_t>(unloaded + 0x48), 0x00u);
  EXPECT_EQ(Load<uint8_t>(shown + 0x218), 1);
  EXPECT_EQ(Load<uint32_t>(a + 0xA0), 0x200u);
  // At 4096 and above only the second table is read (the first would lie
  // past its 4096 words).
  const uint32_t later = object(0x01);
  Store<uint32_t>(entries, later);
  Store<uint32_t>(kAssetGroupsB + 4 * 5000, b);
  Store<uint32_t>(kAssetGroupsA + 4 * 5000, 0xDEAD0000u);  // never read
  Call(&vel_RenderThread_RefreshLoadedAsset, 5000u);
  EXPECT_EQ(Load<uint32_t>(later + 0x48), 0x21u);

  // Completed loads: refresh set, loading cleared, loaded set; each queued
  // as a request and its list reference dropped.
  const uint32_t r1 = object(0x02), r2 = object(0x80000002u);
  App()->completedLoads[0] = r1;
  App()->completedLoads[1] = r2;
  App()->completedLoadCount = 2u;
  Call(&vel_RenderThread_ProcessCompletedResourceLoads);
  EXPECT_EQ(Load<uint32_t>(r1 + 0x48), 0x21u);
  EXPECT_EQ(Load<uint32_t>(r2 + 0x48), 0x80000021u);
  ASSERT_EQ(rec_.To(kRtEnqueue).size(), 2u);
  EXPECT_EQ(rec_.To(kRtEnqueue)[0].r[0], 0x824C2500u);
  ASSERT_EQ(rec_.To(kRtResourceRelease).size(), 2u);
  EXPECT_EQ(rec_.To(kRtResourceRelease)[1].r[0], r2);
  EXPECT_EQ(uint32_t(App()->completedLoadCount), 0u);
}

TEST_F(RenderThread, DestroyDeviceReleasesTargetsAndTheDevice) {
  constexpr uint32_t kRtDestroyResources = 0x8211EFD0u;
  Double(kRtDestroyResources, &RecordRoutine<kRtDestroyResources>);
  App()->shutdownRequested = Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, 1u, 0u);  // already requested
  G()->deviceCreated = 1u;
  G()->backBufferWidth = 320u;
  G()->backBufferHeight = 180u;
  Call(&GfxCreateMainTargets);
  G()->boundColour[0] = uint32_t(G()->mainColour);
  G()->boundDepth = uint32_t(G()->mainDepth);
  Store<uint32_t>(vel::renderer::kViewRendererWord, MMAlloc(0x5678));
  Store<uint32_t>(0x824E63E0u, 320u);      // the pools' display size
  Store<uint32_t>(0x82499A14u, device_);   // a device copy
  TakeNames();
  Call(&vel_RenderThread_DestroyDevice);
  EXPECT_EQ(rec_.To(kRtDestroyResources).size(), 2u);  // before the cache is emptied and in terminate
  const auto names = TakeNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "D3DDevice_SetRenderTarget"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "D3DDevice_SetDepthStencilSurface"), names.end());
  EXPECT_EQ(uint32_t(G()->boundColour[0]), 0u);
  EXPECT_EQ(uint32_t(G()->boundDepth), 0u);
  EXPECT_EQ(uint32_t(G()->frontBuffer), 0u);
  EXPECT_EQ(uint32_t(G()->mainColour), 0u);
  EXPECT_EQ(uint32_t(G()->mainDepth), 0u);
  EXPECT_EQ(uint32_t(G()->device), 0u);
  EXPECT_EQ(uint32_t(G()->deviceCreated), 0u);
  EXPECT_EQ(Load<uint32_t>(vel::renderer::kViewRendererWord), 0u);
  EXPECT_EQ(Load<uint32_t>(0x824E63E0u), 0u);
  EXPECT_EQ(Load<uint32_t>(0x82499A14u), 0u);
  device_ = 0;  // released by terminate, not by the fixture
}

// A real render thread against the main thread's kicks: 1,000 frames are
// built, handed over and executed in order, and every slot comes back.
std::atomic<uint32_t> g_stress_built{0}, g_stress_executed{0}, g_stress_order_faults{0};
std::atomic<uint32_t> g_stress_last_header{0};
void StressBuild(PPCContext& ctx, uint8_t* base) {
  kiln::memory::Store<uint32_t>(base, ctx.r3.u32, g_stress_built.fetch_add(1) + 1);  // the frame's number
}
void StressExecute(PPCContext& ctx, uint8_t* base) {
  const uint32_t number = kiln::memory::Load<uint32_t>(base, ctx.r4.u32);
  if (number != g_stress_executed.load() + 1) g_stress_order_faults.fetch_add(1);
  g_stress_executed.fetch_add(1);
}
void StressNothing(PPCContext&, uint8_t*) {}
// The loop's wait with a short time-out instead of 100 ms.
void StressWait(PPCContext& ctx, uint8_t* base) {
  ctx.r4.u64 = 1;
  xdk::WaitForSingleObject(ctx, base);
}

using RenderThreadStress = RenderThread;
TEST_F(RenderThreadStress, ThousandKickedFramesWithARealRenderThread) {
  constexpr uint32_t kFrames = 1000;
  g_stress_built = 0;
  g_stress_executed = 0;
  g_stress_order_faults = 0;
  g_recorder = nullptr;  // the doubles below count atomically instead
  Double(kRtBuildFrame, &StressBuild);
  Double(kRtExecute, &StressExecute);
  for (uint32_t a : {kRtPostFrame, kRtDecals, kRtExit, kRtIdleCallback}) Double(a, &StressNothing);
  Double(kiln::runtime::GuestAddressOfName("WaitForSingleObject"), &StressWait);
  std::thread render([] {
    auto th = kiln::system::XThread::BindCurrent(0x10000, "render");
    vel::guest::Call(&vel_RenderThread_WorkerMain, th->context(), kiln::memory::VirtualMembase());
    kiln::system::XThread::UnbindCurrent();
  });
  for (uint32_t i = 0; i < kFrames; ++i) Call(&vel_RenderThread_Kick);
  while (g_stress_executed.load() < kFrames) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  vel::base::AtomicStore8(&H()->quit, 1);
  render.join();
  EXPECT_EQ(g_stress_built.load(), kFrames);
  EXPECT_EQ(g_stress_executed.load(), kFrames);
  EXPECT_EQ(g_stress_order_faults.load(), 0u);
  EXPECT_EQ(uint32_t(H()->framesKicked), kFrames);
  EXPECT_EQ(uint32_t(H()->framesExecuted), kFrames);
  EXPECT_EQ(uint32_t(H()->inFlight), 0u);
  EXPECT_TRUE(Signalled(H()->slotFree[0]));
  EXPECT_TRUE(Signalled(H()->slotFree[1]));
}

}  // namespace
}  // namespace tavel::test
