// Copies of a 3D object: shared (flags, instance count, release test until
// the copy goes), own (geometry from the source's model and skeleton, the
// group's camera mask, fresh colour keys, the flags under the copy mask),
// and an exhausted pool leaving the source untouched.
#include <cstring>

#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

namespace o3 = vel::objects3d;
constexpr uint32_t kCopyDestroy = 0x820EF910u, kCopyInitSlot = 0x820F0270u, kCopyHandle = 0x820F5F48u;
constexpr uint32_t kGeometryTag = 0x5E7B0070u, kSettingsTag = 0x5E7B0071u, kGoCopyTag = 0x5E7B0072u,
                   kCopyWaitTag = 0x5E7B0073u, kCopyRemoveSlotTag = 0x5E7B0074u, kCopyReleaseTag = 0x5E7B0075u;

class Obj3dCopy : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    StartPool(o3::kObjectPool, 2, 0);
    StartPool(o3::kColorKeyPool, 4, 4);
    for (uint32_t a : {kCopyDestroy, kCopyInitSlot}) Double(a, a == kCopyDestroy ? &RecordRoutine<kCopyDestroy> : &RecordRoutine<kCopyInitSlot>);
    Double(kCopyHandle, &RecordRoutine<kCopyHandle>);
    recorder_.effects[kCopyHandle] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0x00600001u; };
    DoubleName("vel_3dObj_SetGeometryImpl", &RecordRoutine<kGeometryTag>);
    DoubleName("vel_3dObjInstanceData_CopySettings", &RecordRoutine<kSettingsTag>);
    DoubleName("vel_GOGameObj_Copy", &RecordRoutine<kGoCopyTag>);
    DoubleName("vel_GOGameObj_WaitJobs", &RecordRoutine<kCopyWaitTag>);
    DoubleName("vel_GRMotionTrailMgrBC_RemoveSlot", &RecordRoutine<kCopyRemoveSlotTag>);
    DoubleName("vel_3dObj_ReleaseInstanceData", &RecordRoutine<kCopyReleaseTag>);
    source_ = NewObject();
    auto* s = R<Obj3d>(source_);
    s->motionTrailSlot = -1;
    // Every bit but the instance bits and 0x04000000 (no bone storage).
    s->flags = 0xFBFFFFF3u;
    s->lightEffectMask = 0x55u;
    s->clipDistance = 40.0f;
    s->fadeDistance = 30.0f;
    s->opacity = 0.5f;
    s->distanceLimit2 = 20.0f;
    s->distanceLimit3 = 10.0f;
    s->domePriority = uint16_t{6};
    s->haloParams[3] = 0x1;
    s->colorKeys = Alloc(64);
    Store<uint32_t>(source_ + 268, 0xC0FFEEu);
    data_ = s->ownInstanceData;
    model_ = Alloc(112);
    skeleton_ = Alloc(96);
    std::memset(R<uint8_t>(model_), 0, 112);
    R<Obj3dInstanceData>(data_)->model = model_;
    R<Obj3dInstanceData>(data_)->skeleton = skeleton_;
    const uint32_t group = Alloc(160);
    Store<uint32_t>(group + 156, 0x6u);
    Store<uint32_t>(0x824C8DF0u + 4 * 9, group);
    SetTuning("random draw scale (colour keys, random ranges)", 1.0f / 32768.0f);
  }
  uint32_t source_ = 0, data_ = 0, model_ = 0, skeleton_ = 0;
};

TEST_F(Obj3dCopy, SharedCopyCountsOnTheSourceUntilItGoes) {
  const uint32_t c = Call<uint32_t>(&vel_3dObj_Copy, source_, 0x99u, 1u, 9u);
  ASSERT_NE(c, 0u);
  const auto* o = R<Obj3d>(c);
  EXPECT_EQ(o->flags & o3::kSharedInstance, o3::kSharedInstance);
  EXPECT_EQ(uint32_t(o->ownInstanceData), 0u);
  EXPECT_EQ(uint32_t(o->instanceData), data_);
  EXPECT_EQ(uint32_t(o->sourceObject), source_);
  EXPECT_EQ(o->materialSlotCount, 0u);
  EXPECT_EQ(Load<uint32_t>(c + 268), 0xC0FFEEu);
  EXPECT_EQ(R<Obj3d>(source_)->flags & o3::kInstanceSource, o3::kInstanceSource);
  EXPECT_EQ(uint32_t(R<Obj3dInstanceData>(data_)->instanceCount), 1u);
  EXPECT_TRUE(recorder_.To(kGeometryTag).empty());
  EXPECT_TRUE(recorder_.To(kSettingsTag).empty());
  const auto go = recorder_.To(kGoCopyTag);
  ASSERT_EQ(go.size(), 1u);
  const uint32_t want[5] = {source_, 0x99u, 1u, 9u, c};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(go[0].r[i], want[i]) << i;
  EXPECT_EQ(Call<uint32_t>(&vel_3dObj_CanRelease, source_), 0u);
  Call(&vel_3dObj_Delete, c, 1u);
  EXPECT_EQ(uint32_t(R<Obj3dInstanceData>(data_)->instanceCount), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_3dObj_CanRelease, source_), 1u);
}

TEST_F(Obj3dCopy, OwnCopyTakesGeometryGroupMaskKeysAndMaskedFlags) {
  const uint32_t c = Call<uint32_t>(&vel_3dObj_Copy, source_, 0u, 0u, 9u);
  ASSERT_NE(c, 0u);
  const auto geometry = recorder_.To(kGeometryTag);
  ASSERT_EQ(geometry.size(), 1u);
  EXPECT_EQ(geometry[0].r[0], c);
  EXPECT_EQ(geometry[0].r[1], model_);
  EXPECT_EQ(geometry[0].r[2], skeleton_);
  EXPECT_EQ(recorder_.To(kSettingsTag).size(), 1u);
  EXPECT_EQ(recorder_.To(kSettingsTag)[0].r[0], data_);
  const auto* o = R<Obj3d>(c);
  EXPECT_EQ(o->flags, 0x00A15F62u);
  EXPECT_EQ(uint32_t(o->renderCamMask), 0x6u);
  EXPECT_EQ(Load<uint16_t>(c + 178), 9u);
  EXPECT_EQ(uint32_t(o->lightEffectMask), 0x55u);
  EXPECT_EQ(float(o->clipDistance), 40.0f);
  EXPECT_EQ(float(o->fadeDistance), 30.0f);
  EXPECT_EQ(float(o->opacity), 0.5f);
  EXPECT_EQ(float(o->distanceLimit2), 20.0f);
  EXPECT_EQ(float(o->distanceLimit3), 10.0f);
  EXPECT_EQ(float(o->softBodyInterpolation), 1.0f);  // not copied
  EXPECT_EQ(o->haloParams[3], 0x1u);
  EXPECT_EQ(o->domePriority, 6u);
  EXPECT_EQ(o->go.handle, 0x00600001u);
  ASSERT_NE(uint32_t(o->colorKeys), 0u);
  EXPECT_NE(uint32_t(o->colorKeys), uint32_t(R<Obj3d>(source_)->colorKeys));  // a fresh block
  EXPECT_EQ(uint32_t(R<Obj3dInstanceData>(data_)->instanceCount), 0u);
  EXPECT_EQ(R<Obj3d>(source_)->flags & o3::kInstanceSource, 0u);
  // Group 4096: the constructor's mask 15 stays.
  const uint32_t d = Call<uint32_t>(&vel_3dObj_Copy, source_, 0u, 0u, 4096u);
  EXPECT_EQ(uint32_t(R<Obj3d>(d)->renderCamMask), 15u);
}

// The pool has no slot: 0, and the source is neither marked nor counted.
TEST_F(Obj3dCopy, ExhaustedPoolLeavesTheSourceReleasable) {
  Call<uint32_t>(&vel_3dObj_PoolAlloc);
  Call<uint32_t>(&vel_3dObj_PoolAlloc);
  const uint32_t flags = R<Obj3d>(source_)->flags;
  EXPECT_EQ(Call<uint32_t>(&vel_3dObj_Copy, source_, 0u, 1u, 9u), 0u);
  EXPECT_EQ(uint32_t(R<Obj3d>(source_)->flags), flags);
  EXPECT_EQ(uint32_t(R<Obj3dInstanceData>(data_)->instanceCount), 0u);
  R<Obj3d>(source_)->go.flags = 0u;
  EXPECT_EQ(Call<uint32_t>(&vel_3dObj_CanRelease, source_), 1u);
}

}  // namespace
}  // namespace tavel::test
