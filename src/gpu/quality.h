// Quality presets (one setting moves six graphics settings to a level) and
// the render scale fixed once per process from the window state, the
// resolution setting and the display's heights.
#pragma once

#include <cstdint>
#include <string>

namespace vel::gpu {

constexpr uint32_t kGuestRenderWidth = 1120;
constexpr uint32_t kGuestRenderHeight = 632;

// Applies vel_quality_preset once; device creation calls it before it reads vel_msaa.
void ApplyQualityPresetAtBoot();
// Whether two setting texts mean the same value (equal numbers, else equal texts).
bool SameSettingValue(const std::string& a, const std::string& b);
// The level a preset text names: 0 low .. 3 ultra, -1 for every other text.
int QualityLevelOf(const std::string& text);

// Heights device creation supplies before the factor is first used.
void SetAutoRenderHeight(uint32_t rows);
void SetDisplayHeight(uint32_t rows);
// The factor as the current settings and heights give it (not cached).
float ComputeRenderScale();
// factor x base in single precision, rounded half away from zero, at least 1.
unsigned ScaledRenderSize(float factor, uint32_t base);
// The factor fixed by the first call of these three.
float RenderScaleFactor();
unsigned InternalRenderWidth();
unsigned InternalRenderHeight();

}  // namespace vel::gpu
