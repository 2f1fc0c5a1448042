#include "job_fixture.h"
#include "jobs/object_jobs.h"

namespace tavel::test {
namespace {

struct UpdateCall {
  uint32_t routine;
  uint32_t object;
  float step;
};
std::vector<UpdateCall> g_updates;
template <uint32_t Routine>
void UpdateDouble(PPCContext& ctx, uint8_t*) {
  g_updates.push_back({Routine, ctx.r3.u32, float(ctx.f1)});
}

class ObjectJobTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    g_updates.clear();
    Double(vel::jobs::k3dObjFrameUpdate, &UpdateDouble<vel::jobs::k3dObjFrameUpdate>);
    Double(vel::jobs::kEmitterFrameUpdate, &UpdateDouble<vel::jobs::kEmitterFrameUpdate>);
    Double(vel::jobs::kTrailSampleOwner, &UpdateDouble<vel::jobs::kTrailSampleOwner>);
    Double(vel::jobs::kTrailBuildGeometry, &UpdateDouble<vel::jobs::kTrailBuildGeometry>);
  }
  // A class table whose execute is `fn`.
  uint32_t Class(PPCFunc* fn) {
    uint32_t table = Alloc(8);
    Store<uint32_t>(table, vel::guest::AddressOf(fn));
    return table;
  }
};

// The object items keep (step, object), the trail items (object, step); each
// passes the step stored when it was posted, and the run clears only the
// pending bit.
TEST_F(ObjectJobTest, EachItemCallsItsRoutineWithItsObjectAndStoredStep) {
  struct Case {
    PPCFunc* execute;
    uint32_t routine;
    bool object_first;
  } cases[] = {
      {&vel_3dObjUpdateJob_Execute, vel::jobs::k3dObjFrameUpdate, false},
      {&vel_FXEmitterUpdateJob_Execute, vel::jobs::kEmitterFrameUpdate, false},
      {&vel_GRMotionTrailSampleJob_Execute, vel::jobs::kTrailSampleOwner, true},
      {&vel_GRMotionTrailBuildJob_Execute, vel::jobs::kTrailBuildGeometry, true},
  };
  uint32_t ring = 0;
  std::vector<uint32_t> items;
  for (const Case& c : cases) {
    uint32_t object = Alloc(700);
    uint32_t item = object + 648;
    Store<uint32_t>(item, Class(c.execute));
    Store<uint32_t>(item + 4, 0x00050002u);
    Store<uint32_t>(item + (c.object_first ? 8 : 12), object);
    Store<float>(item + (c.object_first ? 12 : 8), 0.125f * float(items.size() + 1));
    Post(item, ring++ % 2);
    // A later change to the step does not reach this frame's post.
    items.push_back(item);
  }
  Call(&vel_MTJobQueue_WaitAll);
  ASSERT_EQ(g_updates.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    auto it = std::find_if(g_updates.begin(), g_updates.end(),
                           [&](const UpdateCall& u) { return u.routine == cases[i].routine; });
    ASSERT_NE(it, g_updates.end());
    EXPECT_EQ(it->object, items[i] - 648);
    EXPECT_EQ(it->step, 0.125f * float(i + 1));
    EXPECT_EQ(Load<uint32_t>(items[i] + 4), 0x00050000u);
  }
}

}  // namespace
}  // namespace tavel::test
