// Quality presets and the render scale.
#include <gtest/gtest.h>

#include <string>

#include "gpu/quality.h"
#include "gpu/settings.h"
#include "kiln/cvar.h"
#include "log_capture.h"

namespace {

using kiln::cvar::GetFlagByName;
using kiln::cvar::SetFlagByName;

const char* const kGateNames[] = {"vel_msaa", "vel_upscale", "vel_anisotropy",
                                  "vel_shadow_map_size", "vel_host_aa", "vel_motion_vectors"};

std::vector<std::string> GateValues() {
  std::vector<std::string> v;
  for (const char* name : kGateNames) v.push_back(GetFlagByName(name));
  return v;
}

TEST(GpuQualitySame, NumbersByValueElseBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {{"4", "4.0", true},       {"4", "4.000000", true}, {"4", "2", false},
               {"false", "0", false},    {"off", "off", true},    {"", "", true},
               {"", "0", false},         {"1e1", "10", true},     {"4x", "4.0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(vel::gpu::SameSettingValue(c.a, c.b), c.same);
  }
}

TEST(GpuQualityLevels, OnlyTheFourLowerCaseWordsNameALevel) {
  EXPECT_EQ(vel::gpu::QualityLevelOf("low"), 0);
  EXPECT_EQ(vel::gpu::QualityLevelOf("medium"), 1);
  EXPECT_EQ(vel::gpu::QualityLevelOf("high"), 2);
  EXPECT_EQ(vel::gpu::QualityLevelOf("ultra"), 3);
  for (const char* t : {"custom", "High", "ULTRA", "", "high "}) EXPECT_EQ(vel::gpu::QualityLevelOf(t), -1) << t;
}

TEST(GpuQualityPreset, EachLevelSetsTheGateTable) {
  using V = std::vector<std::string>;
  struct Case {
    const char* level;
    V values;
  } cases[] = {
      {"low", V{"0", "bilinear", "0", "1024", "off", "false"}},
      {"medium", V{"2", "bicubic", "8", "2048", "off", "false"}},
      {"high", V{"4", "bicubic", "16", "4096", "off", "false"}},
      {"ultra", V{"8", "lanczos", "16", "8192", "off", "true"}},
  };
  vel::gpu::ApplyQualityPresetAtBoot();  // booted: gate callbacks now act
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ASSERT_TRUE(SetFlagByName("vel_quality_preset", c.level));
    EXPECT_EQ(GateValues(), c.values);
    EXPECT_EQ(GetFlagByName("vel_quality_preset"), c.level);  // no gate turned it to custom
  }
}

TEST(GpuQualityPreset, UltraLogsTheSummaryOfAllSixGates) {
  tavel::test::LogCapture logs;
  ASSERT_TRUE(SetFlagByName("vel_quality_preset", "ultra"));
  EXPECT_TRUE(logs.Contains(
      "[quality] preset ultra: vel_msaa 8, vel_upscale lanczos, vel_anisotropy 16, vel_shadow_map_size 8192, "
      "vel_host_aa off, vel_motion_vectors true"));
}

TEST(GpuQualityPreset, GateByHandKeepsTheSameValueAndTurnsCustomOnAnother) {
  ASSERT_TRUE(SetFlagByName("vel_quality_preset", "high"));
  vel::gpu::ApplyQualityPresetAtBoot();
  tavel::test::LogCapture logs;
  ASSERT_TRUE(SetFlagByName("vel_msaa", "4.0") || GetFlagByName("vel_msaa") == "4");
  EXPECT_EQ(GetFlagByName("vel_quality_preset"), "high");
  ASSERT_TRUE(SetFlagByName("vel_anisotropy", "16"));
  EXPECT_EQ(GetFlagByName("vel_quality_preset"), "high");
  ASSERT_TRUE(SetFlagByName("vel_msaa", "2"));
  EXPECT_EQ(GetFlagByName("vel_quality_preset"), "custom");
  EXPECT_TRUE(logs.Contains("[quality] vel_msaa set to 2 by hand; the preset is now custom"));
  EXPECT_EQ(GetFlagByName("vel_msaa"), "2");  // custom applies nothing
}

TEST(GpuQualityPreset, BeforeBootAGateChangeNeverTurnsCustomAndAPresetAppliesAtOnce) {
  ASSERT_TRUE(SetFlagByName("vel_quality_preset", "medium"));
  EXPECT_EQ(GetFlagByName("vel_anisotropy"), "8");
  ASSERT_TRUE(SetFlagByName("vel_anisotropy", "3", kiln::cvar::kSourceFile));
  EXPECT_EQ(GetFlagByName("vel_quality_preset"), "medium");
  // The boot application moves the gate back and from then on a hand change counts.
  vel::gpu::ApplyQualityPresetAtBoot();
  EXPECT_EQ(GetFlagByName("vel_anisotropy"), "8");
  ASSERT_TRUE(SetFlagByName("vel_anisotropy", "3"));
  EXPECT_EQ(GetFlagByName("vel_quality_preset"), "custom");
}

TEST(GpuQualityPreset, BootAppliesOnceAndCapitalsApplyNothing) {
  ASSERT_TRUE(SetFlagByName("vel_anisotropy", "5"));
  ASSERT_FALSE(SetFlagByName("vel_quality_preset", "HIGH"));  // not an allowed text
  auto& entry = kiln::cvar::GetRegistry().find("vel_quality_preset")->second;
  ASSERT_TRUE(entry.setter("High"));  // stored as the settings file might leave it
  vel::gpu::ApplyQualityPresetAtBoot();
  EXPECT_EQ(GetFlagByName("vel_anisotropy"), "5");
  ASSERT_TRUE(entry.setter("low"));
  vel::gpu::ApplyQualityPresetAtBoot();  // second call does nothing
  EXPECT_EQ(GetFlagByName("vel_anisotropy"), "5");
}

TEST(GpuQualityPreset, RejectedGateValueIsLoggedAndTheOthersApplied) {
  // A gate whose setting refuses the level's value: narrow vel_anisotropy's allowed texts.
  kiln::cvar::GetRegistry().find("vel_anisotropy")->second.constraints.allowed = {"0", "16"};
  tavel::test::LogCapture logs;
  ASSERT_TRUE(SetFlagByName("vel_quality_preset", "medium"));
  EXPECT_TRUE(logs.Contains("[quality] preset medium: vel_anisotropy rejected 8"));
  EXPECT_EQ(GetFlagByName("vel_msaa"), "2");
  EXPECT_EQ(GetFlagByName("vel_shadow_map_size"), "2048");
}

std::string* LateUpscaleStorage() {
  static std::string value = "bicubic";
  return &value;
}

TEST(GpuQualityPreset, GateDeclaredAfterTheCallbacksStillCounts) {
  // vel_upscale comes from another file; register it anew, after the callbacks.
  ASSERT_TRUE(kiln::cvar::UnregisterFlag("vel_upscale"));
  ASSERT_TRUE(kiln::cvar::RegisterFlag(kiln::cvar::MakeStringFlag("vel_upscale", &LateUpscaleStorage, "bicubic",
                                                                  "Filter used for upscaling",
                                                                  "HollowClock/Graphics")));
  ASSERT_TRUE(SetFlagByName("vel_quality_preset", "ultra"));
  EXPECT_EQ(*LateUpscaleStorage(), "lanczos");
  vel::gpu::ApplyQualityPresetAtBoot();
  ASSERT_TRUE(SetFlagByName("vel_upscale", "bilinear"));
  EXPECT_EQ(GetFlagByName("vel_quality_preset"), "custom");
}

// The render scale.

void Fullscreen(bool on) { ASSERT_TRUE(SetFlagByName("fullscreen", on ? "true" : "false")); }
void SetResolutionText(const std::string& text) {
  // The allowed list would refuse most of these; the settings file can still leave any text.
  ASSERT_TRUE(kiln::cvar::GetRegistry().find("vel_resolution")->second.setter(text));
}

TEST(GpuRenderScale, WorkedValues) {
  struct Case {
    bool fullscreen;
    const char* resolution;
    const char* scale;
    unsigned w, h;
  } cases[] = {
      {true, "1080p", "1.0", 1914, 1080}, {true, "720p", "1.0", 1276, 720},   {true, "1440p", "1.0", 2552, 1440},
      {true, "native", "1.0", 1120, 632}, {true, "2160p", "2.0", 5600, 3160}, {true, "native", "0.1", 280, 158},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolution);
    Fullscreen(c.fullscreen);
    SetResolutionText(c.resolution);
    ASSERT_TRUE(SetFlagByName("vel_render_scale", c.scale));
    const float f = vel::gpu::ComputeRenderScale();
    EXPECT_EQ(vel::gpu::ScaledRenderSize(f, 1120), c.w);
    EXPECT_EQ(vel::gpu::ScaledRenderSize(f, 632), c.h);
  }
  Fullscreen(true);
  SetResolutionText("1080p");
  ASSERT_TRUE(SetFlagByName("vel_render_scale", "1.0"));
  EXPECT_FLOAT_EQ(vel::gpu::ComputeRenderScale(), 1.7088608f);
}

TEST(GpuRenderScale, ResolutionTextsAndFallbacks) {
  vel::gpu::SetAutoRenderHeight(900);
  vel::gpu::SetDisplayHeight(0);
  struct Case {
    const char* text;
    unsigned rows;
    bool warns;
  } cases[] = {
      {"720p", 720, false},  {"720", 720, false},  {"1080P", 1080, false}, {"4K", 2160, false},
      {"uhd", 2160, false},  {"QHD", 1440, false}, {"2k", 1440, false},    {"fhd", 1080, false},
      {"hd", 720, false},    {"360", 360, false},  {"4320p", 4320, false}, {"display", 900, false},
      {"359", 900, true},    {"359p", 900, true},  {"4321", 900, true},    {"8k", 900, true},
      {"Native", 900, true}, {"", 900, true},      {"p", 900, true},       {"720pp", 900, true},
  };
  // Half scale keeps every row count inside the clamp: the size is rows / 2.
  ASSERT_TRUE(SetFlagByName("vel_render_scale", "0.5"));
  Fullscreen(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetResolutionText(c.text);
    tavel::test::LogCapture logs;
    const float f = vel::gpu::ComputeRenderScale();
    EXPECT_EQ(vel::gpu::ScaledRenderSize(f, 632), c.rows / 2);
    EXPECT_EQ(logs.Contains("is not a preset"), c.warns);
  }
  vel::gpu::SetDisplayHeight(1440);
  SetResolutionText("display");
  EXPECT_EQ(vel::gpu::ScaledRenderSize(vel::gpu::ComputeRenderScale(), 632), 720u);
}

TEST(GpuRenderScale, WindowUsesTheAutoHeightWhateverTheResolution) {
  Fullscreen(false);
  SetResolutionText("1440p");
  ASSERT_TRUE(SetFlagByName("vel_render_scale", "1.0"));
  vel::gpu::SetAutoRenderHeight(720);
  EXPECT_EQ(vel::gpu::ScaledRenderSize(vel::gpu::ComputeRenderScale(), 632), 720u);
  vel::gpu::SetAutoRenderHeight(0);  // never set: the scale alone, clamped
  ASSERT_TRUE(SetFlagByName("vel_render_scale", "9"));
  EXPECT_EQ(vel::gpu::ComputeRenderScale(), 5.0f);
  ASSERT_TRUE(SetFlagByName("vel_render_scale", "0.5"));
  EXPECT_EQ(vel::gpu::ComputeRenderScale(), 0.5f);
}

TEST(GpuRenderScale, NonFiniteScaleCountsAsOneWithAWarning) {
  Fullscreen(true);
  SetResolutionText("native");
  for (const char* text : {"nan", "inf", "-inf", "1e999"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(SetFlagByName("vel_render_scale", text));
    tavel::test::LogCapture logs;
    EXPECT_EQ(vel::gpu::ComputeRenderScale(), 1.0f);
    EXPECT_TRUE(logs.Contains("is not a finite number"));
  }
}

TEST(GpuRenderScale, FixedByTheFirstUse) {
  Fullscreen(true);
  SetResolutionText("720p");
  EXPECT_EQ(vel::gpu::InternalRenderHeight(), 720u);
  EXPECT_EQ(vel::gpu::InternalRenderWidth(), 1276u);
  SetResolutionText("1440p");
  EXPECT_EQ(vel::gpu::InternalRenderHeight(), 720u);
  EXPECT_EQ(vel::gpu::RenderScaleFactor(), vel::gpu::ComputeRenderScale() / 2.0f);
}

}  // namespace
