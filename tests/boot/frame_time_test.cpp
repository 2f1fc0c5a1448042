// Frame time: fixed step, the minimum frame time slept out in whole
// milliseconds, clamping, and the frame-load factor's bounds.
#include <cmath>

#include "boot_fixture.h"
#include "engine/timer.h"

namespace tavel::test {
namespace {

namespace engine = vel::engine;
namespace ext = vel::engine::ext;

// Timer A's laps come from this list, so the test decides what each frame measured.
std::vector<float> g_laps;
size_t g_lap_calls = 0;
void ScriptedLap(PPCContext& ctx, uint8_t*) {
  ctx.f1 = g_lap_calls < g_laps.size() ? g_laps[g_lap_calls] : 0.0f;
  ++g_lap_calls;
}

class FrameTimeTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    Double(ext::kTimerLap, &ScriptedLap);
    Store<float>(engine::kMinFrame, 1.0f / 60.0f);
    Store<float>(engine::kMaxFrame, 0.1f);
    Store<float>(engine::kSecondsToMs, 1000.0f);
    g_lap_calls = 0;
  }
  GEEngineMgr* Mgr() { return vel::base::Rec<GEEngineMgr>(base(), engine::kEngineMgr); }
  float Step(std::vector<float> laps) {
    g_laps = std::move(laps);
    g_lap_calls = 0;
    return Call<float>(&vel_GEEngineMgrBC_UpdateFrameTime);
  }
};

TEST_F(FrameTimeTest, FixedStepTakesNoTimeAndKeepsTheMeasuredTime) {
  Call(&vel_GEEngineMgr_GEEngineMgr, engine::kEngineMgr);
  // Fixed step and measured time both start at K0 (0): a paused game.
  EXPECT_EQ(static_cast<float>(Mgr()->fixedStep), 0.0f);
  EXPECT_EQ(static_cast<float>(Mgr()->frameTime), 0.0f);
  Mgr()->fixedStepOn = 1;
  Mgr()->frameTime = 0.25f;
  EXPECT_EQ(Step({0.5f}), 0.0f);
  EXPECT_EQ(g_lap_calls, 0u);  // no timer read, no sleep
  EXPECT_EQ(static_cast<float>(Mgr()->frameTime), 0.25f);
  Mgr()->fixedStep = 0.02f;
  EXPECT_EQ(Step({}), 0.02f);
}

TEST_F(FrameTimeTest, ShortFramesSleepWholeMilliseconds) {
  const float min = 1.0f / 60.0f;
  struct Case {
    float measured;
    size_t laps;  // 2: slept and lapped again
  } cases[] = {
      {min - 0.0009f, 1},  // less than a millisecond short: no sleep
      {min - 0.0019f, 2},  // 1.9 ms short: sleeps 1 ms
      {min, 1},
      {0.05f, 1},
  };
  for (const Case& c : cases) {
    float step = Step({c.measured, 0.001f});
    EXPECT_EQ(g_lap_calls, c.laps) << c.measured;
    float expected = c.laps == 2 ? c.measured + 0.001f : c.measured;
    EXPECT_FLOAT_EQ(static_cast<float>(Mgr()->frameTime), expected);
    EXPECT_FLOAT_EQ(step, std::max(expected, min));
  }
  // A negative measurement counts as the minimum; a long frame is clamped.
  EXPECT_FLOAT_EQ(Step({-1.0f}), min);
  EXPECT_EQ(g_lap_calls, 1u);
  EXPECT_FLOAT_EQ(Step({0.5f}), 0.1f);
  EXPECT_FLOAT_EQ(static_cast<float>(Mgr()->frameTime), 0.5f);
}

TEST_F(FrameTimeTest, SleepIsReal) {
  // With the real timer, a frame measured as 0 sleeps the minimum out.
  Double(ext::kTimerLap, &boot::TimerLap);
  Store<float>(engine::kSecondsPerTick, 1.0f / static_cast<float>(kiln::system::clock::kPerformanceFrequency));
  engine::StartTimer(base(), engine::kEngineMgr + offsetof(GEEngineMgr, timerA));
  auto start = std::chrono::steady_clock::now();
  float step = Call<float>(&vel_GEEngineMgrBC_UpdateFrameTime);
  double slept = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(slept, 1.0 / 60.0 - 0.0011);
  EXPECT_GE(step, 1.0f / 60.0f - 0.0011f);
}

}  // namespace
}  // namespace tavel::test
