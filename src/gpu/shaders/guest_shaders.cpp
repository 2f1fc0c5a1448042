// Registration of guest shader objects: the container in guest memory is
// checked (magic, sizes, committed pages), hashed and analysed once, then
// kept in the video state's table by object address.
#include "gpu/shaders/guest_shaders.h"

#include <xxhash.h>

#include "gpu/diag.h"
#include "gpu/video_state.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "kiln/memory.h"
#include "kiln/runtime.h"

namespace vel::gpu {

namespace {

constexpr uint32_t kGuestNull = 4096;

uint32_t RegisterBe32(const uint8_t* base, uint32_t a) { return kiln::memory::Load<uint32_t>(const_cast<uint8_t*>(base), a); }

}  // namespace

GuestShader* RegisterGuestShader(VideoState& video, uint32_t address, bool isPixel) {
  if (address == 0) return nullptr;
  kiln::Runtime* rt = kiln::Runtime::instance();
  kiln::memory::Memory* mem = rt ? &rt->memory() : nullptr;
  uint8_t* base = mem ? mem->virtual_membase() : nullptr;
  const uint64_t containerAt = uint64_t(address) + (isPixel ? kPixelContainerOffset : kVertexContainerOffset);
  const uint64_t microWordAt = uint64_t(address) + (isPixel ? kPixelMicrocodeWord : kVertexMicrocodeWord);
  uint32_t micro = 0;
  if (base && address >= kGuestNull && microWordAt + 4 <= 0x100000000ull &&
      mem->IsCommitted(uint32_t(microWordAt), 4))
    micro = RegisterBe32(base, uint32_t(microWordAt));
  if (micro < kGuestNull) micro = 0;
  if (!base || address < kGuestNull || containerAt + 12 > 0x100000000ull ||
      !mem->IsCommitted(uint32_t(containerAt), 12)) {
    KILN_LOG_WARN(vel, "[shaders] register {:#x}: container unreadable", address);
    return nullptr;
  }
  const uint32_t container = uint32_t(containerAt);
  const uint32_t magic = RegisterBe32(base, container);
  if (magic >> 8 != kShaderContainerMagic) {
    uint32_t seen = 0;
    if (DiagShouldLog(0x5B00, &seen))
      KILN_LOG_WARN(vel, "[shaders] register {:#x}: bad container magic {:#x}", address, magic);
    return nullptr;
  }
  const uint32_t virt = RegisterBe32(base, container + 4), phys = RegisterBe32(base, container + 8);
  if (virt < 36 || uint64_t(container) + virt > 0x100000000ull || !mem->IsCommitted(container, virt) ||
      (phys > 0 && (micro == 0 || uint64_t(micro) + phys > 0x100000000ull || !mem->IsCommitted(micro, phys)))) {
    KILN_LOG_WARN(vel, "[shaders] register {:#x}: parts unreadable (virt {} phys {} @ {:#x})", address, virt, phys,
                  micro);
    return nullptr;
  }
  const uint8_t* c = kiln::memory::Translate(base, container);
  const uint8_t* code = phys > 0 ? kiln::memory::Translate(base, micro) : nullptr;
  XXH3_state_t* hs = XXH3_createState();
  XXH3_64bits_reset(hs);
  XXH3_64bits_update(hs, c, virt);
  if (phys > 0) XXH3_64bits_update(hs, code, phys);
  const uint64_t hash = XXH3_64bits_digest(hs);
  XXH3_freeState(hs);
  {
    std::lock_guard lock(video.guestShaders.mutex);
    auto it = video.guestShaders.byAddress.find(address);
    if (it != video.guestShaders.byAddress.end() && it->second->hash == hash) return it->second.get();
  }

  auto record = std::make_unique<GuestShader>();
  record->address = address;
  record->hash = hash;
  record->isPixel = isPixel;
  record->entry = FindShaderCacheEntry(hash);
  record->floatConstantRegisters = FloatConstantRegisters(c, virt, RegisterBe32(base, container + 16), isPixel);
  const uint32_t g = RegisterBe32(base, container + 24);
  const ShaderRecord* shaderRecord =
      g <= virt && virt - g >= 24 ? reinterpret_cast<const ShaderRecord*>(c + g) : nullptr;
  record->textureFetchMask = TextureFetchMask(code, phys, shaderRecord);
  if (!isPixel) {
    if (shaderRecord && uint64_t(g) + 32 <= virt) {
      const uint32_t first = RegisterBe32(base, container + g + 24), count = RegisterBe32(base, container + g + 28);
      if (count >= 1 && count <= 32 && uint64_t(g) + 36 + 4ull * (uint64_t(first) + count) <= virt) {
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t word = RegisterBe32(base, container + g + 36 + 4 * (first + i));
          record->vertexInputs.push_back(VertexInput(((word >> 12) & 0xF) | ((word >> 16) & 0xF) << 8));
        }
      }
    }
    if (record->vertexInputs.empty() && record->entry && record->entry->layoutCount > 0)
      VertexInputsFromEntry(*record->entry, record->vertexInputs);
  }
  KILN_LOG_DEBUG(vel, "[shaders] {} {:#x} hash {:016x} {} inputs={} spec={:#x} regs={} texmask={:#06x}",
                 isPixel ? "ps" : "vs", address, hash, record->entry ? "hit" : "MISS", record->vertexInputs.size(),
                 record->entry ? record->entry->spec : 0, record->floatConstantRegisters, record->textureFetchMask);

  std::lock_guard lock(video.guestShaders.mutex);
  std::unique_ptr<GuestShader>& slot = video.guestShaders.byAddress[address];
  if (slot && slot->hash == hash) return slot.get();  // another thread registered the same bytes
  if (slot) video.guestShaders.graveyard.push_back(std::move(slot));
  slot = std::move(record);
  video.guestShaders.shaderRegistrations.fetch_add(1, std::memory_order_relaxed);
  return slot.get();
}

GuestShader* FindGuestShader(VideoState& video, uint32_t address) {
  std::lock_guard lock(video.guestShaders.mutex);
  auto it = video.guestShaders.byAddress.find(address);
  return it == video.guestShaders.byAddress.end() ? nullptr : it->second.get();
}

void DrainShaderGraveyardLocked(VideoState& video) {
  std::vector<std::unique_ptr<GuestShader>> dead;
  {
    std::lock_guard lock(video.guestShaders.mutex);
    dead.swap(video.guestShaders.graveyard);
  }
}

}  // namespace vel::gpu
