// Host allocation bookkeeping of the memory report: what each tag made since
// the last report, and the first allocation of each large shape.
#include "gpu/memory_report.h"

#include <fmt/format.h>
#include <plume/plume.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "gpu/host_texture.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {
namespace {

struct Churn {
  std::mutex lock;
  std::map<std::string, AllocationTally> made;
  std::set<std::string> announced;
};

Churn& ChurnTallies() {
  static Churn churn;
  return churn;
}

}  // namespace

uint64_t TextureDescBytes(const plume::RenderTextureDesc& desc) {
  const uint32_t block = plume::RenderFormatBlockWidth(desc.format);
  uint64_t w = desc.width, h = desc.height;
  if (block > 1) {
    w = (w + block - 1) / block;
    h = (h + block - 1) / block;
  }
  const uint64_t layers = std::max<uint64_t>({desc.depth, desc.arraySize, 1});
  const uint64_t samples = std::max<uint64_t>(desc.multisampling.sampleCount, 1);
  uint64_t bytes = w * h * layers * samples * plume::RenderFormatSize(desc.format);
  if (desc.mipLevels >= 2) bytes += bytes / 3;
  return bytes;
}

uint64_t HostTextureBytes(const HostTexture& texture) {
  return texture.texture ? TextureDescBytes(texture.texture->getDesc()) : 0;
}

const char* ShortFormatName(uint32_t format) {
  using F = plume::RenderFormat;
  switch (static_cast<F>(format)) {
    case F::R32G32B32A32_FLOAT: return "RGBA32F";
    case F::R16G16B16A16_FLOAT: return "RGBA16F";
    case F::R16G16B16A16_UNORM: return "RGBA16";
    case F::R32G32_FLOAT: return "RG32F";
    case F::R8G8B8A8_UNORM: return "RGBA8";
    case F::B8G8R8A8_UNORM: return "BGRA8";
    case F::R16G16_FLOAT: return "RG16F";
    case F::R16G16_UNORM: return "RG16";
    case F::D32_FLOAT: return "D32";
    case F::D32_FLOAT_S8_UINT: return "D32S8";
    case F::R32_FLOAT: return "R32F";
    case F::R32_UINT: return "R32U";
    case F::R8G8_UNORM: return "RG8";
    case F::R16_FLOAT: return "R16F";
    case F::R16_UNORM: return "R16";
    case F::R8_UNORM: return "R8";
    case F::BC1_UNORM: return "BC1";
    case F::BC2_UNORM: return "BC2";
    case F::BC3_UNORM: return "BC3";
    case F::BC4_UNORM: return "BC4";
    case F::BC5_UNORM: return "BC5";
    default: return nullptr;
  }
}

void NoteMade(const std::string& text, uint64_t bytes, bool announce) {
  Churn& churn = ChurnTallies();
  std::lock_guard lock(churn.lock);
  const std::string tag = text.substr(0, text.find(' '));
  AllocationTally& tally = churn.made[tag];
  tally.bytes += bytes;
  tally.count += 1;
  if (announce && bytes > 16'777'215 && churn.announced.insert(text).second) {
    KILN_LOG_DEBUG(vel, "[vram-alloc] +{} MB {} (the first of this shape; guest frame {})",
                   (bytes + 524'288) / 1'048'576, text, state().guestFrame);
  }
}

void TagHostAllocation(plume::RenderTexture* texture, const char* name, const plume::RenderTextureDesc& desc) {
  if (!texture || !name) return;
  std::string text = fmt::format("{} {}x{}", name, desc.width, desc.height);
  const uint32_t layers = std::max(desc.depth, desc.arraySize);
  if (layers > 1) text += fmt::format("x{}", layers);
  if (desc.multisampling.sampleCount > 1) text += fmt::format(" {}x", desc.multisampling.sampleCount);
  if (desc.mipLevels > 1) text += fmt::format(" m{}", desc.mipLevels);
  const uint32_t format = static_cast<uint32_t>(desc.format);
  if (const char* short_name = ShortFormatName(format)) {
    text += fmt::format(" {}", short_name);
  } else {
    text += fmt::format(" f{}", format);
  }
  NoteMade(text, TextureDescBytes(desc), true);
}

void TagHostAllocation(plume::RenderBuffer* buffer, const char* name) {
  if (!buffer || !name) return;
  NoteMade(name, 0, false);
}

void RetagHostAllocation(plume::RenderTexture*, const char*, const plume::RenderTextureDesc&) {}
void NoteHostRelease(const plume::RenderTexture*) {}
void NoteHostRelease(const plume::RenderBuffer*) {}

std::map<std::string, AllocationTally> TakeMadeTallies() {
  Churn& churn = ChurnTallies();
  std::lock_guard lock(churn.lock);
  return std::exchange(churn.made, {});
}

}  // namespace vel::gpu
