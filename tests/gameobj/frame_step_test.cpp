// The engine's frame step over the second bone-child list: it lifts the
// release block the 3D pass set and leaves the object running.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/neighbours.h"
#include "gameobj_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;
namespace ext = vel::engine::ext;

using FrameStepTest = GameObjTest;


TEST_F(FrameStepTest, TheSecondBoneChildListLiftsTheReleaseBlockOnly) {
  DoubleAll<ext::kAnimUpdate, ext::kObjListUpdate, ext::kObjChildMatrices, ext::kRunQueuedPass, ext::kPhysicsUpdate,
            ext::kPostPhysicsStep, ext::kFlushDeferredRemovals>();
  uint32_t o = NewObject(0, 258);
  Go(o)->flags = g::kEnabled | 0x81 | g::kReleaseBlocked;
  Store<uint32_t>(ext::kObjListCount, 0);
  Store<uint32_t>(ext::kActivationCount, 0);
  Store<uint32_t>(ext::kHierarchyCount, 1);
  Store<uint32_t>(ext::kHierarchyList, o);
  Call(&vel_GEEngineMgr_UpdateWorld, 0.016f);
  EXPECT_EQ(Args(ext::kObjChildMatrices), std::vector<uint32_t>{o});
  EXPECT_EQ(Go(o)->flags, g::kEnabled | 0x81u);
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObj_CanRelease, o), 1u);
}

TEST_F(FrameStepTest, ACountBeyondTheListWalksOnlyItsEntries) {
  DoubleAll<ext::kAnimUpdate, ext::kObjListUpdate, ext::kObjChildMatrices, ext::kRunQueuedPass, ext::kPhysicsUpdate,
            ext::kPostPhysicsStep, ext::kFlushDeferredRemovals>();
  uint32_t o = NewObject(0, 258);
  Store<uint32_t>(ext::kObjListCount, 0);
  Store<uint32_t>(ext::kActivationCount, 0);
  for (uint32_t i = 0; i < 4096; ++i) Store<uint32_t>(ext::kHierarchyList + 4 * i, o);
  Store<uint32_t>(ext::kHierarchyCount, 4097);
  Call(&vel_GEEngineMgr_UpdateWorld, 0.016f);
  EXPECT_EQ(Args(ext::kObjChildMatrices).size(), 4096u);
}

}  // namespace
}  // namespace tavel::test
