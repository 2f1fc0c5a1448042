// The renderer's settings: per-type text rules, the registrations, the
// vel_msaa validator, the fullscreen watch and the accessors that do more
// than read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gpu/settings.h"
#include "kiln/cvar.h"

namespace {

using kiln::cvar::GetRegistry;

bool SetThroughParse(const char* name, const std::string& text) {
  auto it = GetRegistry().find(name);
  EXPECT_NE(it, GetRegistry().end()) << name;
  return it->second.setter(text);
}

TEST(GpuSettingsText, BoolTakesEveryTextAndIsTrueOnlyForOneYesTrue) {
  struct Case {
    const char* text;
    bool value;
  } cases[] = {{"yes", true}, {"1", true}, {"true", true}, {"TRUE", false}, {"on", false},
               {"0", false},  {"", false}, {"Yes", false}, {"false", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(SetThroughParse("vel_record", "1"));  // start from the other value when it matters
    if (c.value) ASSERT_TRUE(SetThroughParse("vel_record", "0"));
    EXPECT_TRUE(SetThroughParse("vel_record", c.text));
    EXPECT_EQ(vel::gpu::Settings::Record(), c.value);
    EXPECT_EQ(kiln::cvar::GetFlagByName("vel_record"), c.value ? "true" : "false");
  }
}

TEST(GpuSettingsText, Int32TakesALeadingNumberInTheSigned32BitRange) {
  struct Case {
    const char* text;
    bool accepted;
    int32_t value;
  } cases[] = {{"12ab", true, 12},         {"-7", true, -7},      {"2147483647", true, 2147483647},
               {"-2147483648", true, INT32_MIN}, {"+1", false, 0}, {" 1", false, 0},
               {"ab12", false, 0},          {"", false, 0},        {"-", false, 0},
               {"4294967296", false, 0},    {"2147483648", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(SetThroughParse("vel_shadow_cascades", "99"));
    EXPECT_EQ(SetThroughParse("vel_shadow_cascades", c.text), c.accepted);
    EXPECT_EQ(vel::gpu::Settings::ShadowCascades(), c.accepted ? c.value : 99);
  }
  ASSERT_TRUE(SetThroughParse("vel_shadow_cascades", "-12"));
  EXPECT_EQ(kiln::cvar::GetFlagByName("vel_shadow_cascades"), "-12");
}

TEST(GpuSettingsText, DoubleMustBeReadToItsEnd) {
  struct Case {
    const char* text;
    bool accepted;
    double value;
  } cases[] = {{"1e3", true, 1000.0}, {"0.5", true, 0.5}, {"-2", true, -2.0},
               {"1x", false, 0},      {"", false, 0},     {"x1", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(SetThroughParse("vel_fov_scale", "3"));
    EXPECT_EQ(SetThroughParse("vel_fov_scale", c.text), c.accepted);
    EXPECT_EQ(vel::gpu::Settings::FovScale(), c.accepted ? c.value : 3.0);
  }
  ASSERT_TRUE(SetThroughParse("vel_fov_scale", "0.8"));
  EXPECT_EQ(kiln::cvar::GetFlagByName("vel_fov_scale"), "0.800000");
}

TEST(GpuSettingsText, TextIsStoredUnchanged) {
  EXPECT_TRUE(SetThroughParse("vel_rdc_path", " odd path/"));
  EXPECT_EQ(vel::gpu::Settings::RenderDocPath(), " odd path/");
  EXPECT_EQ(kiln::cvar::GetFlagByName("vel_rdc_path"), " odd path/");
}

struct Row {
  const char* name;
  int32_t type;
  const char* default_text;
  const char* category;
  const char* help;
  int32_t lifecycle;
  double minimum, maximum;  // NaN: no bound
  std::vector<std::string> allowed;
};

const std::vector<Row>& ExpectedSettings() {
  static const std::vector<Row> rows = {
    {"vel_trace_frames", 1, "0", "HollowClock/Debug", "Frames of D3D call tracing", 1, 0, 100000, {}},
    {"vel_trace_start_frame", 1, "0", "HollowClock/Debug", "Frame the trace starts", 1, 0, 100000000, {}},
    {"vel_summary_frames", 1, "0", "HollowClock/Debug", "Frames of call summaries", 1, 0, 1000000, {}},
    {"vel_diag", 1, "1", "HollowClock/Debug", "Renderer log verbosity", 1, 0, 2, {}},
    {"vel_vsync", 0, "true", "HollowClock/Video", "Sync frames to display", 1, NAN, NAN, {}},
    {"vel_profiler", 0, "false", "HollowClock/Debug", "Start Tracy at boot", 1, NAN, NAN, {}},
    {"vel_hitch_ms", 1, "40", "HollowClock/Debug", "Log frames slower than this", 1, 0, 1000, {}},
    {"vel_render_scale", 5, "1.000000", "HollowClock/Video", "Internal render scale", 2, NAN, NAN, {}},
    {"vel_resolution", 6, "1080p", "HollowClock/Video", "Internal render resolution", 2, NAN, NAN, {"native", "720p", "900p", "1080p", "1440p", "2160p", "display"}},
    {"vel_fullscreen_mode", 6, "borderless", "HollowClock/Video", "Borderless or exclusive fullscreen", 2, NAN, NAN, {"borderless", "exclusive"}},
    {"vel_pip_scale", 1, "50", "HollowClock/Video", "Picture-in-picture resolution", 2, 25, 100, {}},
    {"vel_aspect_ratio", 6, "16:9", "HollowClock/Video", "Fullscreen aspect ratio", 1, NAN, NAN, {"auto", "4:3", "16:9", "16:10", "21:9", "32:9"}},
    {"vel_fps_limit", 1, "60", "HollowClock/Video", "Frame rate cap", 1, 0, 1000, {}},
    {"vel_fast_setters_verify", 0, "false", "HollowClock/Debug", "Check fast setters match", 1, NAN, NAN, {}},
    {"vel_host_aa", 6, "off", "HollowClock/Graphics", "Our anti-aliasing, off or TAA", 1, NAN, NAN, {"off", "taa"}},
    {"vel_taa_feedback", 5, "0.800000", "HollowClock/Graphics", "TAA history strength", 1, 0.3, 0.95, {}},
    {"vel_motion_vectors", 0, "false", "HollowClock/Graphics", "Per-object motion vectors", 1, NAN, NAN, {}},
    {"vel_bloom", 0, "true", "HollowClock/Graphics", "Glow around bright lights", 1, NAN, NAN, {}},
    {"vel_depth_of_field", 0, "true", "HollowClock/Graphics", "Depth of field blur", 1, NAN, NAN, {}},
    {"vel_scene_copy_refresh", 0, "true", "HollowClock/Graphics", "Refresh copies for glass effects", 1, NAN, NAN, {}},
    {"vel_motion_blur", 0, "true", "HollowClock/Graphics", "Motion blur on or off", 1, NAN, NAN, {}},
    {"vel_color_grading", 0, "true", "HollowClock/Graphics", "Scene color grading", 1, NAN, NAN, {}},
    {"vel_fov_scale", 5, "1.000000", "HollowClock/Graphics", "Field of view scale", 2, NAN, NAN, {}},
    {"vel_shadow_cascades", 1, "0", "HollowClock/Graphics", "Shadow cascades per camera", 1, NAN, NAN, {}},
    {"vel_shadow_distance_scale", 5, "1.000000", "HollowClock/Graphics", "Shadow distance multiplier", 1, NAN, NAN, {}},
    {"vel_debug_quality_level", 1, "-1", "HollowClock/Debug", "Force the pak language id", 1, NAN, NAN, {}},
    {"vel_shadow_map_size", 1, "0", "HollowClock/Graphics", "Shadow map resolution", 2, NAN, NAN, {}},
    {"vel_anisotropy", 1, "16", "HollowClock/Graphics", "Anisotropic filtering level", 1, 0, 16, {}},
    {"vel_msaa", 1, "0", "HollowClock/Graphics", "MSAA sample count", 2, 0, 8, {}},
    {"vel_msaa_all_passes", 0, "false", "HollowClock/Graphics", "MSAA on every pass", 2, NAN, NAN, {}},
    {"vel_brightness", 5, "0.000000", "HollowClock/Video", "Screen brightness offset", 1, NAN, NAN, {}},
    {"vel_contrast", 5, "1.000000", "HollowClock/Video", "Screen contrast amount", 1, NAN, NAN, {}},
    {"vel_saturation", 5, "1.000000", "HollowClock/Video", "Screen color saturation", 1, NAN, NAN, {}},
    {"vel_gamma", 5, "1.000000", "HollowClock/Video", "Screen gamma curve", 1, NAN, NAN, {}},
    {"vel_perf_frames", 1, "600", "HollowClock/Debug", "Perf log every N frames", 1, NAN, NAN, {}},
    {"vel_vram_report_seconds", 1, "0", "HollowClock/Debug", "Seconds between VRAM reports", 1, 0, 3600, {}},
    {"vel_vram_csv", 0, "false", "HollowClock/Debug", "Write VRAM allocation CSVs", 1, NAN, NAN, {}},
    {"vel_diag_frame", 1, "0", "HollowClock/Debug", "Frame to log in detail", 1, 0, 100000000, {}},
    {"vel_diag_scene_from", 1, "0", "HollowClock/Debug", "First frame for scene diag", 1, 0, 100000000, {}},
    {"vel_diag_scene", 0, "false", "HollowClock/Debug", "Detail log the first scene", 1, NAN, NAN, {}},
    {"vel_diag_hitch", 1, "0", "HollowClock/Debug", "Detail log slow frames", 1, NAN, NAN, {}},
    {"vel_record", 0, "false", "HollowClock/Debug", "Record GPU frames periodically", 1, NAN, NAN, {}},
    {"vel_diag_hitch_any", 0, "false", "HollowClock/Debug", "Hitch diag on any frame", 1, NAN, NAN, {}},
    {"vel_d3d12_debug", 0, "false", "HollowClock/Debug", "D3D12 debug layer", 1, NAN, NAN, {}},
    {"vel_diag_dump", 0, "false", "HollowClock/Debug", "Dump resolve images", 1, NAN, NAN, {}},
    {"vel_rdc_frame", 1, "0", "HollowClock/Debug", "Frame to capture in RenderDoc", 1, 0, 100000000, {}},
    {"vel_rdc_dll", 6, "librenderdoc.so", "HollowClock/Debug", "Path to renderdoc.dll", 1, NAN, NAN, {}},
    {"vel_rdc_path", 6, "captures/tavel", "HollowClock/Debug", "RenderDoc capture path", 1, NAN, NAN, {}},
    {"vel_dump_every", 1, "0", "HollowClock/Debug", "Save a frame every N", 1, 0, 1000000, {}},
    {"vel_dump_burst", 1, "1", "HollowClock/Debug", "Frames saved per dump", 1, 1, 64, {}},
    {"vel_present_gamma", 0, "true", "HollowClock/Video", "Use the console gamma ramp", 1, NAN, NAN, {}},
    {"vel_present_log", 0, "false", "HollowClock/Debug", "Log each present time", 1, NAN, NAN, {}},
    {"vel_quality_preset", 6, "custom", "HollowClock/Graphics", "Graphics quality preset", 1, NAN, NAN, {"low", "medium", "high", "ultra", "custom"}},
  };
  return rows;
}

TEST(GpuSettingsRegistry, FiftyThreeSettingsInOrderWithTheirAttributes) {
  const auto& rows = ExpectedSettings();
  const std::vector<std::string> order = vel::gpu::RegisteredSettingNames();
  ASSERT_EQ(rows.size(), 53u);
  ASSERT_EQ(order.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(order[i], row.name);
    auto it = GetRegistry().find(row.name);
    ASSERT_NE(it, GetRegistry().end());
    const auto& e = it->second;
    EXPECT_EQ(e.type, row.type);
    EXPECT_EQ(e.default_value, row.default_text);
    EXPECT_EQ(e.getter(), row.default_text);
    EXPECT_EQ(e.category, row.category);
    EXPECT_EQ(e.description, row.help);
    EXPECT_EQ(e.lifecycle, row.lifecycle);
    EXPECT_EQ(e.extra, 0);
    EXPECT_EQ(e.constraints.minimum.has_value(), !std::isnan(row.minimum));
    EXPECT_EQ(e.constraints.maximum.has_value(), !std::isnan(row.maximum));
    if (!std::isnan(row.minimum)) {
      EXPECT_EQ(*e.constraints.minimum, row.minimum);
      EXPECT_EQ(*e.constraints.maximum, row.maximum);
    }
    EXPECT_EQ(e.constraints.allowed, row.allowed);
    EXPECT_EQ(static_cast<bool>(e.constraints.validator), std::string(row.name) == "vel_msaa");
  }
}

TEST(GpuSettingsRegistry, MsaaAcceptsOnlyTheSampleCounts) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {{"0", true},  {"2", true},  {"4", true},   {"8", true}, {"1", false},
               {"3", false}, {"6", false}, {"-2", false}, {"16", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vel::gpu::MsaaCountAccepted(c.text), c.accepted);
    ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_msaa", "0"));
    EXPECT_EQ(kiln::cvar::SetFlagByName("vel_msaa", c.text), c.accepted);
  }
}

TEST(GpuSettingsAccessors, FullscreenFollowsTheWatchExactly) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_aspect_ratio", "21:9"));
  ASSERT_TRUE(kiln::cvar::SetFlagByName("fullscreen", "false"));
  EXPECT_FALSE(vel::gpu::Settings::Fullscreen());
  EXPECT_EQ(vel::gpu::Settings::EffectiveAspectRatio(), "auto");
  ASSERT_TRUE(kiln::cvar::SetFlagByName("fullscreen", "1"));
  EXPECT_TRUE(vel::gpu::Settings::Fullscreen());
  EXPECT_EQ(vel::gpu::Settings::EffectiveAspectRatio(), "21:9");
  kiln::cvar::SetFlagByName("fullscreen", "TRUE");
  EXPECT_FALSE(vel::gpu::Settings::Fullscreen());
  ASSERT_TRUE(kiln::cvar::SetFlagByName("fullscreen", "true"));
  EXPECT_TRUE(vel::gpu::Settings::Fullscreen());
}

TEST(GpuSettingsAccessors, FullscreenFirstReadAsksTheRegistry) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("fullscreen", "true"));
  EXPECT_TRUE(vel::gpu::Settings::Fullscreen());
}

TEST(GpuSettingsAccessors, DiagFrameArmedAboveZeroElseTheSetting) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_diag_frame", "33"));
  EXPECT_EQ(vel::gpu::Settings::DiagFrame(), 33);
  vel::gpu::Settings::ArmDiagFrame(0);
  EXPECT_EQ(vel::gpu::Settings::DiagFrame(), 33);
  vel::gpu::Settings::ArmDiagFrame(-4);
  EXPECT_EQ(vel::gpu::Settings::DiagFrame(), 33);
  vel::gpu::Settings::ArmDiagFrame(7);
  EXPECT_EQ(vel::gpu::Settings::DiagFrame(), 7);
  vel::gpu::Settings::ArmDiagFrame(1);
  EXPECT_EQ(vel::gpu::Settings::DiagFrame(), 1);
}

TEST(GpuSettingsAccessors, TaaIsOffWhateverHostAaHolds) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_host_aa", "taa"));
  EXPECT_FALSE(vel::gpu::Settings::Taa());
}

TEST(GpuSettingsAccessors, ProfilerReadsItsSetting) {
  EXPECT_FALSE(vel::gpu::Settings::Profiler());
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_profiler", "true"));
  EXPECT_TRUE(vel::gpu::Settings::Profiler());
}

}  // namespace
