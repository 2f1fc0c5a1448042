// Releasing an object's own instance data: the animation tree, the shadow
// resource, material instances, slot references, model and skeleton
// references, the storage blocks and the record; children hung by pointer
// leave when the bone storage goes.
#include <cstring>

#include "memory/memory_manager.h"
#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

namespace o3 = vel::objects3d;
constexpr uint32_t kRelRelease = 0x82172C38u, kRelLightFree = 0x821085D0u, kRelLeave = 0x820EFFF0u;
constexpr uint32_t kTreeDestructTag = 0x5E7B0090u, kAnimStopTag = 0x5E7B0091u;

class Obj3dRelease : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    StartPool(o3::kInstanceDataPool, 2, 2);
    Double(kRelRelease, &RecordRoutine<kRelRelease>);
    Double(kRelLightFree, &RecordRoutine<kRelLightFree>);
    Double(kRelLeave, &RecordRoutine<kRelLeave>);
    DoubleName("vel_ANAnimTree_Destruct", &RecordRoutine<kTreeDestructTag>);
    DoubleName("vel_MaterialAnimInstance_Stop", &RecordRoutine<kAnimStopTag>);
  }
  uint32_t Block(uint32_t n) { return vel::memory::Alloc(ctx(), base(), n); }
};

TEST_F(Obj3dRelease, EverythingTheInstanceDataHeldGoesInOrder) {
  const uint32_t o = NewObject();
  const uint32_t data = Call<uint32_t>(&vel_Node288_Alloc);
  Call(&vel_3dObjInstanceData_Init, data);
  R<Obj3d>(o)->ownInstanceData = data;
  R<Obj3d>(o)->instanceData = data;
  auto* d = R<Obj3dInstanceData>(data);
  const uint32_t model = Alloc(112), skeleton = Alloc(96), tree = Block(100);
  Store<uint32_t>(model + 108, 2);
  Store<uint32_t>(skeleton + 80, 0);
  d->model = model;
  d->skeleton = skeleton;
  d->animTree = tree;
  d->shadow.resource = 0x5100u;
  // Material 1 has an instance with an animation and a text record.
  const uint32_t table = Alloc(8), record = Alloc(36), anim = Block(640), text = Block(84), buffer = Block(32);
  std::memset(R<uint8_t>(table), 0, 8);
  std::memset(R<uint8_t>(record), 0, 36);
  Store<uint32_t>(table + 4, record);
  Store<uint32_t>(record, anim);
  Store<uint32_t>(record + 16, text);
  Store<uint32_t>(text + 8, buffer);
  d->materialInstances = table;
  // Slot table (in the geometry block): material 0's slot holds one reference.
  const uint32_t geometry = Block(64);
  d->geometryStorage = geometry;
  Store<uint32_t>(geometry, geometry + 16);
  Store<uint32_t>(geometry + 4, 0);
  std::memset(R<uint8_t>(geometry + 16), 0, 16);
  Store<uint32_t>(geometry + 24, 0x5200u);
  R<Obj3d>(o)->materialSlots = geometry;
  d->animatedMaterials = Block(8);
  d->animatedMaterialCount = uint16_t{2};
  d->skeletonStorage = Block(144);
  R<Obj3d>(o)->extGeometryWords[3] = 7u;
  const uint32_t used = Heap(General())->used;
  Call(&vel_3dObj_ReleaseInstanceData, o);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B0090", "82172C38", "5E7B0091", "821085D0", "82172C38",
                                                        "82172C38", "82172C38"}));
  EXPECT_EQ(recorder_.calls[0].r[0], tree);
  EXPECT_EQ(recorder_.calls[1].r[0], 0x5100u);  // the shadow resource
  EXPECT_EQ(recorder_.calls[2].r[0], anim);
  EXPECT_EQ(recorder_.calls[3].r[0], record);
  EXPECT_EQ(recorder_.calls[4].r[0], 0x5200u);  // the slot's reference
  EXPECT_EQ(recorder_.calls[5].r[0], model);
  EXPECT_EQ(recorder_.calls[6].r[0], skeleton);
  EXPECT_EQ(uint32_t(R<Obj3d>(o)->ownInstanceData), 0u);
  EXPECT_EQ(uint32_t(R<Obj3d>(o)->materialSlots), 0u);
  EXPECT_EQ(uint32_t(R<Obj3d>(o)->extGeometryWords[3]), 0u);
  EXPECT_EQ(uint32_t(Pool(o3::kInstanceDataPool.descriptor)->usedCount), 0u);
  EXPECT_LT(uint32_t(Heap(General())->used), used);  // the blocks went back
  // Without own instance data: nothing.
  recorder_.calls.clear();
  Call(&vel_3dObj_ReleaseInstanceData, o);
  EXPECT_TRUE(recorder_.calls.empty());
}

// Children hung by pointer leave (world kept by the framework); roots lose
// their parent link.
TEST_F(Obj3dRelease, BoneStorageReleaseDetachesPointerChildren) {
  const uint32_t o = NewObject(), skeleton = Alloc(96), descriptors = Alloc(2 * 148), bones = Alloc(288);
  Store<uint32_t>(skeleton + 80, 2);
  Store<uint32_t>(skeleton + 76, descriptors);
  Store<int32_t>(descriptors + 128, -1);
  Store<int32_t>(descriptors + 148 + 128, 0);
  Store<uint32_t>(bones + 128, o + 32);
  Store<uint32_t>(bones + 144 + 128, bones);
  auto* d = R<Obj3dInstanceData>(R<Obj3d>(o)->ownInstanceData);
  d->skeleton = skeleton;
  d->bones = bones;
  const uint32_t on_bone = NewGameObject(), on_object = NewGameObject();
  R<GOGameObj>(on_bone)->parentTransform = bones + 144;
  R<GOGameObj>(on_object)->parentTransform = o + 32;
  Link(o, on_object);
  Link(o, on_bone);
  Call(&vel_3dObj_ReleaseBoneStorage, o);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"820EFFF0", "82172C38"}));
  EXPECT_EQ(recorder_.calls[0].r[0], on_bone);
  EXPECT_EQ(Load<uint32_t>(bones + 128), 0u);
  EXPECT_EQ(Load<uint32_t>(bones + 144 + 128), bones);
  EXPECT_EQ(uint32_t(d->bones), 0u);
  EXPECT_EQ(uint32_t(d->skeleton), 0u);
}

}  // namespace
}  // namespace tavel::test
