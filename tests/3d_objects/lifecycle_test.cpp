// Construction in three layers, destruction in reverse as a recorded trace,
// the deleting destructors returning the slot to its own pool, the release
// test and the dynamic-mesh list.
#include <cstring>

#include "jobs/object_jobs.h"
#include "logic/game_object.h"
#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

namespace o3 = vel::objects3d;
constexpr uint32_t kDestroy = 0x820EF910u, kInitHandleSlot = 0x820F0270u;
constexpr uint32_t kWaitJobsTag = 0x5E7B0040u, kReleaseDataTag = 0x5E7B0041u, kRemoveSlotTag = 0x5E7B0042u,
                   kSpringDestroyTag = 0x5E7B0043u, kEnqueueTag = 0x5E7B0044u;

class Obj3dLifecycle : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    StartPool(o3::kObjectPool, 4, 4);
    StartPool(o3::kColorKeyPool, 4, 4);
    Double(kDestroy, &RecordRoutine<kDestroy>);
    Double(kInitHandleSlot, &RecordRoutine<kInitHandleSlot>);
    DoubleName("vel_GOGameObj_WaitJobs", &RecordRoutine<kWaitJobsTag>);
    DoubleName("vel_3dObj_ReleaseInstanceData", &RecordRoutine<kReleaseDataTag>);
    DoubleName("vel_GRMotionTrailMgrBC_RemoveSlot", &RecordRoutine<kRemoveSlotTag>);
    DoubleName("vel_PSSpringSys_Destroy", &RecordRoutine<kSpringDestroyTag>);
    DoubleName("vel_RefResAsyncQueue_EnqueueRequest", &RecordRoutine<kEnqueueTag>);
  }
  uint32_t Made() {
    const uint32_t r = Call<uint32_t>(&vel_3dObj_PoolAlloc);
    std::memset(R<uint8_t>(r), 0xAB, 824);
    EXPECT_EQ(Call<uint32_t>(&vel_3dObj_Construct, r, 0x1234u), r);
    return r;
  }
  uint32_t Slot0(uint32_t table) { return Load<uint32_t>(table); }
};

TEST_F(Obj3dLifecycle, EveryFieldAfterConstruction) {
  SetTuning("large value (distances off, minimum searches)", 1.0e30f);
  const uint32_t r = Made();
  const auto* o = R<Obj3d>(r);
  EXPECT_EQ(uint32_t(o->go.classTable), 0x82068570u);
  EXPECT_EQ(uint32_t(o->clipVptr), 0x82068590u);
  EXPECT_EQ(uint32_t(o->go.type), 258u);
  EXPECT_EQ(Load<uint32_t>(r + 268), 0x1234u);
  EXPECT_EQ(uint32_t(o->renderCamMask), 15u);
  EXPECT_EQ(int32_t(o->clipSlotIndex), -1);
  for (uint32_t off : {296u, 300u, 328u, 336u, 340u, 356u, 360u, 384u, 388u, 396u, 404u, 488u, 492u, 496u, 500u,
                       504u, 508u, 512u, 516u, 520u, 644u, 652u, 780u, 804u}) {
    EXPECT_EQ(Load<uint32_t>(r + off) & (off == 384 ? 0xFF000000u : 0xFFFFFFFFu), 0u) << off;
  }
  EXPECT_EQ(Load<uint32_t>(r + 332), 0u);
  EXPECT_EQ(float(o->opacity), 1.0f);
  EXPECT_EQ(float(o->softBodyInterpolation), 1.0f);
  EXPECT_EQ(float(o->fadeDistance), 0.0f);
  for (float d : {float(o->clipDistance), float(o->distanceLimit2), float(o->distanceLimit3)}) EXPECT_EQ(d, 1.0e30f);
  EXPECT_EQ(Load<uint32_t>(r + 344), 0xABABABABu);  // halo block not written
  EXPECT_EQ(Slot0(o->shadowClippable.classTable), Slot0(R<Obj3d>(r)->shadowClippable.classTable));
  EXPECT_EQ(uint32_t(o->shadowClippable.camMask), 15u);
  EXPECT_EQ(int32_t(o->shadowClippable.slotIndex), -1);
  EXPECT_EQ(uint32_t(o->shadowClippable.slot), 0u);
  EXPECT_EQ(uint32_t(o->self), r);
  EXPECT_EQ(int32_t(o->motionTrailSlot), -1);
  EXPECT_EQ(uint32_t(o->reserved400), 0xFFFFFFFFu);
  for (const auto& v : o->lodViews) {
    EXPECT_EQ(float(v.distance), 0.0f);
    EXPECT_EQ(v.level, 255u);
    EXPECT_EQ(v.fadingLevel, 255u);
  }
  for (const auto& l : o->lodLevels) EXPECT_EQ(float(l.value), 0.0f);
  // The update-job record: its class (execute, deleting destructor, attach), attached.
  EXPECT_EQ(Slot0(o->updateJob), 0x821B3280u);
  EXPECT_EQ(float(o->updateJobTime), 0.0f);
  EXPECT_EQ(uint32_t(o->updateJobOwner), r);
  for (const auto* lock : {&o->extLock1, &o->extLock2}) {
    EXPECT_EQ(uint32_t(lock->spinCount), 4000u);
    EXPECT_EQ(uint32_t(lock->owner), 0u);
    EXPECT_EQ(uint32_t(lock->semaphore), 0u);
  }
  EXPECT_EQ(float(o->shadowDirX), 0.0f);
  EXPECT_EQ(float(o->shadowDirY), -1.0f);
  EXPECT_EQ(float(o->shadowDirZ), 0.0f);
  EXPECT_EQ(o->domePriority, 0u);
  EXPECT_EQ(Load<uint32_t>(r + 524), 0xABABABABu);  // bytes 524..643 and 704..779 untouched
  EXPECT_EQ(Load<uint32_t>(r + 640), 0xABABABABu);
  EXPECT_EQ(Load<uint32_t>(r + 704), 0xABABABABu);
  EXPECT_EQ(Load<uint32_t>(r + 776), 0xABABABABu);
  EXPECT_EQ(Load<uint32_t>(r + 824), Pool(o3::kObjectPool.descriptor)->firstPage);  // the back-link kept
}

// Each layer's tables: the base's and the second's reach their own deleting
// destructors; the clippable base's is the shadow part's.
TEST_F(Obj3dLifecycle, LayerTablesReachTheirDeletingDestructors) {
  const uint32_t r = Call<uint32_t>(&vel_3dObj_PoolAlloc);
  Call(&vel_3dObj_ConstructBase, r, 7u);
  EXPECT_EQ(Slot0(R<Obj3d>(r)->go.classTable), vel::guest::AddressOf(&vel_3dObj_DeleteBase));
  EXPECT_EQ(Slot0(R<Obj3d>(r)->clipVptr), vel::guest::AddressOf(&vel_3dObj_DeleteBaseFromClippable));
  EXPECT_NE(uint32_t(R<Obj3d>(r)->shadowClippable.classTable), uint32_t(R<Obj3d>(r)->clipVptr));
  Call(&vel_3dObj_ConstructSecondLayer, r, 7u);
  EXPECT_EQ(Slot0(R<Obj3d>(r)->go.classTable), vel::guest::AddressOf(&vel_3dObj_DeleteSecondLayer));
}

TEST_F(Obj3dLifecycle, DestructionOrderAndTheSlotBack) {
  const uint32_t r = Made();
  auto* o = R<Obj3d>(r);
  o->motionTrailSlot = 9;
  const uint32_t aux = vel::memory::Alloc(ctx(), base(), 80);
  std::memset(R<uint8_t>(aux), 0, 80);
  o->auxRecords[2] = aux;
  o->colorKeys = Call<uint32_t>(&vel_3dObjColorKeys_PoolAlloc);
  o->instanceData = uint32_t(R<Obj3d>(NewObject())->instanceData);
  auto* pool = Pool(o3::kObjectPool.descriptor);
  const uint32_t used = pool->usedCount;
  Call(&vel_3dObj_Delete, r, 1u);
  EXPECT_EQ(recorder_.Names(),
            (std::vector<std::string>{"5E7B0040", "820F0270", "5E7B0041", "5E7B0042", "820EF910"}));
  EXPECT_EQ(recorder_.calls[3].r[0], 0x824D77F0u);
  EXPECT_EQ(recorder_.calls[3].r[1], 9u);
  EXPECT_EQ(uint32_t(pool->usedCount), used - 1);
  EXPECT_EQ(uint32_t(Pool(o3::kColorKeyPool.descriptor)->usedCount), 0u);
  EXPECT_EQ(Load<uint32_t>(r + 496 + 8), 0u);
  EXPECT_EQ(Load<uint32_t>(r + 648), 0x82068558u);  // the job base class back
  EXPECT_EQ(Call<uint32_t>(&vel_3dObj_PoolAlloc), r);
}

// Deleting through the base and the second layer returns the slot to the
// 3D object pool (not through the clippable part's word at +284).
TEST_F(Obj3dLifecycle, LowerLayerDeletesReturnTheSlotToItsPool) {
  for (PPCFunc* del : {&vel_3dObj_DeleteBase, &vel_3dObj_DeleteSecondLayer}) {
    const uint32_t r = Made();
    const uint32_t used = Pool(o3::kObjectPool.descriptor)->usedCount;
    Call(del, r, 1u);
    EXPECT_EQ(uint32_t(Pool(o3::kObjectPool.descriptor)->usedCount), used - 1);
    EXPECT_EQ(Call<uint32_t>(&vel_3dObj_PoolAlloc), r);
    Call(&vel_GO3dObjNode832_Free, r);
  }
  const uint32_t r = Made();  // flags 0 keeps the slot
  const uint32_t used = Pool(o3::kObjectPool.descriptor)->usedCount;
  Call(&vel_3dObj_DeleteFromClippable, r + 284, 0u);
  EXPECT_EQ(uint32_t(Pool(o3::kObjectPool.descriptor)->usedCount), used);
}

TEST_F(Obj3dLifecycle, SharedInstanceReleasesItsCountOnDestruction) {
  const uint32_t source = NewObject(), model = Alloc(112);
  Store<uint32_t>(model + 108, 0);
  R<Obj3dInstanceData>(R<Obj3d>(source)->ownInstanceData)->model = model;
  R<Obj3dInstanceData>(R<Obj3d>(source)->ownInstanceData)->instanceCount = 2u;
  const uint32_t r = Made();
  auto* o = R<Obj3d>(r);
  o->flags = o3::kSharedInstance;
  o->sourceObject = source;
  o->instanceData = R<Obj3d>(source)->ownInstanceData;
  Call(&vel_3dObj_Destruct, r);
  EXPECT_EQ(uint32_t(R<Obj3dInstanceData>(R<Obj3d>(source)->ownInstanceData)->instanceCount), 1u);
  EXPECT_TRUE(recorder_.To(kReleaseDataTag).empty());
  // Flag 0x10000000: not counted, so not released either.
  const uint32_t r2 = Made();
  R<Obj3d>(r2)->flags = o3::kSharedInstance | 0x10000000u;
  R<Obj3d>(r2)->sourceObject = source;
  R<Obj3d>(r2)->instanceData = R<Obj3d>(source)->ownInstanceData;
  Call(&vel_3dObj_Destruct, r2);
  EXPECT_EQ(uint32_t(R<Obj3dInstanceData>(R<Obj3d>(source)->ownInstanceData)->instanceCount), 1u);
}

TEST_F(Obj3dLifecycle, ReleaseTest) {
  const uint32_t o = NewObject();
  struct Case {
    uint32_t goFlags;
    uint16_t hold;
    uint32_t flags, instances;
    uint32_t want;
  } cases[] = {
      {0, 0, 0, 0, 1},      {0x100, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 0, 1, 0},
      {0, 0, 0x4, 1, 1},    {0x100, 0, 0x4, 0, 0},
  };
  for (const Case& c : cases) {
    R<Obj3d>(o)->go.flags = c.goFlags;
    Store<uint16_t>(o + 246, c.hold);
    R<Obj3d>(o)->flags = c.flags;
    R<Obj3dInstanceData>(R<Obj3d>(o)->ownInstanceData)->instanceCount = c.instances;
    EXPECT_EQ(Call<uint32_t>(&vel_3dObj_CanRelease, o), c.want) << c.goFlags << " " << c.hold << " " << c.flags;
  }
}

TEST_F(Obj3dLifecycle, DynamicMeshesFreedNewestFirst) {
  const uint32_t o = NewObject(), model = Alloc(112);
  R<Obj3dInstanceData>(R<Obj3d>(o)->instanceData)->model = model;
  const uint32_t mesh = Alloc(64);
  Store<uint32_t>(mesh, RecordingTable());
  uint32_t next = 0;
  for (uint32_t handle : {0xFFFFFFFFu, 0x00030007u}) {
    const uint32_t node = vel::memory::Alloc(ctx(), base(), 20);
    Store<uint32_t>(node, handle);
    Store<uint32_t>(node + 12, handle == 0xFFFFFFFFu ? 0u : mesh);
    Store<uint32_t>(node + 16, next);
    next = node;
  }
  R<Obj3d>(o)->dynamicMeshes = next;
  Call(&vel_3dObj_FreeDynamicMeshes, o);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B0043", "slot0", "5E7B0044", "5E7B0044"}));
  EXPECT_EQ(recorder_.calls[0].r[0], 0x00030007u);
  EXPECT_EQ(recorder_.calls[1].r[0], mesh);
  EXPECT_EQ(recorder_.calls[1].r[1], 1u);
  EXPECT_EQ(recorder_.calls[2].r[0], 0x824C2500u);
  EXPECT_EQ(Load<uint32_t>(recorder_.calls[2].r[1] + 4), model);
  EXPECT_EQ(uint32_t(R<Obj3d>(o)->dynamicMeshes), 0u);
}

}  // namespace
}  // namespace tavel::test
