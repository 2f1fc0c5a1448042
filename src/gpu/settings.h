// The renderer's video, graphics and debug settings, read through typed
// accessors (a direct read of the setting's storage, no lookup by name).
// Text settings are copied under a lock of their own, so a copy never meets
// the registry replacing the text. Other files reach a setting's storage
// with KILN_DECLARE_<type>(name) and FLAGS_<name>_storage_().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vel::gpu::Settings {

int32_t TraceFrames();
int32_t TraceStartFrame();
int32_t SummaryFrames();
int32_t DiagVerbosity();
bool Vsync();
bool Profiler();
int32_t HitchMs();
// vel_render_scale itself; the factor in use is RenderScaleFactor().
double RenderScale();
std::string Resolution();
std::string FullscreenMode();
std::string AspectRatio();
int32_t PipScalePercent();
int32_t FpsLimit();
bool FastSettersVerify();
double TaaFeedback();
bool MotionVectors();
bool Bloom();
bool DepthOfField();
bool SceneCopyRefresh();
bool MotionBlur();
bool ColorGrading();
double FovScale();
double ShadowDistanceScale();
int32_t ShadowCascades();
int32_t ShadowMapSize();
int32_t Anisotropy();
int32_t Msaa();
bool MsaaAllPasses();
int32_t QualityLevel();
double Brightness();
double Contrast();
double Saturation();
double Gamma();
int32_t PerfFrames();
int32_t VramReportSeconds();
bool VramCsv();
int32_t DiagSceneFrom();
int32_t DiagHitch();
bool DiagScene();
bool DiagHitchAny();
bool Record();
bool D3D12Debug();
bool DiagDump();
int32_t RenderDocFrame();
std::string RenderDocDll();
std::string RenderDocPath();
int32_t DumpEvery();
int32_t DumpBurst();
bool PresentGamma();
bool PresentFrameLog();

// The armed frame when above 0, else vel_diag_frame.
int32_t DiagFrame();
void ArmDiagFrame(int32_t frame);
// Host temporal anti-aliasing is switched on by no setting.
bool Taa();
// Whether the window is fullscreen (the runtime's setting "fullscreen").
bool Fullscreen();
// vel_aspect_ratio in fullscreen, "auto" in a window.
std::string EffectiveAspectRatio();

}  // namespace vel::gpu::Settings

namespace vel::gpu {

// The per-type text rules every renderer setting uses (exposed for tests).
bool ParseBoolSetting(const std::string& text, uint8_t* out);
bool ParseInt32Setting(const std::string& text, int32_t* out);
bool ParseDoubleSetting(const std::string& text, double* out);
std::string FormatBoolSetting(uint8_t value);
std::string FormatInt32Setting(int32_t value);
std::string FormatDoubleSetting(double value);
// The vel_msaa validator: an int32 text equal to 0, 2, 4 or 8.
bool MsaaCountAccepted(const std::string& text);

// Registers the quality-preset callbacks; the settings file calls it right
// after vel_quality_preset is declared (quality_presets.cpp).
void RegisterQualityPresetCallbacks();
// The settings' names in the order they were registered.
std::vector<std::string> RegisteredSettingNames();

}  // namespace vel::gpu
