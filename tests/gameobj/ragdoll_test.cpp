// Ragdoll activation: first activation, a repeat, and leaving ragdoll mode.
#include <gtest/gtest.h>

#include "array/bu_array.h"
#include "gameobj_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;

constexpr uint32_t kCreateBodies = 12, kAddToWorld = 13;  // recorded tags of by-name neighbours
constexpr uint32_t kCompoundConstruct = 0x821DBF40u, kExitArray = 0x824A12E0u;

class RagdollTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    Synthetic("vel_PSRagdoll_CreateBodies", &RecordRoutine<kCreateBodies>);
    Synthetic("vel_PSModule_AddToWorld", &RecordRoutine<kAddToWorld>);
    Double(kCompoundConstruct, &RecordRoutine<kCompoundConstruct>);
    rec_.effects[kCompoundConstruct] = [this](PPCContext& c, uint8_t*) {
      std::memset(vel::mem::at<uint8_t>(c.r3.u32), 0, 372);
      Store<uint32_t>(c.r3.u32 + 0x94, 2);
    };
    // The bodies the creation makes: two, the second already in state 3.
    rec_.effects[kCreateBodies] = [this](PPCContext& c, uint8_t*) {
      uint32_t m = Go(c.r4.u32)->physicsModule, list = Alloc(8);
      for (uint32_t i = 0; i < 2; ++i) {
        bodies_[i] = Physics();
        Store<uint32_t>(bodies_[i] + 4, i == 1 ? 3u : 0u);
        Store<uint32_t>(list + 4 * i, bodies_[i]);
      }
      Store<uint32_t>(m + 0xB4, list);
      Store<uint32_t>(m + 0xB8, 2);
    };
    object_ = NewObject(0, 258);
    uint32_t model = Alloc(0x40);
    Store<uint32_t>(object_ + 0x154, model);
    Store<uint32_t>(model + 0x2C, Alloc(0x60));
    main_ = Physics();
    Go(object_)->physics = main_;
    for (uint32_t c = 0; c < 3; ++c) Store<float>(main_ + 0x41C + 4 * c, 1.0f + c);
    Go(object_)->flags = g::kInWorld;
    std::memset(vel::mem::at<uint8_t>(kExitArray), 0, 24);
    Store<uint32_t>(kExitArray + 8, 4);  // growth step
  }
  uint32_t Physics() {
    uint32_t p = Alloc(0x430);
    Store<uint32_t>(p, Load<uint32_t>(Recording()));
    return p;
  }
  void Activate(uint32_t mode) {
    PPCContext& x = ctx();
    x.f1 = 2.0;
    x.r3.u64 = object_;
    x.r4.u64 = mode;
    x.r6.u64 = 0x77;
    vel_Ragdoll_Activate(x, base());
  }
  uint32_t object_ = 0, main_ = 0, bodies_[2] = {};
};

TEST_F(RagdollTest, FirstActivationBuildsAndLaunchesTheBodies) {
  Activate(1);
  uint32_t m = Go(object_)->physicsModule;
  ASSERT_NE(m, 0u);
  EXPECT_EQ(Load<uint32_t>(m + 4), object_);
  EXPECT_EQ(Args(kCompoundConstruct), std::vector<uint32_t>{m});
  EXPECT_EQ(Args(kCreateBodies, 3), std::vector<uint32_t>{0x77});
  EXPECT_EQ(Args(kAddToWorld), std::vector<uint32_t>{m});
  for (uint32_t b : bodies_)
    for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(Load<float>(b + 0x1CC + 4 * c), 2.0f * (1.0f + c));
  // The main object to state 4; the first body to 0; the body in state 3 keeps it.
  std::vector<std::pair<uint32_t, uint32_t>> motions;
  for (const auto& c : rec_.To(1, true)) motions.push_back({c.r[0], c.r[1]});
  EXPECT_EQ(motions, (std::vector<std::pair<uint32_t, uint32_t>>{{main_, 4}, {bodies_[0], 0}}));
  // A second mode-1 call only lets the bodies follow.
  rec_.calls.clear();
  Activate(1);
  EXPECT_EQ(rec_.Names(), (std::vector<std::string>{"slot9", "slot9"}));
}

TEST_F(RagdollTest, LeavingSwitchesTheBodiesOffAndQueuesTheHandleEachTime) {
  Activate(1);
  Store<float>(main_ + 0x1CC, 7.0f);
  rec_.calls.clear();
  Activate(0);
  std::vector<std::pair<uint32_t, uint32_t>> motions;
  for (const auto& c : rec_.To(1, true)) motions.push_back({c.r[0], c.r[1]});
  EXPECT_EQ(motions, (std::vector<std::pair<uint32_t, uint32_t>>{{main_, 0}, {bodies_[0], 4}, {bodies_[1], 4}}));
  EXPECT_EQ(Load<float>(main_ + 0x1CC), 0.0f);
  EXPECT_TRUE(rec_.To(kAddToWorld).empty());
  Activate(0);
  auto* exits = Rec<BUArray>(kExitArray);
  ASSERT_EQ(exits->count, 2u);
  EXPECT_EQ(Load<uint32_t>(exits->data), Go(object_)->handle);
  EXPECT_EQ(Load<uint32_t>(exits->data + 4), Go(object_)->handle);
}

TEST_F(RagdollTest, OtherTypesAndObjectsWithoutRagdollDataAreIgnored) {
  Go(object_)->type = 257;
  Activate(1);
  Store<uint32_t>(Load<uint32_t>(object_ + 0x154) + 0x2C, 0);
  Go(object_)->type = 258;
  Activate(1);
  EXPECT_TRUE(rec_.calls.empty());
  EXPECT_EQ(Go(object_)->physicsModule, 0u);
}

}  // namespace
}  // namespace tavel::test
