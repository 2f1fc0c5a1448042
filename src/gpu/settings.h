// The renderer's video, graphics and debug settings, read through typed
// accessors (a direct read of the setting's storage, no lookup by name).
// Text settings are copied under a lock of their own, so a copy never meets
// the registry replacing the text. Other files reach a setting's storage
// with KILN_DECLARE_<type>(name) and FLAGS_<name>_storage_().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vel::gpu::settings_store {
extern int32_t vel_trace_frames;
extern int32_t vel_trace_start_frame;
extern int32_t vel_summary_frames;
extern int32_t vel_diag;
extern uint8_t vel_vsync;
extern uint8_t vel_profiler;
extern int32_t vel_hitch_ms;
extern double vel_render_scale;
extern int32_t vel_pip_scale;
extern int32_t vel_fps_limit;
extern uint8_t vel_fast_setters_verify;
extern double vel_taa_feedback;
extern uint8_t vel_motion_vectors;
extern uint8_t vel_bloom;
extern uint8_t vel_depth_of_field;
extern uint8_t vel_scene_copy_refresh;
extern uint8_t vel_motion_blur;
extern uint8_t vel_color_grading;
extern double vel_fov_scale;
extern double vel_shadow_distance_scale;
extern int32_t vel_shadow_cascades;
extern int32_t vel_shadow_map_size;
extern int32_t vel_anisotropy;
extern int32_t vel_msaa;
extern uint8_t vel_msaa_all_passes;
extern int32_t vel_debug_quality_level;
extern double vel_brightness;
extern double vel_contrast;
extern double vel_saturation;
extern double vel_gamma;
extern int32_t vel_perf_frames;
extern int32_t vel_vram_report_seconds;
extern uint8_t vel_vram_csv;
extern int32_t vel_diag_scene_from;
extern int32_t vel_diag_hitch;
extern uint8_t vel_diag_scene;
extern uint8_t vel_diag_hitch_any;
extern uint8_t vel_record;
extern uint8_t vel_d3d12_debug;
extern uint8_t vel_diag_dump;
extern int32_t vel_rdc_frame;
extern int32_t vel_dump_every;
extern int32_t vel_dump_burst;
extern uint8_t vel_present_gamma;
extern uint8_t vel_present_log;
extern int32_t vel_diag_frame;
}  // namespace vel::gpu::settings_store

namespace vel::gpu::Settings {

inline int32_t TraceFrames() { return settings_store::vel_trace_frames; }
inline int32_t TraceStartFrame() { return settings_store::vel_trace_start_frame; }
inline int32_t SummaryFrames() { return settings_store::vel_summary_frames; }
inline int32_t DiagVerbosity() { return settings_store::vel_diag; }
inline bool Vsync() { return settings_store::vel_vsync != 0; }
inline bool Profiler() { return settings_store::vel_profiler != 0; }
inline int32_t HitchMs() { return settings_store::vel_hitch_ms; }
// vel_render_scale itself; the factor in use is RenderScaleFactor().
inline double RenderScale() { return settings_store::vel_render_scale; }
std::string Resolution();
std::string FullscreenMode();
std::string AspectRatio();
inline int32_t PipScalePercent() { return settings_store::vel_pip_scale; }
inline int32_t FpsLimit() { return settings_store::vel_fps_limit; }
inline bool FastSettersVerify() { return settings_store::vel_fast_setters_verify != 0; }
inline double TaaFeedback() { return settings_store::vel_taa_feedback; }
inline bool MotionVectors() { return settings_store::vel_motion_vectors != 0; }
inline bool Bloom() { return settings_store::vel_bloom != 0; }
inline bool DepthOfField() { return settings_store::vel_depth_of_field != 0; }
inline bool SceneCopyRefresh() { return settings_store::vel_scene_copy_refresh != 0; }
inline bool MotionBlur() { return settings_store::vel_motion_blur != 0; }
inline bool ColorGrading() { return settings_store::vel_color_grading != 0; }
inline double FovScale() { return settings_store::vel_fov_scale; }
inline double ShadowDistanceScale() { return settings_store::vel_shadow_distance_scale; }
inline int32_t ShadowCascades() { return settings_store::vel_shadow_cascades; }
inline int32_t ShadowMapSize() { return settings_store::vel_shadow_map_size; }
inline int32_t Anisotropy() { return settings_store::vel_anisotropy; }
inline int32_t Msaa() { return settings_store::vel_msaa; }
inline bool MsaaAllPasses() { return settings_store::vel_msaa_all_passes != 0; }
inline int32_t QualityLevel() { return settings_store::vel_debug_quality_level; }
inline double Brightness() { return settings_store::vel_brightness; }
inline double Contrast() { return settings_store::vel_contrast; }
inline double Saturation() { return settings_store::vel_saturation; }
inline double Gamma() { return settings_store::vel_gamma; }
inline int32_t PerfFrames() { return settings_store::vel_perf_frames; }
inline int32_t VramReportSeconds() { return settings_store::vel_vram_report_seconds; }
inline bool VramCsv() { return settings_store::vel_vram_csv != 0; }
inline int32_t DiagSceneFrom() { return settings_store::vel_diag_scene_from; }
inline int32_t DiagHitch() { return settings_store::vel_diag_hitch; }
inline bool DiagScene() { return settings_store::vel_diag_scene != 0; }
inline bool DiagHitchAny() { return settings_store::vel_diag_hitch_any != 0; }
inline bool Record() { return settings_store::vel_record != 0; }
inline bool D3D12Debug() { return settings_store::vel_d3d12_debug != 0; }
inline bool DiagDump() { return settings_store::vel_diag_dump != 0; }
inline int32_t RenderDocFrame() { return settings_store::vel_rdc_frame; }
std::string RenderDocDll();
std::string RenderDocPath();
inline int32_t DumpEvery() { return settings_store::vel_dump_every; }
inline int32_t DumpBurst() { return settings_store::vel_dump_burst; }
inline bool PresentGamma() { return settings_store::vel_present_gamma != 0; }
inline bool PresentFrameLog() { return settings_store::vel_present_log != 0; }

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
