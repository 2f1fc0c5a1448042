#include "fps_overlay.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "gpu/video.h"
#include "kiln/cvar.h"
#include "kiln/system/kernel_state.h"
#include "vel/mem.h"

KILN_DEFINE_bool(show_fps_overlay, false, "Show the FPS overlay", "HollowClock/Video");

namespace {

// Guest words the overlay reads.
constexpr uint32_t kFrameRatePointer = 0x824E66D0;  // address of the game's frame rate (float)
constexpr uint32_t kEngineFrameDelta = 0x824E5A8C;  // frame delta in seconds (float)
constexpr uint32_t kD3DDevicePointer = 0x82496CBC;  // the game's Direct3D device
constexpr uint32_t kPresentIntervalOffset = 13984;

struct Band {
  float low, high;
  FpsColour colour;
};
constexpr Band kBands[] = {
    {120, 9999, {1.0f, 1.0f, 1.0f}}, {59, 120, {0.5f, 0.8f, 1.0f}},  {30, 59, {0.5f, 1.0f, 0.5f}},
    {20, 30, {1.0f, 1.0f, 0.4f}},    {10, 20, {1.0f, 0.4f, 0.4f}},   {0, 10, {0.8f, 0.2f, 0.2f}},
};

constexpr int kRingSize = 60;

struct FpsState {
  std::atomic<bool> enabled{false};
  std::once_flag setup;
  std::chrono::steady_clock::time_point previous{};
  bool has_previous = false;
  float ring[kRingSize] = {};
  int write = 0;
  int filled = 0;

  void Clear() {
    has_previous = false;
    write = 0;
    filled = 0;
  }
};

FpsState& State() {
  static FpsState state;
  return state;
}

ImVec4 Colour(FpsColour c) { return ImVec4(c.r, c.g, c.b, 1.0f); }

}  // namespace

bool FpsOverlayEnabled() { return State().enabled.load(); }

FpsOverlayDialog::FpsOverlayDialog(kiln::ui::ImGuiDrawer* drawer) : ImGuiDialog(drawer) {}

void FpsOverlayDialog::SyncEnabledState() {
  const bool enabled = FpsOverlayEnabled();
  if (enabled == applied_enabled_) return;
  State().Clear();
  if (drawer()) {
    if (enabled) {
      drawer()->AddDialog(this);
    } else {
      drawer()->RemoveDialog(this);
    }
  }
  applied_enabled_ = enabled;
}

std::optional<float> FpsOverlayDialog::ReadFrameRate() {
  const uint32_t address = vel::mem::load<uint32_t>(kFrameRatePointer);
  if (address == 0) return std::nullopt;
  const float fps = address >= vel::mem::kNullPageEnd ? vel::mem::load<float>(address) : 0.0f;
  if (!std::isfinite(fps) || fps < 0 || fps > 10000) return std::nullopt;
  return fps;
}

FpsColour FpsOverlayDialog::ColourFor(float fps) {
  size_t band = std::size(kBands) - 1;
  for (size_t i = 0; i < std::size(kBands); ++i) {
    if (fps >= kBands[i].low) {
      band = i;
      break;
    }
  }
  const Band& b = kBands[band];
  const FpsColour& to = kBands[band == 0 ? 0 : band - 1].colour;
  const float t = std::min(1.0f, (fps - b.low) / (b.high - b.low));
  return {b.colour.r + (to.r - b.colour.r) * t, b.colour.g + (to.g - b.colour.g) * t,
          b.colour.b + (to.b - b.colour.b) * t};
}

void FpsOverlayDialog::OnDraw(ImGuiIO&) {
  FpsState& state = State();
  std::call_once(state.setup, [&state] {
    state.enabled = *FLAGS_show_fps_overlay_storage_() != 0;
    kiln::cvar::RegisterChangeCallback("show_fps_overlay", [](const std::string& value) {
      State().enabled = kiln::cvar::ParseBool(value);
    });
  });
  if (!state.enabled || !kiln::system::kernel_state()) return;

  const auto now = std::chrono::steady_clock::now();
  if (state.has_previous) {
    state.ring[state.write] = std::chrono::duration<float, std::milli>(now - state.previous).count();
    state.write = (state.write + 1) % kRingSize;
    state.filled = std::min(state.filled + 1, kRingSize);
  }
  state.previous = now;
  state.has_previous = true;

  ImGui::SetNextWindowPos(ImVec2(10, 10));
  ImGui::SetNextWindowBgAlpha(0.5f);
  ImGui::SetNextWindowSize(ImVec2(400, 0));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0, 0, 0, 0));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("##fps_overlay", nullptr, flags)) {
    DrawFpsBlock();
    DrawGpuBlock();
  }
  ImGui::End();
  ImGui::PopStyleColor();
}

void FpsOverlayDialog::DrawFpsBlock() {
  ImGui::SetWindowFontScale(1.5f);
  if (const auto fps = ReadFrameRate()) {
    ImGui::TextColored(Colour(ColourFor(*fps)), "FPS: %.1f", *fps);
  } else {
    ImGui::TextColored(ImVec4(0.7f, 0.7f, 0.7f, 1), "FPS: --");
  }
  ImGui::SetWindowFontScale(1.0f);

  const float delta = vel::mem::load<float>(kEngineFrameDelta);
  const float engine_ms = delta > 0 && delta < 1 ? delta * 1000.0f : 0.0f;
  const uint32_t device = vel::mem::load<uint32_t>(kD3DDevicePointer);
  const ImVec4 engine_colour(0.9f, 0.85f, 0.7f, 1);
  if (device != 0) {
    const uint32_t interval = vel::mem::load<uint32_t>(device + kPresentIntervalOffset);
    ImGui::TextColored(engine_colour, "engine %.1f ms | interval %u", engine_ms, interval);
  } else {
    ImGui::TextColored(engine_colour, "engine %.1f ms | interval --", engine_ms);
  }

  const FpsState& state = State();
  float mean = 0, worst = 0;
  for (int i = 0; i < state.filled; ++i) {
    mean += state.ring[i];
    worst = std::max(worst, state.ring[i]);
  }
  if (state.filled) mean /= static_cast<float>(state.filled);
  ImGui::TextColored(ImVec4(0.72f, 0.86f, 1.0f, 1), "host %.1f ms avg | worst %.0f ms", mean, worst);
}

void FpsOverlayDialog::DrawGpuBlock() {
  ImGui::Separator();
  vel::gpu::LiveStats stats;
  if (!vel::gpu::ReadLiveStats(&stats)) {
    ImGui::TextColored(ImVec4(0.7f, 0.7f, 0.7f, 1), "gpu: collecting");
    return;
  }
  ImGui::TextColored(ImVec4(1, 1, 1, 1), "gpu %.1f ms | wall %.1f ms | %u draws | %u resolves", stats.gpu_ms,
                     stats.wall_ms, stats.draws, stats.resolves);
  ImGui::TextColored(ImVec4(0.9f, 0.85f, 0.7f, 1), "game thread capture %.1f wait %.1f | render draw %.1f (rec %.1f)",
                     stats.capture_ms, stats.wait_ms, stats.draw_ms, stats.record_ms);
  const uint32_t count = std::min<uint32_t>(stats.pass_count, 8);
  for (uint32_t i = 0; i < count; ++i) {
    const auto& pass = stats.passes[i];
    const bool heavy = stats.gpu_ms > 0 && pass.gpu_ms >= stats.gpu_ms * 0.25f;
    const ImVec4 colour = heavy ? ImVec4(1.0f, 0.75f, 0.4f, 1) : ImVec4(0.72f, 0.86f, 1.0f, 1);
    char name[20];
    std::memcpy(name, pass.name, sizeof name);
    name[19] = '\0';
    if (pass.draws) {
      ImGui::TextColored(colour, "  %-16s %5.2f ms  %u draws", name, pass.gpu_ms, pass.draws);
    } else {
      ImGui::TextColored(colour, "  %-16s %5.2f ms", name, pass.gpu_ms);
    }
  }
}
