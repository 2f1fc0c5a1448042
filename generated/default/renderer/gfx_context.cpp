// The graphics device context's construction: the initial values of the
// context, its state-cache block and the render command queue behind it.
#include "renderer/gfx_context.h"

#include <bit>
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using namespace vel::renderer;
namespace mk = vel::math::k;

namespace {

constexpr uint32_t kStandardAspect = 0x82067B48u;         // K184
constexpr uint32_t kCompositionContextConstruct = 0x8212C3A0u;  // the command executor's sub-object
constexpr uint32_t kCommandWordsBegin = 0x82499A20u, kCommandWordsEnd = 0x82499BC8u;

}  // namespace

KILN_IMAGE_UNKNOWN("renderer: standard display aspect K184", kStandardAspect, 4);

KILN_GUEST_FUNCTION(vel_GfxContext_Construct, 0x8210AAC0) {
  const uint32_t address = ctx.r3.u32;
  const uint32_t k48 = mk::Word(base, mk::kZeroA), k36 = mk::Word(base, mk::kOneA);
  const float k48f = std::bit_cast<float>(k48);
  GfxContext* g = Rec<GfxContext>(base, address);
  g->displayWidth = 800u;
  g->displayHeight = 600u;
  g->aspect = k48f;
  g->standardAspect = mk::F(base, kStandardAspect);
  g->aspectClass = 1u;
  for (auto& p : g->displayParam) p = k48f;
  g->gammaDirty = 1;
  g->backBufferWidth = 800u;
  g->backBufferHeight = 600u;
  g->boundColour[0] = 0u;
  g->boundColour[1] = 0u;
  g->reserved02C[0] = 0u;
  g->reserved02C[1] = 0u;
  for (auto& w : g->rectListBuffers) w = 0u;
  for (auto& w : g->rectListCounts) w = 0u;
  std::memset(g->presentParams, 0, sizeof(g->presentParams));
  g->deviceCreated = 0u;
  g->device = 0u;
  g->reserved0C0 = 0u;
  for (auto& h : g->vertexHeaders) h = 0u;
  g->vertexLocked = 0;
  g->vertexBuffer = 0u;
  g->vertexCursor = kDynamicVertexBytes;  // starts full: the first lock takes a fresh buffer
  g->reserved114 = 0u;
  for (auto& h : g->indexHeaders) h = 0u;
  g->indexLocked = 0;
  g->indexBuffer = 0u;
  g->indexCursor = kDynamicIndexBytes;
  g->reserved164 = 0u;

  GfxStateCache& c = g->stateCache;
  c.initialised = 0;
  for (auto& w : c.constructedWords110) w = k48f;
  for (auto& w : c.constructedWords1BB4) w = k48f;
  c.constructedWord1BC0 = std::bit_cast<float>(k36);
  c.clearedByReset = 0u;
  vel::base::Store32(base, kStateCachePointer, address + offsetof(GfxContext, stateCache));

  // The command queue's own words before its sub-object, the sub-object, and
  // the render commands' words of the static block.
  std::memset(Rec<uint8_t>(base, kRenderCommandQueue), 0, kCompositionContext - kRenderCommandQueue);
  vel::guest::CallAt(kCompositionContextConstruct, ctx, base, kCompositionContext);
  std::memset(Rec<uint8_t>(base, kCommandWordsBegin), 0, kCommandWordsEnd - kCommandWordsBegin);
  vel::base::Store32(base, kRenderCommandQueuePointer, kRenderCommandQueue);
  ctx.r3.u64 = address;
}
