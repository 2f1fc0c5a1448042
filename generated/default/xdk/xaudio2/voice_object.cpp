// The voice objects (IXAudio2Voice, and IXAudio2SourceVoice's additions) in
// the documented slot order. Every method first finds its voice: a destroyed
// voice or one of a released engine refuses the call with a log line. Slots
// the engine never calls fail loudly naming the slot.
#include <vector>

#include "kiln/function_registry.h"
#include "kiln/logging.h"
#include "vel/guest_call.h"
#include "xdk/class_table.h"
#include "xdk/xaudio2/library_state.h"
#include "xdk/xaudio2/records.h"

namespace xdk::xaudio2 {
namespace {

// Finds the voice of r3 for a method; else answers kInvalidCall in r3.
#define XAUDIO2_VOICE_OR_FAIL(what)                                       \
  std::shared_ptr<Library> library;                                       \
  VoiceId voice = 0;                                                      \
  if (!FindVoice(base, ctx.r3.u32, what, &library, &voice)) {             \
    ctx.r3.u64 = static_cast<uint32_t>(kInvalidCall);                     \
    return;                                                               \
  }

std::vector<float> ReadLevels(uint8_t* base, uint32_t address, uint32_t count) {
  std::vector<float> levels(count);
  for (uint32_t i = 0; i < count; ++i) levels[i] = kiln::memory::Load<float>(base, address + 4 * i);
  return levels;
}

VoiceId DestinationOf(uint8_t* base, const Library& library, uint32_t object, bool* ok) {
  *ok = true;
  if (object == 0) return 0;
  const auto* d = reinterpret_cast<const GuestVoiceObject*>(kiln::memory::Translate(base, object));
  if (d->engine != library.number || d->voice == 0u) *ok = false;
  return d->voice;
}

}  // namespace

// (sends) -> result
KILN_GUEST_FUNCTION(XAudio2Voice_SetOutputVoices, 0) {
  XAUDIO2_VOICE_OR_FAIL("SetOutputVoices");
  std::vector<Send> sends;
  ctx.r3.u64 = static_cast<uint32_t>(ReadSends(base, *library, ctx.r4.u32, &sends)
                                         ? library->mixer.SetOutputVoices(voice, sends)
                                         : kInvalidArg);
}

// (effect chain) -> result: a submix's chain of at most one reverb effect of
// this library; an empty chain leaves the dry signal.
KILN_GUEST_FUNCTION(XAudio2Voice_SetEffectChain, 0) {
  XAUDIO2_VOICE_OR_FAIL("SetEffectChain");
  const uint32_t chain = ctx.r4.u32;
  uint32_t effect = 0;
  bool enabled = false;
  if (chain != 0) {
    const auto* c = reinterpret_cast<const GuestEffectChain*>(kiln::memory::Translate(base, chain));
    if (c->effectCount == 1u && c->effects != 0u) {
      const auto* d = reinterpret_cast<const GuestEffectDescriptor*>(kiln::memory::Translate(base, c->effects));
      effect = d->effect;
      enabled = d->initialState != 0u;
      if (effect == 0 || kiln::memory::Load<uint32_t>(base, effect) != EffectClassTable(base)) effect = 0xFFFFFFFFu;
    } else if (c->effectCount != 0u) {
      effect = 0xFFFFFFFFu;
    }
  }
  uint32_t previous = 0;
  {
    std::lock_guard lock(library->lock);
    auto it = library->voices.find(voice);
    if (it == library->voices.end() || it->second.kind != GuestVoiceKind::kSubmix || effect == 0xFFFFFFFFu) {
      ctx.r3.u64 = static_cast<uint32_t>(kInvalidArg);
      return;
    }
    previous = it->second.effect;
    it->second.effect = effect;
    it->second.effect_enabled = enabled;
  }
  if (effect != 0) HoldEffect(base, effect, true);
  if (previous != 0) HoldEffect(base, previous, false);
  if (effect != 0) {
    ctx.r3.u64 = static_cast<uint32_t>(ApplySubmixEffect(*library, voice, 0));
  } else {
    // No effect: whatever reverb ran passes only the dry signal now.
    ReverbParameters dry;
    dry.wet_dry_mix = 0.0f;
    ReverbParameters current;
    ctx.r3.u64 = library->mixer.GetReverb(voice, &current) == kOk
                     ? static_cast<uint32_t>(library->mixer.SetReverb(voice, dry, 0))
                     : static_cast<uint32_t>(kOk);
  }
}

// (effect index, operation set) -> result
KILN_GUEST_FUNCTION(XAudio2Voice_EnableEffect, 0) {
  XAUDIO2_VOICE_OR_FAIL("EnableEffect");
  {
    std::lock_guard lock(library->lock);
    auto it = library->voices.find(voice);
    if (ctx.r4.u32 != 0 || it == library->voices.end() || it->second.effect == 0) {
      ctx.r3.u64 = static_cast<uint32_t>(kInvalidArg);
      return;
    }
    it->second.effect_enabled = true;
  }
  ctx.r3.u64 = static_cast<uint32_t>(ApplySubmixEffect(*library, voice, ctx.r5.u32));
}

// (effect index, parameters, byte size, operation set) -> result: the
// reverb's 52-byte parameter block (a larger size passes the same 52 bytes).
KILN_GUEST_FUNCTION(XAudio2Voice_SetEffectParameters, 0) {
  XAUDIO2_VOICE_OR_FAIL("SetEffectParameters");
  const uint32_t index = ctx.r4.u32, parameters = ctx.r5.u32, size = ctx.r6.u32, operation_set = ctx.r7.u32;
  {
    std::lock_guard lock(library->lock);
    auto it = library->voices.find(voice);
    if (index != 0 || parameters == 0 || size < sizeof(GuestReverbParameters) || it == library->voices.end() ||
        it->second.effect == 0) {
      ctx.r3.u64 = static_cast<uint32_t>(kInvalidArg);
      return;
    }
    it->second.reverb = ReadReverbParameters(
        *reinterpret_cast<const GuestReverbParameters*>(kiln::memory::Translate(base, parameters)));
  }
  ctx.r3.u64 = static_cast<uint32_t>(ApplySubmixEffect(*library, voice, operation_set));
}

// (volume f1, operation set) -> result
KILN_GUEST_FUNCTION(XAudio2Voice_SetVolume, 0) {
  XAUDIO2_VOICE_OR_FAIL("SetVolume");
  ctx.r3.u64 = static_cast<uint32_t>(library->mixer.SetVolume(voice, static_cast<float>(ctx.f1), ctx.r5.u32));
}

// (volume out)
KILN_GUEST_FUNCTION(XAudio2Voice_GetVolume, 0) {
  XAUDIO2_VOICE_OR_FAIL("GetVolume");
  float volume = 0.0f;
  if (ctx.r4.u32 != 0 && library->mixer.GetVolume(voice, &volume) == kOk) {
    kiln::memory::Store<float>(base, ctx.r4.u32, volume);
  }
}

// (destination, source channels, destination channels, levels, operation set)
// -> result; levels[destination channel * source channels + source channel].
KILN_GUEST_FUNCTION(XAudio2Voice_SetOutputMatrix, 0) {
  XAUDIO2_VOICE_OR_FAIL("SetOutputMatrix");
  const uint32_t src = ctx.r5.u32, dst = ctx.r6.u32, levels = ctx.r7.u32;
  bool ok;
  const VoiceId dest = DestinationOf(base, *library, ctx.r4.u32, &ok);
  if (!ok || levels == 0 || src == 0 || dst == 0 || src > kMaxVoiceChannels || dst > kMaxVoiceChannels) {
    ctx.r3.u64 = static_cast<uint32_t>(kInvalidArg);
    return;
  }
  const std::vector<float> m = ReadLevels(base, levels, src * dst);
  ctx.r3.u64 = static_cast<uint32_t>(library->mixer.SetOutputMatrix(voice, dest, src, dst, m.data(), ctx.r8.u32));
}

// (destination, source channels, destination channels, levels out)
KILN_GUEST_FUNCTION(XAudio2Voice_GetOutputMatrix, 0) {
  XAUDIO2_VOICE_OR_FAIL("GetOutputMatrix");
  const uint32_t src = ctx.r5.u32, dst = ctx.r6.u32, levels = ctx.r7.u32;
  bool ok;
  const VoiceId dest = DestinationOf(base, *library, ctx.r4.u32, &ok);
  if (!ok || levels == 0 || src == 0 || dst == 0 || src > kMaxVoiceChannels || dst > kMaxVoiceChannels) return;
  std::vector<float> m(size_t{src} * dst);
  if (library->mixer.GetOutputMatrix(voice, dest, src, dst, m.data()) != kOk) return;
  for (uint32_t i = 0; i < m.size(); ++i) kiln::memory::Store<float>(base, levels + 4 * i, m[i]);
}

// Destroys the voice; a voice that others still send to stays (logged). The
// guest object is freed with it.
KILN_GUEST_FUNCTION(XAudio2Voice_DestroyVoice, 0) {
  const uint32_t object = ctx.r3.u32;
  XAUDIO2_VOICE_OR_FAIL("DestroyVoice");
  if (library->mixer.DestroyVoice(voice) != kOk) {
    KILN_LOG_WARN(core, "audio: voice {:#010x} is still an output of other voices; not destroyed", object);
    return;
  }
  uint32_t effect = 0;
  {
    std::lock_guard lock(library->lock);
    auto it = library->voices.find(voice);
    if (it != library->voices.end()) {
      effect = it->second.effect;
      library->voices.erase(it);
    }
  }
  if (effect != 0) HoldEffect(base, effect, false);
  reinterpret_cast<GuestVoiceObject*>(kiln::memory::Translate(base, object))->voice = 0u;
  GuestFree(object);
}

// (flags, operation set) -> result
KILN_GUEST_FUNCTION(XAudio2SourceVoice_Start, 0) {
  XAUDIO2_VOICE_OR_FAIL("Start");
  ctx.r3.u64 = static_cast<uint32_t>(library->mixer.Start(voice, ctx.r5.u32));
}

// (flags, operation set) -> result
KILN_GUEST_FUNCTION(XAudio2SourceVoice_Stop, 0) {
  XAUDIO2_VOICE_OR_FAIL("Stop");
  ctx.r3.u64 = static_cast<uint32_t>(library->mixer.Stop(voice, ctx.r5.u32));
}

// (buffer, WMA buffer or 0) -> result
KILN_GUEST_FUNCTION(XAudio2SourceVoice_SubmitSourceBuffer, 0) {
  XAUDIO2_VOICE_OR_FAIL("SubmitSourceBuffer");
  const uint32_t buffer = ctx.r4.u32, wma = ctx.r5.u32;
  Buffer b;
  if (buffer == 0 ||
      !ReadBuffer(base, *reinterpret_cast<const GuestBuffer*>(kiln::memory::Translate(base, buffer)), &b) ||
      (wma != 0 &&
       !ReadWmaBuffer(base, *reinterpret_cast<const GuestBufferWma*>(kiln::memory::Translate(base, wma)), &b))) {
    ctx.r3.u64 = static_cast<uint32_t>(kInvalidArg);
    return;
  }
  ctx.r3.u64 = static_cast<uint32_t>(library->mixer.SubmitSourceBuffer(voice, b));
}

// () -> result
KILN_GUEST_FUNCTION(XAudio2SourceVoice_FlushSourceBuffers, 0) {
  XAUDIO2_VOICE_OR_FAIL("FlushSourceBuffers");
  ctx.r3.u64 = static_cast<uint32_t>(library->mixer.FlushSourceBuffers(voice));
}

// (state out, flags): with flag 0x100 the played-sample count is left as it is.
KILN_GUEST_FUNCTION(XAudio2SourceVoice_GetState, 0) {
  XAUDIO2_VOICE_OR_FAIL("GetState");
  const uint32_t out = ctx.r4.u32, flags = ctx.r5.u32;
  VoiceState state;
  if (out == 0 || library->mixer.GetState(voice, flags, &state) != kOk) return;
  auto* guest = reinterpret_cast<GuestVoiceState*>(kiln::memory::Translate(base, out));
  if (flags & kNoSamplesPlayed) {
    guest->currentBufferContext = state.context;
    guest->buffersQueued = state.buffers_queued;
  } else {
    WriteVoiceState(state, guest);
  }
}

// (ratio f1, operation set) -> result
KILN_GUEST_FUNCTION(XAudio2SourceVoice_SetFrequencyRatio, 0) {
  XAUDIO2_VOICE_OR_FAIL("SetFrequencyRatio");
  ctx.r3.u64 =
      static_cast<uint32_t>(library->mixer.SetFrequencyRatio(voice, static_cast<float>(ctx.f1), ctx.r5.u32));
}

// (rate) -> result
KILN_GUEST_FUNCTION(XAudio2SourceVoice_SetSourceSampleRate, 0) {
  XAUDIO2_VOICE_OR_FAIL("SetSourceSampleRate");
  ctx.r3.u64 = static_cast<uint32_t>(library->mixer.SetSourceSampleRate(voice, ctx.r4.u32));
}

#undef XAUDIO2_VOICE_OR_FAIL

#define XAUDIO2_VOICE_UNUSED_SLOT(name, label) \
  KILN_GUEST_FUNCTION(name, 0) { kiln::runtime::FailMissingFunction(label); }
XAUDIO2_VOICE_UNUSED_SLOT(XAudio2Voice_GetVoiceDetails, "IXAudio2Voice slot 0 GetVoiceDetails")
XAUDIO2_VOICE_UNUSED_SLOT(XAudio2Voice_DisableEffect, "IXAudio2Voice slot 4 DisableEffect")
XAUDIO2_VOICE_UNUSED_SLOT(XAudio2Voice_GetEffectState, "IXAudio2Voice slot 5 GetEffectState")
XAUDIO2_VOICE_UNUSED_SLOT(XAudio2Voice_GetEffectParameters, "IXAudio2Voice slot 7 GetEffectParameters")
XAUDIO2_VOICE_UNUSED_SLOT(XAudio2Voice_SetFilterParameters, "IXAudio2Voice slot 8 SetFilterParameters")
XAUDIO2_VOICE_UNUSED_SLOT(XAudio2Voice_GetFilterParameters, "IXAudio2Voice slot 9 GetFilterParameters")
XAUDIO2_VOICE_UNUSED_SLOT(XAudio2Voice_SetOutputFilterParameters, "IXAudio2Voice slot 10 SetOutputFilterParameters")
XAUDIO2_VOICE_UNUSED_SLOT(XAudio2Voice_GetOutputFilterParameters, "IXAudio2Voice slot 11 GetOutputFilterParameters")
XAUDIO2_VOICE_UNUSED_SLOT(XAudio2Voice_SetChannelVolumes, "IXAudio2Voice slot 14 SetChannelVolumes")
XAUDIO2_VOICE_UNUSED_SLOT(XAudio2Voice_GetChannelVolumes, "IXAudio2Voice slot 15 GetChannelVolumes")
XAUDIO2_VOICE_UNUSED_SLOT(XAudio2SourceVoice_Discontinuity, "IXAudio2SourceVoice slot 23 Discontinuity")
XAUDIO2_VOICE_UNUSED_SLOT(XAudio2SourceVoice_ExitLoop, "IXAudio2SourceVoice slot 24 ExitLoop")
XAUDIO2_VOICE_UNUSED_SLOT(XAudio2SourceVoice_GetFrequencyRatio, "IXAudio2SourceVoice slot 27 GetFrequencyRatio")
#undef XAUDIO2_VOICE_UNUSED_SLOT

uint32_t VoiceClassTable(uint8_t* base, GuestVoiceKind kind) {
  static PPCFunc* const kSlots[] = {
      &XAudio2Voice_GetVoiceDetails,
      &XAudio2Voice_SetOutputVoices,
      &XAudio2Voice_SetEffectChain,
      &XAudio2Voice_EnableEffect,
      &XAudio2Voice_DisableEffect,
      &XAudio2Voice_GetEffectState,
      &XAudio2Voice_SetEffectParameters,
      &XAudio2Voice_GetEffectParameters,
      &XAudio2Voice_SetFilterParameters,
      &XAudio2Voice_GetFilterParameters,
      &XAudio2Voice_SetOutputFilterParameters,
      &XAudio2Voice_GetOutputFilterParameters,
      &XAudio2Voice_SetVolume,
      &XAudio2Voice_GetVolume,
      &XAudio2Voice_SetChannelVolumes,
      &XAudio2Voice_GetChannelVolumes,
      &XAudio2Voice_SetOutputMatrix,
      &XAudio2Voice_GetOutputMatrix,
      &XAudio2Voice_DestroyVoice,
      // Source voices only:
      &XAudio2SourceVoice_Start,
      &XAudio2SourceVoice_Stop,
      &XAudio2SourceVoice_SubmitSourceBuffer,
      &XAudio2SourceVoice_FlushSourceBuffers,
      &XAudio2SourceVoice_Discontinuity,
      &XAudio2SourceVoice_ExitLoop,
      &XAudio2SourceVoice_GetState,
      &XAudio2SourceVoice_SetFrequencyRatio,
      &XAudio2SourceVoice_GetFrequencyRatio,
      &XAudio2SourceVoice_SetSourceSampleRate,
  };
  static_assert(std::size(kSlots) == 29);
  constexpr size_t kVoiceSlots = 19;
  static OwnClassTableCache cache[2];
  const bool source = kind == GuestVoiceKind::kSource;
  return OwnClassTable(base, std::span<PPCFunc* const>(kSlots, source ? std::size(kSlots) : kVoiceSlots),
                       &cache[source]);
}

}  // namespace xdk::xaudio2
