// Used-resource groups: acquisitions and releases as requests to the
// resource core, in order; reading and resolving; the physics module.
#include <gtest/gtest.h>

#include "gameobj_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;

constexpr uint32_t kEnqueueLoad = 0x82172D68u, kEnqueue = 0x82172F10u, kLoadNow = 0x82174328u, kRead = 0x82174A88u,
                   kResolve = 0x82174888u, kClearModule = 0x821DD538u, kQueue = 0x824C2500u;

class UsedResourcesTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    DoubleAll<kEnqueueLoad, kEnqueue, kLoadNow, kRead, kResolve, kClearModule>();
    // The real acquire and release, over the fixture's doubles.
    Double(g::kAddChildAddr, &vel_Object_AddChild);
    Double(g::kRemoveChildAddr, &vel_Object_RemoveChild);
    // Each request records its entry's kind word and target.
    for (uint32_t a : {kEnqueueLoad, kEnqueue, kLoadNow}) {
      rec_.effects[a] = [this](PPCContext& c, uint8_t*) {
        uint32_t entry = c.r4.u32;  // (queue or record, entry, ...)
        entries_.push_back({Load<uint32_t>(entry), Load<uint32_t>(entry + 4)});
      };
    }
  }
  std::vector<std::pair<uint32_t, uint32_t>> entries_;
};

TEST_F(UsedResourcesTest, CountedAndFlaggedRequestsReachTheResourceCoreInOrder) {
  uint32_t o = NewObject(), group = Alloc(40);
  Go(o)->usedGroup = group;
  Call(&vel_Object_AddChild, o, 0u, 1u);
  Call(&vel_Object_AddChild, o, 0u, 1u);
  Call(&vel_Object_RemoveChild, o, 0u);
  EXPECT_EQ(Go(o)->acquisitions, 1);
  EXPECT_EQ(rec_.Names(), (std::vector<std::string>{"82172D68", "82172D68", "82172F10"}));
  for (const auto& c : rec_.calls) EXPECT_EQ(c.r[0], kQueue);
  EXPECT_EQ(rec_.To(kEnqueueLoad)[0].r[2], 1u);  // priority
  for (const auto& e : entries_) EXPECT_EQ(e, std::make_pair(0x01080000u, group));
  // Flagged: acquire immediately, release twice (the second does nothing).
  rec_.calls.clear();
  Call(&vel_Object_AddChild, o, 1u, 0u);
  EXPECT_NE(Go(o)->flags & g::kGroupFlagMode, 0u);
  Call(&vel_Object_RemoveChild, o, 1u);
  Call(&vel_Object_RemoveChild, o, 1u);
  EXPECT_EQ(rec_.Names(), (std::vector<std::string>{"82174328", "82172F10"}));
  EXPECT_EQ(rec_.To(kLoadNow)[0].r[0], group + 8);
  EXPECT_EQ(Go(o)->flags & g::kGroupFlagMode, 0u);
  EXPECT_EQ(Go(o)->acquisitions, 1);
}

TEST_F(UsedResourcesTest, ACountBelowZeroIsSettledByTheDestructor) {
  uint32_t o = NewObject(), group = Alloc(40);
  Go(o)->usedGroup = group;
  Call(&vel_Object_RemoveChild, o, 0u);
  EXPECT_EQ(Go(o)->acquisitions, -1);
  rec_.calls.clear();
  Call(&vel_Object_Destroy, o);
  EXPECT_EQ(Go(o)->acquisitions, 0);
  EXPECT_EQ(rec_.To(kEnqueueLoad).size(), 1u);  // one queued acquisition
  EXPECT_EQ(Args(g::kRefArrayReleaseAddr), std::vector<uint32_t>{group});
}

TEST_F(UsedResourcesTest, WithoutAGroupOnlyTheFlagIsSet) {
  uint32_t o = NewObject();
  Call(&vel_Object_AddChild, o, 1u, 1u);
  Call(&vel_Object_AddChild, o, 0u, 1u);
  EXPECT_NE(Go(o)->flags & g::kGroupFlagMode, 0u);
  EXPECT_EQ(Go(o)->acquisitions, 0);
  Call(&vel_Object_RemoveChild, o, 1u);
  EXPECT_NE(Go(o)->flags & g::kGroupFlagMode, 0u);  // no group: the release stops early
  EXPECT_TRUE(rec_.calls.empty());
}

TEST_F(UsedResourcesTest, ReadingMakesAFreshGroupAndTheHandle) {
  uint32_t o = NewObject(0xFEEDu), old = Alloc(40);
  Go(o)->usedGroup = old;
  Call(&vel_GOGameObj_ReadUsedResources, o, 0x1000u, 0x2000u);
  uint32_t group = Go(o)->usedGroup;
  ASSERT_NE(group, 0u);
  EXPECT_NE(group, old);
  EXPECT_EQ(Args(g::kRefArrayReleaseAddr), std::vector<uint32_t>{old});
  const uint32_t words[] = {1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0x000000FFu, 0, 0xFFFFFFFFu};
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(Load<uint32_t>(group + 4 * i), words[i]) << i;
  EXPECT_NE(Go(o)->handle, 0xFFFFFFFFu);
  auto reads = rec_.To(kRead);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(std::vector<uint32_t>(reads[0].r, reads[0].r + 5),
            (std::vector<uint32_t>{group + 8, 0x1000u, 0x2000u, 0x108u, 0xFEEDu}));
  Call(&vel_GOGameObj_ResolveUsedResources, o);
  EXPECT_EQ(Args(kResolve), std::vector<uint32_t>{group + 8});
}

TEST_F(UsedResourcesTest, ClearingDependenciesDeletesThePhysicsModule) {
  constexpr uint32_t kRemoveFromWorld = 7;
  Synthetic("vel_PSModule_RemoveFromWorld", &RecordRoutine<kRemoveFromWorld>);
  for (uint32_t remove : {1u, 0u}) {
    uint32_t o = NewObject(), module = Recording();
    Go(o)->physicsModule = module;
    rec_.calls.clear();
    Call(&vel_Object_ClearDependencies, o, remove);
    std::vector<std::string> expect = {"821DD538", "slot0"};
    if (remove) expect.insert(expect.begin(), "00000007");
    EXPECT_EQ(rec_.Names(), expect);
    EXPECT_EQ(rec_.To(0, true)[0].r[1], 1u);
    EXPECT_EQ(Go(o)->physicsModule, 0u);
  }
}

}  // namespace
}  // namespace tavel::test
