// Mesh vertex unpacking: the stride rule and the unpacking of three (or
// four) indexed vertices into 200-byte records.
#include "renderer/mesh_vertex.h"

#include "base/record.h"
#include "math/constants.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kTexCoordScale = 0x82067CE4u;  // T
constexpr uint32_t kNormalScaleXY = 0x82067B40u;  // N1
constexpr uint32_t kNormalScaleZ = 0x82067B44u;   // N2
constexpr uint32_t kWeightScale = 0x82067B84u;    // W

// Sign-extends the low `bits` bits of v.
int32_t SignedField(uint32_t v, int bits) { return int32_t(v << (32 - bits)) >> (32 - bits); }

void UnpackOne(uint8_t* base, uint32_t format, uint32_t src, UnpackedVertex& out) {
  const bool packed = format & kVertexPacked;
  const auto word = [&](uint32_t offset) { return vel::base::Load32(base, src + offset); };
  const auto real = [&](uint32_t offset) { return kiln::memory::Load<float>(base, src + offset); };
  uint32_t at = 0;
  if (format & kVertexPosition) {
    for (int i = 0; i < 3; ++i) out.position[i] = real(at + 4 * i);
    at += 12;
  }
  if (format & kVertexNormal) {
    if (packed) {
      const uint32_t n = word(at);
      const float n1 = vel::math::k::F(base, kNormalScaleXY), n2 = vel::math::k::F(base, kNormalScaleZ);
      out.normal[0] = float(SignedField(n, 11)) * n1;
      out.normal[1] = float(SignedField(n >> 11, 11)) * n1;
      out.normal[2] = float(SignedField(n >> 22, 10)) * n2;
      at += 4;
    } else {
      for (int i = 0; i < 3; ++i) out.normal[i] = real(at + 4 * i);
      at += 12;
    }
  }
  if (format & kVertexBit3) {
    for (int i = 0; i < 4; ++i) out.bit3[i] = word(at + 4 * i);
    at += 16;
  }
  if (format & kVertexBit2) {
    if (packed) {
      const uint32_t c = word(at);
      const float n2 = vel::math::k::F(base, kNormalScaleZ);
      out.bit2[0] = float((c >> 22) & 0x3FF) * n2;
      out.bit2[1] = float((c >> 12) & 0x3FF) * n2;
      out.bit2[2] = float((c >> 2) & 0x3FF) * n2;
      out.bit2[3] = float(c & 3);
      at += 4;
    } else {
      for (int i = 0; i < 4; ++i) out.bit2[i] = real(at + 4 * i);
      at += 16;
    }
  }
  if (format & kVertexBit4) {
    out.bit4 = word(at);
    at += 4;
  }
  const uint32_t sets = TexCoordSets(format);
  for (uint32_t s = 0; s < sets; ++s) {
    if (packed) {
      const uint32_t t = word(at);
      const float scale = vel::math::k::F(base, kTexCoordScale);
      out.texCoords[s][0] = float(t >> 16) * scale;
      out.texCoords[s][1] = float(t & 0xFFFF) * scale;
      at += 4;
    } else {
      out.texCoords[s][0] = real(at);
      out.texCoords[s][1] = real(at + 4);
      at += 8;
    }
  }
  if (format & kVertexBit12) {
    out.bit12Word = word(at);
    if (packed) {
      const float w = vel::math::k::F(base, kWeightScale);
      const uint8_t* bytes = Rec<uint8_t>(base, src + at + 4);
      for (int i = 0; i < 4; ++i) out.bit12[i] = float(bytes[i]) * w;
    } else {
      for (int i = 0; i < 4; ++i) out.bit12[i] = real(at + 4 + 4 * i);
    }
  }
}

// Unpacks `count` vertices named by consecutive u16 indices.
void UnpackIndexed(uint8_t* base, uint32_t format, uint32_t source, uint32_t out, uint32_t indices, int count) {
  const uint32_t stride = VertexStride(format);
  for (int k = 0; k < count; ++k) {
    const uint32_t index = kiln::memory::Load<uint16_t>(base, indices + 2 * k);
    UnpackOne(base, format, source + index * stride, *Rec<UnpackedVertex>(base, out + 200 * k));
  }
}

}  // namespace

KILN_IMAGE_UNKNOWN("mesh vertex: texture coordinate scale T", kTexCoordScale, 4);
KILN_IMAGE_UNKNOWN("mesh vertex: normal x/y scale N1", kNormalScaleXY, 4);
KILN_IMAGE_UNKNOWN("mesh vertex: normal z scale N2", kNormalScaleZ, 4);
KILN_IMAGE_UNKNOWN("mesh vertex: byte weight scale W", kWeightScale, 4);

namespace vel::renderer {

uint32_t VertexStride(uint32_t format) {
  const bool packed = format & kVertexPacked;
  uint32_t stride = 0;
  if (format & kVertexPosition) stride += 12;
  if (format & kVertexNormal) stride += packed ? 4 : 12;
  if (format & kVertexBit3) stride += 16;
  if (format & kVertexBit2) stride += packed ? 4 : 16;
  if (format & kVertexBit4) stride += 4;
  stride += TexCoordSets(format) * (packed ? 4 : 8);
  if (format & kVertexBit12) stride += packed ? 8 : 20;
  return stride;
}

}  // namespace vel::renderer

KILN_GUEST_FUNCTION(vel_MeshVertex_GetStride, 0x8211A488) { ctx.r3.u64 = VertexStride(ctx.r3.u32); }
KILN_GUEST_ALIAS(vel_GfxVertex_FormatStride, vel_MeshVertex_GetStride);

KILN_GUEST_FUNCTION(vel_MeshVertex_UnpackTriangle, 0x8211A558) {
  UnpackIndexed(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, 3);
}

// The four-vertex form the HUD's material text builder calls (a quad).
KILN_GUEST_FUNCTION(vel_GfxVertex_Unpack, 0) {
  UnpackIndexed(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, 4);
}
