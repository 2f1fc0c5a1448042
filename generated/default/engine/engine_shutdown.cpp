// Engine_Shutdown: the engine's own workers are stopped first, then the
// managers go roughly in the reverse order of their construction, each slot
// cleared as its manager goes, and last the console's online and network
// services. Every step tolerates a manager that never started, so the same
// path serves a failed start-up.
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread.h"
#include "base/thread_data.h"
#include "engine/engine.h"
#include "engine/engine_code.h"
#include "engine/neighbours.h"
#include "jobs/job_queue.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"
#include "xdk/xdk_system.h"


namespace {

constexpr uint32_t kStaticObjects = 0x824BE388u, kStaticObjectsHandle = 0x824BE3BCu;
constexpr uint32_t kStaticResources = 0x8249C380u, kStaticResourcesHandle = 0x8249C374u;
constexpr uint32_t kStreamTable = 0x823A9640u, kStreamTableSize = 26;
constexpr uint32_t kFileMgrObject = 0x8249C974u;

void CloseIfSet(PPCContext& ctx, uint8_t* base, uint32_t word) {
  if (uint32_t handle = Load32(base, word)) Call(&xdk::CloseHandle, ctx, base, handle);
}

// The worker stop protocol: stop byte, one semaphore release, the pending
// count raised by one (shared with the worker), then the join.
void StopWorker(PPCContext& ctx, uint8_t* base, uint32_t record, uint32_t semaphore_off, uint32_t count_off) {
  vel::base::AtomicStore8(kiln::memory::Translate(base, record + 8), 1);
  Call(&xdk::ReleaseSemaphore, ctx, base, Load32(base, record + semaphore_off), 1u, 0u);
  vel::mem::AtomicAdd32(base, record + count_off, 1);
  Call(&vel_ThreadHandle_WaitAndClose, ctx, base, record);
}

void Clear(uint8_t* base, uint32_t slot) { Store32(base, slot, 0); }

}  // namespace

KILN_GUEST_FUNCTION(vel_STFileMgr_ReleaseRequests, 0x82227530) {
  auto* f = Rec<STFileMgr>(base, engine::kFileMgr);
  vel::base::AtomicStore8(&f->saverThread.stop, 1);
  uint32_t request = f->openFiles;
  f->openFiles = 0;
  while (request != 0) {
    uint32_t next = Load32(base, request + 528);
    if (Load32(base, request + 296) == 0) vel::guest::CallVirtual(ctx, base, request, 0, 1u);
    request = next;
  }
  if (uint32_t entries = f->cacheIndex) {
    for (uint32_t i = 0; i < f->cacheIndexCount; ++i) {
      uint32_t entry = Load32(base, entries + 4 * i);
      if (entry == 0) continue;
      vel::memory::FreeUser(ctx, base, Load32(base, entry + 264));
      vel::memory::FreeUser(ctx, base, Load32(base, entry + 268));
      vel::memory::FreeUser(ctx, base, entry);
    }
    vel::memory::FreeUser(ctx, base, entries);
  }
  vel::base::DestroyThreadObject(ctx, base, engine::kFileMgr + uint32_t(offsetof(STFileMgr, saverThread)));
  for (uint32_t off : {0xD4u, 0x4Cu, 0x0Cu}) CloseIfSet(ctx, base, engine::kFileMgr + off);
}

KILN_GUEST_FUNCTION(vel_STFileMgr_Shutdown, 0x82227688) {
  // The cache mount thread object: joined and freed (deleting destructor, flag 1).
  if (uint32_t object = Load32(base, kFileMgrObject)) vel::guest::CallVirtual(ctx, base, object, 0, 1u);
  for (uint32_t off : {0x190u, 0x148u, 0x100u}) CallAt(ext::kRequestQueueDestruct, ctx, base, engine::kFileMgr + off, 0u);
  Call(&vel_STFileMgr_ReleaseRequests, ctx, base);
}

KILN_GUEST_FUNCTION(Engine_Shutdown, 0x822251E8) {
  auto* m = Rec<GEEngineMgr>(base, engine::kEngineMgr);
  // 1-3.
  m->phase = engine::phase::kShutdown;
  CallAt(ext::kRandomFree, ctx, base);
  CallAt(ext::kCutsceneStopAll, ctx, base);
  CallAt(ext::kPackageUnloadAll, ctx, base, engine::kPackageMgr);
  // 4-5: the resource workers (the second one's requests released under its lock).
  StopWorker(ctx, base, engine::kResourceWorker2, 0x38, 0x3C);
  vel::base::Lock(ctx, base, engine::kResourceWorker2 + 0x18);
  while ((CallAt<uint32_t>(ext::kReleaseWorkerRequests, ctx, base, engine::kResourceWorker2) & 0xFF) != 0) {
  }
  vel::base::Unlock(ctx, base, engine::kResourceWorker2 + 0x18);
  StopWorker(ctx, base, engine::kResourceWorker1, 0x98, 0x9C);
  // 6-7: the audio manager's thread, then every live cue.
  if (vel::base::AtomicLoad8(kiln::memory::Translate(base, engine::kAudioThreadRecord + 9)))
    Call(&vel_ThreadHandle_WaitAndClose, ctx, base, engine::kAudioThreadRecord);
  for (uint32_t chain = 0, chains = Load32(base, ext::kCueCount); chain < chains; ++chain) {
    while (uint32_t cue = vel::guest::CallByName<uint32_t>(ext::kNextCueName, ctx, base, engine::kAudioMgr, chain)) {
      vel::guest::CallByName(ext::kCueDestroyName, ctx, base, cue);
      vel::guest::CallByName(ext::kCuePoolFreeName, ctx, base, cue);
    }
  }
  // 8-11: input, renderer objects, resources, the renderer thread.
  std::memset(kiln::memory::Translate(base, engine::kInputMgr + 0x60), 0, 4800);
  CallAt(ext::kInputStop, ctx, base, engine::ImageFloat(base, engine::kK0));
  CallAt(ext::kRendererPresent, ctx, base, 1u);
  CallAt(ext::kResourceReleaseAll, ctx, base, engine::kResourceMgr);
  *kiln::memory::Translate(base, ext::kDeviceStopByte) = 1;
  for (uint32_t off : {496u, 500u}) {
    if (uint32_t event = Load32(base, ext::kDeviceStopByte + off)) Call(&xdk::SetEvent, ctx, base, event);
  }
  if (uint32_t thread = Load32(base, ext::kDeviceStopByte + 1988))
    Call(&xdk::WaitForSingleObject, ctx, base, thread, 0xFFFFFFFFu);
  // 12-16.
  CallAt(ext::kWebMgrShutdown, ctx, base, ext::kWebMgr);
  if (uint32_t camera = Load32(base, engine::kMainCameraWord)) vel::guest::CallVirtual(ctx, base, camera, 0, 1u);
  CallAt(ext::kHudShutdown, ctx, base);
  Clear(base, engine::slot::kHud);
  vel::guest::CallVirtual(ctx, base, engine::kGameObjMgr, 0, 0u);
  Clear(base, engine::slot::kGameObjMgr);
  CallAt(ext::kPhysicsDestroy, ctx, base);
  Clear(base, engine::slot::kPhysicsWorld);
  CloseIfSet(ctx, base, engine::kLockedRecord + 8);
  Clear(base, engine::slot::kLockedRecord);
  CallAt(ext::kConstraintsShutdown, ctx, base);
  Clear(base, engine::slot::kGrowArray);
  for (uint32_t i = 0; i < 10; ++i) {
    if (uint32_t object = Load32(base, kStaticObjects + 4 * i)) vel::guest::CallVirtual(ctx, base, object, 0, 1u);
  }
  CloseIfSet(ctx, base, kStaticObjectsHandle);
  // 17-20.
  CallAt(ext::kLogicMgrShutdown, ctx, base);
  Clear(base, engine::slot::kEngineContext);
  if (uint32_t movies = Load32(base, engine::slot::kMovieMgr)) {
    CallAt(ext::kMovieMgrShutdown, ctx, base, movies);
    vel::memory::FreeUser(ctx, base, movies);
  }
  Clear(base, engine::slot::kMovieMgr);
  CallAt(ext::kReplicationShutdown, ctx, base);
  Clear(base, engine::slot::kReplication);
  CallAt(ext::kBankMgrShutdown, ctx, base, engine::kBankMgr);
  Clear(base, engine::slot::kBankMgr);
  CallAt(ext::kVoiceMgrShutdown, ctx, base, engine::kVoiceMgr);
  Clear(base, engine::slot::kVoiceMgr);
  CallAt(ext::kVoiceStopThread, ctx, base);
  Clear(base, engine::slot::kAudioMgr);
  // 21: the engine's static resources.
  for (uint32_t i = 0; i < 10; ++i) {
    uint32_t resource = Load32(base, kStaticResources + 4 * i);
    if (resource == 0) continue;
    CallAt(ext::kResourceRelease, ctx, base, resource);
    vel::guest::CallVirtual(ctx, base, resource, 0, 1u);
  }
  CloseIfSet(ctx, base, kStaticResourcesHandle);
  Clear(base, engine::slot::kLockedRecord2);
  // 22-24.
  CallAt(ext::kCutsceneShutdown, ctx, base);
  Clear(base, engine::slot::kCutsceneMgr);
  Clear(base, engine::slot::kCameraMgr);
  CallAt(ext::kDeviceShutdown, ctx, base);
  CallAt(ext::kInputShutdown, ctx, base);
  Clear(base, engine::slot::kInputMgr);
  vel::guest::CallVirtual(ctx, base, engine::kPackageMgr, 0, 0u);
  Clear(base, engine::slot::kPackageMgr);
  vel::guest::CallVirtual(ctx, base, engine::kResourceMgr, 0, 0u);
  Clear(base, engine::slot::kResourceMgr);
  Clear(base, engine::slot::kContentMgr);
  // 25-27.
  CallAt(ext::kLogicRecordShutdown, ctx, base);
  vel::guest::CallVirtual(ctx, base, engine::kLive, 0, 0u);
  Clear(base, engine::slot::kLogicEngineRecord);
  Clear(base, engine::slot::kLive);
  CallAt(ext::kContentShutdown, ctx, base);
  Clear(base, engine::slot::kLiveSide);
  Call(&vel_STFileMgr_Shutdown, ctx, base);
  Clear(base, engine::slot::kFileMgr);
  vel::memory::FreeUser(ctx, base, Load32(base, engine::kFrameClockWord));
  Clear(base, engine::slot::kFrameClock);
  // 28-29: the job queue, the decode worker.
  vel::base::ThreadData(ctx, base);
  Call(&vel_MTJobQueue_Shutdown, ctx, base);
  Clear(base, engine::slot::kMainObject);
  if (uint32_t worker = Load32(base, engine::kDecodeWorkerWord)) {
    CallAt(ext::kDecodeWorkerShutdown, ctx, base, worker);
    vel::memory::FreeUser(ctx, base, worker);
  }
  // 30: stream tables, the listener, online and network services.
  for (uint32_t i = 0; i < kStreamTableSize; ++i) {
    vel::memory::FreeUser(ctx, base, Load32(base, kStreamTable + 4 * i));
    Store32(base, kStreamTable + 4 * i, 0);
  }
  if (m->listener != 0) Call(&xdk::CloseHandle, ctx, base, static_cast<uint32_t>(m->listener));
  Call(&xdk::XOnlineCleanup, ctx, base);
  Call(&xdk::XNetCleanup, ctx, base);
  vel::memory::FreeUser(ctx, base, Load32(base, engine::kSettingsBlockWord));
  Store32(base, engine::kSettingsBlockWord, 0);
  Clear(base, engine::kEngineMgrSlot);
}
