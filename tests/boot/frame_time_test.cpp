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


// The frame-load factor over present-only frames (fixed step 0 = K0). Timer
// B's lap stand-in records the factor after each frame and sets the next
// frame's work (ticks of 1/1024 s) and the override byte; the budget is
// 16 ticks, so 16 is "not above" and 17 is above.
struct LoadFrame { uint64_t ticks; uint8_t override; };
std::vector<LoadFrame> g_load_frames;
std::vector<float> g_loads;
void LoadFactorLap(PPCContext& ctx, uint8_t* base) {
  ctx.f1 = 0.0;
  const uint32_t timer_b = engine::kEngineMgr + offsetof(GEEngineMgr, timerB);
  if (ctx.r3.u32 != timer_b) return;
  auto* m = vel::base::Rec<GEEngineMgr>(base, engine::kEngineMgr);
  if (g_lap_calls++ > 0) g_loads.push_back(m->loadFactor);  // the first lap comes before the first frame
  if (g_loads.size() == g_load_frames.size()) {
    m->stop = 1;
    return;
  }
  auto* t = vel::base::Rec<BUTimer>(base, timer_b);
  t->flags = 0;  // stopped: it reads as its accumulated ticks alone
  t->accumulated = g_load_frames[g_loads.size()].ticks;
  kiln::memory::Store<uint8_t>(base, engine::kLoadOverride, g_load_frames[g_loads.size()].override);
}

TEST_F(FrameTimeTest, LoadFactorRisesFallsAndStaysInItsBounds) {
  Double(ext::kTimerLap, &LoadFactorLap);
  Store<uint32_t>(engine::kAudioFlags, 1);                // no audio thread
  Store<uint32_t>(vel::memory::kMemoryMgrWord, Alloc(280));  // an empty manager for the memory service
  Store<float>(engine::kK0, 0.0f);
  Store<float>(engine::kK1, 0.5f);
  Store<float>(engine::kLoadBudget, 16.0f / 1024);
  Store<float>(engine::kLoadUp, 0.25f);
  Store<float>(engine::kLoadDown, 0.125f);
  Store<float>(engine::kLoadMax, 1.5f);
  Store<float>(engine::kSecondsPerTick, 1.0f / 1024);
  Mgr()->fixedStepOn = 1;
  Mgr()->fixedStep = 0.0f;
  Mgr()->loadFactor = 1.0f;
  struct Case { LoadFrame frame; float load; } cases[] = {
      {{17, 0}, 1.25f},  {{17, 0}, 1.5f},  {{17, 0}, 1.5f},   // raised, then capped
      {{16, 0}, 1.375f},                                       // at the budget: lowered
      {{17, 1}, 1.25f},  {{1000, 1}, 1.125f},                  // the byte forces it down
      {{0, 0}, 1.0f},    {{0, 0}, 0.875f}, {{0, 0}, 0.75f}, {{0, 0}, 0.625f},
      {{0, 0}, 0.5f},    {{0, 0}, 0.5f},                       // floored
  };
  g_load_frames.clear();
  g_loads.clear();
  for (const Case& c : cases) g_load_frames.push_back(c.frame);
  Call(&Engine_RunMainLoop);
  ASSERT_EQ(g_loads.size(), std::size(cases));
  for (size_t i = 0; i < g_loads.size(); ++i) EXPECT_EQ(g_loads[i], cases[i].load) << "frame " << i;
  EXPECT_EQ(Count(Trace(), ext::kUpdateNetwork), 0u);  // present-only frames
  EXPECT_EQ(Count(Trace(), ext::kRenderThreadKick), std::size(cases));
}

// Engine_Present's camera walk: cameras with the active flag (bit 28 of the
// word at +412) run their slot 2; a zero result frees the camera by its id
// at +416; the walk stops once as many cameras as are active were updated.
std::vector<uint32_t> g_updated;
std::vector<std::pair<uint32_t, uint32_t>> g_freed;
void CameraUpdate(PPCContext& ctx, uint8_t* base) {
  g_updated.push_back(ctx.r3.u32);
  ctx.r3.u64 = kiln::memory::Load<uint32_t>(base, ctx.r3.u32 + 420);  // the result this camera gives
}
void FreeCamera(PPCContext& ctx, uint8_t*) { g_freed.emplace_back(ctx.r3.u32, ctx.r4.u32); }

TEST_F(FrameTimeTest, PresentUpdatesActiveCamerasAndFreesFailedOnes) {
  kiln::runtime::AssignSyntheticAddress(ext::kCameraFreeName, &FreeCamera);
  uint32_t table = ClassTable({&boot::Noop, &boot::Noop, &CameraUpdate});
  struct Cam { uint32_t flags, result, id; } cams[] = {
      {0x10000000u, 1, 0x70},  // updated
      {0x00000010u, 1, 0x71},  // an eye-mode bit only: not active
      {0, 0, 0},               // empty slot
      {0x10000010u, 0, 0x77},  // updated, gives 0: freed
      {0x10000000u, 1, 0x73},  // updated: the second that counts, the walk stops
      {0x10000000u, 1, 0x74},  // not reached
  };
  std::vector<uint32_t> address;
  for (uint32_t i = 0; i < std::size(cams); ++i) {
    uint32_t cam = 0;
    if (cams[i].flags != 0) {
      cam = Alloc(424);
      Store<uint32_t>(cam, table);
      Store<uint32_t>(cam + 412, cams[i].flags);
      Store<uint32_t>(cam + 416, cams[i].id);
      Store<uint32_t>(cam + 420, cams[i].result);
    }
    Store<uint32_t>(ext::kCameraTable + 4 * i, cam);
    address.push_back(cam);
  }
  Store<uint32_t>(ext::kActiveCameras, 2);
  g_updated.clear();
  g_freed.clear();
  uint32_t frames = Load<uint32_t>(ext::kRendererFrameCounter);
  Call(&Engine_Present);
  EXPECT_EQ(g_updated, (std::vector<uint32_t>{address[0], address[3], address[4]}));
  ASSERT_EQ(g_freed.size(), 1u);
  EXPECT_EQ(g_freed[0], std::make_pair(ext::kCameraMgr, 0x77u));
  EXPECT_EQ(Load<uint32_t>(ext::kRendererFrameCounter), frames + 1);
  EXPECT_EQ(Count(Trace(), ext::kRenderThreadKick), 1u);
}

}  // namespace
}  // namespace tavel::test
