// The render-state setters: each keeps the requested value in the device's
// requested-state table and rewrites the register-shadow field that state
// feeds (register_fields.cpp).
#include "d3d/call_trace.h"
#include "d3d/device_internal.h"
#include "d3d/render_states.h"

namespace xdk {

namespace {

void SetRenderStateOn(PPCContext& ctx, uint8_t* base, uint32_t state) {
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32);
  if (d == nullptr) return;
  d->requestedRenderStates[state / 4] = ctx.r4.u32;
  d3d::ApplyRenderStateFields(base, d, state);
}

}  // namespace

#define XDK_D3D_DEFINE_RS(name, value)                                   \
  KILN_GUEST_FUNCTION(D3DDevice_SetRenderState_##name, 0) {              \
    XDK_D3D_TRACE("D3DDevice_SetRenderState_" #name);                    \
    SetRenderStateOn(ctx, base, value);                                  \
  }
XDK_D3D_RENDER_STATES(XDK_D3D_DEFINE_RS)
#undef XDK_D3D_DEFINE_RS

namespace d3d {
#define XDK_D3D_RS_ROW(name, value) {value, &D3DDevice_SetRenderState_##name},
const StateSetter kRenderStateSetters[] = {XDK_D3D_RENDER_STATES(XDK_D3D_RS_ROW)};
#undef XDK_D3D_RS_ROW
const uint32_t kRenderStateSetterCount = sizeof(kRenderStateSetters) / sizeof(kRenderStateSetters[0]);
}  // namespace d3d

}  // namespace xdk
