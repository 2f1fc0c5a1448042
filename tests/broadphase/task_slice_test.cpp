// The environment task slice: the batch's arguments and what its reports do
// to the task.
#include "guest_fixture.h"
#include "physics/queries_modules/job_entries.h"

namespace tavel::test {
namespace {

uint32_t g_tsCalls = 0, g_tsDone = 0;
uint32_t g_tsArgs[5] = {};
void TsBatch(PPCContext& c, uint8_t* base) {
  ++g_tsCalls;
  const uint32_t r[5] = {c.r3.u32, c.r4.u32, c.r5.u32, c.r6.u32, c.r7.u32};
  for (int i = 0; i < 5; ++i) g_tsArgs[i] = r[i];
  EXPECT_EQ(kiln::memory::Load<uint32_t>(base, c.r8.u32), 0u);  // counters start at 0
  kiln::memory::Store<uint32_t>(base, c.r8.u32, g_tsDone);
  kiln::memory::Store<uint32_t>(base, c.r9.u32, 5);
  kiln::memory::Store<uint32_t>(base, c.r10.u32, 7);
}

TEST_F(GuestTest, EnvTaskSliceCases) {
  Double(0x821E9F10u, &TsBatch);
  const uint32_t task = Alloc(32), source = Alloc(32), context = Alloc(40);
  Store<uint32_t>(task + 4, source);
  Store<uint32_t>(source + 24, 10);  // ten items
  Store<uint32_t>(context + 36, 0xE000);
  Store<uint32_t>(task + 16, 8);
  Store<uint32_t>(task + 20, 100);
  Store<uint32_t>(task + 24, 200);
  struct Case {
    uint32_t done, nextAfter, total1, total2, calls;
  } cases[] = {
      {0, 8, 105, 207, 1},    // nothing done: same index, the totals still grow
      {1, 9, 110, 214, 2},    // index 9 of 10: one more slice
      {1, 10, 115, 221, 3},
      {1, 10, 115, 221, 3},   // index at the total: nothing is called
  };
  for (const Case& c : cases) {
    g_tsDone = c.done;
    EXPECT_EQ(Call<uint32_t>(&vel_PSEnvTask_RunSlice, task, context), 1u);
    EXPECT_EQ(Load<uint32_t>(task + 16), c.nextAfter);
    EXPECT_EQ(Load<uint32_t>(task + 20), c.total1);
    EXPECT_EQ(Load<uint32_t>(task + 24), c.total2);
    EXPECT_EQ(g_tsCalls, c.calls);
  }
  EXPECT_EQ((std::vector<uint32_t>(g_tsArgs, g_tsArgs + 5)), (std::vector<uint32_t>{0xE000, source, 9, 110, 214}));
}

}  // namespace
}  // namespace tavel::test
