// The voice callback object every source voice reports to (0x824C4578): its
// class table 0x82061698 in the library's callback order, each operation
// calling the handler word the start-up set for it (none when 0) with the
// callback's own arguments. Handler words follow the class word: +4 pass
// start, +8 buffer end, +12 pass end, +16 stream end, +20 buffer start,
// +24 loop end, +28 voice error.
#include "base/record.h"
#include "kiln/guest_function.h"
#include "vel/guest_call.h"
#include "voices/audio_globals.h"

namespace {

enum Handler : uint32_t {
  kPassStart = 4, kBufferEnd = 8, kPassEnd = 12, kStreamEnd = 16, kBufferStart = 20, kLoopEnd = 24, kVoiceError = 28,
};

template <typename... Args>
void CallHandler(PPCContext& ctx, uint8_t* base, uint32_t object, Handler word, Args... args) {
  const uint32_t handler = vel::base::Load32(base, object + word);
  if (handler != 0) vel::guest::CallAt(handler, ctx, base, args...);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_ADVoiceCallback_OnVoiceProcessingPassStart, 0) {
  CallHandler(ctx, base, ctx.r3.u32, kPassStart, ctx.r4.u32);
}
KILN_GUEST_FUNCTION(vel_ADVoiceCallback_OnVoiceProcessingPassEnd, 0) { CallHandler(ctx, base, ctx.r3.u32, kPassEnd); }
KILN_GUEST_FUNCTION(vel_ADVoiceCallback_OnStreamEnd, 0) { CallHandler(ctx, base, ctx.r3.u32, kStreamEnd); }
KILN_GUEST_FUNCTION(vel_ADVoiceCallback_OnBufferStart, 0) {
  CallHandler(ctx, base, ctx.r3.u32, kBufferStart, ctx.r4.u32);
}
KILN_GUEST_FUNCTION(vel_ADVoiceCallback_OnBufferEnd, 0) { CallHandler(ctx, base, ctx.r3.u32, kBufferEnd, ctx.r4.u32); }
KILN_GUEST_FUNCTION(vel_ADVoiceCallback_OnLoopEnd, 0) { CallHandler(ctx, base, ctx.r3.u32, kLoopEnd, ctx.r4.u32); }
KILN_GUEST_FUNCTION(vel_ADVoiceCallback_OnVoiceError, 0) {
  CallHandler(ctx, base, ctx.r3.u32, kVoiceError, ctx.r4.u32, ctx.r5.u32);
}

namespace {
const kiln::ImageClassSlot kVoiceCallbackSlots[] = {
    {&vel_ADVoiceCallback_OnVoiceProcessingPassStart, 0}, {&vel_ADVoiceCallback_OnVoiceProcessingPassEnd, 0},
    {&vel_ADVoiceCallback_OnStreamEnd, 0},                {&vel_ADVoiceCallback_OnBufferStart, 0},
    {&vel_ADVoiceCallback_OnBufferEnd, 0},                {&vel_ADVoiceCallback_OnLoopEnd, 0},
    {&vel_ADVoiceCallback_OnVoiceError, 0},
};
}  // namespace
KILN_IMAGE_CLASS_TABLE("ADVoiceCallback", vel::voices::kVoiceCallbackClass, kVoiceCallbackSlots);
