// The graphics device context's construction: what a reader sees before
// display initialisation, the dynamic spaces starting full, the state-cache
// words and the command queue behind the context.
#include "renderer/gfx_context.h"
#include "renderer_fixture.h"

namespace tavel::test {
namespace {

using vel::renderer::GfxContext;
using GfxContextConstruct = RendererTest;

uint32_t g_sub_object = 0;
void RecordSubObject(PPCContext& ctx, uint8_t*) { g_sub_object = ctx.r3.u32; }

TEST_F(GfxContextConstruct, ReportsDefaultsBeforeDisplayInitialisation) {
  Double(0x8212C3A0u, &RecordSubObject);
  Store<float>(0x82067B48u, 1.7777778f);  // K184
  auto* g = vel::mem::at<GfxContext>(vel::renderer::kGfxContext);
  // Leftovers the construction must overwrite.
  g->device = 0x1234u;
  g->vertexHeaders[15] = 7u;
  g->indexHeaders[0] = 7u;
  g->rectListCounts[10] = 9u;
  g->presentParams[0x7B] = 0xAA;
  g->stateCache.initialised = 1;
  g->stateCache.clearedByReset = 5u;
  Store<uint32_t>(0x82499368u + 0x1C, 0xFFu);
  Store<uint32_t>(0x82499BC4u, 0xFFu);
  Store<uint32_t>(0x82499BC8u, 0xEEu);  // first word after the cleared range

  EXPECT_EQ(Call<uint32_t>(&vel_GfxContext_Construct, vel::renderer::kGfxContext), vel::renderer::kGfxContext);
  EXPECT_EQ(uint32_t(g->displayWidth), 800u);
  EXPECT_EQ(uint32_t(g->displayHeight), 600u);
  EXPECT_EQ(uint32_t(g->backBufferWidth), 800u);
  EXPECT_EQ(uint32_t(g->backBufferHeight), 600u);
  EXPECT_EQ(float(g->aspect), 0.0f);  // K48
  EXPECT_EQ(float(g->standardAspect), 1.7777778f);
  EXPECT_EQ(uint32_t(g->aspectClass), 1u);
  for (auto& p : g->displayParam) EXPECT_EQ(float(p), 0.0f);
  EXPECT_EQ(g->gammaDirty, 1);
  EXPECT_EQ(uint32_t(g->device), 0u);
  EXPECT_EQ(uint32_t(g->vertexHeaders[15]), 0u);
  EXPECT_EQ(uint32_t(g->indexHeaders[0]), 0u);
  EXPECT_EQ(uint32_t(g->rectListCounts[10]), 0u);
  EXPECT_EQ(g->presentParams[0x7B], 0);
  EXPECT_EQ(uint32_t(g->vertexCursor), 0x200000u);
  EXPECT_EQ(uint32_t(g->indexCursor), 0x10000u);
  EXPECT_EQ(g->stateCache.initialised, 0);
  EXPECT_EQ(uint32_t(g->stateCache.clearedByReset), 0u);
  for (auto& w : g->stateCache.constructedWords110) EXPECT_EQ(float(w), 0.0f);
  EXPECT_EQ(float(g->stateCache.constructedWord1BC0), 1.0f);  // K36
  EXPECT_EQ(Load<uint32_t>(0x824E63D8u), 0x82496E18u);
  EXPECT_EQ(Load<uint32_t>(0x824E64CCu), 0x82499368u);
  EXPECT_EQ(g_sub_object, 0x82499388u);
  EXPECT_EQ(Load<uint32_t>(0x82499368u + 0x1C), 0u);
  EXPECT_EQ(Load<uint32_t>(0x82499BC4u), 0u);
  EXPECT_EQ(Load<uint32_t>(0x82499BC8u), 0xEEu);
}

}  // namespace
}  // namespace tavel::test
