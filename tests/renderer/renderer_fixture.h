// Tests of the renderer device layer: a device from the Direct3D layer whose
// address sits in the state-cache block, as display initialisation leaves it.
#pragma once

#include <string>
#include <vector>

#include "base/thread_data.h"
#include "d3d_fixture.h"
#include "engine_fixture.h"
#include "renderer/state_cache.h"

namespace tavel::test {

template <typename Base>
class RendererTestOn : public D3DTestOn<Base> {
 protected:
  uint32_t MakeRendererDevice() {
    const uint32_t d = this->MakeTestDevice();
    Cache()->device = d;
    return d;
  }
  vel::renderer::GfxStateCache* Cache() {
    return vel::mem::at<vel::renderer::GfxStateCache>(vel::renderer::kStateCacheBlock);
  }
  // Gives the test thread a scratch stack of `bytes` (guest code that
  // borrows scratch runs on it).
  void GiveScratch(uint32_t bytes) {
    auto* t = vel::mem::at<MTStaticThreadData>(vel::base::ThreadData(this->ctx(), this->base()));
    t->scratchBase = this->Alloc(bytes);
    t->scratchCapacity = bytes;
    t->scratchUsed = 0;
  }
  // Names of the console calls made since the last call.
  static std::vector<std::string> TakeNames() {
    std::vector<std::string> names;
    for (const auto& c : xdk::d3d::CallTrace::Take()) names.push_back(c.name);
    return names;
  }
};

using RendererTest = RendererTestOn<GuestTest>;
// With the engine's memory manager (renderer code that allocates) over a
// region large enough for the sixteen 2 MiB dynamic vertex buffers.
class RendererEngineTest : public RendererTestOn<EngineTest> {
 protected:
  static constexpr uint32_t kRendererRegion = 64u << 20;
  void SetUp() override {
    RendererTestOn<EngineTest>::SetUp();
    MakeManager(kRendererRegion, runtime().memory().virtual_heap().Alloc(280 + kRendererRegion));
  }
};

}  // namespace tavel::test
