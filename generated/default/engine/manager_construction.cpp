// Engine_CreateAppContext: the engine manager record and every manager,
// constructed in one fixed order at their fixed addresses, each published in
// its manager slot. Nothing is started here (vel_GEEngineMgr_Init does that).
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread.h"
#include "checksum/checksum.h"
#include "engine/engine.h"
#include "engine/engine_code.h"
#include "engine/neighbours.h"
#include "math/constants.h"
#include "files/packages/packages.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"


namespace {

constexpr uint32_t kFileMgrThreadClass = 0x820695A4u;
constexpr uint32_t kMainCameraWordB8 = 0x1B8, kMainCameraFloat178 = 0x178, kMainCameraFloat17C = 0x17C;
constexpr uint32_t kLockedRecord2Lock = 0x2C;  // its semaphore word is guest 0x8249C374

}  // namespace

namespace {
const kiln::ImageClassSlot kPackageMgrSlots[] = {{&vel_PKPackageMgr_DeletingDestructor, 0},
                                                 {&vel_PKPackageMgrBC_ReadChunk, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("PKPackageMgr", engine::kPackageMgrClass, kPackageMgrSlots);
KILN_IMAGE_ZERO("file manager", engine::kFileMgr, 0x1E0);
KILN_IMAGE_ZERO("content manager", engine::kContentMgr, 0x3E8);
KILN_IMAGE_ZERO("17-slot table", engine::kTable17, 0x24);
KILN_IMAGE_ZERO("locked record", engine::kLockedRecord, 20);
KILN_IMAGE_ZERO("growable array", engine::kGrowArray, 0x18);
KILN_IMAGE_ZERO("locked record 2", engine::kLockedRecord2, 0x70);
KILN_IMAGE_ZERO("main camera", engine::kMainCameraWord, 4);

KILN_GUEST_FUNCTION(vel_GEEngineMgr_InitSubRecord, 0x821B2C38) {
  uint32_t record = ctx.r3.u32;
  std::memset(kiln::memory::Translate(base, record), 0, 440);
  for (uint32_t off : {0x24u, 0x28u, 0xE0u}) Store32(base, record + off, 0xFFFFFFFFu);
  Store32(base, record + 0xBC, 1);
  Store32(base, record + 0x184, 1);
  Store32(base, record + 0xC0, record + 0xC8);  // an empty list: the head points into the record
}

KILN_GUEST_FUNCTION(vel_GEEngineMgr_GEEngineMgr, 0x821B1C38) {
  uint32_t record = ctx.r3.u32;
  auto* m = Rec<GEEngineMgr>(base, record);
  std::memset(static_cast<void*>(m), 0, sizeof(GEEngineMgr));
  uint32_t k0 = Load32(base, engine::kK0), k1 = Load32(base, engine::kK1);
  m->displayWidth = 640;
  m->displayHeight = 480;
  Store32(base, record + 0x18, k1);
  Store32(base, record + 0x1C, k1);
  m->language = 1;
  m->requestedLanguage = 1;
  m->byte3C9 = 1;
  Store32(base, record + 0x3D0, k0);
  Store32(base, record + 0x3D4, k0);
  Store32(base, record + 0x3DC, k1);
  m->word410 = 1;
  Store32(base, record + 0x41C, k0);
  Call(&vel_GEEngineMgr_InitSubRecord, ctx, base, record + 0x420u);
  ctx.r3.u64 = record;
}

KILN_GUEST_FUNCTION(vel_STFileMgr_Construct, 0x82227430) {
  uint32_t record = ctx.r3.u32;
  auto* f = Rec<STFileMgr>(base, record);
  f->cacheEnabled = 0;
  vel::base::InitLock(ctx, base, record + 0x04);
  vel::base::InitLock(ctx, base, record + 0x44);
  vel::base::InitLock(ctx, base, record + 0xCC);
  f->openFiles = 0;
  f->openSerial = 1;
  f->cacheIndex = 0;
  f->cacheIndexCount = 0;
  f->cacheIndexDirty = 0;
  f->signatureLength = 0;
  f->ioGate = 0;
  vel::base::InitThreadObject(f->saverThread, kFileMgrThreadClass);
  std::memset(kiln::memory::Translate(base, record + 0x58), 0, 104);
  ctx.r3.u64 = record;
}

KILN_GUEST_FUNCTION(Engine_CreateAppContext, 0x822259A8) {
  uint32_t record = ctx.r3.u32;
  uint32_t k0 = Load32(base, engine::kK0);
  // 1-4: the record, the CRC table, fixed-step mode off, the time base.
  Call(&vel_GEEngineMgr_GEEngineMgr, ctx, base, record);
  Call(&Crc32_Init, ctx, base);
  Rec<GEEngineMgr>(base, record)->fixedStepOn = 0;
  Store32(base, record + 0x3D0, k0);
  CallAt(ext::kTimerInitFrequency, ctx, base);

  // 5: content manager.
  {
    uint32_t c = engine::kContentMgr;
    for (uint32_t off : {0u, 4u, 12u, 16u}) Store32(base, c + off, 0);
    Store32(base, c + 8, 0xFFFFFFFFu);
    std::memset(kiln::memory::Translate(base, c + 0x14), 0, 260);
    std::memset(kiln::memory::Translate(base, c + 0x118), 0, 128);
    for (uint32_t off = 0x21C; off <= 0x230; off += 4) Store32(base, c + off, 0);
    Store32(base, c + 0x234, 0xFFFFFFFFu);
    Store32(base, c + 0x26C, 4);
    for (uint32_t off : {0x268u, 0x280u, 0x288u, 0x298u}) Store32(base, c + off, 0);
    *kiln::memory::Translate(base, c + 0x29C) = 0;
    Store32(base, c + 0x2A0, 0xFFFFFFFFu);
    Store32(base, c + 0x2A4, 0);
    Store32(base, c + 0x3E0, 0);
    Store32(base, c + 0x3E4, 0xFFFFFFFFu);
    Store32(base, engine::slot::kContentMgr, c);
  }

  // 6: file manager and its three request queues.
  Call(&vel_STFileMgr_Construct, ctx, base, engine::kFileMgr);
  for (uint32_t off : {0x100u, 0x148u, 0x190u}) CallAt(ext::kRequestQueueConstruct, ctx, base, engine::kFileMgr + off);
  Store32(base, engine::kFileMgr + 0x1D8, k0);
  Store32(base, engine::kFileMgr + 0x1DC, 0);
  Store32(base, engine::slot::kFileMgr, engine::kFileMgr);

  // 7-9: package manager, input manager, graphics device.
  CallAt(ext::kPackageConstruct, ctx, base, engine::kPackageMgr);
  Store32(base, engine::kPackageMgr, engine::kPackageMgrClass);
  Store32(base, engine::slot::kPackageMgr, engine::kPackageMgr);
  CallAt(ext::kInputConstruct, ctx, base, engine::kInputMgr);
  Store32(base, engine::slot::kInputMgr, engine::kInputMgr);
  CallAt(ext::kDeviceConstruct, ctx, base, engine::kGraphicsDevice);
  Store32(base, 0x824E4F48u, 0);
  Store32(base, 0x824E4F4Cu, 0);
  std::memset(kiln::memory::Translate(base, 0x824E5678u), 0, 64);
  Store32(base, engine::slot::kGraphicsDevice, engine::kGraphicsDevice);
  Store32(base, engine::slot::kGraphicsTag, engine::kGraphicsTag);

  // 10: voices, audio, sound banks (the constructors' results are published).
  CallAt(ext::kVoiceMgrConstruct, ctx, base, engine::kVoiceMgr);
  Store32(base, engine::slot::kVoiceMgr, engine::kVoiceMgr);
  Store32(base, engine::slot::kAudioMgr, CallAt<uint32_t>(ext::kAudioMgrConstruct, ctx, base, engine::kAudioMgr));
  Store32(base, engine::slot::kBankMgr, CallAt<uint32_t>(ext::kBankMgrConstruct, ctx, base, engine::kBankMgr));

  // 11: the 17-slot table. Its block is filled at once, so an allocation
  // failure stops the engine here rather than writing through address 0.
  {
    uint32_t t = engine::kTable17;
    Store32(base, t + 0x0C, 0);
    uint32_t block = vel::memory::Alloc(ctx, base, 68, 16, vel::memory::kHeapIdFromTag);
    if (block == 0) vel::guest::FatalAssert(base, vel::memory::kMsgExhausted);
    std::memset(kiln::memory::Translate(base, block), 0, 68);
    Store32(base, t + 4, block);
    Store32(base, t + 8, 17);
    vel::base::InitLock(ctx, base, t + 0x10);
    Store32(base, engine::slot::kTable17, t);
  }

  // 12: resources, engine context, logic record, game objects, HUD.
  CallAt(ext::kResourceMgrConstruct, ctx, base, engine::kResourceMgr);
  Store32(base, engine::slot::kResourceMgr, engine::kResourceMgr);
  Store32(base, engine::slot::kEngineContext,
          CallAt<uint32_t>(ext::kInitEngineContext, ctx, base, engine::kEngineContext));
  Store32(base, engine::slot::kLogicEngineRecord,
          CallAt<uint32_t>(ext::kLogicRecordConstruct, ctx, base, engine::kLogicEngineRecord));
  CallAt(ext::kGameObjMgrConstruct, ctx, base, engine::kGameObjMgr);
  Store32(base, engine::slot::kGameObjMgr, engine::kGameObjMgr);
  CallAt(ext::kHudConstruct, ctx, base, engine::kHud);
  Store32(base, engine::slot::kHud, engine::kHud);

  // 13: the main camera (left 0 when its block cannot be had).
  {
    uint32_t camera = vel::memory::Alloc(ctx, base, 1016, 16, vel::memory::kHeapIdFromTag);
    if (camera != 0) {
      CallAt(ext::kMainCameraConstruct, ctx, base, camera);
      Store32(base, camera, engine::kMainCameraClass);
      Store32(base, camera + kMainCameraWordB8, 5);
      Store32(base, camera + kMainCameraFloat178, Load32(base, vel::math::k::kWordAE8));
      Store32(base, camera + kMainCameraFloat17C, Load32(base, engine::kSecondsToMs));
    }
    Store32(base, engine::kMainCameraWord, camera);
  }

  // 14: physics world.
  Store32(base, engine::slot::kPhysicsWorld, CallAt<uint32_t>(ext::kPhysicsConstruct, ctx, base, engine::kPhysicsWorld));

  // 15: the locked record: a lock on its own.
  vel::base::InitLock(ctx, base, engine::kLockedRecord);
  Store32(base, engine::slot::kLockedRecord, engine::kLockedRecord);

  // 16: the growable array of 4-byte elements, reserved for 8.
  {
    uint32_t a = engine::kGrowArray;
    Store32(base, a + 4, 0);
    Store32(base, a + 0x14, 0);
    Store32(base, a + 8, 4);
    Store32(base, a + 12, 8);
    *kiln::memory::Translate(base, a + 0x10) = 0;
    *kiln::memory::Translate(base, a + 0x11) = 1;
    uint32_t storage = vel::memory::Alloc(ctx, base, 32, 16, vel::memory::kHeapIdFromTag);
    if (storage != 0) {
      Store32(base, a + 0x14, storage);
      Store32(base, a, 8);
    }
    Store32(base, engine::slot::kGrowArray, a);
  }

  // 17: live services and the record beside them.
  CallAt(ext::kLiveConstruct, ctx, base, engine::kLive);
  Store32(base, engine::slot::kLive, engine::kLive);
  Store32(base, engine::slot::kLiveSide, engine::kLiveSide);

  // 18: movie manager (0 when its block cannot be had).
  {
    uint32_t block = vel::memory::Alloc(ctx, base, 416, 16, vel::memory::kHeapIdFromTag);
    uint32_t movies = block ? CallAt<uint32_t>(ext::kMovieMgrConstruct, ctx, base, block) : 0;
    Store32(base, engine::slot::kMovieMgr, movies);
  }

  // 19: replication.
  CallAt(ext::kReplicationConstruct, ctx, base, engine::kReplication);
  Store32(base, engine::slot::kReplication, engine::kReplication);
  Store32(base, engine::kReplicationWord, 0);

  // 20: the second locked record.
  std::memset(kiln::memory::Translate(base, engine::kLockedRecord2), 0, 0x70);
  vel::base::InitLock(ctx, base, engine::kLockedRecord2 + kLockedRecord2Lock);
  Store32(base, engine::slot::kLockedRecord2, engine::kLockedRecord2);
  Store32(base, engine::slot::kConstantBC3C, engine::kConstantBC3C);

  // 21: cutscenes and cameras.
  Store32(base, engine::slot::kCutsceneMgr, CallAt<uint32_t>(ext::kCutsceneConstruct, ctx, base));
  Store32(base, engine::slot::kCameraMgr, CallAt<uint32_t>(ext::kCameraMgrConstruct, ctx, base));
  ctx.r3.u64 = record;
}

namespace {
// Shared tail of the two deleting destructors: the memory goes back through
// the heap recorded in the block header in front of the object.
void FreeThroughHeader(PPCContext& ctx, uint8_t* base, uint32_t object) {
  uint32_t header = object - 16;
  Call(&vel_MMMemoryMgr_Free, ctx, base, Load32(base, header + 8), header);
}
}  // namespace

KILN_GUEST_FUNCTION(vel_PKPackageMgr_DeletingDestructor, 0x82226020) {
  uint32_t object = ctx.r3.u32, flags = ctx.r4.u32;
  Store32(base, object, engine::kPackageMgrClass);
  CallAt(ext::kPackageDestruct, ctx, base, object);
  if (flags & 1) FreeThroughHeader(ctx, base, object);
  ctx.r3.u64 = object;
}

KILN_GUEST_FUNCTION(vel_RZResourceMgr_DeletingDestructor, 0x82226080) {
  uint32_t object = ctx.r3.u32, flags = ctx.r4.u32;
  CallAt(ext::kResourceMgrDestruct, ctx, base, object);
  if (flags & 1) FreeThroughHeader(ctx, base, object);
  ctx.r3.u64 = object;
}
