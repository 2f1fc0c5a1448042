// Submission of one platform buffer with the context the buffer-end
// callback decodes, and the destruction of a hardware voice's platform voice.
#include <cstring>

#include "base/record.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_globals.h"
#include "voices/hardware_voices.h"
#include "voices/voice_formats.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

namespace {
namespace av = vel::voices;
constexpr uint32_t kSubmitSourceBuffer = 21;
constexpr uint32_t kEndOfStream = 0x40;
constexpr uint32_t kStatePlaying = 0x4, kStateStarting = 0x20, kStateEndSubmitted = 0x800;
constexpr uint32_t kStreamPoolFlags = 0x801;
}  // namespace

// (voice, buffer) -> the platform's result: counts the buffer, marks an
// end-of-stream submission (unless playing or starting), stamps the context.
KILN_GUEST_FUNCTION(vel_ADVoice_SubmitBuffer, 0) {
  const uint32_t voice = ctx.r3.u32, buffer = ctx.r4.u32;
  ADVoice* v = vel::base::Rec<ADVoice>(base, voice);
  v->submittedChunks = v->submittedChunks + 1;
  auto* b = vel::base::Rec<xdk::xaudio2::GuestBuffer>(base, buffer);
  if ((b->flags & kEndOfStream) != 0u && v->state != kStatePlaying && v->state != kStateStarting) {
    v->state = kStateEndSubmitted;
  }
  const bool group_a = (v->flags & kStreamPoolFlags) == 0u;
  b->context = av::BufferContext(group_a, static_cast<uint32_t>(v->hardwareIndex), v->generation);
  ctx.r3.u64 = vel::guest::CallVirtual<uint32_t>(ctx, base, v->platformVoice, kSubmitSourceBuffer, buffer, 0u);
}

// (record): destroys the record's platform voice and clears its kind, state
// and channel words.
KILN_GUEST_FUNCTION(vel_HardwareVoice_DestroyPlatformVoice, 0) {
  const uint32_t record = ctx.r3.u32;
  HardwareVoice* h = vel::base::Rec<HardwareVoice>(base, record);
  if (const uint32_t voice = h->platformVoice) {
    vel::guest::CallVirtual(ctx, base, voice, av::slot::kDestroyVoice);
    vel::base::Rec<HardwareVoice>(base, record)->platformVoice = 0u;
  }
  h = vel::base::Rec<HardwareVoice>(base, record);
  h->kind = 0;
  h->state = 0;
  h->channels = 0;
}
