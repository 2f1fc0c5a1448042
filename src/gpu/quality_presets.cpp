// Quality presets: vel_quality_preset sets the six quality gates to a
// level's values; a gate later set by hand to another value turns the preset
// to "custom".
#include <atomic>
#include <cstdlib>
#include <string>

#include "gpu/quality.h"
#include "gpu/settings.h"
#include "kiln/cvar.h"
#include "kiln/logging.h"

namespace vel::gpu {
namespace {

struct QualityGate {
  const char* setting;
  const char* values[4];  // low, medium, high, ultra
};

constexpr QualityGate kQualityGates[] = {
    {"vel_msaa", {"0", "2", "4", "8"}},
    {"vel_upscale", {"bilinear", "bicubic", "bicubic", "lanczos"}},
    {"vel_anisotropy", {"0", "8", "16", "16"}},
    {"vel_shadow_map_size", {"1024", "2048", "4096", "8192"}},
    {"vel_host_aa", {"off", "off", "off", "off"}},
    {"vel_motion_vectors", {"false", "false", "false", "true"}},
};

std::atomic<bool> g_preset_applying{false};
std::atomic<bool> g_preset_booted{false};
bool g_preset_boot_done = false;

std::string CurrentPreset() { return kiln::cvar::GetFlagByName("vel_quality_preset"); }

void ApplyQualityLevel(int level, const std::string& name) {
  g_preset_applying.store(true, std::memory_order_release);
  std::string summary;
  for (const QualityGate& gate : kQualityGates) {
    const std::string value = gate.values[level];
    if (!SameSettingValue(value, kiln::cvar::GetFlagByName(gate.setting)) &&
        !kiln::cvar::SetFlagByName(gate.setting, value)) {
      KILN_LOG_WARN(vel, "[quality] preset {}: {} rejected {}", name, gate.setting, value);
    }
    if (!summary.empty()) summary += ", ";
    summary += gate.setting;
    summary += ' ';
    summary += value;
  }
  g_preset_applying.store(false, std::memory_order_release);
  KILN_LOG_INFO(vel, "[quality] preset {}: {}", name, summary);
}

void OnPresetChanged(const std::string& text) {
  if (g_preset_applying.load(std::memory_order_acquire)) return;
  const int level = QualityLevelOf(text);
  if (level >= 0) ApplyQualityLevel(level, text);
}

void OnGateChanged(const QualityGate& gate, const std::string& text) {
  const bool applying = g_preset_applying.load(std::memory_order_acquire);
  const bool booted = g_preset_booted.load(std::memory_order_acquire);
  const std::string preset = CurrentPreset();
  KILN_LOG_DEBUG(vel, "[quality] {} -> {} (applying {}, booted {}, preset {})", gate.setting, text, applying,
                 booted, preset);
  if (applying || !booted) return;
  const int level = QualityLevelOf(preset);
  if (level < 0 || SameSettingValue(text, gate.values[level])) return;
  KILN_LOG_INFO(vel, "[quality] {} set to {} by hand; the preset is now custom", gate.setting, text);
  kiln::cvar::SetFlagByName("vel_quality_preset", "custom");
}

bool ReadWholeDouble(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

}  // namespace

bool SameSettingValue(const std::string& a, const std::string& b) {
  double x = 0, y = 0;
  if (ReadWholeDouble(a, &x) && ReadWholeDouble(b, &y)) return x == y;
  return a == b;
}

int QualityLevelOf(const std::string& text) {
  if (text == "low") return 0;
  if (text == "medium") return 1;
  if (text == "high") return 2;
  if (text == "ultra") return 3;
  return -1;
}

void RegisterQualityPresetCallbacks() {
  kiln::cvar::RegisterChangeCallback("vel_quality_preset", &OnPresetChanged);
  for (const QualityGate& gate : kQualityGates) {
    kiln::cvar::RegisterChangeCallback(gate.setting, [&gate](const std::string& text) { OnGateChanged(gate, text); });
  }
}

void ApplyQualityPresetAtBoot() {
  if (g_preset_boot_done) return;
  g_preset_boot_done = true;
  const std::string preset = CurrentPreset();
  const int level = QualityLevelOf(preset);
  if (level >= 0) ApplyQualityLevel(level, preset);
  g_preset_booted.store(true, std::memory_order_release);
}

}  // namespace vel::gpu
