// The render-target manager's pools for the display size: 35 texture
// templates, the shared block laid out so that kinds never used at the same
// time overlap, and 25 surface templates placed in EDRAM.
#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "d3d/d3d.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "renderer/render_targets.h"
#include "renderer/templates.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kPoolWriteCombined = 0x404;
constexpr uint32_t kPoolBlockAlignment = 4096;
constexpr uint32_t kFixedTextureEdge = 2048, kFixedSurfaceEdge = 1024;

struct TextureKind {
  uint32_t format;
  int32_t bias;
  uint32_t divisor, hdDivisor;  // hdDivisor 0: the same in both modes
  bool shares;
  uint32_t mips;
};
// T0..T34; T3 is the fixed-size 2048 x 2048 kind.
constexpr TextureKind kTextureKinds[kRTTextureKinds] = {
    {0x1A220197u, 0, 1, 0, true, 1},   {0x18280136u, 0, 1, 0, true, 1},   {0x1A22015Au, -11, 1, 0, true, 1},
    {0x2D200196u, 0, 1, 0, true, 1},   {0x1A22555Au, -15, 1, 0, true, 1}, {0x1A22015Au, -11, 1, 0, true, 1},
    {0x18280186u, 0, 1, 0, true, 1},   {0x04900102u, 0, 1, 0, true, 1},   {0x1A207FB2u, 0, 2, 4, true, 1},
    {0x1A220197u, 0, 2, 0, true, 1},   {0x1A220197u, 0, 4, 0, true, 1},   {0x1A22015Au, -11, 4, 0, true, 1},
    {0x1A207FB2u, 0, 4, 0, true, 1},   {0x1A22015Au, -11, 2, 0, true, 1}, {0x182801B6u, 0, 2, 0, true, 1},
    {0x1A207FB2u, 0, 2, 0, true, 1},   {0x1A22015Au, -11, 2, 4, true, 1}, {0x1A207FB2u, 0, 2, 4, true, 1},
    {0x1A207FB2u, 0, 1, 0, true, 1},   {0x1A207FB2u, 0, 1, 0, false, 1},  {0x1A207FB2u, 0, 1, 2, true, 1},
    {0x04900102u, 0, 1, 0, true, 1},   {0x1A207FB2u, 0, 1, 2, true, 1},   {0x1A22015Au, -11, 1, 2, true, 1},
    {0x1A207FB2u, 0, 1, 0, true, 1},   {0x1A22015Au, -11, 1, 0, true, 1}, {0x18280186u, 0, 2, 0, true, 1},
    {0x1A22015Au, -11, 2, 0, true, 1}, {0x1A22015Au, -11, 2, 0, true, 0}, {0x1A207FB2u, 0, 2, 0, true, 1},
    {0x18280186u, 0, 4, 0, true, 1},   {0x1A207FB2u, 0, 4, 0, true, 1},   {0x1A22015Au, -11, 4, 0, true, 1},
    {0x1A22015Au, -11, 4, 0, true, 0}, {0x1A22015Au, -11, 8, 0, true, 1},
};
constexpr uint32_t kFixedTextureKind = 3;

struct SurfaceKind {
  uint32_t format;
  uint32_t divisor;
  uint32_t multisample;
};
constexpr SurfaceKind kSurfaceKinds[kRTSurfaceKinds] = {
    {0x182801B6u, 1, 0}, {0x1A220197u, 1, 0}, {0x1A20AB55u, 1, 0}, {0x1A220197u, 1, 0}, {0x2D200196u, 1, 0},
    {0x1A22AB60u, 1, 0}, {0x1A20AB55u, 1, 0}, {0x18280186u, 1, 0}, {0x18287F86u, 2, 0}, {0x18287F86u, 4, 0},
    {0x1A220197u, 2, 0}, {0x1A220197u, 4, 0}, {0x1A20AB55u, 1, 0}, {0x18287F86u, 1, 0}, {0x1A20AB55u, 2, 0},
    {0x182801B6u, 2, 0}, {0x18287F86u, 2, 0}, {0x1A20AB55u, 4, 0}, {0x18287F86u, 4, 0}, {0x1A20AB55u, 8, 0},
    {0x18287F86u, 8, 0}, {0x18287F86u, 1, 0}, {0x1A20AB55u, 2, 2}, {0x182801B6u, 2, 2}, {0x18287F86u, 2, 2},
};
constexpr uint32_t kFixedSurfaceKind = 4;

TextureTemplate* PoolTexture(uint8_t* base, uint32_t k) { return Rec<TextureTemplate>(base, kTextureTemplates + 96 * k); }
SurfaceTemplate* PoolSurface(uint8_t* base, uint32_t k) { return Rec<SurfaceTemplate>(base, kSurfaceTemplates + 92 * k); }
uint32_t CeilDiv(uint32_t n, uint32_t d) { return (n + d - 1) / d; }

// Offsets of the sharing templates in the shared block (unset for the rest)
// and the block's end.
struct SharedLayout {
  uint32_t offset[kRTTextureKinds] = {};
  uint32_t end = 0;
};

SharedLayout LayOutShared(uint8_t* base) {
  SharedLayout l;
  auto size = [&](uint32_t k) { return uint32_t(PoolTexture(base, k)->memorySize); };
  auto shares = [&](uint32_t k) { return PoolTexture(base, k)->sharedMemory != 0; };
  // Places template k at `at` (when it shares) and answers where the next one goes.
  auto place = [&](uint32_t k, uint32_t at) {
    if (!shares(k)) return at;
    l.offset[k] = at;
    l.end = std::max(l.end, at + size(k));
    return at + size(k);
  };
  const uint32_t x = place(0, 0);
  place(1, x);  // T1 overlays T2
  const uint32_t e = place(2, x);
  const uint32_t end3 = place(3, e);
  const uint32_t end4 = place(4, end3);
  place(6, place(5, end4));
  place(7, end4);  // T7 overlays T5 and T6
  place(10, place(9, place(8, end3)));  // chain B overlays T4 and what follows
  uint32_t at = e;  // chain C
  for (uint32_t k = 11; k < kRTTextureKinds; ++k) at = place(k, at);
  l.end = (l.end + kPoolBlockAlignment - 1) & ~(kPoolBlockAlignment - 1);
  return l;
}

void BuildSurface(PPCContext& ctx, uint8_t* base, uint32_t k, uint32_t w, uint32_t h, uint32_t edram, uint32_t hiz) {
  const SurfaceKind& kind = kSurfaceKinds[k];
  const bool fixed = k == kFixedSurfaceKind;
  SurfaceTemplate* s = PoolSurface(base, k);
  s->format = kind.format;
  s->expBias = 0;
  s->divisor = kind.divisor;
  s->width = fixed ? kFixedSurfaceEdge : w / kind.divisor;
  s->height = fixed ? kFixedSurfaceEdge : h / kind.divisor;
  s->edramBase = edram;
  s->hiZBase = hiz;
  s->multisample = kind.multisample;
  s->fixedSize = fixed ? 1 : 0;
  vel::guest::StackFrame frame(ctx, base, 16);
  auto* p = Rec<vel::be<uint32_t>>(base, frame.local(0));
  p[0] = edram;
  p[1] = hiz;
  p[2] = 0u;
  p[3] = 0u;
  const uint32_t template_address = kSurfaceTemplates + 92 * k;
  const uint32_t size = vel::guest::Call<uint32_t>(
      &xdk::XGSetSurfaceHeader, ctx, base, uint32_t(PoolSurface(base, k)->width), uint32_t(PoolSurface(base, k)->height),
      kind.format, kind.multisample, frame.local(0), template_address + uint32_t(offsetof(SurfaceTemplate, header)));
  PoolSurface(base, k)->managerWord = size;
}

bool Overlap(uint8_t* base, uint32_t a, uint32_t b) {
  const uint32_t a0 = PoolSurface(base, a)->edramBase, a1 = a0 + uint32_t(PoolSurface(base, a)->managerWord);
  const uint32_t b0 = PoolSurface(base, b)->edramBase, b1 = b0 + uint32_t(PoolSurface(base, b)->managerWord);
  return a0 < b1 && b0 < a1;
}

}  // namespace

KILN_IMAGE_ZERO("renderer: render-target high-definition flag", kHighDefinitionByte, 1);

KILN_GUEST_FUNCTION(vel_RenderTargetMgr_InitializePools, 0x82113E08) {
  const uint32_t w = ctx.r3.u32, h = ctx.r4.u32;
  vel::base::Store32(base, kPoolWidth, w);
  vel::base::Store32(base, kPoolHeight, h);
  vel::base::Store32(base, kPoolCleared, 0);
  const bool hd = kiln::memory::Load<uint8_t>(base, kHighDefinitionByte) != 0;

  for (uint32_t k = 0; k < kRTTextureKinds; ++k) {
    const TextureKind& t = kTextureKinds[k];
    const bool fixed = k == kFixedTextureKind;
    const uint32_t divisor = hd && t.hdDivisor != 0 ? t.hdDivisor : t.divisor;
    vel::guest::Call(&vel_TexturePool_InitTextureTemplate, ctx, base, kTextureTemplates + 96 * k, t.format,
                     uint32_t(t.bias), divisor, fixed ? kFixedTextureEdge : w, fixed ? kFixedTextureEdge : h,
                     uint32_t(t.shares), t.mips, uint32_t(fixed));
  }
  const SharedLayout layout = LayOutShared(base);
  const uint32_t block = vel::memory::Alloc(ctx, base, layout.end, kPoolBlockAlignment);
  vel::guest::Call(&xdk::XPhysicalProtect, ctx, base, block, layout.end, kPoolWriteCombined);
  vel::base::Store32(base, kSharedTemplateBlock, block);
  uint32_t budget = 0;
  for (uint32_t k = 0; k < kRTTextureKinds; ++k) {
    TextureTemplate* t = PoolTexture(base, k);
    if (t->memorySize == 0u) RenderTargetFatal(base, "a texture template of memory size 0");
    if (t->sharedMemory) {
      t->sharedBase = layout.offset[k] + block;
      vel::guest::Call(&xdk::XGOffsetResourceAddress, ctx, base,
                       kTextureTemplates + 96 * k + uint32_t(offsetof(TextureTemplate, header)),
                       uint32_t(PoolTexture(base, k)->sharedBase));
    } else {
      budget += t->memorySize;
    }
  }
  vel::base::Store32(base, kResourceMemoryBudget, budget);

  auto edram_size = [&](uint32_t k) { return uint32_t(PoolSurface(base, k)->managerWord); };
  const uint32_t s3_base = ((CeilDiv(h, 16) * 5 * CeilDiv(w, 80)) & 0x1FFFFFu) * 2 / 5;
  const uint32_t hiz_half = (CeilDiv(w, 32) * CeilDiv(h, 16)) & 0x7FFFFFu;
  for (uint32_t k = 0; k < kRTSurfaceKinds; ++k) {
    uint32_t edram = 0, hiz = 0;
    switch (k) {
      case 3: edram = s3_base; break;
      case 8: case 9: edram = edram_size(2) + edram_size(3); break;
      case 10: case 11:
        edram = edram_size(2) + edram_size(3) + edram_size(8);
        hiz = hiz_half;
        break;
      case 21: edram = edram_size(0); break;
      default: break;
    }
    BuildSurface(ctx, base, k, w, h, edram, hiz);
    if (k == 11) {
      if (Overlap(base, 10, 3)) RenderTargetFatal(base, "EDRAM of S10 overlaps S3");
      if (Overlap(base, 8, 2)) RenderTargetFatal(base, "EDRAM of S8 overlaps S2");
    }
  }
}
