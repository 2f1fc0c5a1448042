// The Direct3D call trace: the traced frame window, summaries, the line cap
// and the present marker, read from the log.
#include <gtest/gtest.h>

#include <string>

#include "gpu/settings.h"
#include "gpu/trace/d3d_trace.h"
#include "log_capture.h"

namespace {

using namespace vel::gpu;
namespace store = vel::gpu::settings_store;
using tavel::test::LogCapture;

class D3dTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    trace::ResetForTesting();
    store::vel_trace_frames = 0;
    store::vel_trace_start_frame = 0;
    store::vel_summary_frames = 0;
    store::vel_present_log = 0;
  }
  void TearDown() override { SetUp(); }
  // One frame as the hooks and the present make it.
  void Frame(uint64_t frame, const char* line) {
    if (!trace::g_trace_ready.load() ? trace::EnabledSlow() : trace::g_trace_on.load()) trace::Line(line);
    trace::EndFrame(frame);
  }
};

TEST_F(D3dTrace, TwoFramesFromTheHundredthAreDumped) {
  store::vel_trace_frames = 2;
  store::vel_trace_start_frame = 100;
  LogCapture log;
  for (uint64_t f = 1; f <= 105; ++f) Frame(f, ("call of " + std::to_string(f)).c_str());
  // The 101st and 102nd ends (old = 100 and 101) dump; their lines were
  // recorded once the flag turned on at the 100th end.
  EXPECT_FALSE(log.Contains("frame 100 begin"));
  EXPECT_TRUE(log.Contains("[d3d-trace] ---- frame 101 begin (1 calls) ----"));
  EXPECT_TRUE(log.Contains("[d3d-trace]     0 call of 101"));
  EXPECT_TRUE(log.Contains("[d3d-trace] ---- frame 101 end ----"));
  EXPECT_TRUE(log.Contains("[d3d-trace] ---- frame 102 begin (1 calls) ----"));
  EXPECT_FALSE(log.Contains("frame 103 begin"));
  EXPECT_EQ(log.Count("[d3d-trace]"), 6u);
  EXPECT_FALSE(trace::g_trace_on.load());
}

TEST_F(D3dTrace, SummariesForTheFirstThreeFramesOnly) {
  store::vel_summary_frames = 3;
  LogCapture log;
  trace::BumpSlow(trace::Counter::kDraw);
  trace::BumpSlow(trace::Counter::kDraw);
  trace::BumpSlow(trace::Counter::kShaderMiss);
  trace::EndFrame(1);
  trace::EndFrame(2);  // nothing counted: empty text
  trace::BumpSlow(trace::Counter::kSetTex);
  trace::EndFrame(3);
  // Summaries are off now; anything counted is not shown.
  trace::BumpSlow(trace::Counter::kClear);
  trace::EndFrame(4);
  EXPECT_TRUE(log.Contains("[d3d-frame] 1: draw=2 shaderMiss=1"));
  EXPECT_TRUE(log.Contains("[d3d-frame] 2:"));
  EXPECT_TRUE(log.Contains("[d3d-frame] 3: setTex=1"));
  EXPECT_EQ(log.Count("[d3d-frame]"), 3u);
}

TEST_F(D3dTrace, CountsAfterTheWindowAreDiscardedAtTheNextEnd) {
  store::vel_summary_frames = 1;
  LogCapture log;
  trace::BumpSlow(trace::Counter::kDraw);
  ASSERT_TRUE(trace::g_summary_on.load());
  // The window closes at this end, but the setting grows afterwards.
  trace::EndFrame(1);
  store::vel_summary_frames = 3;
  trace::EndFrame(2);
  EXPECT_TRUE(log.Contains("[d3d-frame] 1: draw=1"));
  EXPECT_TRUE(log.Contains("[d3d-frame] 2:"));
  EXPECT_FALSE(log.Contains("[d3d-frame] 2: draw"));
}

TEST_F(D3dTrace, LinesCapAtTwentyThousand) {
  store::vel_trace_frames = 1;
  LogCapture log;
  ASSERT_TRUE(trace::EnabledSlow());
  for (int i = 0; i < 25000; ++i) trace::Line("call");
  trace::EndFrame(1);
  EXPECT_TRUE(log.Contains("[d3d-trace] ---- frame 1 begin (20000 calls) ----"));
  EXPECT_TRUE(log.Contains("[d3d-trace] 19999 call"));
  EXPECT_FALSE(log.Contains("[d3d-trace] 20000 call"));
}

TEST_F(D3dTrace, TraceFramesAreReadOnce) {
  store::vel_trace_frames = 1;
  LogCapture log;
  trace::EndFrame(1);
  store::vel_trace_frames = 5;  // too late: the count only runs down
  trace::EndFrame(2);
  EXPECT_TRUE(log.Contains("frame 1 begin"));
  EXPECT_FALSE(log.Contains("frame 2 begin"));
}

TEST_F(D3dTrace, PresentMarkerOnlyWhenAsked) {
  LogCapture log;
  trace::PresentMarker(7);
  EXPECT_FALSE(log.Contains("[present] frame 7"));
  store::vel_present_log = 1;
  trace::PresentMarker(8);
  EXPECT_TRUE(log.Contains("[present] frame 8 t="));
}

}  // namespace
