// Cloning a game object: the clone is a sibling of its source under the same
// parent and copies neither flags nor handle; shared block and group counts rise.
#include <gtest/gtest.h>

#include "gameobj_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;
using CloneTest = GameObjTest;

TEST_F(CloneTest, ACloneIsASiblingUnderTheSameParentWithItsOwnFlagsAndHandle) {
  DoubleAll<g::kUpdateWorldMatrixAddr, g::kLinkChildAddr, g::kSetAutoDeactivationAddr>();
  uint32_t parent = NewObject(0x10);
  uint32_t source = NewObject(0xABCD);
  AddChild(parent, source);
  Go(source)->parentTransform = parent + 0x20;
  for (uint32_t i = 0; i < 16; ++i) Go(source)->local[i / 4][i % 4] = static_cast<float>(i + 1);
  Go(source)->flags = g::kActive | g::kAwake | g::kEnabled | g::kInWorld;
  Go(source)->stateMask = 0x0F0F;
  Go(source)->autoDeactivate[0] = 5.0f;
  uint32_t handle = HandleOf(source);
  uint32_t shared = Alloc(16), group = Alloc(16);
  Store<uint32_t>(shared + 4, 2);
  Store<uint32_t>(group, 7);
  Store<uint32_t>(group + 4, 3);
  Go(source)->sharedData = shared;
  Go(source)->usedGroup = group;
  rec_.calls.clear();

  uint32_t clone = Call<uint32_t>(&vel_GOGameObj_CloneFrom, source, 0u, 0u, 42u, 0u);
  ASSERT_NE(clone, 0u);
  ASSERT_NE(clone, source);
  EXPECT_EQ(rec_.Names(), (std::vector<std::string>{"820EFE88", "820F0918", "820F2028"}));
  EXPECT_EQ(Args(g::kUpdateWorldMatrixAddr), std::vector<uint32_t>{clone});
  EXPECT_EQ(Args(g::kLinkChildAddr), std::vector<uint32_t>{parent});
  EXPECT_EQ(Args(g::kLinkChildAddr, 1), std::vector<uint32_t>{clone});
  EXPECT_EQ(Args(g::kSetAutoDeactivationAddr, 1), std::vector<uint32_t>{source + 0xD8});
  EXPECT_EQ(Go(clone)->type, 257u);
  EXPECT_EQ(Go(clone)->nameCrc, 0xABCDu);
  EXPECT_EQ(Go(clone)->package, 42);
  EXPECT_EQ(Go(clone)->parentTransform, parent + 0x20);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Go(clone)->local[i / 4][i % 4], static_cast<float>(i + 1));
  EXPECT_EQ(Go(clone)->stateMask, 0x0F0Fu);
  EXPECT_EQ(Go(clone)->flags, 0u);
  EXPECT_EQ(Go(clone)->handle, 0xFFFFFFFFu);
  EXPECT_EQ(Go(clone)->registeredName, 0xFFFFFFFFu);
  EXPECT_EQ(Go(clone)->sourceHandle, handle);
  EXPECT_EQ(Go(clone)->sharedData, shared);
  EXPECT_EQ(Load<uint32_t>(shared + 4), 3u);
  EXPECT_EQ(Go(clone)->usedGroup, group);
  EXPECT_EQ(Load<uint32_t>(group), 8u);
  EXPECT_EQ(Load<uint32_t>(group + 4), 4u);
  EXPECT_EQ(Go(clone)->logicInstance, 0u);
  EXPECT_EQ(Go(clone)->physics, 0u);
}

TEST_F(CloneTest, AGivenDestinationKeepsItsTypeAndARootSourceLinksNothing) {
  DoubleAll<g::kUpdateWorldMatrixAddr, g::kLinkChildAddr, g::kSetAutoDeactivationAddr>();
  uint32_t source = NewObject(0x1), destination = NewObject(0x2, 260);
  rec_.calls.clear();
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObj_CloneFrom, source, 0u, 0u, 7u, destination), destination);
  EXPECT_EQ(Go(destination)->type, 260u);
  EXPECT_EQ(Go(destination)->nameCrc, 0x2u);
  EXPECT_TRUE(rec_.To(g::kLinkChildAddr).empty());
  EXPECT_EQ(Go(destination)->sourceHandle, 0xFFFFFFFFu);  // the source never had a handle
}

}  // namespace
}  // namespace tavel::test
