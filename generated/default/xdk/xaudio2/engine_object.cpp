// The engine object (IXAudio2): XAudio2Create and the engine's methods in
// the documented slot order. Slots the engine never calls fail loudly naming
// the slot.
#include <bit>
#include <cmath>

#include "kiln/function_registry.h"
#include "kiln/logging.h"
#include "kiln/system/xthread.h"
#include "vel/guest_call.h"
#include "xdk/class_table.h"
#include "xdk/xaudio2/library_state.h"
#include "xdk/xaudio2/records.h"

namespace xdk::xaudio2 {
namespace {

GuestEngineObject* EngineAt(uint8_t* base, uint32_t object) {
  return reinterpret_cast<GuestEngineObject*>(kiln::memory::Translate(base, object));
}

std::shared_ptr<Library> EngineOf(uint8_t* base, uint32_t object, const char* what) {
  return FindLibrary(EngineAt(base, object)->engine, what);
}

// The voice object of a new mixer voice, entered in the library.
uint32_t MakeVoiceObject(uint8_t* base, Library& library, VoiceId voice, GuestVoiceKind kind) {
  const uint32_t object = GuestAlloc(sizeof(GuestVoiceObject));
  if (object == 0) return 0;
  auto* guest = reinterpret_cast<GuestVoiceObject*>(kiln::memory::Translate(base, object));
  guest->classTable = VoiceClassTable(base, kind);
  guest->engine = library.number;
  guest->voice = voice;
  guest->kind = static_cast<uint32_t>(kind);
  std::lock_guard lock(library.lock);
  library.voices[voice] = VoiceEntry{object, kind};
  return object;
}

// The reverb effect of a submix's chain (at most one effect, a reverb of
// this library); false for any other chain.
bool ReadEffectChain(uint8_t* base, uint32_t chain, uint32_t effect_class, uint32_t* effect, bool* enabled) {
  *effect = 0;
  *enabled = false;
  if (chain == 0) return true;
  const auto* c = reinterpret_cast<const GuestEffectChain*>(kiln::memory::Translate(base, chain));
  if (c->effectCount == 0u) return true;
  if (c->effectCount != 1u || c->effects == 0u) return false;
  const auto* d = reinterpret_cast<const GuestEffectDescriptor*>(kiln::memory::Translate(base, c->effects));
  const uint32_t object = d->effect;
  if (object == 0 || kiln::memory::Load<uint32_t>(base, object) != effect_class) return false;
  *effect = object;
  *enabled = d->initialState != 0u;
  return true;
}

}  // namespace

int32_t ApplySubmixEffect(Library& library, VoiceId voice, uint32_t operation_set) {
  ReverbParameters p;
  {
    std::lock_guard lock(library.lock);
    auto it = library.voices.find(voice);
    if (it == library.voices.end() || it->second.effect == 0) return kInvalidCall;
    p = it->second.reverb;
    if (!it->second.effect_enabled) p.wet_dry_mix = 0.0f;
  }
  return library.mixer.SetReverb(voice, p, operation_set);
}

}  // namespace xdk::xaudio2

namespace xdk {

// (engine out, flags, processor): an engine over the devices of the
// audio_output setting; fails with "not found" when there is no device.
KILN_GUEST_FUNCTION(XAudio2Create, 0) {
  const uint32_t out = ctx.r3.u32;
  const uint32_t processor = ctx.r5.u32;
  if (out != 0) kiln::memory::Store<uint32_t>(base, out, 0);
  if (out == 0) {
    ctx.r3.u64 = static_cast<uint32_t>(xaudio2::kInvalidArg);
    return;
  }
  const std::string setting = kiln::audio::OutputSetting();
  std::vector<kiln::audio::DeviceInfo> devices = kiln::audio::EnumerateDevices(setting);
  if (devices.empty()) {
    KILN_LOG_WARN(core, "audio: no output device (audio_output \"{}\"); the audio engine is not created", setting);
    ctx.r3.u64 = static_cast<uint32_t>(xaudio2::kNotFound);
    return;
  }
  const uint32_t object = xaudio2::GuestAlloc(sizeof(xaudio2::GuestEngineObject));
  if (object == 0) {
    ctx.r3.u64 = static_cast<uint32_t>(xaudio2::kInvalidCall);
    return;
  }
  std::shared_ptr<xaudio2::Library> library = xaudio2::MakeLibrary();
  library->object = object;
  library->setting = setting;
  library->devices = std::move(devices);
  // The processor word is a mask of hardware threads: the lowest one set.
  library->processor = processor ? static_cast<uint32_t>(std::countr_zero(processor)) : 0;
  library->mixer.SetEngineCallbacks(&library->engine_callbacks);
  auto* engine = reinterpret_cast<xaudio2::GuestEngineObject*>(kiln::memory::Translate(base, object));
  engine->classTable = xaudio2::EngineClassTable(base);
  engine->engine = library->number;
  kiln::memory::Store<uint32_t>(base, out, object);
  ctx.r3.u64 = xaudio2::kOk;
}

}  // namespace xdk

namespace xdk::xaudio2 {

// Release: at the last reference stops the processing thread and destroys
// every voice; the voice objects the guest still holds then refuse calls.
KILN_GUEST_FUNCTION(XAudio2Engine_Release, 0) {
  const uint32_t object = ctx.r3.u32;
  std::shared_ptr<Library> library = EngineOf(base, object, "Release");
  if (!library) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t left;
  {
    std::lock_guard lock(library->lock);
    left = --library->references;
  }
  if (left == 0) {
    StopProcessing(*library);
    ForgetLibrary(library->number);
    std::map<VoiceId, VoiceEntry> voices;
    {
      std::lock_guard lock(library->lock);
      voices.swap(library->voices);
    }
    for (auto& [voice, entry] : voices) {
      if (entry.effect != 0) HoldEffect(base, entry.effect, false);
    }
    GuestFree(object);
  }
  ctx.r3.u64 = left;
}

// (count out) -> result
KILN_GUEST_FUNCTION(XAudio2Engine_GetDeviceCount, 0) {
  std::shared_ptr<Library> library = EngineOf(base, ctx.r3.u32, "GetDeviceCount");
  if (!library || ctx.r4.u32 == 0) {
    ctx.r3.u64 = static_cast<uint32_t>(library ? kInvalidArg : kInvalidCall);
    return;
  }
  kiln::memory::Store<uint32_t>(base, ctx.r4.u32, static_cast<uint32_t>(library->devices.size()));
  ctx.r3.u64 = kOk;
}

// (index, details out) -> result
KILN_GUEST_FUNCTION(XAudio2Engine_GetDeviceDetails, 0) {
  std::shared_ptr<Library> library = EngineOf(base, ctx.r3.u32, "GetDeviceDetails");
  const uint32_t index = ctx.r4.u32, out = ctx.r5.u32;
  if (!library) {
    ctx.r3.u64 = static_cast<uint32_t>(kInvalidCall);
    return;
  }
  if (out == 0 || index >= library->devices.size()) {
    ctx.r3.u64 = static_cast<uint32_t>(kInvalidArg);
    return;
  }
  WriteDeviceDetails(library->devices[index],
                     reinterpret_cast<GuestDeviceDetails*>(kiln::memory::Translate(base, out)));
  ctx.r3.u64 = kOk;
}

// (engine callback object) -> result
KILN_GUEST_FUNCTION(XAudio2Engine_RegisterForCallbacks, 0) {
  std::shared_ptr<Library> library = EngineOf(base, ctx.r3.u32, "RegisterForCallbacks");
  if (!library || ctx.r4.u32 == 0) {
    ctx.r3.u64 = static_cast<uint32_t>(library ? kInvalidArg : kInvalidCall);
    return;
  }
  library->engine_callbacks.Register(ctx.r4.u32);
  ctx.r3.u64 = kOk;
}

// (engine callback object)
KILN_GUEST_FUNCTION(XAudio2Engine_UnregisterForCallbacks, 0) {
  if (std::shared_ptr<Library> library = EngineOf(base, ctx.r3.u32, "UnregisterForCallbacks")) {
    library->engine_callbacks.Unregister(ctx.r4.u32);
  }
}

// (voice out, format, flags, maximum frequency ratio f1, callback, sends,
// effect chain) -> result. Source voices take no effect chain here.
KILN_GUEST_FUNCTION(XAudio2Engine_CreateSourceVoice, 0) {
  const uint32_t out = ctx.r4.u32, format_address = ctx.r5.u32;
  const float max_ratio = static_cast<float>(ctx.f1);
  const uint32_t callback = ctx.r8.u32, sends_address = ctx.r9.u32, chain = ctx.r10.u32;
  std::shared_ptr<Library> library = EngineOf(base, ctx.r3.u32, "CreateSourceVoice");
  if (out != 0) kiln::memory::Store<uint32_t>(base, out, 0);
  if (!library) {
    ctx.r3.u64 = static_cast<uint32_t>(kInvalidCall);
    return;
  }
  Format format;
  std::vector<Send> sends;
  if (out == 0 || format_address == 0 || chain != 0 ||
      !ReadFormat(*reinterpret_cast<const GuestWaveFormat*>(kiln::memory::Translate(base, format_address)),
                  &format) ||
      !ReadSends(base, *library, sends_address, &sends)) {
    ctx.r3.u64 = static_cast<uint32_t>(kInvalidArg);
    return;
  }
  VoiceCallbacks* callbacks = nullptr;
  if (callback != 0) {
    std::lock_guard lock(library->lock);
    auto& slot = library->voice_callbacks[callback];
    if (!slot) slot = std::make_unique<GuestVoiceCallbacks>(callback);
    callbacks = slot.get();
  }
  VoiceId voice = 0;
  const int32_t result = library->mixer.CreateSource(format, max_ratio, callbacks, sends, &voice);
  if (result < 0) {
    ctx.r3.u64 = static_cast<uint32_t>(result);
    return;
  }
  const uint32_t object = MakeVoiceObject(base, *library, voice, GuestVoiceKind::kSource);
  if (object == 0) {
    library->mixer.DestroyVoice(voice);
    ctx.r3.u64 = static_cast<uint32_t>(kInvalidCall);
    return;
  }
  kiln::memory::Store<uint32_t>(base, out, object);
  ctx.r3.u64 = kOk;
}

// (voice out, channels, rate, flags, processing stage, sends, effect chain)
// -> result. The chain holds at most one effect: a reverb of this library.
KILN_GUEST_FUNCTION(XAudio2Engine_CreateSubmixVoice, 0) {
  const uint32_t out = ctx.r4.u32, channels = ctx.r5.u32, rate = ctx.r6.u32, stage = ctx.r8.u32;
  const uint32_t sends_address = ctx.r9.u32, chain = ctx.r10.u32;
  std::shared_ptr<Library> library = EngineOf(base, ctx.r3.u32, "CreateSubmixVoice");
  if (out != 0) kiln::memory::Store<uint32_t>(base, out, 0);
  if (!library) {
    ctx.r3.u64 = static_cast<uint32_t>(kInvalidCall);
    return;
  }
  std::vector<Send> sends;
  uint32_t effect = 0;
  bool enabled = false;
  if (out == 0 || (rate != 0 && rate != kMixRate) || !ReadSends(base, *library, sends_address, &sends) ||
      !ReadEffectChain(base, chain, EffectClassTable(base), &effect, &enabled)) {
    ctx.r3.u64 = static_cast<uint32_t>(kInvalidArg);
    return;
  }
  VoiceId voice = 0;
  const int32_t result = library->mixer.CreateSubmix(channels, stage, sends, &voice);
  if (result < 0) {
    ctx.r3.u64 = static_cast<uint32_t>(result);
    return;
  }
  const uint32_t object = MakeVoiceObject(base, *library, voice, GuestVoiceKind::kSubmix);
  if (object == 0) {
    library->mixer.DestroyVoice(voice);
    ctx.r3.u64 = static_cast<uint32_t>(kInvalidCall);
    return;
  }
  if (effect != 0) {
    HoldEffect(base, effect, true);
    {
      std::lock_guard lock(library->lock);
      VoiceEntry& entry = library->voices[voice];
      entry.effect = effect;
      entry.effect_enabled = enabled;
    }
    ApplySubmixEffect(*library, voice, 0);
  }
  kiln::memory::Store<uint32_t>(base, out, object);
  ctx.r3.u64 = kOk;
}

// (voice out, channels, rate, flags, device index, effect chain) -> result:
// opens the device's output and starts the processing thread.
KILN_GUEST_FUNCTION(XAudio2Engine_CreateMasteringVoice, 0) {
  const uint32_t out = ctx.r4.u32, channels = ctx.r5.u32, rate = ctx.r6.u32, index = ctx.r8.u32;
  const uint32_t chain = ctx.r9.u32;
  std::shared_ptr<Library> library = EngineOf(base, ctx.r3.u32, "CreateMasteringVoice");
  if (out != 0) kiln::memory::Store<uint32_t>(base, out, 0);
  if (!library) {
    ctx.r3.u64 = static_cast<uint32_t>(kInvalidCall);
    return;
  }
  if (out == 0 || (rate != 0 && rate != kMixRate) || index >= library->devices.size() || chain != 0) {
    ctx.r3.u64 = static_cast<uint32_t>(kInvalidArg);
    return;
  }
  VoiceId voice = 0;
  int32_t result = library->mixer.CreateMastering(channels, &voice);
  if (result < 0) {
    ctx.r3.u64 = static_cast<uint32_t>(result);
    return;
  }
  std::unique_ptr<kiln::audio::Output> output = OpenLibraryOutput(library->setting, index, channels);
  const uint32_t object = output ? MakeVoiceObject(base, *library, voice, GuestVoiceKind::kMastering) : 0;
  if (object == 0) {
    library->mixer.DestroyVoice(voice);
    {
      std::lock_guard lock(library->lock);
      library->voices.erase(voice);
    }
    ctx.r3.u64 = static_cast<uint32_t>(kDeviceInvalidated);
    return;
  }
  {
    std::lock_guard lock(library->lock);
    library->output = std::move(output);
  }
  StartProcessing(*library);
  kiln::memory::Store<uint32_t>(base, out, object);
  ctx.r3.u64 = kOk;
}

// Stops the processing thread; no pass is rendered and no callback runs after.
KILN_GUEST_FUNCTION(XAudio2Engine_StopEngine, 0) {
  if (std::shared_ptr<Library> library = EngineOf(base, ctx.r3.u32, "StopEngine")) StopProcessing(*library);
}

// (operation set) -> result: makes the set's changes (0: every set) audible.
KILN_GUEST_FUNCTION(XAudio2Engine_CommitChanges, 0) {
  std::shared_ptr<Library> library = EngineOf(base, ctx.r3.u32, "CommitChanges");
  ctx.r3.u64 = static_cast<uint32_t>(library ? library->mixer.CommitChanges(ctx.r4.u32) : kInvalidCall);
}

// (configuration, reserved): kept; this library writes no trace.
KILN_GUEST_FUNCTION(XAudio2Engine_SetDebugConfiguration, 0) {
  std::shared_ptr<Library> library = EngineOf(base, ctx.r3.u32, "SetDebugConfiguration");
  if (!library || ctx.r4.u32 == 0) return;
  const auto* c = reinterpret_cast<const GuestDebugConfiguration*>(kiln::memory::Translate(base, ctx.r4.u32));
  std::lock_guard lock(library->lock);
  library->debug_trace_mask = c->traceMask;
  library->debug_break_mask = c->breakMask;
}

#define XAUDIO2_ENGINE_UNUSED_SLOT(name, label) \
  KILN_GUEST_FUNCTION(name, 0) { kiln::runtime::FailMissingFunction(label); }
XAUDIO2_ENGINE_UNUSED_SLOT(XAudio2Engine_QueryInterface, "IXAudio2 slot 0 QueryInterface")
XAUDIO2_ENGINE_UNUSED_SLOT(XAudio2Engine_AddRef, "IXAudio2 slot 1 AddRef")
XAUDIO2_ENGINE_UNUSED_SLOT(XAudio2Engine_Initialize, "IXAudio2 slot 5 Initialize")
XAUDIO2_ENGINE_UNUSED_SLOT(XAudio2Engine_StartEngine, "IXAudio2 slot 11 StartEngine")
XAUDIO2_ENGINE_UNUSED_SLOT(XAudio2Engine_GetPerformanceData, "IXAudio2 slot 14 GetPerformanceData")
#undef XAUDIO2_ENGINE_UNUSED_SLOT

uint32_t EngineClassTable(uint8_t* base) {
  static PPCFunc* const kSlots[] = {
      &XAudio2Engine_QueryInterface,        &XAudio2Engine_AddRef,
      &XAudio2Engine_Release,               &XAudio2Engine_GetDeviceCount,
      &XAudio2Engine_GetDeviceDetails,      &XAudio2Engine_Initialize,
      &XAudio2Engine_RegisterForCallbacks,  &XAudio2Engine_UnregisterForCallbacks,
      &XAudio2Engine_CreateSourceVoice,     &XAudio2Engine_CreateSubmixVoice,
      &XAudio2Engine_CreateMasteringVoice,  &XAudio2Engine_StartEngine,
      &XAudio2Engine_StopEngine,            &XAudio2Engine_CommitChanges,
      &XAudio2Engine_GetPerformanceData,    &XAudio2Engine_SetDebugConfiguration,
  };
  static OwnClassTableCache cache;
  return OwnClassTable(base, kSlots, &cache);
}
}  // namespace xdk::xaudio2
