// Draws, clears, resolves, the immediate-vertex block, the command ring and
// fences. Nothing of the console GPU runs: a draw leaves the device block as
// the console library would after committing its pending state, and the GPU
// backend does the drawing, clearing and resolving itself.
#include "d3d/call_trace.h"
#include "d3d/d3d.h"
#include "d3d/device_internal.h"
#include "vel/guest_call.h"

namespace xdk {

namespace {

constexpr uint32_t kShaderCommitAddress = 0x8223A738;
constexpr uint32_t kMiscCommitAddress = 0x82232178;
constexpr uint64_t kShaderCommitBits = 0xFull << 17;  // value bits 17-20

// What a draw does to the device block before the GPU backend captures it:
// the float-constant pending words are cleared; pending shader state (bits
// 17-20) and misc state (bits 62-63, when the misc state byte is 0x40 or
// more) are committed through the library's commit routines, reached by
// guest address; then their masks are cleared. Words are written back only
// when they were non-zero.
void FlushPendingState(PPCContext& ctx, uint8_t* base, uint32_t device) {
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, device);
  if (d == nullptr) return;
  if (d->vertexConstantPending != 0u) d->vertexConstantPending = 0;
  if (d->pixelConstantPending != 0u) d->pixelConstantPending = 0;
  if (const uint64_t shader = d->shaderPending; shader != 0) {
    if (shader & kShaderCommitBits) vel::guest::CallAt(kShaderCommitAddress, ctx, base, device, shader);
    d->shaderPending = 0;
  }
  if (d->fetchPending != 0u) d->fetchPending = 0;
  if (const uint64_t misc = d->miscPending; misc != 0) {
    if ((misc & d3d::kMiscPendingCommit) && d->miscState >= 0x40) vel::guest::CallAt(kMiscCommitAddress, ctx, base, device);
    d->miscPending = 0;
  }
}

}  // namespace

// void D3DDevice_DrawVertices(device, primitive, start, count)
KILN_GUEST_FUNCTION(D3DDevice_DrawVertices, 0) {
  XDK_D3D_TRACE("D3DDevice_DrawVertices");
  FlushPendingState(ctx, base, ctx.r3.u32);
}

// void D3DDevice_DrawIndexedVertices(device, primitive, base vertex, start index, count)
KILN_GUEST_FUNCTION(D3DDevice_DrawIndexedVertices, 0) {
  XDK_D3D_TRACE("D3DDevice_DrawIndexedVertices");
  FlushPendingState(ctx, base, ctx.r3.u32);
}

// The library's shader commit routine (device, mask) and misc commit routine
// (device). Every setter of this layer writes the device block at once, so
// nothing is left for them to write; they exist at the addresses the draw
// hooks call.
KILN_GUEST_FUNCTION(D3DDevice_CommitShaderState, kShaderCommitAddress) { XDK_D3D_TRACE("D3DDevice_CommitShaderState"); }
KILN_GUEST_FUNCTION(D3DDevice_CommitMiscState, kMiscCommitAddress) { XDK_D3D_TRACE("D3DDevice_CommitMiscState"); }

// void D3DDevice_ClearF(device, flags, rectangles, colour, f1 depth, stencil)
// and D3DDevice_Resolve(device, flags, rectangle, texture, point, level,
// clear colour, f1 depth): the clearing and resolving are the GPU backend's;
// the device block keeps nothing of them here.
KILN_GUEST_FUNCTION(D3DDevice_ClearF, 0) { XDK_D3D_TRACE("D3DDevice_ClearF"); }
KILN_GUEST_FUNCTION(D3DDevice_Resolve, 0) { XDK_D3D_TRACE("D3DDevice_Resolve"); }

// void* D3DDevice_BeginVertices(device, primitive, count, stride): reserves
// count x stride bytes at the ring's write position and returns their
// address, keeping the block's end at +0x3604 (the caller's end of the block
// moves the write position there). 0 when the block does not fit before the
// ring's end word: the caller then draws nothing.
KILN_GUEST_FUNCTION(D3DDevice_BeginVertices, 0) {
  XDK_D3D_TRACE("D3DDevice_BeginVertices");
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32);
  const uint64_t bytes = uint64_t(ctx.r5.u32) * ctx.r6.u32;
  ctx.r3.u64 = 0;
  if (d == nullptr) return;
  const uint32_t write = d->ringWrite;
  if (write == 0 || uint64_t(write) + bytes > d->ringEnd) {
    XDK_D3D_LOG_ONCE("[d3d] BeginVertices of {} bytes does not fit the command ring: nothing drawn", bytes);
    return;
  }
  d->immediateEnd = uint32_t(write + bytes);
  ctx.r3.u64 = write;
}

// HRESULT D3DDevice_BeginIndexedVertices(device, primitive, ...): immediate
// indexed draws are not modelled. Reserves nothing and returns a failure, so
// callers that test for 0 never copy through unset pointers.
KILN_GUEST_FUNCTION(D3DDevice_BeginIndexedVertices, 0) {
  XDK_D3D_TRACE("D3DDevice_BeginIndexedVertices");
  XDK_D3D_LOG_ONCE("[d3d] BeginIndexedVertices is not modelled: the draw is refused");
  ctx.r3.u64 = d3d::kD3DErrInvalidCall;
}

// void D3D_CDevice_KickOff(device): the ring's write position back to its
// start; the device's fence raised and copied to the submitted-fence word.
KILN_GUEST_FUNCTION(D3D_CDevice_KickOff, 0) {
  XDK_D3D_TRACE("D3D_CDevice_KickOff");
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32);
  if (d == nullptr) return;
  d->ringWrite = d->ringStart;
  d->fence = d->fence + 1;
  d->submittedFence = d->fence;
}

// void D3DDevice_Swap(device, front buffer): counts frames; presenting is
// the GPU backend's. Result 0.
KILN_GUEST_FUNCTION(D3DDevice_Swap, 0) {
  XDK_D3D_TRACE("D3DDevice_Swap");
  if (d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32)) d->frameCount = d->frameCount + 1;
  ctx.r3.u64 = 0;
}

// Waits on the console GPU's progress: no GPU runs here, so each returns at
// once with the registers as they were.
KILN_GUEST_FUNCTION(D3D_CDevice_BlockOnFence, 0) { XDK_D3D_TRACE("D3D_CDevice_BlockOnFence"); }
KILN_GUEST_FUNCTION(D3D_CDevice_BlockOnSecondaryPosition, 0) { XDK_D3D_TRACE("D3D_CDevice_BlockOnSecondaryPosition"); }
KILN_GUEST_FUNCTION(D3D_CDevice_WaitPrimaryRingSpace, 0) { XDK_D3D_TRACE("D3D_CDevice_WaitPrimaryRingSpace"); }
KILN_GUEST_FUNCTION(D3DDevice_BlockUntilIdle, 0) { XDK_D3D_TRACE("D3DDevice_BlockUntilIdle"); }

// BOOL D3DDevice_IsFencePending(fence): no fence is ever pending.
KILN_GUEST_FUNCTION(D3DDevice_IsFencePending, 0) {
  XDK_D3D_TRACE("D3DDevice_IsFencePending");
  ctx.r3.u64 = 0;
}

KILN_GUEST_ALIAS(vel_D3D_CDevice_BlockOnFence, D3D_CDevice_BlockOnFence);
KILN_GUEST_ALIAS(vel_D3D_CDevice_BlockOnSecondaryPosition, D3D_CDevice_BlockOnSecondaryPosition);
KILN_GUEST_ALIAS(vel_D3D_CDevice_WaitPrimaryRingSpace, D3D_CDevice_WaitPrimaryRingSpace);

}  // namespace xdk
