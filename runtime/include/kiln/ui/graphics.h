// What the frame needs of a graphics system. The host GPU backend implements
// these; the runtime itself ships none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

struct ImDrawData;

namespace kiln::ui {

class Window;
class WindowedAppContext;

// Draws ImGui's output over the game's frame.
class ImmediateDrawer {
 public:
  virtual ~ImmediateDrawer() = default;
  virtual void RenderDrawData(ImDrawData* data) = 0;
};

// Puts frames into a window.
class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual void SetImmediateDrawer(ImmediateDrawer* drawer) = 0;
};

class GraphicsSystem {
 public:
  virtual ~GraphicsSystem() = default;
  // Status in the runtime's form (failed when either top bit is set).
  virtual uint32_t Setup(WindowedAppContext& context) = 0;
  virtual std::unique_ptr<Presenter> CreatePresenter(Window& window) = 0;
  virtual std::unique_ptr<ImmediateDrawer> CreateImmediateDrawer() = 0;
  virtual void InitializeShaderStorage(const std::filesystem::path& cache_root, uint32_t title_id) = 0;
};

}  // namespace kiln::ui

namespace kiln::system {
// Loads the named GPU plugin; null (with a logged reason) when it cannot.
std::unique_ptr<ui::GraphicsSystem> LoadGpuPlugin(std::string_view name);
}  // namespace kiln::system
