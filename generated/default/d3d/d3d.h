// The console's Direct3D and XGraphics libraries over the guest device block
// (d3d_device.h): our own layer, written from what the engine and the GPU
// backend expect of it. Functions keep their interface names in namespace
// xdk; those with a known guest address are registered there.
//
// Arguments follow the console convention (r3.. in order; a float takes the
// general register of its position). Setters write the device block at
// once: the shader and misc commit routines have nothing left to do.
#pragma once

#include "kiln/guest_function.h"

namespace xdk {

// ---- Device --------------------------------------------------------------------
KILN_GUEST_DECLARE(Direct3D_CreateDevice);   // (adapter, present parameters, device out) -> 0 / negative
KILN_GUEST_DECLARE(D3DDevice_Release);       // (device) -> reference count
KILN_GUEST_DECLARE(D3DDevice_SetScreenExtentQueryMode);
KILN_GUEST_DECLARE(D3DDevice_SetShaderGPRAllocation);
KILN_GUEST_DECLARE(D3DDevice_FlushHiZStencil);
KILN_GUEST_DECLARE(D3DDevice_SetPredication);
KILN_GUEST_DECLARE(D3DDevice_AfterFirstClear);      // guest 0x822346A8
KILN_GUEST_DECLARE(D3DDevice_CommitShaderState);    // guest 0x8223A738 (device, mask)
KILN_GUEST_DECLARE(D3DDevice_CommitMiscState);      // guest 0x82232178 (device)

// ---- Bindings (bodies of the GPU backend's state hooks) ---------------------
KILN_GUEST_DECLARE(D3DDevice_SetRenderTarget);        // (device, index, surface)
KILN_GUEST_DECLARE(D3DDevice_SetDepthStencilSurface); // (device, surface)
KILN_GUEST_DECLARE(D3DDevice_SetViewport);            // guest 0x8222A698 (device, viewport)
KILN_GUEST_DECLARE(D3DDevice_SetScissorRect);         // (device, rectangle)
KILN_GUEST_DECLARE(D3DDevice_SetTexture);             // (device, sampler, texture, u64 tag)
KILN_GUEST_DECLARE(D3DDevice_SetVertexShader);        // (device, shader)
KILN_GUEST_DECLARE(D3DDevice_SetPixelShader);         // (device, shader)
KILN_GUEST_DECLARE(D3DDevice_SetStreamSource);        // (device, stream, buffer, offset, stride, u64 tag)
KILN_GUEST_DECLARE(D3DDevice_SetIndices);             // (device, index buffer)

// ---- Constants --------------------------------------------------------------
KILN_GUEST_DECLARE(D3DDevice_SetVertexShaderConstantFN);  // (device, start, data, count, mask)
KILN_GUEST_DECLARE(D3DDevice_SetPixelShaderConstantFN);   // (device, start, data, count, mask)
KILN_GUEST_DECLARE(D3DDevice_SetPixelShaderConstantF);    // (device, start, data, count)
KILN_GUEST_DECLARE(D3DDevice_SetPixelShaderConstantB);    // (device, start, data, count)

// ---- Draws, ring, fences ----------------------------------------------------
KILN_GUEST_DECLARE(D3DDevice_DrawVertices);
KILN_GUEST_DECLARE(D3DDevice_DrawIndexedVertices);
KILN_GUEST_DECLARE(D3DDevice_ClearF);
KILN_GUEST_DECLARE(D3DDevice_Resolve);
KILN_GUEST_DECLARE(D3DDevice_BeginVertices);         // (device, primitive, count, stride) -> pointer / 0
KILN_GUEST_DECLARE(D3DDevice_BeginIndexedVertices);  // -> non-zero: unmodelled
KILN_GUEST_DECLARE(D3D_CDevice_KickOff);
KILN_GUEST_DECLARE(D3DDevice_Swap);
KILN_GUEST_DECLARE(D3D_CDevice_BlockOnFence);
KILN_GUEST_DECLARE(D3D_CDevice_BlockOnSecondaryPosition);
KILN_GUEST_DECLARE(D3D_CDevice_WaitPrimaryRingSpace);
KILN_GUEST_DECLARE(D3DDevice_BlockUntilIdle);
KILN_GUEST_DECLARE(D3DDevice_IsFencePending);

// ---- Resources --------------------------------------------------------------
KILN_GUEST_DECLARE(D3DResource_AddRef);
KILN_GUEST_DECLARE(D3DResource_Release);
KILN_GUEST_DECLARE(D3D_LockResource);
KILN_GUEST_DECLARE(D3D_UnlockResource);
KILN_GUEST_DECLARE(D3DSurface_GetDesc);       // (surface, description)
KILN_GUEST_DECLARE(D3DDevice_CreateSurface);  // (width, height, format, multisample, parameters) -> surface

// ---- XGraphics --------------------------------------------------------------
KILN_GUEST_DECLARE(XGSetVertexBufferHeader);  // (length, usage, pool, offset, header)
KILN_GUEST_DECLARE(XGSetIndexBufferHeader);   // (length, usage, format, pool, offset, header)
KILN_GUEST_DECLARE(XGOffsetResourceAddress);  // (header, address)
KILN_GUEST_DECLARE(XGSetSurfaceHeader);       // (width, height, format, multisample, parameters, header) -> EDRAM tiles
KILN_GUEST_DECLARE(XGOffsetSurfaceAddress);   // (header, colour base tiles, hierarchical-Z base)
KILN_GUEST_DECLARE(XGSetVertexDeclaration);   // (elements, declaration)

// ---- Textures (textures.cpp) -------------------------------------------------
KILN_GUEST_DECLARE(XGSetTextureHeader);          // (w, h, levels, usage, format, pool, base, mip, pitch, header, base size*, mip size*)
KILN_GUEST_DECLARE(XGSetTextureHeaderEx);        // (w, h, levels, usage, format, bias, flags, base, mip, pitch, header, base size*, mip size*) -> bytes
KILN_GUEST_DECLARE(XGSetCubeTextureHeaderEx);    // (edge, levels, usage, format, bias, flags, base, mip, header, base size*, mip size*) -> bytes
KILN_GUEST_DECLARE(XGSetVolumeTextureHeaderEx);  // (w, h, d, levels, usage, format, bias, flags, base, mip, header, base size*, mip size*) -> bytes
KILN_GUEST_DECLARE(D3DDevice_CreateTexture);     // (w, h, depth, levels, usage, format, pool, type) -> texture
KILN_GUEST_DECLARE(D3DTexture_GetLevelDesc);     // (texture, level, D3DSURFACE_DESC*)
KILN_GUEST_DECLARE(XGGetTextureDesc);            // (texture, level, XGTEXTURE_DESC*)
KILN_GUEST_DECLARE(XGGetTextureLayout);          // (texture, base*, base size*, regions, count*, align, mip*, mip size*, ...)

// ---- Shaders ----------------------------------------------------------------
KILN_GUEST_DECLARE(XGRegisterVertexShader);        // (shader, microcode)
KILN_GUEST_DECLARE(XGRegisterPixelShader);         // (shader, microcode)
KILN_GUEST_DECLARE(D3DDevice_CreateVertexShader);  // (blob) -> shader
KILN_GUEST_DECLARE(D3DDevice_CreatePixelShader);   // (blob) -> shader

// ---- Gamma ------------------------------------------------------------------
KILN_GUEST_DECLARE(D3DDevice_SetGammaRamp);  // (device, ramp)
KILN_GUEST_DECLARE(D3DDevice_SetPWLGamma);   // (device, ramp)

}  // namespace xdk
