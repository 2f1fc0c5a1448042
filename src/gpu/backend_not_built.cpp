// The GPU backend is not part of this build yet. Every entry that would need
// it logs so and answers as a backend without a device does: no drawer, no
// device, no statistics, sizes of 0.
#include "core/not_built.h"
#include "gpu/video.h"
#include "kiln/ui/graphics.h"

namespace vel::gpu {

namespace {
constexpr std::string_view kGpu = "GPU backend";
}

std::unique_ptr<kiln::ui::ImmediateDrawer> CreateOverlayDrawer() {
  ReportNotBuilt(kGpu, "gpu::CreateOverlayDrawer");
  return nullptr;
}
void RequestMemoryReport() { ReportNotBuilt(kGpu, "gpu::RequestMemoryReport"); }
void SetOverlayDrawHook(OverlayDrawHook) { ReportNotBuilt(kGpu, "gpu::SetOverlayDrawHook"); }

namespace Video {
void PresentOverlayOnly() { ReportNotBuilt(kGpu, "Video::PresentOverlayOnly"); }
}  // namespace Video

}  // namespace vel::gpu
