// The seek point of a localized sequence's stream near a play position: the
// block at which reading resumes and the sample position it begins at, from
// the stream's second seek table, or a 65,536-byte grid of uncompressed data.
#include "voices/streams/sequence_seek.h"

#include <atomic>
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "voices/playback_operations.h"
#include "voices/streams/stream_block.h"
#include "voices/streams/track_index.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using xdk::xaudio2::GuestWaveFormat;

constexpr uint32_t kSeekGrid = 0x10000;

uint32_t FrameBytes(const GuestWaveFormat* f) { return uint32_t(f->channels) * uint32_t(f->bitsPerSample) / 8; }

uint32_t Seek(PPCContext& ctx, uint8_t* base, uint32_t v, uint32_t p, bool backward, uint32_t out) {
  ADVoice* voice = Rec<ADVoice>(base, v);
  const auto* seq = Rec<ADLocalizedSequence>(base, voice->localizedSequence);
  const uint32_t h = seq->currentStream;
  const uint32_t length = Rec<ADStreamTrackHeader>(base, h)->word6;
  const uint32_t rate = voice->sampleRate;
  // 1. The lead: the longer fade (the fade-out on a tie) times the centre level.
  const float out_d = seq->fadeOutDuration, in_d = seq->fadeInDuration;
  const float longer = in_d > out_d ? in_d : out_d;
  const float centre = kiln::memory::Load<float>(base, vel::math::k::kHalfA);
  const float lead_seconds = longer * centre;
  const uint32_t d = uint32_t(int64_t(lead_seconds * float(rate)));
  // 2. The target.
  uint32_t t;
  if (backward) {
    t = p - d;
    if (int32_t(t) < 0) t += length;
  } else {
    t = p + d;
    if (t > length) t -= length;
  }
  // 3. Uncompressed data: the 65,536-byte grid.
  const auto* own = Rec<GuestWaveFormat>(base, v + offsetof(ADVoice, waveFormat));
  if (own->formatTag == 1) {
    const uint32_t f = FrameBytes(own);
    if (f == 0) return 0;
    uint32_t x = t * f;
    if (!backward) x += kSeekGrid - 1;
    return (x & ~(kSeekGrid - 1)) / f;
  }
  // 4. The second seek table.
  if (out != 0) vel::base::Store32(base, out, 0);
  voice->packetIndex = 0u;
  const uint32_t buffer = voice->streamBlockBuffer;
  if (buffer == 0) return 0;
  const uint32_t data = Rec<ADStreamBlockHead>(base, buffer)->dataStart;
  if (data == 0) return 0;
  const uint32_t n = Load32(base, data + 4), table = Load32(base, data + 0x14);
  if (n == 0 || table == 0) return 0;
  auto entry = [&](uint32_t i) { return Load32(base, table + 4 * i); };
  if (backward && t < entry(0)) return 0;
  // 5. The first entry beyond the target (entries at or past the end passed over).
  uint32_t i = 0;
  for (; i < n; ++i) {
    const uint32_t e = entry(i);
    if (t < e && e < length) break;
  }
  if (i == n) return 0;
  const uint32_t j = backward ? i - 1 : i;
  // 7. Class 0: the block of the half size that begins at entry j.
  const uint32_t format = h + uint32_t(offsetof(ADStreamTrackHeader, waveFormat));
  if (vel::voices::FormatClass(ctx, base, format) == 0) {
    if (out != 0) vel::base::Store32(base, out, j + 1);
    return j == 0xFFFFFFFFu ? 0 : entry(j);
  }
  // 8. Class 1: the packet of that block, through the decoded-size table.
  if (out != 0) vel::base::Store32(base, out, j);
  const auto* hf = Rec<GuestWaveFormat>(base, format);
  const uint32_t align = hf->blockAlign;
  if (align == 0) return 0;
  const uint32_t q = uint32_t(uint64_t(j) * uint32_t(Rec<ADVoice>(base, v)->halfSize)) / align;
  Rec<ADVoice>(base, v)->packetIndex = q;
  if (q == 0) return 0;
  const uint32_t sizes = Rec<ADVoice>(base, v)->decodedSizeTable;
  const uint32_t f = FrameBytes(hf);
  if (sizes == 0 || f == 0) {
    // Nothing fills the decoded-size table: the stream's start is taken.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      KILN_LOG_INFO(vel, "[audio] seek in a compressed sequence stream without decoded sizes: from its start");
    }
    Rec<ADVoice>(base, v)->packetIndex = 0u;
    if (out != 0) vel::base::Store32(base, out, 0);
    return 0;
  }
  return Load32(base, sizes + 4 * (q - 1)) / f;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_ADVoice_SeekLocalizedStream, 0) {
  ctx.r3.u64 = Seek(ctx, base, ctx.r3.u32, ctx.r4.u32, (ctx.r5.u32 & 0xFF) != 0, ctx.r6.u32);
}

KILN_GUEST_ALIAS(vel_ADVoice_StreamPositionToOffset, vel_ADVoice_SeekLocalizedStream);
