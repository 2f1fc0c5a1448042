// The geometry block's size for a table of counts (hand-computed from the
// size rule), its carved addresses, and the bone storage.
#include <cstring>

#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

namespace o3 = vel::objects3d;
constexpr uint32_t kCarveTag = 0x5E7B0080u, kSharedBonesTag = 0x5E7B0081u;

class Obj3dStorage : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    DoubleName("vel_GRRender3dObj_CarveRenderArrays", &RecordRoutine<kCarveTag>);
    DoubleName("vel_RZSkeleton_GetSharedBoneArray", &RecordRoutine<kSharedBonesTag>);
    recorder_.effects[kCarveTag] = [this](PPCContext& c, uint8_t* b) {
      cursor_at_carve_ = kiln::memory::Load<uint32_t>(b, c.r5.u32);
    };
    recorder_.effects[kSharedBonesTag] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0x5A5A0000u; };
    object_ = NewObject();
  }
  // A model with counts A, B (levels), C (materials, `flagged` of them with
  // flags B bit 0x4 at the given positions) and E.
  uint32_t Model(uint16_t a, uint32_t b, uint32_t c, uint16_t e, uint32_t flagged_mask) {
    const uint32_t model = Alloc(160), materials = Alloc(960 * (c ? c : 1));
    std::memset(R<uint8_t>(materials), 0, 960 * (c ? c : 1));
    Store<uint16_t>(model + 152, a);
    Store<uint16_t>(model + 154, e);
    Store<uint32_t>(model + 148, b);
    Store<uint32_t>(model + 108, c);
    Store<uint32_t>(model + 84, materials);
    for (uint32_t i = 0; i < c; ++i) Store<uint32_t>(materials + 960 * i + 16, (flagged_mask >> i) & 1 ? 0x5u : 0x2u);
    return model;
  }
  uint32_t object_ = 0, cursor_at_carve_ = 0;
};

TEST_F(Obj3dStorage, GeometryBlockSizes) {
  struct Case {
    uint16_t a;
    uint32_t b, c;
    uint16_t e;
    uint32_t flagged;
    bool no_bones;
    uint32_t start, want;
  } cases[] = {
      {3, 4, 3, 2, 0x2, false, 0, 208},   // 16 + 12 + 16 + 16 + 12 + 16 = 88 -> 96, + 48 + 64
      {3, 4, 3, 2, 0x2, false, 100, 304},
      {0, 4, 3, 0, 0x2, false, 0, 64},    // 12 + 16 + 28 = 56 -> 64
      {3, 4, 3, 2, 0x2, true, 0, 160},    // 12 + 28 = 40 -> 48, + 48 + 64
      {1, 2, 0, 0, 0x0, false, 0, 56},    // 16 + 8 + 8 = 32, + 24
      {0, 0, 0, 0, 0x0, false, 5, 16},    // only the rounding
      {1, 2, 2, 1, 0x3, false, 0, 136},   // 16 + 8 + 8 + 8 + 8 + 32 = 80, + 24 + 32
  };
  for (const Case& c : cases) {
    R<Obj3d>(object_)->flags = c.no_bones ? o3::kNoBoneStorage : 0u;
    const uint32_t model = Model(c.a, c.b, c.c, c.e, c.flagged), counter = Alloc(4);
    Store<uint32_t>(counter, c.start);
    Call(&vel_3dObj_ComputeGeometryBlockSize, object_, model, counter);
    EXPECT_EQ(Load<uint32_t>(counter), c.want) << c.a << " " << c.b << " " << c.c << " " << c.e << " " << c.no_bones;
  }
  const uint32_t counter = Alloc(4);
  Store<uint32_t>(counter, 0);
  Call(&vel_3dObj_ComputeGeometryBlockSize, object_, 0u, counter);  // no model
  EXPECT_EQ(Load<uint32_t>(counter), 0u);
}

TEST_F(Obj3dStorage, CarvedAddresses) {
  const uint32_t model = Model(3, 4, 3, 2, 0x2), block = Alloc(208, 32), cursor = Alloc(4);
  std::memset(R<uint8_t>(block), 0xEE, 208);
  Store<uint32_t>(cursor, block);
  const uint32_t data = R<Obj3d>(object_)->ownInstanceData;
  Call(&vel_3dObj_CarveGeometryBlock, object_, model, data, cursor);
  const auto* d = R<Obj3dInstanceData>(data);
  EXPECT_EQ(uint32_t(d->aArray), block);
  EXPECT_EQ(uint32_t(d->materialInstances), block + 16);
  EXPECT_EQ(uint32_t(d->levelArray1), block + 28);
  EXPECT_EQ(uint32_t(d->levelArray2), block + 44);
  const uint32_t table = R<Obj3d>(object_)->materialSlots;
  EXPECT_EQ(table, block + 60);
  EXPECT_EQ(Load<uint32_t>(table), 0u);
  EXPECT_EQ(Load<uint32_t>(table + 4), block + 72);
  EXPECT_EQ(Load<uint32_t>(table + 8), 0u);
  for (uint32_t off = 0; off < 60; off += 4) EXPECT_EQ(Load<uint32_t>(block + off), 0u) << off;
  EXPECT_EQ(cursor_at_carve_, block + 96);  // the renderer carves from there
  // A = 0: no A-array and no first level array, the second still there.
  const uint32_t model0 = Model(0, 4, 1, 0, 0), block0 = Alloc(64, 32);
  Store<uint32_t>(cursor, block0);
  Call(&vel_3dObj_CarveGeometryBlock, object_, model0, data, cursor);
  EXPECT_EQ(uint32_t(d->aArray), 0u);
  EXPECT_EQ(uint32_t(d->materialInstances), block0);
  EXPECT_EQ(uint32_t(d->levelArray1), 0u);
  EXPECT_EQ(uint32_t(d->levelArray2), block0 + 4);
  // The no-bones case: neither level array.
  R<Obj3d>(object_)->flags = o3::kNoBoneStorage;
  Store<uint32_t>(cursor, block0);
  Call(&vel_3dObj_CarveGeometryBlock, object_, model0, data, cursor);
  EXPECT_EQ(uint32_t(d->levelArray2), 0u);
}

TEST_F(Obj3dStorage, BoneStorageOf3And1Bones) {
  for (uint32_t n : {3u, 1u}) {
    const uint32_t skeleton = Alloc(96), descriptors = Alloc(148 * n), storage = Alloc(144 * n, 32), cursor = Alloc(4);
    Store<uint32_t>(skeleton + 80, n);
    Store<uint32_t>(skeleton + 76, descriptors);
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t w = 0; w < 16; ++w) Store<float>(descriptors + 148 * i + 4 * w, float(10 * i + w));
      Store<int32_t>(descriptors + 148 * i + 128, int32_t(i) - 1);  // a chain from the root
    }
    Store<uint32_t>(cursor, storage);
    const uint32_t data = R<Obj3d>(object_)->ownInstanceData;
    Call(&vel_3dObj_LayOutBones, object_, skeleton, data, cursor);
    EXPECT_EQ(Load<uint32_t>(cursor), storage + 144 * n);  // 432 and 144, multiples of 16
    EXPECT_EQ(uint32_t(R<Obj3dInstanceData>(data)->bones), storage);
    for (uint32_t i = 0; i < n; ++i) {
      const auto* b = R<Obj3dBone>(storage + 144 * i);
      EXPECT_EQ(float(b->model[0][0]), 1.0f);  // initialised to identity
      EXPECT_EQ(float(b->model[3][0]), 0.0f);
      EXPECT_EQ(float(b->local[0][1]), float(10 * i + 1));
      EXPECT_EQ(float(b->local[3][3]), float(10 * i + 15));
      EXPECT_EQ(uint32_t(b->parentLink), i == 0 ? object_ + 32 : storage + 144 * (i - 1));
      EXPECT_EQ(uint32_t(b->ownerLink), object_ + 32);
    }
  }
  // The no-bones case takes the skeleton's shared array; no skeleton: nothing.
  R<Obj3d>(object_)->flags = o3::kNoBoneStorage;
  const uint32_t data = R<Obj3d>(object_)->ownInstanceData, cursor = Alloc(4);
  Store<uint32_t>(cursor, 0x1000u);
  Call(&vel_3dObj_LayOutBones, object_, Alloc(96), data, cursor);
  EXPECT_EQ(uint32_t(R<Obj3dInstanceData>(data)->bones), 0x5A5A0000u);
  EXPECT_EQ(Load<uint32_t>(cursor), 0x1000u);
  Call(&vel_3dObj_LayOutBones, object_, 0u, data, cursor);
  EXPECT_EQ(recorder_.To(kSharedBonesTag).size(), 1u);
}

}  // namespace
}  // namespace tavel::test
