// Collision materials switched off and on and their categories changed at
// run time, with the world's record of the change.
#include <gtest/gtest.h>

#include "env_fixture.h"

namespace tavel::test {
namespace {

namespace pe = vel::physics::env;

constexpr uint32_t kMaterialWord = 0x824A18C4u, kMaterialMask = 0x824A18C8u;

class MaterialTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    env_ = NewEnv();
    ASSERT_EQ(LoadInto(env_, R"({"materials":[{"categories":6},{"categories":1},{"categories":0,"flags":65536}]})"),
              1u);
  }
  PSColMaterial* M(uint32_t i) { return Rec<PSColMaterial>(Rec<PSCollisionEnv>(env_)->materials + 28 * i); }
  uint32_t env_ = 0;
};

TEST_F(MaterialTest, SettersRecordWhatChanged) {
  struct Row {
    const char* name;
    bool collision;  // SetCollisionFlags, else SetFlags
    uint32_t index, value;
    uint32_t word, mask;           // change word and mask afterwards
    uint32_t flags, categories;    // the material afterwards
  } rows[] = {
      {"switch off", false, 0, 0x10000, 0x8, 0x6, 0x10010000, 6},
      {"switch on", false, 2, 0, 0x4, 0, 0x10000000, 0},
      {"flag 0x1 on an enabled material", false, 1, 0x1, 0, 0, 0, 1},
      {"add categories 0x4 to 0x1", true, 1, 0x5, 0x8, 0x4, 0x10000000, 5},
      {"categories on a material without", true, 2, 0x3, 0x18, 0x3, 0x10010000, 3},
      {"remove categories", true, 0, 0x2, 0x4, 0, 0x10000000, 2},
      {"same flags", false, 0, 0, 0, 0, 0, 6},
      {"same categories", true, 0, 6, 0, 0, 0, 6},
      {"index equal to the count", false, 3, 0x10000, 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    uint32_t e = NewEnv();
    ASSERT_EQ(LoadInto(e, R"({"materials":[{"categories":6},{"categories":1},{"categories":0,"flags":65536}]})"), 1u);
    Store<uint32_t>(kMaterialWord, 0);
    Store<uint32_t>(kMaterialMask, 0);
    std::vector<uint8_t> before(3 * 28);
    uint32_t table = Rec<PSCollisionEnv>(e)->materials;
    std::memcpy(before.data(), kiln::memory::Translate(base(), table), before.size());
    Call(r.collision ? &vel_PSColMaterial_SetCollisionFlags : &vel_PSColMaterial_SetFlags, e, r.index, r.value);
    EXPECT_EQ(Load<uint32_t>(kMaterialWord), r.word);
    EXPECT_EQ(Load<uint32_t>(kMaterialMask), r.mask);
    if (r.index < 3) {
      auto* m = Rec<PSColMaterial>(table + 28 * r.index);
      uint32_t flagsBefore = (uint32_t(before[28 * r.index + 4]) << 24) | (before[28 * r.index + 5] << 16) |
                             (before[28 * r.index + 6] << 8) | before[28 * r.index + 7];
      EXPECT_EQ(uint32_t(m->flags), r.flags ? r.flags : flagsBefore);
      EXPECT_EQ(uint32_t(m->collisionFlags), r.categories);
    } else {
      EXPECT_EQ(std::memcmp(before.data(), kiln::memory::Translate(base(), table), before.size()), 0);
    }
  }
}

TEST_F(MaterialTest, ChangesAccumulateUntilTheStep) {
  Store<uint32_t>(kMaterialWord, 0x80);  // a bit the world step owns stays
  Store<uint32_t>(kMaterialMask, 0x100);
  Call(&vel_PSColMaterial_SetFlags, env_, 0u, 0x10000u);
  Call(&vel_PSColMaterial_SetCollisionFlags, env_, 1u, 0x9u);
  EXPECT_EQ(Load<uint32_t>(kMaterialWord), 0x88u);
  EXPECT_EQ(Load<uint32_t>(kMaterialMask), 0x100u | 0x6u | 0x8u);
  EXPECT_EQ(M(0)->flags & pe::kMaterialChanged, pe::kMaterialChanged);
}

}  // namespace
}  // namespace tavel::test
