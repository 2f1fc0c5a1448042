// Platform voice commands (voice_commands.h) and the commands' class
// operations. Volumes and ratios outside the accepted range, or not finite,
// never reach the library.
#include "voices/voice_commands.h"

#include <atomic>
#include <cmath>

#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "voices/audio_globals.h"
#include "voices/command_queue.h"
#include "xdk/class_table.h"

KILN_IMAGE_UNKNOWN("audio: highest accepted volume", vel::voices::kHighestVolume, 4);

namespace {

using vel::base::Rec;
namespace vk = vel::voices;

std::atomic<bool> g_volume_refusal_logged{false};
std::atomic<bool> g_ratio_refusal_logged{false};

// Accepted: finite and within [low, high], bounds included.
bool Accepted(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

void LogRefusalOnce(std::atomic<bool>& logged, const char* kind, float value) {
  if (!logged.exchange(true)) {
    KILN_LOG_WARN(core, "audio: a {} of {} is outside the accepted range; not passed to the platform voice", kind,
                  value);
  }
}

// Posts a filled command to the engine's queue; without a queue (no audio
// output) the command is destroyed.
void PostOrDrop(PPCContext& ctx, uint8_t* base, uint32_t queue, uint32_t command) {
  if (queue == 0) {
    vel::guest::CallVirtual(ctx, base, command, 0, 1u);
    return;
  }
  vel::guest::Call(&vel_ADVoiceCommandQueue_Post, ctx, base, queue, command);
}

// The destroy of a command kind that owns an array: the array is freed, then
// the base destroy runs with the caller's (command, flags).
void DestroyWithOwnedArray(PPCContext& ctx, uint8_t* base, uint32_t array) {
  const uint32_t command = ctx.r3.u32, flags = ctx.r4.u32;
  vel::memory::FreeUser(ctx, base, array);
  vel::guest::Call(&vel_ADVoiceCommand_Destroy, ctx, base, command, flags);
}

void InitCommand(uint8_t* base, uint32_t command, uint32_t class_table, uint32_t target) {
  ADVoiceCommand* c = Rec<ADVoiceCommand>(base, command);
  c->classTable = class_table;
  c->next = 0u;
  c->previous = 0u;
  c->target = target;
}

}  // namespace

// (out voice, format, flags, callback, sends) -> result: a source voice with
// the image's highest frequency ratio, made silent at once.
KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_CreateSourceVoice, 0) {
  const uint32_t out = ctx.r3.u32, format = ctx.r4.u32, flags = ctx.r5.u32, callback = ctx.r6.u32,
                 sends = ctx.r7.u32;
  const uint32_t engine = vel::base::Load32(base, vk::kAudioEngine);
  const float max_ratio = vel::math::k::F(base, vel::math::k::kTwoA);
  const uint32_t result = vel::guest::CallVirtual<uint32_t>(ctx, base, engine, vk::slot::kCreateSourceVoice, out,
                                                             format, flags, max_ratio, callback, sends, 0u);
  const uint32_t voice = vel::base::Load32(base, out);
  if (voice != 0) {
    vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetVolume, ctx, base, voice,
                     vel::math::k::F(base, vel::math::k::kZeroA), 0u);
  }
  ctx.r3.u64 = result;
}

// (voice, volume, deferred)
KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_VoiceSetVolume, 0) {
  const uint32_t voice = ctx.r3.u32;
  const float volume = static_cast<float>(ctx.f1);
  const bool deferred = (ctx.r5.u32 & 0xFF) != 0;
  if (!Accepted(volume, vel::math::k::F(base, vel::math::k::kZeroA), vel::math::k::F(base, vk::kHighestVolume))) {
    LogRefusalOnce(g_volume_refusal_logged, "volume", volume);
    return;
  }
  if (!deferred) {
    vel::guest::CallVirtual(ctx, base, voice, vk::slot::kSetVolume, volume, 0u);
    return;
  }
  const uint32_t command = vel::memory::Alloc(ctx, base, sizeof(ADVoiceCommandSetVolume), 16);
  if (command == 0) return;
  InitCommand(base, command, vk::SetVolumeClass(base), voice);
  Rec<ADVoiceCommandSetVolume>(base, command)->volume = volume;
  PostOrDrop(ctx, base, vel::base::Load32(base, vk::kCommandQueue), command);
}

// (voice, ratio): immediate only.
KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_VoiceSetFrequencyRatio, 0) {
  const uint32_t voice = ctx.r3.u32;
  const float ratio = static_cast<float>(ctx.f1);
  if (!Accepted(ratio, vel::math::k::F(base, vk::kLowestRatio), vel::math::k::F(base, vel::math::k::kTwoA))) {
    LogRefusalOnce(g_ratio_refusal_logged, "frequency ratio", ratio);
    return;
  }
  vel::guest::CallVirtual(ctx, base, voice, vk::slot::kSetFrequencyRatio, ratio, 0u);
}

// (command, target, destination, source channels, destination channels,
// levels) -> command, with its own copy of the levels (0 when none could be
// had).
KILN_GUEST_FUNCTION(vel_ADVoiceCommandSetOutputMatrix_Construct, 0) {
  const uint32_t command = ctx.r3.u32, target = ctx.r4.u32, destination = ctx.r5.u32, src = ctx.r6.u32,
                 dst = ctx.r7.u32, levels = ctx.r8.u32;
  InitCommand(base, command, vk::SetOutputMatrixClass(base), target);
  auto* c = Rec<ADVoiceCommandSetOutputMatrix>(base, command);
  c->destination = destination;
  c->sourceChannels = src;
  c->destinationChannels = dst;
  const uint32_t count = src * dst;
  const uint32_t copy = vel::memory::Alloc(ctx, base, 4 * count, 16);
  c = Rec<ADVoiceCommandSetOutputMatrix>(base, command);
  c->matrix = copy;
  if (copy != 0) {
    for (uint32_t i = 0; i < count; ++i) vel::base::Store32(base, copy + 4 * i, vel::base::Load32(base, levels + 4 * i));
  }
  ctx.r3.u64 = command;
}

KILN_GUEST_FUNCTION(vel_ADVoiceCommandSetOutputMatrix_Execute, 0) {
  const auto* c = Rec<ADVoiceCommandSetOutputMatrix>(base, ctx.r3.u32);
  vel::guest::CallVirtual(ctx, base, c->head.target, vk::slot::kSetOutputMatrix, static_cast<uint32_t>(c->destination),
                          static_cast<uint32_t>(c->sourceChannels), static_cast<uint32_t>(c->destinationChannels),
                          static_cast<uint32_t>(c->matrix), 0u);
}

KILN_GUEST_FUNCTION(vel_ADVoiceCommandSetOutputMatrix_Destroy, 0) {
  DestroyWithOwnedArray(ctx, base, Rec<ADVoiceCommandSetOutputMatrix>(base, ctx.r3.u32)->matrix);
}

// (voice, destination, source channels, destination channels, levels,
// deferred) -> 0
KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_VoiceSetOutputMatrix, 0) {
  const uint32_t voice = ctx.r3.u32, destination = ctx.r4.u32, src = ctx.r5.u32, dst = ctx.r6.u32,
                 levels = ctx.r7.u32;
  const bool deferred = (ctx.r8.u32 & 0xFF) != 0;
  if (!deferred) {
    vel::guest::CallVirtual(ctx, base, voice, vk::slot::kSetOutputMatrix, destination, src, dst, levels, 0u);
    ctx.r3.u64 = 0;
    return;
  }
  const uint32_t command = vel::memory::Alloc(ctx, base, sizeof(ADVoiceCommandSetOutputMatrix), 16);
  if (command != 0) {
    vel::guest::Call(&vel_ADVoiceCommandSetOutputMatrix_Construct, ctx, base, command, voice, destination, src, dst,
                     levels);
    if (Rec<ADVoiceCommandSetOutputMatrix>(base, command)->matrix == 0u) {
      vel::guest::CallVirtual(ctx, base, command, 0, 1u);  // the change is lost
    } else {
      PostOrDrop(ctx, base, vel::base::Load32(base, vk::kCommandQueue), command);
    }
  }
  ctx.r3.u64 = 0;
}

// (queue, voice, sends record, source channels, previous secondary): posts a
// copy of the sends; always deferred.
KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_VoiceSetOutputVoices, 0) {
  const uint32_t queue = ctx.r3.u32, voice = ctx.r4.u32, sends = ctx.r5.u32, src = ctx.r6.u32,
                 previous = ctx.r7.u32;
  const uint32_t command = vel::memory::Alloc(ctx, base, sizeof(ADVoiceCommandSetOutputVoices), 16);
  if (command == 0) return;
  InitCommand(base, command, vk::SetOutputVoicesClass(base), voice);
  const uint32_t count = vel::base::Load32(base, sends);
  auto* c = Rec<ADVoiceCommandSetOutputVoices>(base, command);
  c->sendCount = count;
  c->sourceChannels = src;
  c->previousSecondary = previous;
  c->sends = 0u;
  // A count above 0x1FFFFFFF asks for an impossible size.
  const uint32_t copy = count > 0x1FFFFFFFu ? 0 : vel::memory::Alloc(ctx, base, count * 8, 16);
  if (copy == 0 && count != 0) {
    vel::guest::CallVirtual(ctx, base, command, 0, 1u);
    return;
  }
  const uint32_t from = vel::base::Load32(base, sends + 4);
  for (uint32_t i = 0; i < 2 * count; ++i) vel::base::Store32(base, copy + 4 * i, vel::base::Load32(base, from + 4 * i));
  Rec<ADVoiceCommandSetOutputVoices>(base, command)->sends = copy;
  PostOrDrop(ctx, base, queue, command);
}

// Mutes the voice while its outputs change and restores its matrices towards
// the mastering voice and the secondary destination and its volume after.
KILN_GUEST_FUNCTION(vel_ADVoiceCommandSetOutputVoices_Execute, 0) {
  const uint32_t command = ctx.r3.u32;
  const auto* c = Rec<ADVoiceCommandSetOutputVoices>(base, command);
  const uint32_t target = c->head.target, src = c->sourceChannels, count = c->sendCount;
  const uint32_t sends = c->sends, previous = c->previousSecondary;
  const uint32_t mastering = vel::base::Load32(base, vk::kMasteringVoice);
  const uint32_t channels = vel::base::Load32(base, vk::kOutputChannels);
  constexpr uint32_t kMax = vk::kMaxSavedSourceChannels;
  // Locals: the sends record (8), the volume (4), the main matrix (8 x 8) and
  // the secondary one (8).
  vel::guest::StackFrame frame(ctx, base, 16 + 4 * kMax * kMax + 4 * kMax);
  const uint32_t record = frame.local(0), volume_word = frame.local(8);
  const uint32_t main = frame.local(16), secondary = frame.local(16 + 4 * kMax * kMax);
  vel::base::Store32(base, record, count);
  vel::base::Store32(base, record + 4, sends);
  float saved = 0.0f;
  bool restore = false, secondary_read = false;
  if (src != 0) {
    if (src > kMax || channels > kMax) {
      KILN_LOG_WARN(core, "audio: output voices of a voice with {} source channels change without saving its matrices",
                    src);
    } else {
      vel::base::Store32(base, volume_word, 0);
      vel::guest::CallVirtual(ctx, base, target, vk::slot::kGetVolume, volume_word);
      saved = kiln::memory::Load<float>(base, volume_word);
      if (saved > 0.0f) {
        vel::guest::CallVirtual(ctx, base, target, vk::slot::kGetOutputMatrix, mastering, src, channels, main);
        if (previous != 0 && count >= 2) {
          vel::guest::CallVirtual(ctx, base, target, vk::slot::kGetOutputMatrix, previous, src, 1u, secondary);
          secondary_read = true;
        }
        vel::guest::CallVirtual(ctx, base, target, vk::slot::kSetVolume, 0.0f, 0u);
        restore = true;
      }
    }
  }
  vel::guest::CallVirtual(ctx, base, target, vk::slot::kSetOutputVoices, record);
  if (restore) {
    vel::guest::CallVirtual(ctx, base, target, vk::slot::kSetOutputMatrix, mastering, src, channels, main, 0u);
    if (count >= 2) {
      if (!secondary_read) {
        for (uint32_t i = 0; i < src; ++i) vel::base::Store32(base, secondary + 4 * i, 0);
      }
      const uint32_t second = vel::base::Load32(base, sends + 8 + 4);  // the second send's output voice
      vel::guest::CallVirtual(ctx, base, target, vk::slot::kSetOutputMatrix, second, src, 1u, secondary, 0u);
    }
    vel::guest::CallVirtual(ctx, base, target, vk::slot::kSetVolume, saved, 0u);
  }
}

KILN_GUEST_FUNCTION(vel_ADVoiceCommandSetOutputVoices_Destroy, 0) {
  DestroyWithOwnedArray(ctx, base, Rec<ADVoiceCommandSetOutputVoices>(base, ctx.r3.u32)->sends);
}

KILN_GUEST_FUNCTION(vel_ADVoiceCommandSetVolume_Execute, 0) {
  const auto* c = Rec<ADVoiceCommandSetVolume>(base, ctx.r3.u32);
  vel::guest::CallVirtual(ctx, base, c->head.target, vk::slot::kSetVolume, static_cast<float>(c->volume), 0u);
}

// (command, flags): a command without owned arrays.
KILN_GUEST_FUNCTION(vel_ADVoiceCommand_Destroy, 0) {
  const uint32_t command = ctx.r3.u32;
  if (ctx.r4.u32 & 1) vel::memory::FreeUser(ctx, base, command);
  ctx.r3.u64 = command;
}

KILN_GUEST_FUNCTION(vel_ADVoiceCommand_Target, 0) { ctx.r3.u64 = Rec<ADVoiceCommand>(base, ctx.r3.u32)->target; }

uint32_t vel::voices::SetOutputVoicesClass(uint8_t* base) {
  static PPCFunc* const kSlots[] = {&vel_ADVoiceCommandSetOutputVoices_Destroy,
                                    &vel_ADVoiceCommandSetOutputVoices_Execute, &vel_ADVoiceCommand_Target};
  static xdk::OwnClassTableCache cache;
  return xdk::OwnClassTable(base, kSlots, &cache);
}

uint32_t vel::voices::SetOutputMatrixClass(uint8_t* base) {
  static PPCFunc* const kSlots[] = {&vel_ADVoiceCommandSetOutputMatrix_Destroy,
                                    &vel_ADVoiceCommandSetOutputMatrix_Execute, &vel_ADVoiceCommand_Target};
  static xdk::OwnClassTableCache cache;
  return xdk::OwnClassTable(base, kSlots, &cache);
}

uint32_t vel::voices::SetVolumeClass(uint8_t* base) {
  static PPCFunc* const kSlots[] = {&vel_ADVoiceCommand_Destroy, &vel_ADVoiceCommandSetVolume_Execute,
                                    &vel_ADVoiceCommand_Target};
  static xdk::OwnClassTableCache cache;
  return xdk::OwnClassTable(base, kSlots, &cache);
}

KILN_GUEST_ALIAS(vel_ADVoice_PostOutputVoices, vel_ADAudioMgrImp_VoiceSetOutputVoices);
KILN_GUEST_ALIAS(vel_ADSetVolumeJob_Run, vel_ADVoiceCommandSetVolume_Execute);
KILN_GUEST_ALIAS(vel_ADSetOutputMatrixJob_Construct, vel_ADVoiceCommandSetOutputMatrix_Construct);
KILN_GUEST_ALIAS(vel_ADSetOutputMatrixJob_Run, vel_ADVoiceCommandSetOutputMatrix_Execute);
KILN_GUEST_ALIAS(vel_ADSetOutputMatrixJob_DeletingDestructor, vel_ADVoiceCommandSetOutputMatrix_Destroy);
