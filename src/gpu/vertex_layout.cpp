// Vertex input layouts from console vertex declarations (see vertex_layout.h).
#include "gpu/vertex_layout.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "gpu/diag.h"
#include "gpu/format.h"
#include "gpu/shaders/guest_shaders.h"
#include "gpu/video_state.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "kiln/memory.h"
#include "kiln/runtime.h"

namespace vel::gpu {

namespace {

struct DecodedElement {
  uint32_t stream, offset, type, usage, usageIndex;
};

struct LayoutCache {
  std::mutex mutex;
  std::unordered_map<uint64_t, std::unique_ptr<InputLayout>> layouts;
};

LayoutCache& layoutCache() {
  static LayoutCache c;
  return c;
}

// Declarations by guest address; the capture thread's alone.
struct CachedDecl {
  uint32_t count = 0;
  uint64_t hash = 0;
  uint8_t bytes[kMaxDeclElements * sizeof(DeclElement)] = {};
};

std::unordered_map<uint32_t, CachedDecl>& declCache() {
  static std::unordered_map<uint32_t, CachedDecl> c;
  return c;
}

constexpr uint32_t kUsagePosition = 0, kUsageBlendWeight = 1, kUsageBlendIndices = 2, kUsageNormal = 3,
                   kUsageTexcoord = 5, kUsageTangent = 6, kUsageBinormal = 7;

int SixteenBitMaskFor(uint32_t usage) {
  switch (usage) {
    case kUsageTexcoord: return kMaskTexcoord;
    case kUsageNormal: return kMaskNormal;
    case kUsageBinormal: return kMaskBinormal;
    case kUsageTangent: return kMaskTangent;
    case kUsageBlendWeight: return kMaskBlendWeight;
    case kUsagePosition: return kMaskPosition;
    default: return -1;
  }
}

// Copies count elements with padding cleared into bytes, hashes all of them
// and decodes up to the first end marker. False when nothing decodes.
bool DecodeElements(const uint8_t* elements, uint32_t count, std::vector<DecodedElement>& out, uint64_t& hash,
                    uint8_t* bytes) {
  out.clear();
  if (!elements || count < 1 || count > kMaxDeclElements) return false;
  std::memcpy(bytes, elements, count * sizeof(DeclElement));
  CanonicalizeDeclElements(reinterpret_cast<DeclElement*>(bytes), count);
  hash = XXH3_64bits(bytes, count * sizeof(DeclElement));
  const DeclElement* e = reinterpret_cast<const DeclElement*>(bytes);
  for (uint32_t i = 0; i < count && !IsDeclEnd(e[i].stream); ++i)
    out.push_back({e[i].stream, e[i].offset, e[i].type, e[i].usage, e[i].usageIndex});
  return !out.empty();
}

uint64_t LayoutKey(uint64_t declHash, uint64_t vsHash) { return declHash ^ (vsHash * 0x9E3779B97F4A7C15ull); }

InputLayout* FindLayout(uint64_t key) {
  LayoutCache& c = layoutCache();
  std::lock_guard lock(c.mutex);
  auto it = c.layouts.find(key);
  return it == c.layouts.end() ? nullptr : it->second.get();
}

InputLayout* BuildInputLayout(uint64_t vsHash, const std::vector<VertexInput>& inputs,
                              const std::vector<DecodedElement>& decoded, uint64_t key, const uint8_t* declBytes,
                              uint32_t count) {
  auto layout = std::make_unique<InputLayout>();
  layout->key = key;
  for (uint32_t n = 0; n < inputs.size(); ++n) {
    const uint32_t usage = inputs[n] & 0xFF, index = inputs[n] >> 8;
    const char* semantic = DeclUsageSemantic(usage);
    auto match = std::find_if(decoded.begin(), decoded.end(), [&](const DecodedElement& d) {
      return d.usage == usage && d.usageIndex == index;
    });
    if (match == decoded.end()) {
      layout->elements.push_back(
          {semantic, index, n, plume::RenderFormat::R32G32B32A32_FLOAT, kConstantStreamSlot, 0});
      layout->constantStream = true;
      continue;
    }
    const DecodedDeclType t = DecodeDeclType(match->type);
    if (t.hostFormat == plume::RenderFormat::UNKNOWN) {
      KILN_LOG_WARN(vel, "[layout] vs {:016x}: {}{} decl type {:#x} (xenos fmt {}) has no host format", vsHash,
                    semantic, index, match->type, t.gpuFormat);
      return nullptr;
    }
    plume::RenderFormat format = t.hostFormat;
    if (usage == kUsageBlendIndices &&
        (format == plume::RenderFormat::R8G8B8A8_UNORM || format == plume::RenderFormat::B8G8R8A8_UNORM))
      format = plume::RenderFormat::R8G8B8A8_UINT;
    if (usage == kUsageTexcoord && t.sixteenBit && t.isInteger)
      format = t.size == 4 ? plume::RenderFormat::R16G16_SINT : plume::RenderFormat::R16G16B16A16_SINT;
    const bool packed = t.packed1010102 || t.packed1011;
    if (packed) format = plume::RenderFormat::R32_FLOAT;
    if (t.sixteenBit)
      if (int m = SixteenBitMaskFor(usage); m >= 0) layout->sixteenBitMasks[m] |= 1u << (index & 31);
    if (t.packed1010102) {
      if (usage == kUsageNormal) layout->packedMask |= 1u << (index & 31);
      if (usage == kUsageTangent) layout->packedMask |= 1u << ((8 + index) & 31);
      if (usage == kUsageBinormal) layout->packedMask |= 1u << ((16 + index) & 31);
    }
    if (packed) layout->hasPacked = true;
    if (match->stream >= 16) {
      KILN_LOG_WARN(vel, "[layout] vs {:016x}: stream {} out of range", vsHash, match->stream);
      return nullptr;
    }
    layout->elements.push_back({semantic, index, n, format, match->stream, match->offset});
    layout->streamMask |= 1u << match->stream;
    if (usage == kUsagePosition && index == 1) layout->position1Streams |= 1u << match->stream;
    layout->streamExtent[match->stream] = std::max(layout->streamExtent[match->stream], match->offset + t.size);
  }
  layout->spec = layout->hasPacked ? 1 : 0;
  layout->declBytes.assign(declBytes, declBytes + count * sizeof(DeclElement));
  LayoutCache& c = layoutCache();
  std::lock_guard lock(c.mutex);
  return c.layouts.try_emplace(key, std::move(layout)).first->second.get();
}

InputLayout* LayoutFor(uint64_t vsHash, const std::vector<VertexInput>& inputs,
                       const std::vector<DecodedElement>& decoded, uint64_t declHash, const uint8_t* bytes,
                       uint32_t count) {
  const uint64_t key = LayoutKey(declHash, vsHash);
  if (InputLayout* l = FindLayout(key)) return l;
  return BuildInputLayout(vsHash, inputs, decoded, key, bytes, count);
}

}  // namespace

std::pair<DeclElement*, uint32_t> CanonicalizeDeclElements(DeclElement* elements, uint32_t count) {
  for (uint32_t i = 0; elements && i < count; ++i) elements[i].pad = 0;
  return {elements, count};
}

InputLayout* GetInputLayoutFromRaw(uint64_t vsHash, const std::vector<VertexInput>& inputs, const uint8_t* declBytes,
                                   uint32_t count) {
  std::vector<DecodedElement> decoded;
  uint64_t hash = 0;
  uint8_t bytes[kMaxDeclElements * sizeof(DeclElement)];
  if (!DecodeElements(declBytes, count, decoded, hash, bytes)) return nullptr;
  return LayoutFor(vsHash, inputs, decoded, hash, bytes, count);
}

InputLayout* GetInputLayout(VideoState&, GuestShader& vs, uint32_t d) {
  if (d == 0 || vs.isPixel) return nullptr;
  kiln::Runtime* rt = kiln::Runtime::instance();
  uint8_t* base = rt ? rt->memory().virtual_membase() : nullptr;
  const auto readable = [&](uint32_t at, uint32_t size) {
    return base && at >= 4096 && uint64_t(at) + size <= 0x100000000ull && rt->memory().IsCommitted(at, size);
  };
  uint32_t count = readable(d, kDeclElementsOffset) ? kiln::memory::Load<uint32_t>(base, d + kDeclCountOffset) : 0;
  const bool fast = count >= 1 && count <= kMaxDeclElements &&
                    readable(d + kDeclElementsOffset, count * uint32_t(sizeof(DeclElement)));
  const uint32_t size = count * uint32_t(sizeof(DeclElement));
  if (fast) {
    // Compare with padding cleared, as stored.
    uint8_t now[kMaxDeclElements * sizeof(DeclElement)];
    std::memcpy(now, kiln::memory::Translate(base, d + kDeclElementsOffset), size);
    CanonicalizeDeclElements(reinterpret_cast<DeclElement*>(now), count);
    if (vs.inputLayout && vs.layoutDeclAddress == d && vs.layoutDeclCount == count &&
        std::memcmp(vs.layoutDecl, now, size) == 0)
      return const_cast<InputLayout*>(vs.inputLayout);
    auto it = declCache().find(d);
    if (it != declCache().end() && it->second.count == count && std::memcmp(it->second.bytes, now, size) == 0) {
      if (InputLayout* l = FindLayout(LayoutKey(it->second.hash, vs.hash))) {
        vs.layoutDeclAddress = d;
        vs.layoutDeclCount = count;
        std::memcpy(vs.layoutDecl, now, size);
        vs.inputLayout = l;
        return l;
      }
    }
  }
  std::vector<DecodedElement> decoded;
  uint64_t hash = 0;
  uint8_t bytes[kMaxDeclElements * sizeof(DeclElement)];
  if (!fast || !DecodeElements(kiln::memory::Translate(base, d + kDeclElementsOffset), count, decoded, hash, bytes)) {
    uint32_t seen = 0;
    if (DiagShouldLog(uint64_t(d) ^ 0x5D00, &seen)) KILN_LOG_WARN(vel, "[layout] declaration {:#x} unreadable", d);
    return nullptr;
  }
  CachedDecl& cached = declCache()[d];
  cached.count = count;
  cached.hash = hash;
  std::memcpy(cached.bytes, bytes, size);
  InputLayout* layout = LayoutFor(vs.hash, vs.vertexInputs, decoded, hash, bytes, count);
  if (layout) {
    vs.layoutDeclAddress = d;
    vs.layoutDeclCount = count;
    std::memcpy(vs.layoutDecl, bytes, size);
    vs.inputLayout = layout;
  }
  return layout;
}

}  // namespace vel::gpu
