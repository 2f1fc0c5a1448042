// Host shaders from the embedded cache: stream choice, decoding, the strict
// math rewrite (only where the device can honour it) and creation, cached by
// a key of hash, stage and variant. Decoding and creation run outside the
// table's lock; the first shader inserted for a key wins.
#include <fmt/format.h>
#include <plume/plume.h>

#include "gpu/shaders/guest_shaders.h"
#include "gpu/shaders/shader_cache_state.h"
#include "gpu/shaders/smolv.h"
#include "gpu/shaders/strict_math.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {

plume::RenderShader* GetHostShaderByHash(VideoState& video, uint64_t hash, uint32_t, bool isPixel, bool,
                                         VsVariant variant) {
  const ShaderCacheEntry* entry = FindShaderCacheEntry(hash);
  if (!entry || !video.device) return nullptr;
  const uint32_t v = isPixel && variant != kVsVelocity ? kVsBase : variant;
  const uint64_t key = hash ^ uint64_t(isPixel) ^ (0x9E3779B97F4A7C15ull + v * 0x3C6EF372FE94F82Aull);
  ShaderCacheState& s = shaderCacheState();
  {
    std::lock_guard lock(s.hostMutex);
    if (auto it = s.hostShaders.find(key); it != s.hostShaders.end()) return it->second.get();
  }

  std::unique_ptr<plume::RenderShader> shader;
  std::span<const uint8_t> stream = ShaderCacheStream(*entry, v);
  const uint32_t size = SmolvDecodedSize(stream.data(), stream.size());
  std::vector<uint32_t> module(size / 4);
  if (size == 0 ||
      !SmolvDecode(stream.data(), stream.size(), reinterpret_cast<uint8_t*>(module.data()), size)) {
    KILN_LOG_ERROR(vel, "[shaders] SMOL-V decode failed for {:016x} ({} bytes)", hash, stream.size());
  } else {
    if (video.device->getCapabilities().shaderSignedZeroInfNanPreserveFloat32) {
      StrictMathForMetal(module);
    } else if (!s.strictMathUnsupportedLogged.exchange(true)) {
      KILN_LOG_WARN(vel,
                    "[shaders] the device cannot preserve signed zeros, infinities and NaNs in 32-bit floats: "
                    "shaders are created without the strict-math rewrite");
    }
    const std::string name = SpirvEntryPointName(module);
    shader = video.device->createShader(module.data(), module.size() * 4, name.c_str(),
                                        plume::RenderShaderFormat::SPIRV);
    if (shader)
      shader->setName(fmt::format("{:016x}", hash));
    else
      KILN_LOG_ERROR(vel, "[shaders] createShader failed for {:016x}", hash);
  }
  std::lock_guard lock(s.hostMutex);
  // A thread that lost the race destroys its own shader and takes the winner's.
  return s.hostShaders.try_emplace(key, std::move(shader)).first->second.get();
}

plume::RenderShader* ResolveHostShader(VideoState& video, GuestShader& guest, uint32_t spec, VsVariant variant) {
  if (!guest.entry) {
    if (!guest.missLogged) {
      guest.missLogged = true;
      KILN_LOG_WARN(vel, "[shaders] {} {:#x} hash {:016x} is not in the shader cache", guest.isPixel ? "ps" : "vs",
                    guest.address, guest.hash);
    }
    return nullptr;
  }
  const uint8_t v = guest.isPixel && variant != kVsVelocity ? kVsBase : variant;
  if (guest.hostShader && guest.lastSpec == int32_t(spec) && guest.lastVariant == v) return guest.hostShader;
  plume::RenderShader* shader = GetHostShaderByHash(video, guest.hash, spec, guest.isPixel, false, VsVariant(v));
  if (shader) {
    guest.lastSpec = int32_t(spec);
    guest.lastVariant = v;
    guest.hostShader = shader;
  }
  return shader;
}

}  // namespace vel::gpu
