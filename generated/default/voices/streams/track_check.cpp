// The stream track check: a track of the index's list section names one
// stream per group table; all of them must exist and agree in format and
// length before the track may switch between them.
#include <algorithm>
#include <cmath>

#include "base/record.h"
#include "kiln/logging.h"
#include "vel/guest_call.h"
#include "voices/streams/track_index.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;

// The list section's entry (28 bytes): identifier, stream id count, the
// ids' address, flag word, chain link, then the chosen format's address and
// the reference header's word 0x24, both written by the check.
struct ADStreamTrackEntry {
  vel::be<uint32_t> id;
  vel::be<uint32_t> idCount;
  vel::be<uint32_t> ids;
  vel::be<uint32_t> flags;
  vel::be<uint32_t> chainLink;
  vel::be<uint32_t> format;
  vel::be<uint32_t> word24;
};
static_assert(offsetof(ADStreamTrackEntry, chainLink) == 0x10);
static_assert(sizeof(ADStreamTrackEntry) == 28);

constexpr uint32_t kTrackChecked = 0x1;
constexpr uint32_t kRateTolerance = 1536;
// The largest spread of the streams' lengths in seconds (image float).
constexpr uint32_t kTrackLengthTolerance = 0x82067AC4u;
constexpr uint32_t kFormatChannels = 0x3E, kFormatRate = 0x40, kFormatBlockAlign = 0x48, kFormatWord4E = 0x4E;

bool CheckTrack(uint8_t* base, uint32_t entry, uint32_t groups, uint32_t tables) {
  auto* e = Rec<ADStreamTrackEntry>(base, entry);
  e->format = 0u;
  const uint32_t count = e->idCount, ids = e->ids;
  if (count == 0 || groups == 0 || tables == 0) return false;
  const uint32_t reference = vel::voices::streams::FindTrack(base, Load32(base, tables), Load32(base, ids));
  if (reference == 0) return false;
  auto u16 = [&](uint32_t a) { return kiln::memory::Load<uint16_t>(base, a); };
  const uint32_t rate = Load32(base, reference + kFormatRate);
  float longest = -INFINITY, shortest = INFINITY;
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t table = Load32(base, tables + 4 * g);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t h = vel::voices::streams::FindTrack(base, table, Load32(base, ids + 4 * i));
      if (h == 0) return false;
      if (u16(h + kFormatChannels) != u16(reference + kFormatChannels) ||
          u16(h + kFormatBlockAlign) != u16(reference + kFormatBlockAlign) ||
          u16(h + kFormatWord4E) != u16(reference + kFormatWord4E)) {
        return false;
      }
      const uint32_t r = Load32(base, h + kFormatRate);
      if ((r > rate ? r - rate : rate - r) > kRateTolerance) return false;
      if (Load32(base, h + 0x2C) == 0) return false;
      if (r == 0) return false;
      const float seconds = float(Load32(base, h + 0x38)) / float(r);
      longest = std::max(longest, seconds);
      shortest = std::min(shortest, seconds);
    }
  }
  if (longest - shortest > kiln::memory::Load<float>(base, kTrackLengthTolerance)) return false;
  e = Rec<ADStreamTrackEntry>(base, entry);
  e->flags = e->flags | kTrackChecked;
  e->format = reference + uint32_t(offsetof(ADStreamTrackHeader, waveFormat));
  e->word24 = Load32(base, reference + 0x24);
  return true;
}

}  // namespace

// (track entry, group count, group table) -> whether every stream of the
// track exists in every group and all agree in format and length.
KILN_GUEST_FUNCTION(vel_ADStreamTrack_ValidateEntries, 0) {
  const uint32_t entry = ctx.r3.u32;
  const bool ok = CheckTrack(base, entry, ctx.r4.u32, ctx.r5.u32);
  if (!ok) KILN_LOG_INFO(vel, "[audio] stream track {:#x}: its streams do not agree, it cannot switch", Load32(base, entry));
  ctx.r3.u64 = ok ? 1 : 0;
}

KILN_GUEST_ALIAS(vel_ADAudioBank_LinkListEntry, vel_ADStreamTrack_ValidateEntries);
