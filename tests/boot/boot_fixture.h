// Fixture for the engine's start-up, frame loop and shutdown: doubles at the
// guest addresses of the subsystems that are not built yet. Each double
// records its address in the call trace (so tests check the order of
// construction, frames and shutdown) and answers what its owner would:
// constructors return their object, start-up steps succeed, the resource
// manager's two workers are real threads that wait for their stop byte.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "base/record.h"
#include "base/thread.h"
#include "base/thread_data.h"
#include "jobs/job_queue.h"
#include "kiln/system/kernel_state.h"
#include "kiln/system/xsemaphore.h"
#include "kiln/system/xthread.h"
#include "engine/engine.h"
#include "engine/neighbours.h"
#include "guest_fixture.h"
#include "kiln/function_registry.h"
#include "kiln/system/clock.h"
#include "memory/memory_manager.h"
#include "synthetic_start.h"
#include "xdk/xdk.h"
#include "xdk/xdk_system.h"

namespace tavel::test {

namespace boot {

inline std::mutex g_mutex;
inline std::vector<uint32_t> g_trace;
inline std::map<uint32_t, std::function<void(PPCContext&, uint8_t*)>> g_behaviour;

template <uint32_t Address>
void Traced(PPCContext& ctx, uint8_t* base) {
  std::function<void(PPCContext&, uint8_t*)> behaviour;
  {
    std::lock_guard lock(g_mutex);
    g_trace.push_back(Address);
    auto it = g_behaviour.find(Address);
    if (it != g_behaviour.end()) behaviour = it->second;
  }
  ctx.r3.u64 = 0;
  if (behaviour) behaviour(ctx, base);
}

inline void ReturnObject(PPCContext& ctx, uint8_t*, uint32_t object) { ctx.r3.u64 = object; }

// The timer routines as their Part gives them.
inline float TimerRead(uint8_t* base, uint32_t timer, bool lap) {
  auto* t = vel::base::Rec<BUTimer>(base, timer);
  uint64_t now = kiln::system::clock::PerformanceCounter();
  uint64_t ticks = t->accumulated;
  if (t->flags & 1u) ticks += now - t->lastLap;
  if (lap) {
    t->lastLap = now;
    t->accumulated = 0;
  }
  return static_cast<float>(ticks) * kiln::memory::Load<float>(base, vel::engine::kSecondsPerTick);
}
inline void TimerLap(PPCContext& ctx, uint8_t* base) { ctx.f1 = TimerRead(base, ctx.r3.u32, true); }
inline void TimerPeek(PPCContext& ctx, uint8_t* base) { ctx.f1 = TimerRead(base, ctx.r3.u32, false); }

// A resource worker's run method: waits on its semaphore until its stop byte
// is set (by the engine's shutdown on the main thread, so read atomically).
template <uint32_t Record, uint32_t SemaphoreOffset>
void ResourceWorkerRun(PPCContext& ctx, uint8_t* base) {
  while (vel::base::AtomicLoad8(kiln::memory::Translate(base, Record + 8)) == 0) {
    vel::guest::Call(&xdk::WaitForSingleObject, ctx, base, kiln::memory::Load<uint32_t>(base, Record + SemaphoreOffset),
                     0xFFFFFFFFu);
  }
  ctx.r3.u64 = 0;
}

inline void Noop(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0; }

// The unreadable-disc report's thread entry: counts the reports instead of
// leaving the title.
inline std::atomic<int> g_disc_reports{0};
inline void DiscReport(PPCContext& ctx, uint8_t*) {
  ++g_disc_reports;
  ctx.r3.u64 = 0;
}

}  // namespace boot

class BootTest : public GuestTest {
 protected:
  // Every neighbour the engine core reaches by address.
  static constexpr uint32_t kTraced[] = {
#define X(name) vel::engine::ext::name,
      X(kInitEngineContext) X(kLogicRecordConstruct) X(kLogicRecordShutdown) X(kGameObjMgrConstruct)
      X(kFlushDeferredRemovals) X(kFramePasses) X(kPostPhysicsStep) X(kCollectAsyncResults)
      X(kUpdateTimerCallbacks) X(kFlushDeferredCalls) X(kFrameListStep) X(kRunQueuedPass) X(kLogicMgrShutdown)
      X(kContentUpdateOffers) X(kContentUpdate) X(kContentShutdown) X(kPackageConstruct) X(kPackageDestruct)
      X(kPackageLoad) X(kPackageProcessRequests) X(kPackageRequestActivation) X(kPackageUnloadAll)
      X(kPackageUpdate) X(kLoaderWake) X(kResourceMgrConstruct) X(kResourceMgrDestruct) X(kResourceReleaseAll)
      X(kReleaseWorkerRequests) X(kResourceUpdate) X(kSaveGameUpdate) X(kFileMgrInit) X(kRequestQueueConstruct)
      X(kRequestQueueDestruct) X(kDeviceConstruct) X(kDeviceShutdown) X(kRendererPresent) X(kRendererSetupCamera)
      X(kRenderThreadKick) X(kInitGraphics) X(kCameraMgrConstruct) X(kGraphicsUpdate) X(kMainCameraConstruct)
      X(kWebMgrShutdown) X(kAnimInit) X(kAnimUpdate) X(kPhysicsBeginFrame) X(kPhysicsEndFrame)
      X(kPhysicsConstruct) X(kPhysicsDestroy) X(kConstraintsShutdown) X(kPhysicsInitPhases) X(kPhysicsUpdate)
      X(kAudioMgrConstruct) X(kBankMgrConstruct) X(kBankMgrInit) X(kBankMgrShutdown) X(kAudioFrameUpdate)
      X(kVoiceMgrConstruct) X(kVoiceMgrShutdown) X(kVoiceStopThread) X(kInitAudio) X(kMovieMgrConstruct)
      X(kDecodeWorkerCreate) X(kUpdateInput) X(kHudConstruct) X(kHudShutdown) X(kInputConstruct) X(kInputStop)
      X(kInputShutdown) X(kCutsceneConstruct) X(kCutsceneShutdown) X(kCutsceneStopAll) X(kUpdateNetwork)
      X(kUpdateOnline) X(kLiveConstruct) X(kLiveUpdate) X(kReplicationConstruct) X(kReplicationShutdown)
      X(kRandomInit) X(kRandomFree) X(kTimerInitFrequency)
#undef X
  };

  template <size_t... I>
  void InstallTraced(std::index_sequence<I...>) {
    (Double(kTraced[I], &boot::Traced<kTraced[I]>), ...);
  }

  void Behave(uint32_t address, std::function<void(PPCContext&, uint8_t*)> fn) {
    std::lock_guard lock(boot::g_mutex);
    boot::g_behaviour[address] = std::move(fn);
  }

  // A guest address for a host double (a synthetic one, named after it).
  static uint32_t AddressFor(PPCFunc* fn) {
    return kiln::runtime::AssignSyntheticAddress(
        "boot double " + std::to_string(reinterpret_cast<uintptr_t>(fn)), fn);
  }
  // A class table in guest memory whose slots are the given functions.
  uint32_t ClassTable(std::initializer_list<PPCFunc*> slots) {
    uint32_t table = Alloc(4 * uint32_t(slots.size()));
    uint32_t i = 0;
    for (PPCFunc* fn : slots) Store<uint32_t>(table + 4 * i++, AddressFor(fn));
    return table;
  }

  void SetUp() override {
    physical_heap_bytes_ = 64u << 20;
    GuestTest::SetUp();
    {
      std::lock_guard lock(boot::g_mutex);
      boot::g_trace.clear();
      boot::g_behaviour.clear();
    }
    xdk::ResetSystemServices();
    InstallTraced(std::make_index_sequence<std::size(kTraced)>());
    boot::g_disc_reports = 0;
    Double(0x821B2598u, &boot::DiscReport);
    namespace ext = vel::engine::ext;
    namespace engine = vel::engine;
    for (const char* name : {ext::kRendererBeginFrameName, ext::kRendererUpdateViewMatrixName})
      kiln::runtime::AssignSyntheticAddress(name, &boot::Noop);
    Double(ext::kTimerLap, &boot::TimerLap);
    Double(ext::kTimerPeek, &boot::TimerPeek);
    // The image's exit-time destructor of the main thread record, and the
    // memory manager's slot 1: nothing to do here.
    Double(0x82387570u, &boot::Noop);
    Double(Load<uint32_t>(vel::memory::kMgrClass + 4), &boot::Noop);

    Behave(ext::kTimerInitFrequency, [](PPCContext&, uint8_t* base) {
      kiln::memory::Store<float>(base, engine::kSecondsPerTick,
                                 1.0f / static_cast<float>(kiln::system::clock::kPerformanceFrequency));
    });
    auto return_this = [](PPCContext& ctx, uint8_t*) { ctx.r3.u64 = ctx.r3.u32; };
    for (uint32_t a : {ext::kInitEngineContext, ext::kLogicRecordConstruct, ext::kPhysicsConstruct,
                       ext::kBankMgrConstruct})
      Behave(a, return_this);
    Behave(ext::kAudioMgrConstruct, [](PPCContext& ctx, uint8_t* base) {
      kiln::memory::Store<uint32_t>(base, engine::kAudioFlags, 1);  // no audio thread
      ctx.r3.u64 = ctx.r3.u32;
    });
    Behave(ext::kCutsceneConstruct, [](PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0x8249B000u; });
    Behave(ext::kCameraMgrConstruct, [](PPCContext& ctx, uint8_t*) { ctx.r3.u64 = engine::ext::kCameraMgr; });
    for (uint32_t a : {ext::kFileMgrInit, ext::kInitAudio}) Behave(a, [](PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 1; });
    // Objects destroyed through their class tables at shutdown.
    uint32_t destroy_table = ClassTable({&boot::Noop});
    Behave(ext::kGameObjMgrConstruct, [destroy_table](PPCContext&, uint8_t* base) {
      kiln::memory::Store<uint32_t>(base, engine::kGameObjMgr, destroy_table);
    });
    Behave(ext::kLiveConstruct, [destroy_table](PPCContext&, uint8_t* base) {
      kiln::memory::Store<uint32_t>(base, engine::kLive, destroy_table);
    });
    Store<uint32_t>(engine::kMainCameraClass, AddressFor(&boot::Noop));
    // The resource manager: its class and its two workers.
    uint32_t worker1_table = ClassTable({&boot::Noop, &boot::ResourceWorkerRun<engine::kResourceWorker1, 0x98>});
    uint32_t worker2_table = ClassTable({&boot::Noop, &boot::ResourceWorkerRun<engine::kResourceWorker2, 0x38>});
    uint32_t resource_table = Alloc(4);
    Store<uint32_t>(resource_table, vel::guest::AddressOf(&vel_RZResourceMgr_DeletingDestructor));
    Behave(ext::kResourceMgrConstruct, [=](PPCContext& ctx, uint8_t* base) {
      kiln::memory::Store<uint32_t>(base, engine::kResourceMgr, resource_table);
      for (auto [record, table, sem] : {std::tuple{engine::kResourceWorker1, worker1_table, 0x98u},
                                        std::tuple{engine::kResourceWorker2, worker2_table, 0x38u}}) {
        auto* t = vel::base::Rec<BUThreadImp>(base, record);
        t->classTable = table;
        t->procedure = vel::base::kLogicThreadProc;
        t->threadId = 0xFFFFFFFFu;
        kiln::memory::Store<uint32_t>(
            base, record + sem,
            vel::guest::Call<uint32_t>(&xdk::CreateSemaphoreA, ctx, base, 0u, 0u, 0x7FFFFFFFu, 0u));
      }
    });
    // The main package: ready for activation at once.
    uint32_t package = Alloc(256);
    Store<uint32_t>(package + 160, 1u << 9);
    Behave(ext::kPackageLoad, [package](PPCContext& ctx, uint8_t*) { ctx.r3.u64 = package; });
  }

  void TearDown() override {
    xdk::ResetSystemServices();
    GuestTest::TearDown();
  }

  // Keeps the job queue's wake semaphore once the workers exist (the sound
  // bank start-up comes right after them), so StopJobWorkers can wake them
  // after the engine closed its handle.
  void CaptureWorkerSemaphore() {
    Behave(vel::engine::ext::kBankMgrInit, [this](PPCContext&, uint8_t* base) {
      uint32_t handle =
          kiln::memory::Load<uint32_t>(base, vel::engine::kMainObject + offsetof(EngineMainObject, semaphore));
      worker_semaphore_ = runtime().kernel_state().LookupAs<kiln::system::XSemaphore>(handle);
    });
  }
  // Nothing in the engine's shutdown stops the job workers (the image's
  // exit-time destructors do); stop and join them so the runtime can go.
  void StopJobWorkers() {
    auto* mo = vel::base::Rec<EngineMainObject>(base(), vel::engine::kMainObject);
    for (uint32_t i = 0; i < mo->workerCount; ++i)
      vel::base::AtomicStore8(kiln::memory::Translate(base(), mo->workers + 32 * i + 8), 1);
    ASSERT_TRUE(worker_semaphore_);
    worker_semaphore_->Release(3, nullptr);
    for (uint32_t i = 0; i < mo->workerCount; ++i) {
      auto worker =
          runtime().kernel_state().LookupAs<kiln::system::XThread>(Load<uint32_t>(mo->workers + 32 * i + 16));
      ASSERT_TRUE(worker);
      EXPECT_EQ(worker->Wait(10000), kiln::system::kWaitObject0);
    }
  }

  // Runs the synthetic image's start routine on the guest main thread until
  // it ends, stops the job workers, and checks the exit code 0.
  void RunToExit() {
    InstallStartRoutine(runtime());
    kiln::system::XThread* main = runtime().PrepareModuleLaunch();
    ASSERT_NE(main, nullptr);
    main->Resume();
    ASSERT_EQ(main->Wait(60000), kiln::system::kWaitObject0);
    StopJobWorkers();
    EXPECT_EQ(main->exit_code(), 0u);
  }

  // Waits until `n` disc reports ran and their threads had time to end.
  void WaitForDiscReports(int n) {
    for (int i = 0; i < 400 && boot::g_disc_reports.load() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(boot::g_disc_reports.load(), n);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::vector<uint32_t> Trace() {
    std::lock_guard lock(boot::g_mutex);
    return boot::g_trace;
  }
  // Position of the first call of `address` in the trace at or after `from`; npos when none.
  size_t Find(const std::vector<uint32_t>& trace, uint32_t address, size_t from = 0) {
    for (size_t i = from; i < trace.size(); ++i)
      if (trace[i] == address) return i;
    return std::string::npos;
  }
  size_t Count(const std::vector<uint32_t>& trace, uint32_t address) {
    return static_cast<size_t>(std::count(trace.begin(), trace.end(), address));
  }

  std::shared_ptr<kiln::system::XSemaphore> worker_semaphore_;
};

}  // namespace tavel::test
