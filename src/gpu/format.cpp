// Format and state conversion tables; a guest value without a host
// equivalent gets the neutral default and, 16 times per process, a warning.
#include "gpu/format.h"

#include <atomic>

#include "kiln/logging.h"

namespace vel::gpu {
namespace {

using F = plume::RenderFormat;

std::atomic<uint32_t> g_unmapped_warnings{0};

void WarnUnmapped(const char* converter, uint32_t value) {
  if (g_unmapped_warnings.fetch_add(1, std::memory_order_relaxed) < 16) {
    KILN_LOG_WARN(vel, "{}: no plume mapping for value {}, using the neutral default", converter, value);
  }
}

constexpr F Fmt(uint32_t value) { return static_cast<F>(value); }

}  // namespace

F ConvertColorRenderTargetFormat(uint32_t guestFormat) {
  switch (guestFormat) {
    case 0: case 1: return Fmt(20);
    case 2: case 10: return Fmt(11);
    case 3: case 5: case 7: case 12: return Fmt(10);
    case 4: case 6: return Fmt(26);
    case 14: return Fmt(34);
    case 15: return Fmt(16);
    default:
      WarnUnmapped("ConvertColorRenderTargetFormat", guestFormat);
      return Fmt(20);
  }
}

HostTextureFormat MapTextureFormat(uint32_t textureFormat) {
  struct Row {
    uint8_t format, srgb;
    bool compressed, conversion;
  };
  auto row = [](uint8_t format, uint8_t srgb = 0, bool compressed = false, bool conversion = false) {
    return Row{format, srgb, compressed, conversion};
  };
  Row r{};
  switch (textureFormat) {
    case 2: case 8: case 9: r = row(50); break;
    case 3: case 4: case 15: r = row(20, 0, false, true); break;
    case 6: case 14: case 50: case 62: r = row(20); break;
    case 7: case 54: r = row(11, 0, false, true); break;
    case 10: r = row(38); break;
    case 18: case 51: r = row(55, 56, true); break;
    case 19: case 52: r = row(58, 59, true); break;
    case 20: case 53: r = row(61, 62, true); break;
    case 21: case 26: r = row(11); break;
    case 22: case 23: case 36: r = row(34); break;
    case 24: r = row(45); break;
    case 25: r = row(27); break;
    case 30: r = row(43); break;
    case 31: r = row(26); break;
    case 32: r = row(10); break;
    case 37: r = row(16); break;
    case 38: r = row(2); break;
    case 49: r = row(67, 0, true); break;
    case 58: case 61: r = row(58, 0, true, true); break;
    case 59: r = row(64, 0, true); break;
    case 60: r = row(38, 0, false, true); break;
    default: return {};
  }
  HostTextureFormat out;
  out.format = Fmt(r.format);
  out.srgbFormat = Fmt(r.srgb);
  out.mapped = true;
  out.blockCompressed = r.compressed;
  out.needsConversion = r.conversion;
  return out;
}

F ResolveDestinationFormat(uint32_t textureFormat, bool depth) {
  if (depth) return Fmt(33);
  switch (textureFormat) {
    case 2: case 8: case 9: return Fmt(50);
    case 6: case 14: case 50: case 62: return Fmt(20);
    case 7: case 54: return Fmt(11);
    case 10: return Fmt(38);
    case 13: case 25: case 31: return Fmt(26);
    case 36: return Fmt(34);
    case 37: return Fmt(16);
    default: return Fmt(10);
  }
}

F SampledViewFormat(F format) { return format == F::D32_FLOAT ? F::R32_FLOAT : format; }

plume::RenderBlend ConvertBlendFactor(uint32_t factor) {
  static constexpr uint8_t kHost[17] = {1, 2, 0, 0, 3, 4, 5, 6, 9, 10, 7, 8, 12, 13, 12, 13, 11};
  if (factor > 16 || kHost[factor] == 0) {
    WarnUnmapped("ConvertBlendFactor", factor);
    return plume::RenderBlend::ZERO;
  }
  return static_cast<plume::RenderBlend>(kHost[factor]);
}

plume::RenderBlendOperation ConvertBlendOp(uint32_t op) {
  static constexpr uint8_t kHost[5] = {1, 2, 4, 5, 3};
  if (op >= 5) {
    WarnUnmapped("ConvertBlendOp", op);
    return plume::RenderBlendOperation::ADD;
  }
  return static_cast<plume::RenderBlendOperation>(kHost[op]);
}

plume::RenderComparisonFunction ConvertCompareFunc(uint32_t func) {
  return static_cast<plume::RenderComparisonFunction>((func & 7) + 1);
}

plume::RenderStencilOp ConvertStencilOp(uint32_t op) { return static_cast<plume::RenderStencilOp>((op & 7) + 1); }

plume::RenderPrimitiveTopology ConvertPrimitiveType(uint32_t guestType, bool* needsExpansion) {
  using T = plume::RenderPrimitiveTopology;
  if (needsExpansion) *needsExpansion = false;
  switch (guestType) {
    case 1: return T::POINT_LIST;
    case 2: return T::LINE_LIST;
    case 3: return T::LINE_STRIP;
    case 4: return T::TRIANGLE_LIST;
    case 6: return T::TRIANGLE_STRIP;
    case 5: case 8: case 13:
      if (needsExpansion) *needsExpansion = true;
      return T::TRIANGLE_LIST;
    default:
      WarnUnmapped("ConvertPrimitiveType", guestType);
      return T::TRIANGLE_LIST;
  }
}

DecodedDeclType DecodeDeclType(uint32_t declType) {
  DecodedDeclType d;
  d.gpuFormat = declType & 0x3F;
  d.isSigned = (declType >> 8) & 1;
  d.isInteger = (declType >> 9) & 1;
  const uint32_t b = (d.isSigned ? 2u : 0u) + (d.isInteger ? 1u : 0u);
  uint32_t host = 0;
  switch (d.gpuFormat) {
    case 2: d.size = 1; host = 50 + b; break;
    case 6:
      d.size = 4;
      if (d.isInteger) host = d.isSigned ? 23 : 21;
      else if (((declType >> 16) & 0xFF) == 24) host = 24;
      else host = d.isSigned ? 22 : 20;
      break;
    case 7: d.size = 4; host = 35; d.packed1010102 = true; break;
    case 10: d.size = 2; host = 38 + b; break;
    case 16: case 17: d.size = 4; host = 35; d.packed1011 = true; break;
    case 24: d.size = 2; host = d.isSigned ? 47 : 45; d.sixteenBit = true; break;
    case 25: d.size = 4; host = d.isSigned ? 29 : 27; d.sixteenBit = true; break;
    case 26: d.size = 8; host = d.isSigned ? 13 : 11; d.sixteenBit = true; break;
    case 30: d.size = 2; host = 43; d.sixteenBit = true; break;
    case 31: d.size = 4; host = 26; d.sixteenBit = true; break;
    case 32: d.size = 8; host = 10; d.sixteenBit = true; break;
    case 33: d.size = 4; host = 35 + (d.isSigned ? 1 : 0); break;
    case 34: d.size = 8; host = 17 + (d.isSigned ? 1 : 0); break;
    case 36: d.size = 4; host = 34; break;
    case 37: d.size = 8; host = 16; break;
    case 38: d.size = 16; host = 2; break;
    case 57: d.size = 12; host = 6; break;
    default: d.size = 0; host = 0; break;
  }
  d.hostFormat = Fmt(host);
  return d;
}

const char* DeclUsageSemantic(uint32_t usage) {
  static constexpr const char* kNames[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE",
                                           "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                           "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};
  return usage <= 13 ? kNames[usage] : "UNKNOWN";
}

}  // namespace vel::gpu
