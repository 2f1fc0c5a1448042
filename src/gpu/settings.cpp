// The renderer's 53 settings: storage, per-type text rules, registration in
// the registry's order, the typed accessors and the fullscreen watch.
#include "gpu/settings.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kiln/cvar.h"

namespace vel::gpu {

bool ParseBoolSetting(const std::string& text, uint8_t* out) {
  *out = kiln::cvar::ParseBool(text) ? 1 : 0;
  return true;
}
bool ParseInt32Setting(const std::string& text, int32_t* out) {
  auto value = kiln::cvar::ParseInt32(text);
  if (!value) return false;
  *out = *value;
  return true;
}
bool ParseDoubleSetting(const std::string& text, double* out) {
  auto value = kiln::cvar::ParseDouble(text);
  if (!value) return false;
  *out = *value;
  return true;
}
std::string FormatBoolSetting(uint8_t value) { return value ? "true" : "false"; }
std::string FormatInt32Setting(int32_t value) { return std::to_string(value); }
std::string FormatDoubleSetting(double value) { return kiln::cvar::FormatDouble(value); }

bool MsaaCountAccepted(const std::string& text) {
  auto value = kiln::cvar::ParseInt32(text);
  return value && (*value == 0 || *value == 2 || *value == 4 || *value == 8);
}

namespace settings_text {
// A text setting: its storage and the lock every copy and every replacement
// takes.
struct TextSlot {
  explicit TextSlot(const char* initial) : value(initial) {}
  std::mutex lock;
  std::string value;
};
std::string CopyText(TextSlot& slot) {
  std::lock_guard lock(slot.lock);
  return slot.value;
}
}  // namespace settings_text

}  // namespace vel::gpu

// Bool, int32 and double storage is constant-initialised, so it holds its
// default before any code runs; the accessors of settings.h read it directly.
#define VEL_GPU_SETTING_bool(name, def)                                            \
  namespace vel::gpu::settings_store {                                             \
  constinit uint8_t name = (def) ? 1 : 0;                                          \
  }                                                                                \
  uint8_t* FLAGS_##name##_storage_() { return &vel::gpu::settings_store::name; }
#define VEL_GPU_SETTING_int32(name, def)                                           \
  namespace vel::gpu::settings_store {                                             \
  constinit int32_t name = (def);                                                  \
  }                                                                                \
  int32_t* FLAGS_##name##_storage_() { return &vel::gpu::settings_store::name; }
#define VEL_GPU_SETTING_double(name, def)                                          \
  namespace vel::gpu::settings_store {                                             \
  constinit double name = (def);                                                   \
  }                                                                                \
  double* FLAGS_##name##_storage_() { return &vel::gpu::settings_store::name; }
#define VEL_GPU_SETTING_text(name, def)                                      \
  namespace vel::gpu::settings_text {                                        \
  TextSlot& name##_slot() {                                                  \
    static TextSlot slot(def);                                               \
    return slot;                                                             \
  }                                                                          \
  }                                                                          \
  std::string* FLAGS_##name##_storage_() { return &vel::gpu::settings_text::name##_slot().value; }

VEL_GPU_SETTING_int32(vel_trace_frames, 0);
VEL_GPU_SETTING_int32(vel_trace_start_frame, 0);
VEL_GPU_SETTING_int32(vel_summary_frames, 0);
VEL_GPU_SETTING_int32(vel_diag, 1);
VEL_GPU_SETTING_bool(vel_vsync, true);
VEL_GPU_SETTING_bool(vel_profiler, false);
VEL_GPU_SETTING_int32(vel_hitch_ms, 40);
VEL_GPU_SETTING_double(vel_render_scale, 1.0);
VEL_GPU_SETTING_text(vel_resolution, "1080p");
VEL_GPU_SETTING_text(vel_fullscreen_mode, "borderless");
VEL_GPU_SETTING_int32(vel_pip_scale, 50);
VEL_GPU_SETTING_text(vel_aspect_ratio, "16:9");
VEL_GPU_SETTING_int32(vel_fps_limit, 60);
VEL_GPU_SETTING_bool(vel_fast_setters_verify, false);
VEL_GPU_SETTING_text(vel_host_aa, "off");
VEL_GPU_SETTING_double(vel_taa_feedback, 0.8);
VEL_GPU_SETTING_bool(vel_motion_vectors, false);
VEL_GPU_SETTING_bool(vel_bloom, true);
VEL_GPU_SETTING_bool(vel_depth_of_field, true);
VEL_GPU_SETTING_bool(vel_scene_copy_refresh, true);
VEL_GPU_SETTING_bool(vel_motion_blur, true);
VEL_GPU_SETTING_bool(vel_color_grading, true);
VEL_GPU_SETTING_double(vel_fov_scale, 1.0);
VEL_GPU_SETTING_int32(vel_shadow_cascades, 0);
VEL_GPU_SETTING_double(vel_shadow_distance_scale, 1.0);
VEL_GPU_SETTING_int32(vel_debug_quality_level, -1);
VEL_GPU_SETTING_int32(vel_shadow_map_size, 0);
VEL_GPU_SETTING_int32(vel_anisotropy, 16);
VEL_GPU_SETTING_int32(vel_msaa, 0);
VEL_GPU_SETTING_bool(vel_msaa_all_passes, false);
VEL_GPU_SETTING_double(vel_brightness, 0.0);
VEL_GPU_SETTING_double(vel_contrast, 1.0);
VEL_GPU_SETTING_double(vel_saturation, 1.0);
VEL_GPU_SETTING_double(vel_gamma, 1.0);
VEL_GPU_SETTING_int32(vel_perf_frames, 600);
VEL_GPU_SETTING_int32(vel_vram_report_seconds, 0);
VEL_GPU_SETTING_bool(vel_vram_csv, false);
VEL_GPU_SETTING_int32(vel_diag_frame, 0);
VEL_GPU_SETTING_int32(vel_diag_scene_from, 0);
VEL_GPU_SETTING_bool(vel_diag_scene, false);
VEL_GPU_SETTING_int32(vel_diag_hitch, 0);
VEL_GPU_SETTING_bool(vel_record, false);
VEL_GPU_SETTING_bool(vel_diag_hitch_any, false);
VEL_GPU_SETTING_bool(vel_d3d12_debug, false);
VEL_GPU_SETTING_bool(vel_diag_dump, false);
VEL_GPU_SETTING_int32(vel_rdc_frame, 0);
VEL_GPU_SETTING_text(vel_rdc_dll, "librenderdoc.so");
VEL_GPU_SETTING_text(vel_rdc_path, "captures/tavel");
VEL_GPU_SETTING_int32(vel_dump_every, 0);
VEL_GPU_SETTING_int32(vel_dump_burst, 1);
VEL_GPU_SETTING_bool(vel_present_gamma, true);
VEL_GPU_SETTING_bool(vel_present_log, false);
VEL_GPU_SETTING_text(vel_quality_preset, "custom");

namespace vel::gpu {
namespace {

using kiln::cvar::FlagEntry;
using kiln::cvar::FlagRegistrar;
using settings_text::CopyText;
using settings_text::TextSlot;

constexpr const char* kVideo = "HollowClock/Video";
constexpr const char* kGraphics = "HollowClock/Graphics";
constexpr const char* kDebug = "HollowClock/Debug";

FlagEntry BaseEntry(const char* name, int32_t type, const char* help, const char* category) {
  FlagEntry e;
  e.name = name;
  e.type = type;
  e.category = category;
  e.description = help;
  e.lifecycle = kiln::cvar::kLifecycleLive;
  e.extra = 0;
  return e;
}

FlagEntry BoolEntry(const char* name, uint8_t* (*storage)(), bool def, const char* help, const char* category) {
  FlagEntry e = BaseEntry(name, kiln::cvar::kTypeBool, help, category);
  e.setter = [storage](const std::string& text) { return ParseBoolSetting(text, storage()); };
  e.getter = [storage] { return FormatBoolSetting(*storage()); };
  e.default_value = FormatBoolSetting(def ? 1 : 0);
  return e;
}

FlagEntry Int32Entry(const char* name, int32_t* (*storage)(), int32_t def, const char* help, const char* category) {
  FlagEntry e = BaseEntry(name, kiln::cvar::kTypeInt32, help, category);
  e.setter = [storage](const std::string& text) { return ParseInt32Setting(text, storage()); };
  e.getter = [storage] { return FormatInt32Setting(*storage()); };
  e.default_value = FormatInt32Setting(def);
  return e;
}

FlagEntry DoubleEntry(const char* name, double* (*storage)(), double def, const char* help, const char* category) {
  FlagEntry e = BaseEntry(name, kiln::cvar::kTypeDouble, help, category);
  e.setter = [storage](const std::string& text) { return ParseDoubleSetting(text, storage()); };
  e.getter = [storage] { return FormatDoubleSetting(*storage()); };
  e.default_value = FormatDoubleSetting(def);
  return e;
}

FlagEntry TextEntry(const char* name, TextSlot& (*slot)(), const char* def, const char* help, const char* category) {
  FlagEntry e = BaseEntry(name, kiln::cvar::kTypeString, help, category);
  e.setter = [slot](const std::string& text) {
    TextSlot& s = slot();
    std::lock_guard lock(s.lock);
    s.value = text;
    return true;
  };
  e.getter = [slot] { return CopyText(slot()); };
  e.default_value = def;
  return e;
}

// The registrars live until exit and unregister their settings latest first.
struct SettingsRegistrars {
  std::vector<std::unique_ptr<FlagRegistrar>> items;
  ~SettingsRegistrars() {
    while (!items.empty()) items.pop_back();
  }
};
SettingsRegistrars& Registrars() {
  static SettingsRegistrars list;
  return list;
}
FlagRegistrar& Add(FlagEntry entry) {
  auto& list = Registrars().items;
  list.push_back(std::make_unique<FlagRegistrar>(std::move(entry)));
  return *list.back();
}

// Whether the window is fullscreen: filled once from the registry, then
// kept by the watch on the runtime's setting "fullscreen".
std::atomic<uint8_t> g_fullscreen_cache{0};
std::once_flag g_fullscreen_filled;
std::atomic<int32_t> g_armed_diag_frame{0};

void WatchFullscreen() {
  kiln::cvar::RegisterChangeCallback("fullscreen", [](const std::string& text) {
    g_fullscreen_cache.store(text == "1" || text == "true" ? 1 : 0, std::memory_order_relaxed);
  });
}

bool RegisterGpuSettings() {
  using settings_text::vel_resolution_slot;
  using settings_text::vel_fullscreen_mode_slot;
  using settings_text::vel_aspect_ratio_slot;
  using settings_text::vel_host_aa_slot;
  using settings_text::vel_rdc_dll_slot;
  using settings_text::vel_rdc_path_slot;
  using settings_text::vel_quality_preset_slot;
  Add(Int32Entry("vel_trace_frames", &FLAGS_vel_trace_frames_storage_, 0, "Frames of D3D call tracing", kDebug)).range(0, 100000);
  Add(Int32Entry("vel_trace_start_frame", &FLAGS_vel_trace_start_frame_storage_, 0, "Frame the trace starts", kDebug)).range(0, 100000000);
  Add(Int32Entry("vel_summary_frames", &FLAGS_vel_summary_frames_storage_, 0, "Frames of call summaries", kDebug)).range(0, 1000000);
  Add(Int32Entry("vel_diag", &FLAGS_vel_diag_storage_, 1, "Renderer log verbosity", kDebug)).range(0, 2);
  Add(BoolEntry("vel_vsync", &FLAGS_vel_vsync_storage_, true, "Sync frames to display", kVideo));
  Add(BoolEntry("vel_profiler", &FLAGS_vel_profiler_storage_, false, "Start Tracy at boot", kDebug));
  Add(Int32Entry("vel_hitch_ms", &FLAGS_vel_hitch_ms_storage_, 40, "Log frames slower than this", kDebug)).range(0, 1000);
  Add(DoubleEntry("vel_render_scale", &FLAGS_vel_render_scale_storage_, 1.0, "Internal render scale", kVideo)).lifecycle(kiln::cvar::kLifecycleRestart);
  Add(TextEntry("vel_resolution", &vel_resolution_slot, "1080p", "Internal render resolution", kVideo)).allowed({"native", "720p", "900p", "1080p", "1440p", "2160p", "display"}).lifecycle(kiln::cvar::kLifecycleRestart);
  Add(TextEntry("vel_fullscreen_mode", &vel_fullscreen_mode_slot, "borderless", "Borderless or exclusive fullscreen", kVideo)).allowed({"borderless", "exclusive"}).lifecycle(kiln::cvar::kLifecycleRestart);
  Add(Int32Entry("vel_pip_scale", &FLAGS_vel_pip_scale_storage_, 50, "Picture-in-picture resolution", kVideo)).range(25, 100).lifecycle(kiln::cvar::kLifecycleRestart);
  Add(TextEntry("vel_aspect_ratio", &vel_aspect_ratio_slot, "16:9", "Fullscreen aspect ratio", kVideo)).allowed({"auto", "4:3", "16:9", "16:10", "21:9", "32:9"});
  Add(Int32Entry("vel_fps_limit", &FLAGS_vel_fps_limit_storage_, 60, "Frame rate cap", kVideo)).range(0, 1000);
  Add(BoolEntry("vel_fast_setters_verify", &FLAGS_vel_fast_setters_verify_storage_, false, "Check fast setters match", kDebug));
  Add(TextEntry("vel_host_aa", &vel_host_aa_slot, "off", "Our anti-aliasing, off or TAA", kGraphics)).allowed({"off", "taa"});
  Add(DoubleEntry("vel_taa_feedback", &FLAGS_vel_taa_feedback_storage_, 0.8, "TAA history strength", kGraphics)).range(0.3, 0.95);
  Add(BoolEntry("vel_motion_vectors", &FLAGS_vel_motion_vectors_storage_, false, "Per-object motion vectors", kGraphics));
  Add(BoolEntry("vel_bloom", &FLAGS_vel_bloom_storage_, true, "Glow around bright lights", kGraphics));
  Add(BoolEntry("vel_depth_of_field", &FLAGS_vel_depth_of_field_storage_, true, "Depth of field blur", kGraphics));
  Add(BoolEntry("vel_scene_copy_refresh", &FLAGS_vel_scene_copy_refresh_storage_, true, "Refresh copies for glass effects", kGraphics));
  Add(BoolEntry("vel_motion_blur", &FLAGS_vel_motion_blur_storage_, true, "Motion blur on or off", kGraphics));
  Add(BoolEntry("vel_color_grading", &FLAGS_vel_color_grading_storage_, true, "Scene color grading", kGraphics));
  Add(DoubleEntry("vel_fov_scale", &FLAGS_vel_fov_scale_storage_, 1.0, "Field of view scale", kGraphics)).lifecycle(kiln::cvar::kLifecycleRestart);
  Add(Int32Entry("vel_shadow_cascades", &FLAGS_vel_shadow_cascades_storage_, 0, "Shadow cascades per camera", kGraphics));
  Add(DoubleEntry("vel_shadow_distance_scale", &FLAGS_vel_shadow_distance_scale_storage_, 1.0, "Shadow distance multiplier", kGraphics));
  Add(Int32Entry("vel_debug_quality_level", &FLAGS_vel_debug_quality_level_storage_, -1, "Force the pak language id", kDebug));
  Add(Int32Entry("vel_shadow_map_size", &FLAGS_vel_shadow_map_size_storage_, 0, "Shadow map resolution", kGraphics)).lifecycle(kiln::cvar::kLifecycleRestart);
  Add(Int32Entry("vel_anisotropy", &FLAGS_vel_anisotropy_storage_, 16, "Anisotropic filtering level", kGraphics)).range(0, 16);
  Add(Int32Entry("vel_msaa", &FLAGS_vel_msaa_storage_, 0, "MSAA sample count", kGraphics)).range(0, 8).validator(&MsaaCountAccepted).lifecycle(kiln::cvar::kLifecycleRestart);
  Add(BoolEntry("vel_msaa_all_passes", &FLAGS_vel_msaa_all_passes_storage_, false, "MSAA on every pass", kGraphics)).lifecycle(kiln::cvar::kLifecycleRestart);
  Add(DoubleEntry("vel_brightness", &FLAGS_vel_brightness_storage_, 0.0, "Screen brightness offset", kVideo));
  Add(DoubleEntry("vel_contrast", &FLAGS_vel_contrast_storage_, 1.0, "Screen contrast amount", kVideo));
  Add(DoubleEntry("vel_saturation", &FLAGS_vel_saturation_storage_, 1.0, "Screen color saturation", kVideo));
  Add(DoubleEntry("vel_gamma", &FLAGS_vel_gamma_storage_, 1.0, "Screen gamma curve", kVideo));
  Add(Int32Entry("vel_perf_frames", &FLAGS_vel_perf_frames_storage_, 600, "Perf log every N frames", kDebug));
  Add(Int32Entry("vel_vram_report_seconds", &FLAGS_vel_vram_report_seconds_storage_, 0, "Seconds between VRAM reports", kDebug)).range(0, 3600);
  Add(BoolEntry("vel_vram_csv", &FLAGS_vel_vram_csv_storage_, false, "Write VRAM allocation CSVs", kDebug));
  Add(Int32Entry("vel_diag_frame", &FLAGS_vel_diag_frame_storage_, 0, "Frame to log in detail", kDebug)).range(0, 100000000);
  Add(Int32Entry("vel_diag_scene_from", &FLAGS_vel_diag_scene_from_storage_, 0, "First frame for scene diag", kDebug)).range(0, 100000000);
  Add(BoolEntry("vel_diag_scene", &FLAGS_vel_diag_scene_storage_, false, "Detail log the first scene", kDebug));
  Add(Int32Entry("vel_diag_hitch", &FLAGS_vel_diag_hitch_storage_, 0, "Detail log slow frames", kDebug));
  Add(BoolEntry("vel_record", &FLAGS_vel_record_storage_, false, "Record GPU frames periodically", kDebug));
  Add(BoolEntry("vel_diag_hitch_any", &FLAGS_vel_diag_hitch_any_storage_, false, "Hitch diag on any frame", kDebug));
  Add(BoolEntry("vel_d3d12_debug", &FLAGS_vel_d3d12_debug_storage_, false, "D3D12 debug layer", kDebug));
  Add(BoolEntry("vel_diag_dump", &FLAGS_vel_diag_dump_storage_, false, "Dump resolve images", kDebug));
  Add(Int32Entry("vel_rdc_frame", &FLAGS_vel_rdc_frame_storage_, 0, "Frame to capture in RenderDoc", kDebug)).range(0, 100000000);
  Add(TextEntry("vel_rdc_dll", &vel_rdc_dll_slot, "librenderdoc.so", "Path to renderdoc.dll", kDebug));
  Add(TextEntry("vel_rdc_path", &vel_rdc_path_slot, "captures/tavel", "RenderDoc capture path", kDebug));
  Add(Int32Entry("vel_dump_every", &FLAGS_vel_dump_every_storage_, 0, "Save a frame every N", kDebug)).range(0, 1000000);
  Add(Int32Entry("vel_dump_burst", &FLAGS_vel_dump_burst_storage_, 1, "Frames saved per dump", kDebug)).range(1, 64);
  Add(BoolEntry("vel_present_gamma", &FLAGS_vel_present_gamma_storage_, true, "Use the console gamma ramp", kVideo));
  Add(BoolEntry("vel_present_log", &FLAGS_vel_present_log_storage_, false, "Log each present time", kDebug));
  WatchFullscreen();
  Add(TextEntry("vel_quality_preset", &vel_quality_preset_slot, "custom", "Graphics quality preset", kGraphics)).allowed({"low", "medium", "high", "ultra", "custom"});
  RegisterQualityPresetCallbacks();
  return true;
}

const bool g_gpu_settings_registered = RegisterGpuSettings();

}  // namespace

std::vector<std::string> RegisteredSettingNames() {
  std::vector<std::string> names;
  for (const auto& r : Registrars().items) names.push_back(r->name());
  return names;
}

}  // namespace vel::gpu

namespace vel::gpu::Settings {

namespace text = settings_text;
using settings_text::CopyText;

std::string Resolution() { return CopyText(text::vel_resolution_slot()); }
std::string FullscreenMode() { return CopyText(text::vel_fullscreen_mode_slot()); }
std::string AspectRatio() { return CopyText(text::vel_aspect_ratio_slot()); }
std::string RenderDocDll() { return CopyText(text::vel_rdc_dll_slot()); }
std::string RenderDocPath() { return CopyText(text::vel_rdc_path_slot()); }

int32_t DiagFrame() {
  const int32_t armed = g_armed_diag_frame.load(std::memory_order_relaxed);
  return armed > 0 ? armed : settings_store::vel_diag_frame;
}
void ArmDiagFrame(int32_t frame) { g_armed_diag_frame.store(frame, std::memory_order_relaxed); }
bool Taa() { return false; }

bool Fullscreen() {
  std::call_once(g_fullscreen_filled, [] {
    g_fullscreen_cache.store(kiln::cvar::Query<bool>("fullscreen").value_or(false) ? 1 : 0,
                             std::memory_order_relaxed);
  });
  return g_fullscreen_cache.load(std::memory_order_relaxed) != 0;
}

std::string EffectiveAspectRatio() { return Fullscreen() ? AspectRatio() : std::string("auto"); }

}  // namespace vel::gpu::Settings
