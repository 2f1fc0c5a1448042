// Engine start-up: the engine's memory and main-thread record (one of the
// image's start-up initialisers), the engine's entry function, the run that
// ties construction, initialisation, the frame loop and the shutdown
// together, and the initialisation of the engine manager with its worker
// threads.
#include <cstring>
#include <utility>

#include "base/record.h"
#include "base/thread.h"
#include "base/thread_data.h"
#include "engine/engine.h"
#include "engine/engine_code.h"
#include "engine/neighbours.h"
#include "engine/timer.h"
#include "jobs/job_queue.h"
#include "memory/memory_manager.h"
#include "memory/shared_pool.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"
#include "xdk/xdk_system.h"


namespace {

constexpr uint32_t kMainRecordDestructor = 0x82387570u;
constexpr uint32_t kEngineHeapReserve = 0x1E00000u;  // 30 MiB left to the console
constexpr uint32_t kMgrSize = 0x118;
constexpr uint32_t kMainScratchBytes = 0x100000;
constexpr uint32_t kRelaunchPathString = 0x820610E3u;
constexpr uint32_t kResourceWorkerStack = 0x18000, kMovieThreadStack = 0x2000, kJobWorkerStack = 0x40000;
constexpr uint32_t kWorkerBlockSize = 100;
constexpr uint32_t kJobWorkerCount = 3;
constexpr uint32_t kHardwareThreads = 6;

uint32_t StackExtra(uint8_t* base) { return Load32(base, vel::base::kStackExtraWord); }

void SetByte(uint8_t* base, uint32_t address, uint8_t value) { *kiln::memory::Translate(base, address) = value; }

bool Stopped(uint8_t* base) { return *kiln::memory::Translate(base, engine::kStopFlag) != 0; }

}  // namespace

KILN_IMAGE_ZERO("main thread record guard", engine::kMainThreadGuard, 4);
KILN_IMAGE_STRING("image to launch at exit", kRelaunchPathString, "");
KILN_IMAGE_ZERO("engine one-byte object", engine::kEmptyObjectWord, 4);

KILN_GUEST_FUNCTION(vel_Engine_InitMemoryAndThreads, 0x821B1A18) {
  // 1: the main thread's record, a static object constructed once.
  uint32_t guard = Load32(base, engine::kMainThreadGuard);
  if ((guard & 1) == 0) {
    Store32(base, engine::kMainThreadGuard, guard | 1);
    auto* main = Rec<MTStaticThreadData>(base, vel::base::kMainThreadData);
    main->tagCount = 0;
    main->scratchCapacity = 0;
    main->scratchUsed = 0;
    main->scratchBase = 0;
    main->logicInstanceCount = 0;
    main->scratchNotOwned = 0;
    Call(&xdk::atexit, ctx, base, kMainRecordDestructor);
  }
  // 2-4: the per-thread slot, then all free physical memory but 30 MiB.
  Call(&vel_MTThreadMgr_AllocTlsSlot, ctx, base);
  vel::guest::StackFrame frame(ctx, base, 32 + 4 + 4 + 20);
  uint32_t status = frame.local(0), starts = frame.local(32), sizes = frame.local(36), indexes = frame.local(40);
  Call(&xdk::GlobalMemoryStatus, ctx, base, status);
  uint32_t size = Load32(base, status + 12) - kEngineHeapReserve;
  uint32_t block = Call<uint32_t>(&xdk::XPhysicalAlloc, ctx, base, size, 0xFFFFFFFFu, 0u, 4u);
  // 5: the memory manager in the block's first 280 bytes. Without the block
  // the engine cannot run at all: every later step allocates through the
  // manager, so the engine stops here with its out-of-memory assertion.
  if (block == 0) {
    Store32(base, vel::memory::kMemoryMgrWord, 0);
    vel::guest::FatalAssert(base, vel::memory::kMsgExhausted);
  }
  Call(&xdk::memset, ctx, base, block, 0xEFu, size);
  vel::memory::ConstructManager(ctx, base, block, block + kMgrSize, size - kMgrSize);
  Store32(base, vel::memory::kMemoryMgrWord, block);
  // 6-7: the engine threads' body routine; the rest of the block becomes the heaps.
  Store32(base, vel::base::kThreadBodyWord, vel::guest::AddressOf(&vel_MTThreadMgr_FreeStaticThreadData));
  Store32(base, starts, block + kMgrSize);
  Store32(base, sizes, size - kMgrSize);
  Store32(base, indexes, 0);
  Store32(base, indexes + 4, 0);
  for (uint32_t i = 2; i < 5; ++i) Store32(base, indexes + 4 * i, 0xFFFFFFFFu);
  Call(&vel_MMMemoryMgr_InitHeaps, ctx, base, starts, sizes, indexes);
  // 8-9: publish the main thread's record and push heap tag 0 on it.
  auto* main = Rec<MTStaticThreadData>(base, vel::base::kMainThreadData);
  main->threadId = Call<uint32_t>(&xdk::GetCurrentThreadId, ctx, base);
  Call(&xdk::KeTlsSetValue, ctx, base, Load32(base, vel::base::kTlsSlotWord), vel::base::kMainThreadData);
  uint32_t record = vel::base::ThreadData(ctx, base);
  vel::base::PushTag(base, record, 0);
  // 10: the main thread's scratch stack: its capacity is the size of its
  // 1 MiB buffer (text routines take 32 KiB blocks of it).
  main->scratchCapacity = kMainScratchBytes;
  main->scratchBase = vel::memory::Alloc(ctx, base, kMainScratchBytes, 16, vel::memory::kHeapIdFromTag);
  main->scratchUsed = 0;
  main->scratchNotOwned = 0;
}

KILN_GUEST_FUNCTION(vel_Engine_Init, 0x821B1D30) {
  Call(&xdk::GetCurrentThreadId, ctx, base);
  Store32(base, engine::kStartupWord, 0);
  Call(&Engine_InitCommandLine, ctx, base);
  Call(&vel_Engine_Run, ctx, base);
  ctx.r3.u64 = 0;
}

KILN_GUEST_FUNCTION(vel_Engine_Run, 0x822250D0) {
  vel::guest::CallVirtual(ctx, base, Load32(base, vel::memory::kMemoryMgrWord), 1);
  Call(&vel_MTThreadMgr_SetStackExtra, ctx, base, vel::base::kThreadDataSize);
  Store32(base, engine::kEngineMgrSlot, Call<uint32_t>(&Engine_CreateAppContext, ctx, base, engine::kEngineMgr));
  if (Call<uint32_t>(&vel_GEEngineMgr_Init, ctx, base) == 1) {
    Call(&Engine_RunMainLoop, ctx, base);
    while (vel::mem::AtomicLoad32(base, engine::kPendingOperations) != 0) Call(&xdk::Sleep, ctx, base, 0u);
    // A launching title asked to be returned to ("CDX1": its image path at offset 12).
    if (uint32_t cdx1 = Load32(base, engine::kLaunchDataCdx1)) {
      Call(&xdk::XamLoaderSetLaunchData, ctx, base, cdx1, Load32(base, engine::kLaunchDataSize));
      Call(&xdk::XLaunchNewImage, ctx, base, cdx1 + 12, 0u);
    }
    if (uint32_t data = Load32(base, engine::kRelaunchData)) {
      Call(&xdk::XamLoaderSetLaunchData, ctx, base, data, Load32(base, engine::kRelaunchSize));
      Call(&xdk::XLaunchNewImage, ctx, base, Load32(base, engine::kRelaunchPath), 0u);
    }
    Call(&xdk::XLaunchNewImage, ctx, base, kRelaunchPathString, 0u);
  }
  Call(&Engine_Shutdown, ctx, base);
}

KILN_GUEST_FUNCTION(vel_GEEngineMgr_Init, 0x822260E0) {
  auto fail = [&] { ctx.r3.u64 = 0; };
  // 1: the frame-rate clock.
  uint32_t clock = vel::memory::Alloc(ctx, base, sizeof(FrameRateClock), 16, 0);
  if (clock != 0) {
    auto* c = Rec<FrameRateClock>(base, clock);
    Store32(base, clock, Load32(base, engine::kK0));
    engine::StartTimer(base, clock + offsetof(FrameRateClock, timer));
    c->frameCount = 0;
  }
  Store32(base, engine::kFrameClockWord, clock);
  // 2-4.
  Call(&xdk::srand, ctx, base, 1u);
  Store32(base, engine::kMainThreadIdWord, Call<uint32_t>(&xdk::GetCurrentThreadId, ctx, base));
  if (Stopped(base)) return fail();
  // 5-8: the job queue and its workers.
  Call(&vel_Engine_CreateMainObject, ctx, base, engine::kMainObject);
  Store32(base, engine::kMainObjectWord, engine::kMainObject);
  Call(&vel_Engine_InitMainObject, ctx, base);
  Store32(base, engine::kEmptyObjectWord, vel::memory::Alloc(ctx, base, 1, 16, vel::memory::kHeapIdFromTag));
  Store32(base, engine::kContentResultWord, 1);
  // 9: files.
  if ((CallAt<uint32_t>(ext::kFileMgrInit, ctx, base) & 0xFF) == 0) return fail();
  // 10: the resource manager's two workers.
  Store32(base, engine::kResourceWorker1 + 0x94, engine::kResourceMgr);
  for (uint32_t worker : {engine::kResourceWorker1, engine::kResourceWorker2}) {
    SetByte(base, worker + 8, 0);
    if (Call<uint32_t>(&vel_Thread_Create, ctx, base, worker, 0u, kResourceWorkerStack + StackExtra(base), 0u) == 0)
      return fail();
  }
  // 11: input state.
  for (uint32_t off : {0x48u, 0x50u, 0x54u, 0x58u, 0x5Cu, 0x1328u}) Store32(base, engine::kInputMgr + off, 0);
  SetByte(base, engine::kInputMgr + 0x1320, 1);
  std::memset(kiln::memory::Translate(base, engine::kInputMgr + 0x60), 0, 4800);
  // 12-17: animation, graphics, physics, audio.
  CallAt(ext::kAnimInit, ctx, base);
  CallAt(ext::kInitGraphics, ctx, base);
  CallAt(ext::kPhysicsInitPhases, ctx, base);
  if (Stopped(base)) return fail();
  if ((CallAt<uint32_t>(ext::kInitAudio, ctx, base) & 0xFF) == 0) return fail();
  CallAt(ext::kBankMgrInit, ctx, base);
  // 18: the game-logic module.
  Call(&vel_Engine_LoadGameLogicDLL, ctx, base);
  if (Stopped(base)) return fail();
  // 19: the movie manager's thread, pinned to hardware thread 4.
  if (uint32_t movies = Load32(base, engine::slot::kMovieMgr)) {
    SetByte(base, movies + 0x18C, 0);
    Call(&vel_Thread_Create, ctx, base, movies + 0x184u, 0u, kMovieThreadStack + StackExtra(base), 0u);
    Call(&xdk::XSetThreadProcessor, ctx, base, Load32(base, movies + 0x194), 4u);
  }
  // 20: the engine's memory functions into the online kit (allocation,
  // aligned allocation, reallocation, aligned reallocation; both frees are
  // the engine's block free).
  const uint32_t block_free = vel::guest::AddressOf(&vel_MMMemoryMgr_FreeArray);
  const std::pair<const char*, uint32_t> kit_hooks[] = {
      {"NetSdk_SetAllocateHook", ext::kNetAllocSlot2},     {"NetSdk_SetAlignedAllocateHook", ext::kNetAllocSlot},
      {"NetSdk_SetReallocateHook", ext::kNetGrowArray},    {"NetSdk_SetAlignedReallocateHook", ext::kNetGrowArray2},
      {"NetSdk_SetDeallocateHook", block_free},            {"NetSdk_SetAlignedDeallocateHook", block_free}};
  for (const auto& [setter, function] : kit_hooks) vel::guest::CallByName(setter, ctx, base, function);
  // 21: random tables and the shared 48-byte pool.
  CallAt(ext::kRandomInit, ctx, base);
  Call(&vel_SharedPool48_Init, ctx, base);
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(vel_Engine_InitMainObject, 0x821B2FA0) {
  auto* main = Rec<EngineMainObject>(base, engine::kMainObject);
  // The three worker records behind a count prefix. The queue cannot work
  // without them, so a failed allocation stops the engine here.
  uint32_t block = vel::memory::Alloc(ctx, base, kWorkerBlockSize, 16, vel::memory::kHeapIdFromTag);
  if (block == 0) vel::guest::FatalAssert(base, vel::memory::kMsgExhausted);
  Store32(base, block, kJobWorkerCount);
  uint32_t first = block + 4;
  for (uint32_t i = 0; i < kJobWorkerCount; ++i) {
    auto* w = Rec<MTWorkerThread>(base, first + i * sizeof(MTWorkerThread));
    vel::base::InitThreadObject(w->thread, vel::jobs::kWorkerClass);
    w->thread.userWord = 0;
    w->creatorThreadWord = 0;
  }
  main->workers = first;
  // Workers on hardware threads 1, 2 and 3; 0 is the main thread's, 4 and 5
  // belong to the resource, audio and render threads.
  uint32_t creator = Rec<MTStaticThreadData>(base, vel::base::ThreadData(ctx, base))->currentContext;
  for (uint32_t hw = 0; hw < kHardwareThreads && main->workerCount < kJobWorkerCount; ++hw) {
    if (hw == 0 || hw == 4 || hw == 5) continue;
    uint32_t index = main->workerCount;
    uint32_t record = first + index * sizeof(MTWorkerThread);
    auto* w = Rec<MTWorkerThread>(base, record);
    w->thread.userWord = index;
    w->creatorThreadWord = creator;
    w->thread.stop = 0;
    Call(&vel_Thread_Create, ctx, base, record, 0u, kJobWorkerStack + StackExtra(base), 0u);
    Call(&xdk::XSetThreadProcessor, ctx, base, static_cast<uint32_t>(w->thread.handle), hw);
    main->workerCount = index + 1;
  }
}

KILN_GUEST_FUNCTION(vel_MTWorkerThread_Destroy, 0x821B3130) {
  uint32_t object = ctx.r3.u32, flags = ctx.r4.u32;
  if (flags & 2) {
    uint32_t count = Load32(base, object - 4);
    for (uint32_t i = count; i-- > 0;) vel::base::DestroyThreadObject(ctx, base, object + i * sizeof(MTWorkerThread));
    if (flags & 1) vel::memory::FreeUser(ctx, base, object - 4);
  } else {
    vel::base::DestroyThreadObject(ctx, base, object);
    if (flags & 1) vel::memory::FreeUser(ctx, base, object);
  }
  ctx.r3.u64 = object;
}
