// Shader bundles: a pooled record of a pixel shader, a vertex declaration
// and a vertex shader; the vertex declaration builder and the renderer's
// nine built-in screen-shader bundles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

namespace vel::renderer {

struct ShaderBundle {
  vel::be<uint32_t> pixelShader;        // +0
  vel::be<uint32_t> vertexDeclaration;  // +4
  vel::be<uint32_t> vertexShader;       // +8
  vel::be<uint32_t> owner;              // +12 the pool element's owner word
};
static_assert(offsetof(ShaderBundle, vertexShader) == 8 && offsetof(ShaderBundle, owner) == 12);

struct VertexElement {
  vel::be<uint16_t> stream;
  vel::be<uint16_t> offset;
  vel::be<uint32_t> type;
  uint8_t method;
  uint8_t usage;
  uint8_t usageIndex;
  uint8_t pad;
};
static_assert(sizeof(VertexElement) == 12 && offsetof(VertexElement, usageIndex) == 10);

}  // namespace vel::renderer

KILN_GUEST_DECLARE(vel_VertexDecl_BuildElements);      // (elements, count including the end element)
KILN_GUEST_DECLARE(vel_ShaderBundle_Release);          // (bundle)
KILN_GUEST_DECLARE(vel_ShaderBundles_CreateBuiltin);   // ()
KILN_GUEST_DECLARE(vel_ShaderBundles_ReleaseBuiltin);  // ()
