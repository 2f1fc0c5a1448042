// Start-up, device selection and teardown of the audio library's engine
// object, and the engine callback object's class.
#include "voices/audio_engine.h"

#include <cstring>
#include <vector>

#include "base/record.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_globals.h"
#include "voices/voice_formats.h"
#include "xdk/xaudio2/guest_library.h"
#include "xdk/xdk.h"

namespace {

using vel::base::Load32;
using vel::base::Store32;
namespace av = vel::voices;

constexpr uint32_t kRoleAt = 1024;
constexpr uint32_t kRoleGameDefault = 0x8;
constexpr uint32_t kRoleGlobalDefault = 0xF;
constexpr uint32_t kMaxDevices = 4021504;  // more asks the allocator for an impossible size

}  // namespace

bool vel::voices::QueryDeviceCount(PPCContext& ctx, uint8_t* base, uint32_t engine, uint32_t word, uint32_t* count) {
  Store32(base, word, 0);
  const int32_t r = vel::guest::CallVirtual<int32_t>(ctx, base, engine, slot::kGetDeviceCount, word);
  *count = Load32(base, word);
  return r >= 0;
}

// The engine callback's operations: only the critical error does work.
KILN_GUEST_FUNCTION(vel_ADEngineCallback_OnPassStart, 0) {}
KILN_GUEST_FUNCTION(vel_ADEngineCallback_OnPassEnd, 0) {}
KILN_GUEST_FUNCTION(vel_ADEngineCallback_OnCriticalError, 0) {
  vel::base::AtomicStore8(vel::base::Rec<uint8_t>(base, ctx.r3.u32 + offsetof(ADEngineCallback, deviceLost)), 1);
}

namespace {
const kiln::ImageClassSlot kEngineCallbackSlots[] = {{&vel_ADEngineCallback_OnPassStart, 0},
                                                     {&vel_ADEngineCallback_OnPassEnd, 0},
                                                     {&vel_ADEngineCallback_OnCriticalError, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("ADEngineCallback", vel::voices::kEngineCallbackClass, kEngineCallbackSlots);

// (engine) -> the chosen device index, -1 with none: the game's default
// device, else the global default, else the first with the most channels.
KILN_GUEST_FUNCTION(vel_ADAudioEngine_SelectDevice, 0) {
  const uint32_t engine = ctx.r3.u32;
  vel::guest::StackFrame frame(ctx, base, 16 + av::kDeviceDetailsSize);
  const uint32_t word = frame.local(0), record = frame.local(16);
  uint32_t count = 0;
  if (!av::QueryDeviceCount(ctx, base, engine, word, &count)) {
    vel::guest::Call(&xdk::Sleep, ctx, base, 5u);
    if (!av::QueryDeviceCount(ctx, base, engine, word, &count)) count = 0;
  }
  Store32(base, av::kDeviceCount, count);
  const uint32_t list =
      count == 0 || count > kMaxDevices ? 0 : vel::memory::Alloc(ctx, base, count * av::kDeviceDetailsSize, 16);
  Store32(base, av::kDeviceList, list);
  int32_t game_default = -1, global_default = -1, most = -1;
  uint32_t most_channels = 0;
  if (list == 0) count = 0;
  if (list != 0) {
    std::memset(vel::mem::at<uint8_t>(list), 0, size_t{count} * av::kDeviceDetailsSize);
    for (uint32_t i = 0; i < count; ++i) {
      kiln::memory::Store<uint16_t>(base, list + i * av::kDeviceDetailsSize + av::kDeviceChannelsAt, 2);
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(vel::mem::at<uint8_t>(record), 0, av::kDeviceDetailsSize);
    vel::guest::CallVirtual(ctx, base, engine, av::slot::kGetDeviceDetails, i, record);
    uint16_t channels = kiln::memory::Load<uint16_t>(base, record + av::kDeviceChannelsAt);
    if (channels > 8) channels = 8;
    if (channels == 3 || channels == 4) channels = 2;
    kiln::memory::Store<uint16_t>(base, record + av::kDeviceChannelsAt, channels);
    std::memcpy(vel::mem::at<uint8_t>(list + i * av::kDeviceDetailsSize), vel::mem::at<uint8_t>(record),
                av::kDeviceDetailsSize);
    const uint32_t role = Load32(base, record + kRoleAt);
    if ((role & kRoleGameDefault) && game_default < 0) game_default = static_cast<int32_t>(i);
    if (role == kRoleGlobalDefault && global_default < 0) global_default = static_cast<int32_t>(i);
    if (most < 0 || channels > most_channels) {
      most = static_cast<int32_t>(i);
      most_channels = channels;
    }
  }
  const int32_t chosen = game_default >= 0 ? game_default : global_default >= 0 ? global_default : most;
  uint32_t channels = 0;
  if (chosen >= 0) {
    std::memset(vel::mem::at<uint8_t>(record), 0, av::kDeviceDetailsSize);
    kiln::memory::Store<uint16_t>(base, record + av::kDeviceChannelsAt, 2);
    vel::guest::CallVirtual(ctx, base, engine, av::slot::kGetDeviceDetails, static_cast<uint32_t>(chosen), record);
    channels = kiln::memory::Load<uint16_t>(base, record + av::kDeviceChannelsAt);
    Store32(base, av::kOutputChannels, channels);
  }
  Store32(base, av::kChosenIndex, static_cast<uint32_t>(chosen));
  Store32(base, av::kChosenChannels, channels);
  Store32(base, av::kDeviceCountWord, 0);
  av::QueryDeviceCount(ctx, base, engine, word, &count);  // asked once more; the answer is not used
  ctx.r3.u64 = static_cast<uint32_t>(chosen);
}

// () -> 1 when the engine, its callback registration, a device, the
// mastering voice and the pre-created voices were all made.
KILN_GUEST_FUNCTION(vel_ADAudioEngine_Start, 0) {
  Store32(base, av::kDeviceIndex, 0xFFFFFFFFu);
  Store32(base, av::kAudioEngine, 0);
  const int32_t created = vel::guest::Call<int32_t>(&xdk::XAudio2Create, ctx, base, av::kAudioEngine, 0u,
                                                    av::kAudioProcessorMask);
  const uint32_t engine = Load32(base, av::kAudioEngine);
  if (created < 0 || engine == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  if (vel::guest::CallVirtual<int32_t>(ctx, base, engine, av::slot::kRegisterForCallbacks, av::kEngineCallback) < 0) {
    ctx.r3.u64 = 0;
    return;
  }
  const uint32_t index = vel::guest::Call<uint32_t>(&vel_ADAudioEngine_SelectDevice, ctx, base, engine);
  Store32(base, av::kDeviceIndex, index);
  if (index == 0xFFFFFFFFu) {
    ctx.r3.u64 = 0;
    return;
  }
  Store32(base, av::kMasteringVoice, 0);
  if (vel::guest::CallVirtual<int32_t>(ctx, base, engine, av::slot::kCreateMasteringVoice, av::kMasteringVoice,
                                       Load32(base, av::kOutputChannels), av::kMixRate, 0u, index, 0u) < 0) {
    Store32(base, av::kDeviceIndex, 0xFFFFFFFFu);
    ctx.r3.u64 = 0;
    return;
  }
  if ((vel::guest::Call<uint32_t>(&vel_ADAudioMgrImp_CreateVoicePools, ctx, base) & 0xFF) == 0) {
    // Without its pre-created voices the engine is of no use: tear it down
    // and run without audio output.
    vel::guest::Call(&vel_ADAudioEngine_Stop, ctx, base);
    Store32(base, av::kDeviceIndex, 0xFFFFFFFFu);
    ctx.r3.u64 = 0;
    return;
  }
  ctx.r3.u64 = 1;
}

// (): destroys the mastering voice, unregisters the callback, stops and
// releases the engine and frees the device list.
KILN_GUEST_FUNCTION(vel_ADAudioEngine_Stop, 0) {
  if (const uint32_t mastering = Load32(base, av::kMasteringVoice)) {
    vel::guest::CallVirtual(ctx, base, mastering, av::slot::kDestroyVoice);
    Store32(base, av::kMasteringVoice, 0);
  }
  if (const uint32_t engine = Load32(base, av::kAudioEngine)) {
    vel::guest::CallVirtual(ctx, base, engine, av::slot::kUnregisterForCallbacks, av::kEngineCallback);
    vel::guest::CallVirtual(ctx, base, engine, av::slot::kStopEngine);
    vel::guest::CallVirtual(ctx, base, engine, av::slot::kEngineRelease);
    Store32(base, av::kAudioEngine, 0);
  }
  if (const uint32_t list = Load32(base, av::kDeviceList)) {
    vel::memory::FreeUser(ctx, base, list);
    Store32(base, av::kDeviceList, 0);
  }
}

KILN_GUEST_ALIAS(vel_ADAudioMgrImp_CreateEngine, vel_ADAudioEngine_Start);
KILN_GUEST_ALIAS(vel_ADAudioMgrImp_DestroyEngine, vel_ADAudioEngine_Stop);
KILN_GUEST_ALIAS(vel_ADAudioMgrImp_SelectOutputDevice, vel_ADAudioEngine_SelectDevice);
