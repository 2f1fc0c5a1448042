// The reverb effect object made by CreateAudioReverb: a counted object whose
// only called method is Release (slot 2). A submix voice whose chain holds it
// keeps a reference until the voice is destroyed or its chain changes; the
// reverb itself runs in the mixer (reverb.h).
#include "kiln/function_registry.h"
#include "kiln/logging.h"
#include "vel/mem.h"
#include "xdk/class_table.h"
#include "xdk/xaudio2/library_state.h"

namespace xdk::xaudio2 {

void HoldEffect(uint8_t* base, uint32_t effect, bool take) {
  const uint32_t left = vel::mem::AtomicAdd32(base, effect + offsetof(GuestEffectObject, references), take ? 1 : -1);
  if (!take && left == 0) GuestFree(effect);
}

// () -> references left; the object is freed at none.
KILN_GUEST_FUNCTION(XAudio2Reverb_Release, 0) {
  const uint32_t effect = ctx.r3.u32;
  const uint32_t before = kiln::memory::Load<uint32_t>(base, effect + offsetof(GuestEffectObject, references));
  if (before == 0) {
    KILN_LOG_WARN(core, "audio: Release of a reverb effect {:#010x} that holds no reference; refused", effect);
    ctx.r3.u64 = 0;
    return;
  }
  HoldEffect(base, effect, false);
  ctx.r3.u64 = before - 1;
}

KILN_GUEST_FUNCTION(XAudio2Reverb_QueryInterface, 0) {
  kiln::runtime::FailMissingFunction("reverb effect slot 0 QueryInterface");
}
KILN_GUEST_FUNCTION(XAudio2Reverb_AddRef, 0) { kiln::runtime::FailMissingFunction("reverb effect slot 1 AddRef"); }

uint32_t EffectClassTable(uint8_t* base) {
  static PPCFunc* const kSlots[] = {&XAudio2Reverb_QueryInterface, &XAudio2Reverb_AddRef, &XAudio2Reverb_Release};
  static OwnClassTableCache cache;
  return OwnClassTable(base, kSlots, &cache);
}

}  // namespace xdk::xaudio2

namespace xdk {

// (effect out, flags) -> result: a reverb effect holding one reference.
KILN_GUEST_FUNCTION(CreateAudioReverb, 0) {
  const uint32_t out = ctx.r3.u32;
  if (out == 0) {
    ctx.r3.u64 = static_cast<uint32_t>(xaudio2::kInvalidArg);
    return;
  }
  const uint32_t effect = xaudio2::GuestAlloc(sizeof(xaudio2::GuestEffectObject));
  kiln::memory::Store<uint32_t>(base, out, effect);
  if (effect == 0) {
    ctx.r3.u64 = static_cast<uint32_t>(xaudio2::kInvalidCall);
    return;
  }
  auto* object = reinterpret_cast<xaudio2::GuestEffectObject*>(kiln::memory::Translate(base, effect));
  object->classTable = xaudio2::EffectClassTable(base);
  object->references = 1u;
  ctx.r3.u64 = xaudio2::kOk;
}

}  // namespace xdk
