// Shader objects. A compiled shader blob is the console's shader container
// (magic and sizes first) followed by its microcode. The object holds the
// container (a vertex shader's at +872, a pixel shader's at +40) and the
// microcode after it; registration stores the microcode's physical address
// where the GPU backend's shader registry reads it (+32 vertex, +24 pixel).
// Creation registers through a guest call, so a hook on the registration
// function sees every shader.
#include "d3d/call_trace.h"
#include "d3d/d3d.h"
#include "d3d/device_internal.h"
#include "d3d/graphics_memory.h"
#include "vel/guest_call.h"
#include "xdk/support.h"

namespace xdk {

namespace {

constexpr uint32_t kContainerMagic = 0x102A11;     // top 24 bits of word 0
constexpr uint32_t kMaxContainerBytes = 16u << 20;  // refuses absurd sizes
constexpr uint32_t kVertexContainerAt = 872, kPixelContainerAt = 40;
constexpr uint32_t kVertexMicrocodeWord = 32, kPixelMicrocodeWord = 24;
constexpr uint32_t kMicrocodeAlignment = 256;

// Builds a shader object from a blob; 0 when the blob is not a container.
uint32_t CreateShaderObject(PPCContext& ctx, uint8_t* base, uint32_t blob, bool pixel) {
  if (blob < d3d::kNullLimit) return 0;
  const auto* words = d3d::At<vel::be<uint32_t>>(base, blob);
  const uint32_t magic = words[0], virt = words[1], phys = words[2];
  if ((magic >> 8) != kContainerMagic || virt < 28 || virt > kMaxContainerBytes || phys > kMaxContainerBytes) {
    XDK_D3D_LOG_ONCE("[d3d] shader blob {:#x} is not a shader container (magic {:#x})", blob, magic);
    return 0;
  }
  const uint32_t container_at = pixel ? kPixelContainerAt : kVertexContainerAt;
  const uint32_t microcode_at = (container_at + virt + kMicrocodeAlignment - 1) & ~(kMicrocodeAlignment - 1);
  const uint32_t object = d3d::AllocGraphicsMemory(base, microcode_at + phys);
  if (object == 0) return 0;
  auto* r = d3d::At<d3d::D3DResourceHeader>(base, object);
  r->common = 0x00100000u | d3d::kCommonOwnedByLibrary | (pixel ? d3d::kTypePixelShader : d3d::kTypeVertexShader);
  r->refCount = 1;
  CopyGuest(base, object + container_at, blob, virt);
  CopyGuest(base, object + microcode_at, blob + virt, phys);
  const uint32_t registrar = vel::guest::AddressOf(pixel ? &XGRegisterPixelShader : &XGRegisterVertexShader);
  vel::guest::CallAt(registrar, ctx, base, object, object + microcode_at);
  return object;
}

}  // namespace

// void XGRegisterVertexShader(shader, microcode) / XGRegisterPixelShader:
// the microcode's physical address into the object.
KILN_GUEST_FUNCTION(XGRegisterVertexShader, 0) {
  XDK_D3D_TRACE("XGRegisterVertexShader");
  if (ctx.r3.u32 >= d3d::kNullLimit) *d3d::At<vel::be<uint32_t>>(base, ctx.r3.u32 + kVertexMicrocodeWord) = d3d::Phys(ctx.r4.u32);
}

KILN_GUEST_FUNCTION(XGRegisterPixelShader, 0) {
  XDK_D3D_TRACE("XGRegisterPixelShader");
  if (ctx.r3.u32 >= d3d::kNullLimit) *d3d::At<vel::be<uint32_t>>(base, ctx.r3.u32 + kPixelMicrocodeWord) = d3d::Phys(ctx.r4.u32);
}

// D3DVertexShader* D3DDevice_CreateVertexShader(const DWORD* blob): 0 when
// the blob is not a shader container or memory runs out.
KILN_GUEST_FUNCTION(D3DDevice_CreateVertexShader, 0) {
  XDK_D3D_TRACE("D3DDevice_CreateVertexShader");
  ctx.r3.u64 = CreateShaderObject(ctx, base, ctx.r3.u32, false);
}

// D3DPixelShader* D3DDevice_CreatePixelShader(const DWORD* blob)
KILN_GUEST_FUNCTION(D3DDevice_CreatePixelShader, 0) {
  XDK_D3D_TRACE("D3DDevice_CreatePixelShader");
  ctx.r3.u64 = CreateShaderObject(ctx, base, ctx.r3.u32, true);
}

}  // namespace xdk
