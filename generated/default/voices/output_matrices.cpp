// Voice output matrices (output_matrices.h). Destination order: front left,
// front right, centre, low frequency, back left, back right, side left, side
// right; the seven-entry speaker level tables skip the low-frequency channel.
#include "voices/output_matrices.h"

#include "base/record.h"
#include "math/constants.h"
#include "text/text_support.h"
#include "vel/guest_call.h"
#include "voices/voice_commands.h"

KILN_IMAGE_UNKNOWN("audio: surround level", vel::voices::kSurroundLevel, 4);

namespace {

namespace mk = vel::math::k;

constexpr uint32_t kRows = 8;

// Destination row of each entry of a speaker level table.
constexpr uint32_t kSpeakerRow[7] = {0, 1, 2, 4, 5, 6, 7};

uint32_t Deferred(uint32_t mode) { return mode == 1 ? 1u : 0u; }

void StoreF(uint8_t* base, uint32_t address, float value) { kiln::memory::Store<float>(base, address, value); }

}  // namespace

KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_VoiceSetPannedOutputMatrix, 0) {
  const uint32_t voice = ctx.r3.u32, destination = ctx.r4.u32, count = ctx.r5.u32, levels = ctx.r6.u32,
                 mode = ctx.r8.u32;
  const float g = static_cast<float>(ctx.f1);
  vel::guest::StackFrame frame(ctx, base, 4 * kRows);
  const uint32_t m = frame.local(0);
  const float zero = mk::F(base, mk::kZeroA);
  for (uint32_t i = 0; i < 7; ++i) {
    float level = g * kiln::memory::Load<float>(base, levels + 4 * i);
    if (i == 2) level = level * mk::F(base, mk::kHalfA);  // the centre level
    StoreF(base, m + 4 * kSpeakerRow[i], level);
  }
  StoreF(base, m + 4 * 3, zero);
  vel::guest::Call<uint32_t>(&vel_ADAudioMgrImp_VoiceSetOutputMatrix, ctx, base, voice, destination, 1u, count, m,
                             Deferred(mode));
}

KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_VoiceSetSpeakerOutputMatrix, 0) {
  const uint32_t voice = ctx.r3.u32, destination = ctx.r4.u32, sources = ctx.r5.u32, count = ctx.r6.u32,
                 levels = ctx.r7.u32, mode = ctx.r8.u32;
  const float g = static_cast<float>(ctx.f1);
  float v[kRows];
  for (uint32_t i = 0; i < 7; ++i) v[kSpeakerRow[i]] = kiln::memory::Load<float>(base, levels + 4 * i);
  v[3] = mk::F(base, mk::kZeroA);
  // From the calling thread's scratch stack (an oversized request is the
  // engine's fatal assertion there).
  vel::text::ScratchBlock block(ctx, base, (4 * sources * count + 15u) & ~15u);
  const uint32_t m = block.address();
  for (uint32_t s = 0; s < sources; ++s) {
    for (uint32_t d = 0; d < count && d < kRows; ++d) StoreF(base, m + 4 * (d * sources + s), g * v[d]);
  }
  if (sources == 6 && count == 6) StoreF(base, m + 4 * (3 * 6 + 3), mk::F(base, mk::kOneA));
  vel::guest::Call<uint32_t>(&vel_ADAudioMgrImp_VoiceSetOutputMatrix, ctx, base, voice, destination, sources, count, m,
                             Deferred(mode));
}

KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_VoiceSetDefaultOutputMatrix, 0) {
  const uint32_t voice = ctx.r3.u32, destination = ctx.r4.u32, sources = ctx.r5.u32, count = ctx.r6.u32,
                 mode = ctx.r7.u32;
  const bool spread = (ctx.r8.u32 & 0xFF) != 0;
  const float g = static_cast<float>(ctx.f1);
  const float z = mk::F(base, mk::kZeroA), centre = mk::F(base, mk::kHalfA),
              surround = mk::F(base, vel::voices::kSurroundLevel), fold = mk::F(base, mk::kFoldLevelA);
  vel::guest::StackFrame frame(ctx, base, 4 * 6 * kRows);
  const uint32_t m = frame.local(0);
  uint32_t src = sources, dst = count;
  auto set = [&](uint32_t d, uint32_t s, float value) { StoreF(base, m + 4 * (d * src + s), value); };
  if (sources == 2) {
    for (uint32_t d = 0; d < kRows; ++d) {
      set(d, 0, z);
      set(d, 1, z);
    }
    set(0, 0, g);
    set(1, 1, g);
    if (spread) {
      set(2, 0, g * centre);
      set(2, 1, g * centre);
      set(4, 0, g * surround);
      set(5, 1, g * surround);
      set(6, 0, g);
      set(7, 1, g);
    }
    if (count == 1) set(0, 1, g);
  } else if (sources == 6) {
    if (count < 3) {
      const float f = g * fold;
      const float row0[6] = {g, z, f, g, f, z}, row1[6] = {z, g, f, g, z, f};
      for (uint32_t s = 0; s < 6; ++s) {
        set(0, s, row0[s]);
        set(1, s, row1[s]);
      }
      if (count == 1) {
        const float one_row[6] = {g, g, f, g, f, f};
        for (uint32_t s = 0; s < 6; ++s) set(0, s, one_row[s]);
      }
    } else {
      for (uint32_t d = 0; d < kRows; ++d) {
        for (uint32_t s = 0; s < 6; ++s) set(d, s, d == s ? g : z);
      }
      dst = count < 7 ? 6 : 8;
    }
  } else {
    src = 1;
    for (uint32_t d = 0; d < kRows; ++d) set(d, 0, z);
    if (spread) {
      set(0, 0, g);
      set(1, 0, g);
      set(2, 0, g);
      set(4, 0, g * surround);
      set(5, 0, g * surround);
      set(6, 0, g);
      set(7, 0, g);
    } else {
      const float front = count == 1 ? g : g * fold;
      set(0, 0, front);
      set(1, 0, front);
    }
  }
  vel::guest::Call<uint32_t>(&vel_ADAudioMgrImp_VoiceSetOutputMatrix, ctx, base, voice, destination, src, dst, m,
                             Deferred(mode));
}
