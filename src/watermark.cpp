#include "watermark.h"

#include <fmt/format.h>
#include <imgui.h>

#include "build_info.h"
#include "debug/debug_tools.h"
#include "gpu/video.h"
#include "kiln/cvar.h"
#include "update_check.h"

KILN_DEFINE_bool(vel_watermark, false, "Show the build watermark", "HollowClock/Video");

namespace vel::ui {

namespace {

constexpr ImU32 kDebugColour = 0xE8FFE080;
constexpr ImU32 kBuildColour = 0x60FFFFFF;
constexpr ImU32 kUpdateColour = 0xE860D8FF;
constexpr ImU32 kShadowColour = 0x70000000;
constexpr float kMargin = 10;

void DrawLine(ImDrawList* list, ImVec2 at, ImU32 colour, const std::string& text) {
  list->AddText(ImVec2(at.x + 1, at.y + 1), kShadowColour, text.c_str());
  list->AddText(at, colour, text.c_str());
}

}  // namespace

WatermarkOverlay::WatermarkOverlay(kiln::ui::ImGuiDrawer* drawer) : ImGuiDialog(drawer) {}

WatermarkOverlay::~WatermarkOverlay() = default;

std::vector<std::string> WatermarkOverlay::DebugLines() {
  std::vector<std::string> lines;
  float x, y, z, yaw, pitch;
  double speed;
  if (debug::FreecamReadout(x, y, z, yaw, pitch, speed)) {
    lines.push_back(fmt::format("free camera  {:.1f}, {:.1f}, {:.1f}   yaw {:.0f}  pitch {:.0f}   {:.1f}/s", x, y, z,
                                yaw, pitch, speed));
  }
  if (debug::ScenePauseActive()) {
    const unsigned steps = debug::ScenePauseStepsPending();
    lines.push_back(steps ? fmt::format("scene frozen  stepping {} frame(s)", steps)
                          : std::string("scene frozen  F9 steps a frame"));
  }
  if (std::string script = debug::InputScriptReadout(); !script.empty()) lines.push_back(std::move(script));
  return lines;
}

std::vector<std::string> WatermarkOverlay::BuildLines() {
  std::vector<std::string> lines;
  if (const auto update = platform::LastInstallUpdate()) {
    lines.push_back("Updated your install to tavel " + update->version);
  }
  lines.push_back(fmt::format("tavel v{} ({})", build::kVersion, build::ShortRevision()));
  lines.push_back("built " + build::BuildStamp());
  lines.push_back(std::string("kilnbridge v") + build::kSdkVersion);
  const unsigned rw = gpu::InternalRenderWidth(), rh = gpu::InternalRenderHeight();
  if (rw && rh) {
    std::string size = fmt::format("{}x{}", rw, rh);
    const unsigned ow = gpu::Video::OutputWidth(), oh = gpu::Video::OutputHeight();
    if (ow && oh && (ow != rw || oh != rh)) size += fmt::format(" -> {}x{}", ow, oh);
    lines.push_back(std::move(size));
  }
  return lines;
}

void WatermarkOverlay::OnDraw(ImGuiIO& io) {
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const float line_height = ImGui::GetTextLineHeight();
  float y = kMargin;
  for (const std::string& line : DebugLines()) {
    DrawLine(list, ImVec2(kMargin, y), kDebugColour, line);
    y += line_height;
  }
  if (!*FLAGS_vel_watermark_storage_()) return;
  const std::vector<std::string> lines = BuildLines();
  const bool has_update = platform::LastInstallUpdate().has_value();
  y = io.DisplaySize.y - kMargin - line_height * static_cast<float>(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const float width = ImGui::CalcTextSize(lines[i].c_str()).x;
    DrawLine(list, ImVec2(io.DisplaySize.x - kMargin - width, y), has_update && i == 0 ? kUpdateColour : kBuildColour,
             lines[i]);
    y += line_height;
  }
}

}  // namespace vel::ui
