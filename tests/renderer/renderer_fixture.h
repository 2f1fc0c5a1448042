// Tests of the renderer device layer: a device from the Direct3D layer whose
// address sits in the state-cache block, as display initialisation leaves it.
#pragma once

#include <string>
#include <vector>

#include "d3d_fixture.h"
#include "renderer/state_cache.h"

namespace tavel::test {

class RendererTest : public D3DTest {
 protected:
  uint32_t MakeRendererDevice() {
    const uint32_t d = MakeTestDevice();
    Cache()->device = d;
    return d;
  }
  vel::renderer::GfxStateCache* Cache() {
    return vel::mem::at<vel::renderer::GfxStateCache>(vel::renderer::kStateCacheBlock);
  }
  // Names of the console calls made since the last call.
  static std::vector<std::string> TakeNames() {
    std::vector<std::string> names;
    for (const auto& c : xdk::d3d::CallTrace::Take()) names.push_back(c.name);
    return names;
  }
};

}  // namespace tavel::test
