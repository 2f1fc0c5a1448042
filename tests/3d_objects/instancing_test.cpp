// Instancing: from a second source the count moves; back to own instance
// data; a plain object is not uninstanced; settings copied with the gate.
#include <cstring>

#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

namespace o3 = vel::objects3d;
constexpr uint32_t kInstRelease = 0x82172C38u, kInstHandle = 0x820F5F48u, kInstNode288Free = 0x5E7B00A0u;
constexpr uint32_t kInstRemoveSlotTag = 0x5E7B00A1u, kInstGeometryTag = 0x5E7B00A2u, kInstShareTag = 0x5E7B00A3u,
                   kInstCreateTag = 0x5E7B00A4u, kInstRerollTag = 0x5E7B00A5u;

class Obj3dInstancing : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    Double(kInstRelease, &RecordRoutine<kInstRelease>);
    Double(kInstHandle, &RecordRoutine<kInstHandle>);
    recorder_.effects[kInstHandle] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0x00700001u; };
    DoubleName("vel_GRMotionTrailMgrBC_RemoveSlot", &RecordRoutine<kInstRemoveSlotTag>);
    DoubleName("vel_3dObj_SetGeometryImpl", &RecordRoutine<kInstGeometryTag>);
    DoubleName("vel_GRMotionTrailMgrBC_ShareTrails", &RecordRoutine<kInstShareTag>);
    DoubleName("vel_GRMotionTrailMgrBC_CreateTrails", &RecordRoutine<kInstCreateTag>);
    std::memset(R<uint8_t>(0x824D7804u), 0, 16 * 2048 + 4);
    // The geometry set-up gives the object fresh own instance data.
    recorder_.effects[kInstGeometryTag] = [this](PPCContext& c, uint8_t*) {
      const uint32_t object = c.r3.u32;
      const uint32_t d = Alloc(288);
      Call(&vel_3dObjInstanceData_Init, d);
      R<Obj3d>(object)->ownInstanceData = d;
      R<Obj3d>(object)->instanceData = d;
    };
  }
  uint32_t Source() {
    const uint32_t s = NewObject();
    R<Obj3d>(s)->motionTrailSlot = 3;
    Store<uint32_t>(s + 268, 0xBEEFu);
    return s;
  }
  uint32_t Count(uint32_t s) { return R<Obj3dInstanceData>(R<Obj3d>(s)->ownInstanceData)->instanceCount; }
};

TEST_F(Obj3dInstancing, ASecondSourceMovesTheCount) {
  const uint32_t a = Source(), b = Source(), o = NewObject();
  R<Obj3d>(o)->ownInstanceData = 0u;  // nothing of its own to release
  Call(&vel_3dObj_InstanciateFrom, o, a);
  EXPECT_EQ(Count(a), 1u);
  EXPECT_EQ(R<Obj3d>(a)->flags & o3::kInstanceSource, o3::kInstanceSource);
  EXPECT_EQ(uint32_t(R<Obj3d>(o)->instanceData), uint32_t(R<Obj3d>(a)->ownInstanceData));
  EXPECT_EQ(uint32_t(R<Obj3d>(o)->sourceObject), a);
  EXPECT_EQ(Load<uint32_t>(o + 268), 0xBEEFu);
  EXPECT_EQ(Load<uint32_t>(o + 272), 0x00700001u);  // the source got a handle
  EXPECT_EQ(recorder_.To(kInstShareTag).size(), 1u);
  Call(&vel_3dObj_InstanciateFrom, o, b);
  EXPECT_EQ(Count(a), 0u);
  EXPECT_EQ(Count(b), 1u);
  EXPECT_EQ(uint32_t(R<Obj3d>(o)->sourceObject), b);
  // Back to its own instance data: the source's count drops, own trails made.
  Store<uint32_t>(o + 12, 0x04000000u);
  R<Obj3dInstanceData>(R<Obj3d>(b)->ownInstanceData)->shadow.resource = Alloc(64);
  R<Obj3dInstanceData>(R<Obj3d>(b)->ownInstanceData)->animClipDistance = 12.0f;
  const uint32_t resource = R<Obj3dInstanceData>(R<Obj3d>(b)->ownInstanceData)->shadow.resource;
  Store<uint32_t>(resource + 48, 1);
  DoubleName("vel_RZResourceMgrBC_AcquireDiscardableData", &RecordRoutine<kInstRerollTag>);
  Call(&vel_3dObj_Uninstanciate, o);
  EXPECT_EQ(Count(b), 0u);
  EXPECT_EQ(R<Obj3d>(o)->flags & o3::kSharedInstance, 0u);
  EXPECT_EQ(uint32_t(R<Obj3d>(o)->sourceObject), 0u);
  EXPECT_EQ(recorder_.To(kInstGeometryTag).size(), 1u);
  const uint32_t own = R<Obj3d>(o)->ownInstanceData;
  ASSERT_NE(own, 0u);
  EXPECT_EQ(uint32_t(R<Obj3dInstanceData>(own)->shadow.resource), resource);
  EXPECT_EQ(Load<uint32_t>(resource + 48), 2u);  // one more reference
  EXPECT_EQ(recorder_.To(kInstRerollTag).size(), 1u);  // active: acquired at once
  EXPECT_EQ(float(R<Obj3dInstanceData>(own)->animClipDistance), 12.0f);
  EXPECT_EQ(recorder_.To(kInstCreateTag).size(), 1u);
}

TEST_F(Obj3dInstancing, UninstancingAPlainObjectDoesNothing) {
  const uint32_t o = NewObject();
  const uint32_t own = R<Obj3d>(o)->ownInstanceData;
  Call(&vel_3dObj_Uninstanciate, o);
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(uint32_t(R<Obj3d>(o)->ownInstanceData), own);
}

TEST_F(Obj3dInstancing, SettingsCopiedWithTheGate) {
  const uint32_t from = Alloc(288), to = Alloc(288), o = NewObject(), resource = Alloc(64);
  Call(&vel_3dObjInstanceData_Init, from);
  Call(&vel_3dObjInstanceData_Init, to);
  auto* s = R<Obj3dInstanceData>(from);
  s->animClipDistance = 5.0f;
  s->lodOverrides[2] = 7.0f;
  s->shadow.resource = resource;
  Store<uint32_t>(resource + 48, 3);
  s->gate.first.points[1].value = 0.25f;  // an interval: distance gating on
  s->gate.firstInterval = 1.0f;
  s->gate.secondInterval = 2.0f;
  s->gate.distance = 3.0f;
  Double(0x820AEBA8u, &RecordRoutine<0x820AEBA8u>);  // validation and reroll recorded
  Double(0x82227700u, &RecordRoutine<0x82227700u>);
  Call(&vel_3dObjInstanceData_CopySettings, from, o, to);
  EXPECT_EQ(recorder_.To(0x820AEBA8u).size(), 1u);
  EXPECT_EQ(recorder_.To(0x82227700u)[0].r[0], to + 80);
  const auto* n = R<Obj3dInstanceData>(to);
  EXPECT_EQ(float(n->animClipDistance), 5.0f);
  EXPECT_EQ(float(n->lodOverrides[2]), 7.0f);
  EXPECT_EQ(uint32_t(n->shadow.resource), resource);
  EXPECT_EQ(Load<uint32_t>(resource + 48), 4u);
  EXPECT_EQ(float(n->gate.first.points[1].value), 0.25f);
  EXPECT_EQ(uint32_t(n->gate.flags) & 0x7u, 0x7u);
  EXPECT_EQ(float(n->gate.accumulated), 0.0f);
  EXPECT_EQ(float(n->gate.firstInterval), 1.0f);
  EXPECT_EQ(float(n->gate.distance), 3.0f);
  // No interval anywhere: gating off (0x2 clear), then 0x1 and 0x4 set.
  s->gate.first.points[1].value = 0.0f;
  Call(&vel_3dObjInstanceData_CopySettings, from, o, to);
  EXPECT_EQ(uint32_t(R<Obj3dInstanceData>(to)->gate.flags) & 0x7u, 0x5u);
}

}  // namespace
}  // namespace tavel::test
