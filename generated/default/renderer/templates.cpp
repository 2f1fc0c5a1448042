// Texture and surface templates and the headers built from them for a
// requested screen size.
#include "renderer/templates.h"

#include <cstring>

#include "base/record.h"
#include "d3d/d3d.h"
#include "kiln/logging.h"
#include "renderer/guest_divide.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kNoMipOffset = 0xFFFFFFFFu;
constexpr uint32_t kHeaderFlags = 1;

// XGSetTextureHeaderEx (width, height, levels, usage, format, bias, flags,
// base offset, mip offset, pitch, header, base size out, mip size out).
uint32_t SetTextureHeaderEx(PPCContext& ctx, uint8_t* base, uint32_t width, uint32_t height, uint32_t levels,
                            uint32_t format, int32_t bias, uint32_t header, uint32_t base_size_out,
                            uint32_t mip_size_out) {
  vel::guest::StackFrame frame(ctx, base, 0);  // the stack argument slots
  return vel::guest::CallByName<uint32_t>("XGSetTextureHeaderEx", ctx, base, width, height, levels, 0u, format,
                                          bias, kHeaderFlags, 0u, kNoMipOffset, 0u, header, base_size_out,
                                          mip_size_out);
}

// The divided size of a request (r4, r5) against a template: true when the
// template's own header serves it (fixed size, or the template's size); a
// larger request than a non-fixed template is a fatal assertion.
template <typename Template>
bool TemplateServes(PPCContext& ctx, uint8_t* base, const Template* tp, const char* what, uint32_t& width,
                    uint32_t& height) {
  width = DivideOrTrap(ctx, base, ctx.r4.u32, tp->divisor);
  height = DivideOrTrap(ctx, base, ctx.r5.u32, tp->divisor);
  const uint32_t tw = tp->width, th = tp->height;
  if (!tp->fixedSize && uint64_t(width) * height > uint64_t(tw) * th) {
    KILN_LOG_CRITICAL(vel, "[renderer] {} request {} x {} exceeds its template {} x {}", what, width, height, tw, th);
    vel::guest::FatalAssert(base, 0);
  }
  return tp->fixedSize || (width == tw && height == th);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_TexturePool_InitTextureTemplate, 0x82115C98) {
  const uint32_t t = ctx.r3.u32;
  // The ninth argument: the low byte of the first stack slot.
  const uint8_t fixed = kiln::memory::Load<uint8_t>(base, ctx.r1.u32 + 0x57);
  TextureTemplate* tp = Rec<TextureTemplate>(base, t);
  const uint32_t divisor = ctx.r6.u32;
  const uint32_t width = DivideOrTrap(ctx, base, ctx.r7.u32, divisor);
  const uint32_t height = DivideOrTrap(ctx, base, ctx.r8.u32, divisor);
  tp->format = ctx.r4.u32;
  tp->expBias = int32_t(ctx.r5.u32);
  tp->divisor = divisor;
  tp->width = width;
  tp->height = height;
  tp->fixedSize = fixed;
  tp->sharedMemory = uint8_t(ctx.r9.u32);
  tp->mipLevels = ctx.r10.u32;
  const uint32_t size = SetTextureHeaderEx(ctx, base, width, height, tp->mipLevels, tp->format, tp->expBias,
                                           t + offsetof(TextureTemplate, header),
                                           t + offsetof(TextureTemplate, baseSize),
                                           t + offsetof(TextureTemplate, mipSize));
  tp = Rec<TextureTemplate>(base, t);
  tp->memorySize = size;
  tp->sharedBase = 0u;
}

KILN_GUEST_FUNCTION(vel_TextureMgr_BuildPhysicalTextureHeader, 0x82115D38) {
  const uint32_t t = ctx.r3.u32, dest = ctx.r6.u32;
  const TextureTemplate* tp = Rec<TextureTemplate>(base, t);
  uint32_t width = 0, height = 0;
  if (TemplateServes(ctx, base, tp, "texture", width, height)) {
    std::memcpy(Rec<uint8_t>(base, dest), tp->header, sizeof(tp->header));
    ctx.r3.u64 = tp->sharedMemory ? 0u : uint32_t(tp->memorySize);
    return;
  }
  const bool shared = tp->sharedMemory;
  const uint32_t shared_base = tp->sharedBase;
  uint32_t size = SetTextureHeaderEx(ctx, base, width, height, tp->mipLevels, tp->format, tp->expBias, dest, 0u, 0u);
  if (shared) {
    vel::guest::Call(&xdk::XGOffsetResourceAddress, ctx, base, dest, shared_base);
    size = 0;
  }
  ctx.r3.u64 = size;
}

KILN_GUEST_FUNCTION(vel_SurfacePool_BuildHeader, 0x82115E40) {
  const uint32_t t = ctx.r3.u32, dest = ctx.r6.u32;
  const SurfaceTemplate* sp = Rec<SurfaceTemplate>(base, t);
  uint32_t width = 0, height = 0;
  if (TemplateServes(ctx, base, sp, "surface", width, height)) {
    std::memcpy(Rec<uint8_t>(base, dest), sp->header, sizeof(sp->header));
    return;
  }
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t params = frame.local(0);
  auto* p = Rec<vel::be<uint32_t>>(base, params);
  p[0] = uint32_t(sp->edramBase);
  p[1] = uint32_t(sp->hiZBase);
  p[2] = uint32_t(int32_t(sp->expBias));
  p[3] = 0u;
  vel::guest::Call(&xdk::XGSetSurfaceHeader, ctx, base, width, height, uint32_t(sp->format),
                   uint32_t(sp->multisample), params, dest, 0u);
}
