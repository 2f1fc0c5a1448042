// Children of a 3D object: the three link states, grandchildren's physics
// put to rest, the change notification, the post-animation refresh, and
// attaching a child to a bone.
#include "logic/game_object.h"
#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

namespace gobj = vel::logic::gobj;
constexpr uint32_t kSetWorldFromParent = 0x820F24C0u, kLeaveParent = 0x820EFFF0u, kChildTransforms = 0x820F1678u;
constexpr uint32_t kAllocSlots = 0x820E3060u, kFreeSlots = 0x820E3138u;

class Obj3dHierarchy : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    for (uint32_t a : {gobj::kUpdateWorldMatrixAddr, gobj::kLinkChildAddr}) Double(a, Routine(a));
    Double(kSetWorldFromParent, &RecordRoutine<kSetWorldFromParent>);
    Double(kLeaveParent, &RecordRoutine<kLeaveParent>);
    Double(kChildTransforms, &RecordRoutine<kChildTransforms>);
    Double(kAllocSlots, &RecordRoutine<kAllocSlots>);
    Double(kFreeSlots, &RecordRoutine<kFreeSlots>);
    object_ = NewObject();
    skeleton_ = Alloc(96);
    Store<uint32_t>(skeleton_ + 80, 3);
    bones_ = Alloc(3 * 144);
    for (uint32_t i = 0; i < 3; ++i) Call(&vel_3dObjBone_Init, bones_ + 144 * i);
    Data()->skeleton = skeleton_;
    Data()->bones = bones_;
  }
  static PPCFunc* Routine(uint32_t a) {
    return a == gobj::kUpdateWorldMatrixAddr ? &RecordRoutine<gobj::kUpdateWorldMatrixAddr>
                                             : &RecordRoutine<gobj::kLinkChildAddr>;
  }
  Obj3dInstanceData* Data() { return R<Obj3dInstanceData>(R<Obj3d>(object_)->instanceData); }
  std::vector<std::string> Trace() { return recorder_.Names(); }
  uint32_t object_ = 0, skeleton_ = 0, bones_ = 0;
};

TEST_F(Obj3dHierarchy, ChildWorldMatricesForTheThreeLinkStates) {
  SetMatrix(object_ + 32, Diag(2));
  SetMatrix(bones_ + 144, Diag(1, 1, 2, 3));  // bone 1's model matrix
  // c1 by bone index 1; c2 with no link; c3 hung from a record whose word
  // 132 names a further matrix; c4 hung from a plain matrix.
  const uint32_t c1 = NewGameObject(), c2 = NewGameObject(), c3 = NewGameObject(), c4 = NewGameObject();
  R<GOGameObj>(c1)->bone = 1;
  SetMatrix(c2 + 96, Diag(5, 1, 1, 1));
  const uint32_t link = Alloc(144), further = Alloc(64), plain = Alloc(144);
  SetMatrix(link, Diag(1, 1, 0, 0));
  SetMatrix(further, Diag(3));
  Store<uint32_t>(link + 132, further);
  SetMatrix(plain, Diag(1, 0, 0, 7));
  Store<uint32_t>(plain + 132, 0);
  R<GOGameObj>(c3)->parentTransform = link;
  SetMatrix(c3 + 96, Diag(1, 0, 1, 0));
  R<GOGameObj>(c4)->parentTransform = plain;
  SetMatrix(c4 + 96, Diag(2, 1, 0, 0));
  for (uint32_t c : {c4, c3, c2, c1}) Link(object_, c);  // list order c1, c2, c3, c4
  // Grandchildren of c2: physics of kind 2 (put to rest), kind 3 (left).
  const uint32_t g1 = NewGameObject(), g2 = NewGameObject(), p1 = Alloc(160), p2 = Alloc(160);
  Store<uint32_t>(p1 + 4, 2), Store<float>(p1 + 8, 0.75f), Store<uint32_t>(p1 + 148, 0x3);
  Store<uint32_t>(p2 + 4, 3), Store<float>(p2 + 8, 0.75f), Store<uint32_t>(p2 + 148, 0x3);
  R<GOGameObj>(g1)->physics = p1;
  R<GOGameObj>(g2)->physics = p2;
  Link(c2, g2), Link(c2, g1);
  // c3 wants the notification (slot 7).
  R<GOGameObj>(c3)->flags = 0x00100000u;
  R<GOGameObj>(c3)->classTable = RecordingTable();

  const uint32_t seen = Alloc(64);  // the parent matrix as the routine got it
  recorder_.effects[kSetWorldFromParent] = [seen](PPCContext& c, uint8_t* b) {
    std::memcpy(kiln::memory::Translate(b, seen), kiln::memory::Translate(b, c.r4.u32), 64);
  };
  Call(&vel_3dObj_UpdateChildWorldMatrices, object_);

  // c1: the routine composes from M = bone x world = diag 2, T (2, 4, 6).
  ASSERT_EQ(recorder_.To(kSetWorldFromParent).size(), 1u);
  EXPECT_EQ(recorder_.calls[0].r[0], c1 + 32);
  ExpectMatrix(seen, Diag(2, 2, 4, 6));
  ExpectMatrix(c2 + 32, Diag(5, 1, 1, 1));
  ExpectMatrix(c3 + 32, Diag(3, 3, 3, 0));  // T(0,1,0) x (T(1,0,0) x diag 3)
  ExpectMatrix(c4 + 32, Diag(2, 1, 0, 7));
  EXPECT_EQ(Trace(), (std::vector<std::string>{"820F24C0", "820EFE88", "820EFE88", "slot7"}));
  EXPECT_EQ(recorder_.calls[1].r[0], g1);
  EXPECT_EQ(recorder_.calls[2].r[0], g2);
  EXPECT_EQ(recorder_.calls[3].r[0], c3);
  EXPECT_EQ(Load<uint32_t>(p1 + 4), 0u);
  EXPECT_EQ(Load<float>(p1 + 8), 0.0f);
  EXPECT_EQ(Load<uint32_t>(p1 + 148), 0x2u);
  EXPECT_EQ(Load<uint32_t>(p2 + 4), 3u);
  EXPECT_EQ(Load<float>(p2 + 8), 0.75f);
  EXPECT_EQ(Load<uint32_t>(p2 + 148), 0x3u);
}

TEST_F(Obj3dHierarchy, PostAnimationRefreshRebuildsSlotsOnlyOnACountChange) {
  const uint32_t model = Alloc(112);
  Data()->model = model;
  const uint32_t child = NewGameObject();
  Link(object_, child);
  struct Case {
    uint32_t model_count;
    uint16_t slots;
    bool with_model;
    std::vector<std::string> trace;
  } cases[] = {
      {3, 2, true, {"820E3138", "820E3060"}},
      {3, 3, true, {}},
      {0, 0, false, {}},
      {0, 2, false, {"820E3138", "820E3060"}},
  };
  for (const Case& c : cases) {
    recorder_.calls.clear();
    Store<uint32_t>(model + 108, c.model_count);
    Data()->model = c.with_model ? model : 0u;
    R<Obj3d>(object_)->materialSlotCount = c.slots;
    R<Obj3d>(object_)->go.flags = 0x105u;
    SetMatrix(child + 96, Diag(4));
    Call(&vel_3dObj_PostAnimationRefresh, object_);
    EXPECT_EQ(Trace(), c.trace) << c.model_count << " " << c.slots;
    if (!c.trace.empty()) {
      EXPECT_EQ(recorder_.calls[0].r[0], object_);
      EXPECT_EQ(recorder_.calls[0].r[1], c.slots);
      EXPECT_EQ(recorder_.calls[1].r[0], object_);
    }
    ExpectMatrix(child + 32, Diag(4));  // the children followed
    EXPECT_EQ(R<Obj3d>(object_)->go.flags, 0x5u);
  }
}

TEST_F(Obj3dHierarchy, AttachChildToBone) {
  const uint32_t other = NewObject();
  const uint32_t child = NewGameObject(), physics = Alloc(64);
  Store<uint32_t>(physics, RecordingTable());
  R<GOGameObj>(child)->physics = physics;
  Link(other, child);
  // Bone at the count, then an object without a skeleton: nothing.
  Call(&vel_3dObj_AttachChildToBone, object_, child, 3u);
  Data()->skeleton = 0u;
  Call(&vel_3dObj_AttachChildToBone, object_, child, 0u);
  Data()->skeleton = skeleton_;
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(R<GOGameObj>(child)->parent, other);
  // Bone 2 (below the count): leaves its parent, hangs from bone 2 by
  // pointer, is linked, then refreshed.
  Call(&vel_3dObj_AttachChildToBone, object_, child, 2u);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"820EFFF0", "820F0918", "820EFE88", "slot9", "820F1678"}));
  EXPECT_EQ(recorder_.calls[0].r[0], child);
  EXPECT_EQ(recorder_.calls[1].r[0], object_);
  EXPECT_EQ(recorder_.calls[1].r[1], child);
  EXPECT_EQ(recorder_.calls[3].r[0], physics);
  EXPECT_EQ(recorder_.calls[4].r[0], child);
  EXPECT_EQ(R<GOGameObj>(child)->parentTransform, bones_ + 288);
  EXPECT_EQ(R<GOGameObj>(child)->bone, 0xFFu);
  // The parent's child now (the link double does not link): the same bone
  // again does nothing; another bone only changes the link.
  R<GOGameObj>(child)->parent = object_;
  recorder_.calls.clear();
  Call(&vel_3dObj_AttachChildToBone, object_, child, 2u);
  EXPECT_TRUE(recorder_.calls.empty());
  Call(&vel_3dObj_AttachChildToBone, object_, child, 0u);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"820EFE88", "slot9", "820F1678"}));
  EXPECT_EQ(R<GOGameObj>(child)->parentTransform, bones_);
}

// A shared instance (or an object without bone storage) records only the
// bone index in its child.
TEST_F(Obj3dHierarchy, SharedInstanceRecordsTheBoneIndexOnly) {
  for (uint32_t flag : {vel::objects3d::kSharedInstance, vel::objects3d::kNoBoneStorage}) {
    const uint32_t child = NewGameObject();
    R<Obj3d>(object_)->flags = flag;
    Call(&vel_3dObj_AttachChildToBone, object_, child, 1u);
    EXPECT_EQ(R<GOGameObj>(child)->bone, 1u);
    EXPECT_EQ(R<GOGameObj>(child)->parentTransform, 0u);
  }
}

}  // namespace
}  // namespace tavel::test
