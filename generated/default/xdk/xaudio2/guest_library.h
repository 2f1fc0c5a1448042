#pragma once
// The console audio library's guest objects: the engine made by
// XAudio2Create, its voices and the reverb effect made by CreateAudioReverb.
// Each is a small guest record whose first word is a class table in the
// library's documented slot order; the methods are guest functions that
// forward to the mixing core (mixer.h) of the engine the object belongs to.
// The engine's processing thread is a guest thread, so the guest callback
// objects it calls run on a context of their own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "kiln/audio/output.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

namespace xdk {
// (engine out, flags, processor) -> result; the engine starts with no voice.
KILN_GUEST_DECLARE(XAudio2Create);
// (effect out, flags) -> result; the library's reverb effect object.
KILN_GUEST_DECLARE(CreateAudioReverb);
}  // namespace xdk

namespace xdk::xaudio2 {

// The engine object: class table, then the engine's number in this library.
struct GuestEngineObject {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> engine;
};
static_assert(sizeof(GuestEngineObject) == 8);

enum class GuestVoiceKind : uint32_t { kMastering = 1, kSubmix = 2, kSource = 3 };

// A voice object: class table, its engine's number, the mixer's voice id
// (0 once destroyed) and its kind.
struct GuestVoiceObject {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> engine;
  vel::be<uint32_t> voice;
  vel::be<uint32_t> kind;
};
static_assert(offsetof(GuestVoiceObject, voice) == 8);
static_assert(sizeof(GuestVoiceObject) == 16);

// The reverb effect object: class table and reference count.
struct GuestEffectObject {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> references;
};
static_assert(sizeof(GuestEffectObject) == 8);

// XAUDIO2_EFFECT_DESCRIPTOR and XAUDIO2_EFFECT_CHAIN.
struct GuestEffectDescriptor {
  vel::be<uint32_t> effect;
  vel::be<uint32_t> initialState;
  vel::be<uint32_t> outputChannels;
};
static_assert(sizeof(GuestEffectDescriptor) == 12);

struct GuestEffectChain {
  vel::be<uint32_t> effectCount;
  vel::be<uint32_t> effects;  // GuestEffectDescriptor[effectCount]
};
static_assert(sizeof(GuestEffectChain) == 8);

// XAUDIO2_DEBUG_CONFIGURATION: kept as given (this library writes no trace).
struct GuestDebugConfiguration {
  vel::be<uint32_t> traceMask;
  vel::be<uint32_t> breakMask;
  vel::be<uint32_t> logThreadId;
  vel::be<uint32_t> logFileline;
  vel::be<uint32_t> logFunctionName;
  vel::be<uint32_t> logTiming;
};
static_assert(sizeof(GuestDebugConfiguration) == 24);

// Result of XAudio2Create when no output device exists ("none", or SDL has
// no device): the documented "not found".
inline constexpr int32_t kNotFound = static_cast<int32_t>(0x80070490);

// How an engine opens its output when its mastering voice is made. The
// default opens kiln::audio::OpenOutput with the audio_output setting; tests
// install one that hands out a ManualOutput. Null restores the default.
using OutputOpener =
    std::function<std::unique_ptr<kiln::audio::Output>(std::string_view setting, uint32_t index, uint32_t channels)>;
void SetOutputOpener(OutputOpener opener);

// Engines alive now (not yet released), for shutdown checks.
uint32_t LiveEngineCount();
// Voices of live engines (every kind), for shutdown checks.
uint32_t LiveVoiceCount();

}  // namespace xdk::xaudio2
