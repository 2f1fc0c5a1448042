// The memory report's bookkeeping of host allocations: size estimates and
// the per-tag "made" tallies.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace plume {
struct RenderTexture;
struct RenderBuffer;
struct RenderTextureDesc;
}  // namespace plume

namespace vel::gpu {

struct HostTexture;

// Estimated bytes of a texture description: W x H (in 4x4 blocks for block
// formats) x max(D, A, 1) x max(S, 1) x element size, one third more with mips.
uint64_t TextureDescBytes(const plume::RenderTextureDesc& desc);
// The estimate of a host texture's image; 0 without one.
uint64_t HostTextureBytes(const HostTexture& texture);
// "RGBA8" and the like; null for formats without a short name.
const char* ShortFormatName(uint32_t format);

void TagHostAllocation(plume::RenderTexture* texture, const char* name, const plume::RenderTextureDesc& desc);
void TagHostAllocation(plume::RenderBuffer* buffer, const char* name);
// No effect in this system.
void RetagHostAllocation(plume::RenderTexture* texture, const char* name, const plume::RenderTextureDesc& desc);
void NoteHostRelease(const plume::RenderTexture* texture);
void NoteHostRelease(const plume::RenderBuffer* buffer);

// Adds bytes to the tally of the text's tag (the text up to its first
// space); announces a texture shape above 16 MiB the first time.
void NoteMade(const std::string& text, uint64_t bytes, bool announce);

struct AllocationTally {
  uint64_t bytes = 0;
  uint64_t count = 0;
};
// Takes and resets the "made" tallies.
std::map<std::string, AllocationTally> TakeMadeTallies();

}  // namespace vel::gpu
