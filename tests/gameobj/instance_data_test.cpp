// 3D-object instance-data accessors.
#include <gtest/gtest.h>

#include <bit>

#include "gameobj_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;

constexpr uint32_t kInitDefault = 8, kMaterialInstance = 9;  // recorded tags of by-name neighbours

class InstanceDataTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    Synthetic("vel_3dObjInstanceData_Init", &RecordRoutine<kInitDefault>);
    Synthetic("vel_3dObj_GetMaterialInstance", &RecordRoutine<kMaterialInstance>);
    runtime_ = Alloc(0x40 * 4);
    rec_.effects[kMaterialInstance] = [this](PPCContext& c, uint8_t*) { c.r3.u64 = runtime_ + 0x40 * c.r4.u32; };
    Store<uint32_t>(0x825515A4u, 0);
    object_ = NewObject(0, 258);
    block_ = Alloc(0x100);
    Store<uint32_t>(object_ + 0x150, block_);
    Store<uint32_t>(object_ + 0x12C, 0);
  }
  uint32_t object_ = 0, block_ = 0, runtime_ = 0;
};

TEST_F(InstanceDataTest, OwnOrSharedDefaultBlockInitialisedOnce) {
  EXPECT_EQ(Call<uint32_t>(&vel_3dObj_GetInstanceData, object_), block_);
  Store<uint32_t>(object_ + 0x12C, 0x04000000u);
  EXPECT_EQ(Call<uint32_t>(&vel_3dObj_GetInstanceData, object_), 0x825514A0u);
  EXPECT_EQ(Call<uint32_t>(&vel_3dObj_GetInstanceData, object_), 0x825514A0u);
  EXPECT_EQ(Args(kInitDefault), std::vector<uint32_t>{0x825514A0u});
  EXPECT_EQ(Load<uint32_t>(0x825515A4u) & 1, 1u);
}

TEST_F(InstanceDataTest, BoneRecordsByIndexAroundTheBoneCount) {
  uint32_t bones = Alloc(144 * 4), skeleton = Alloc(0x60);
  Store<uint32_t>(block_ + 0x28, bones);
  EXPECT_EQ(Call<uint32_t>(&vel_3dObj_GetBoneRecord, object_, 7u), bones);  // no skeleton: every index
  Store<uint32_t>(block_ + 0x2C, skeleton);
  Store<uint32_t>(skeleton + 0x50, 4);
  struct Case {
    uint32_t index, expect;
  };
  for (const Case& c : {Case{0, bones}, Case{3, bones + 3 * 144}, Case{4, 0}, Case{5, 0}, Case{0xFFFFFFFFu, 0}})
    EXPECT_EQ(Call<uint32_t>(&vel_3dObj_GetBoneRecord, object_, c.index), c.expect) << c.index;
}

TEST_F(InstanceDataTest, SpecularColourOfOneOrEveryMaterial) {
  uint32_t set = Alloc(0x80), materials = Alloc(960 * 3);
  Store<uint32_t>(block_ + 0x30, set);
  Store<uint32_t>(set + 0x54, materials);
  for (uint32_t i = 0; i < 3; ++i) Store<float>(materials + 960 * i + 0x194, 10.0f + i);
  auto colour = [](float a, float b) {
    return (uint64_t(std::bit_cast<uint32_t>(a)) << 32) | std::bit_cast<uint32_t>(b);
  };
  struct Case {
    uint32_t count, index;
    std::vector<uint32_t> touched;
  };
  const Case cases[] = {{3, 1, {1}}, {3, 0xFFFFFFFEu, {0, 1, 2}}, {0, 0xFFFFFFFEu, {}}, {3, 0xFFFFFFFFu, {}},
                        {3, 3, {}}};
  for (const Case& c : cases) {
    Store<uint32_t>(set + 0x6C, c.count);
    std::memset(vel::mem::at<uint8_t>(runtime_), 0, 0x40 * 4);
    rec_.calls.clear();
    PPCContext& x = ctx();
    x.r5.u64 = colour(0.25f, 0.5f);
    x.r6.u64 = colour(0.75f, 99.0f);
    x.r3.u64 = object_;
    x.r4.u64 = c.index;
    vel_3dObj_MaterialSetSpecularColor(x, base());
    EXPECT_EQ(Args(kMaterialInstance, 1), c.touched) << c.index;
    for (uint32_t i = 0; i < 3; ++i) {
      bool t = std::find(c.touched.begin(), c.touched.end(), i) != c.touched.end();
      uint32_t r = runtime_ + 0x40 * i;
      EXPECT_EQ(Load<float>(r + 0x14), t ? 0.25f : 0.0f);
      EXPECT_EQ(Load<float>(r + 0x18), t ? 0.5f : 0.0f);
      EXPECT_EQ(Load<float>(r + 0x1C), t ? 0.75f : 0.0f);
      EXPECT_EQ(Load<float>(r + 0x20), t ? 10.0f + i : 0.0f);  // the material's own fourth component
    }
  }
}

}  // namespace
}  // namespace tavel::test
