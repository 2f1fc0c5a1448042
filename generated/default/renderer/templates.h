// Texture and surface templates: one record per kind of render target,
// filled once by the render-target manager, from which headers for a given
// screen size are built (the console XGraphics library fills the headers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

namespace vel::renderer {

struct TextureTemplate {
  be<uint32_t> format;        // +0
  be<int32_t> expBias;        // +4
  be<uint32_t> divisor;       // +8
  be<uint32_t> width;         // +12 already divided
  be<uint32_t> height;        // +16
  be<uint32_t> memorySize;    // +20
  uint8_t fixedSize;          // +24
  uint8_t sharedMemory;       // +25
  uint8_t pad26[2];
  be<uint32_t> mipLevels;     // +28
  uint8_t header[52];         // +32 console texture header of the template's own size
  be<uint32_t> baseSize;      // +84
  be<uint32_t> mipSize;       // +88
  be<uint32_t> sharedBase;    // +92
};
static_assert(offsetof(TextureTemplate, fixedSize) == 24 && offsetof(TextureTemplate, mipLevels) == 28);
static_assert(offsetof(TextureTemplate, header) == 32 && offsetof(TextureTemplate, baseSize) == 84);
static_assert(offsetof(TextureTemplate, sharedBase) == 92 && sizeof(TextureTemplate) == 96);

struct SurfaceTemplate {
  be<uint32_t> format;        // +0
  be<int32_t> expBias;        // +4
  be<uint32_t> divisor;       // +8
  be<uint32_t> width;         // +12
  be<uint32_t> height;        // +16
  be<uint32_t> managerWord;   // +20 the render-target manager's
  be<uint32_t> edramBase;     // +24 in tiles
  be<uint32_t> hiZBase;       // +28
  be<uint32_t> multisample;   // +32
  uint8_t fixedSize;          // +36
  uint8_t pad37[3];
  uint8_t header[48];         // +40 console surface header
  be<uint32_t> managerWord88; // +88 the render-target manager's
};
static_assert(offsetof(SurfaceTemplate, edramBase) == 24 && offsetof(SurfaceTemplate, multisample) == 32);
static_assert(offsetof(SurfaceTemplate, fixedSize) == 36 && offsetof(SurfaceTemplate, header) == 40);
static_assert(sizeof(SurfaceTemplate) == 92);

}  // namespace vel::renderer

// (template, format, bias, divisor, full width, full height, shared, mips, fixed-size [stack])
KILN_GUEST_DECLARE(vel_TexturePool_InitTextureTemplate);
// (template, full width, full height, header out) -> bytes the caller provides, 0 for shared memory
KILN_GUEST_DECLARE(vel_TextureMgr_BuildPhysicalTextureHeader);
// (template, full width, full height, header out)
KILN_GUEST_DECLARE(vel_SurfacePool_BuildHeader);
