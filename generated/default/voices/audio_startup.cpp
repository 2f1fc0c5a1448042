// The engine's audio start-up and shutdown: the voice command queue and the
// audio thread, the audio library's engine with its mastering voice, and
// their teardown at engine shutdown.
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread.h"
#include "kiln/logging.h"
#include "math/math.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_engine.h"
#include "voices/audio_globals.h"
#include "voices/command_queue.h"
#include "voices/hardware_voices.h"
#include "voices/voice_formats.h"
#include "xdk/xaudio2/guest_library.h"
#include "xdk/xdk.h"

KILN_IMAGE_ZERO("audio: engine globals", 0x824C4560u, 0x3C);
KILN_IMAGE_ZERO("audio: device list globals", vel::voices::kDeviceCount, 0x10);
KILN_IMAGE_ZERO("audio: open device record and start-up channels", vel::voices::kOpenDeviceCopy,
                vel::voices::kDeviceDetailsSize + 4 + 8);
KILN_IMAGE_ZERO("audio: debug configuration block", vel::voices::kDebugBlock, 24);
KILN_IMAGE_ZERO("audio: engine callback object", vel::voices::kEngineCallback, 8);

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
namespace av = vel::voices;

constexpr uint32_t kAboveNormalPriority = 1;

// Steps 2 to 5 of the start-up: the queue and the audio thread; false (the
// game then runs without audio output) when either record cannot be had.
bool StartAudioThread(PPCContext& ctx, uint8_t* base) {
  const uint32_t queue = vel::memory::Alloc(ctx, base, sizeof(ADVoiceCommandQueue), 16);
  if (queue == 0) {
    KILN_LOG_ERROR(core, "audio: no memory for the voice command queue; the game runs without audio output");
    return false;
  }
  vel::guest::Call(&vel_ADVoiceCommandQueue_Construct, ctx, base, queue);
  const uint32_t thread = vel::memory::Alloc(ctx, base, sizeof(ADAudioThread), 16);
  if (thread == 0) {
    KILN_LOG_ERROR(core, "audio: no memory for the audio thread; the game runs without audio output");
    ADVoiceCommandQueue* q = Rec<ADVoiceCommandQueue>(base, queue);
    vel::guest::Call(&xdk::CloseHandle, ctx, base, static_cast<uint32_t>(q->runGate));
    vel::guest::Call(&xdk::CloseHandle, ctx, base, static_cast<uint32_t>(q->semaphore.handle));
    vel::memory::FreeUser(ctx, base, queue);
    return false;
  }
  Store32(base, av::kCommandQueue, queue);
  ADAudioThread* t = Rec<ADAudioThread>(base, thread);
  vel::base::InitThreadObject(*t, av::AudioThreadClass(base));
  t->userWord = queue;
  Rec<ADVoiceCommandQueue>(base, queue)->thread = thread;
  vel::guest::Call<uint32_t>(&vel_Thread_Create, ctx, base, thread, kAboveNormalPriority,
                             Load32(base, av::kStackExtraWord) + 0x10000u);
  vel::guest::Call(&xdk::XSetThreadProcessor, ctx, base, static_cast<uint32_t>(Rec<ADAudioThread>(base, thread)->handle),
                   av::kAudioHardwareThread);
  return true;
}

}  // namespace

// () -> true, also without audio output (the voices then run virtually).
KILN_GUEST_FUNCTION(vel_Engine_InitAudio, 0x8209CE90) {
  vel::guest::Call(&vel_ADAudioMgrImp_CreateVoiceFormats, ctx, base);
  Store32(base, av::kDeviceIndex, 0xFFFFFFFFu);
  Store32(base, av::kEngineCallback, av::kEngineCallbackClass);
  Store32(base, av::kVoiceCallback, av::kVoiceCallbackClass);
  if (StartAudioThread(ctx, base) && vel::guest::Call<uint32_t>(&vel_ADAudioEngine_Start, ctx, base) != 0) {
    const uint32_t index = Load32(base, av::kDeviceIndex);
    std::memcpy(vel::mem::at<uint8_t>(av::kOpenDeviceCopy),
                vel::mem::at<uint8_t>(Load32(base, av::kDeviceList) + index * av::kDeviceDetailsSize),
                av::kDeviceDetailsSize);
    Store32(base, av::kBufferEndHandlerWord, vel::guest::AddressOf(&vel_ADVoiceMgrImp_AudioBufferEndCallback));
    Store32(base, av::kNoOpHandlerWord, vel::guest::AddressOf(&vel_BUNoOp));
    Store32(base, av::kStartupChannels, Load32(base, av::kOutputChannels));
    // Trace mask 3 (errors and warnings), break mask 1 (errors), thread id,
    // file and line and function name on, timing off.
    const uint32_t debug[] = {3, 1, 1, 1, 1, 0};
    for (uint32_t i = 0; i < 6; ++i) Store32(base, av::kDebugBlock + 4 * i, debug[i]);
    vel::guest::CallVirtual(ctx, base, Load32(base, av::kAudioEngine), av::slot::kSetDebugConfiguration,
                            av::kDebugBlock, 0u);
  } else if (Load32(base, av::kAudioEngine) == 0) {
    KILN_LOG_WARN(core, "audio: no audio output; voices run virtually");
  }
  ctx.r3.u64 = 1;
}

// (): the audio layer's part of engine shutdown: the track index block, the
// queue and its thread (pending commands are dropped), the library's engine,
// then the static callback object's class and the audio manager's tables.
KILN_GUEST_FUNCTION(vel_Engine_ShutdownAudio, 0x8209C5D0) {
  if (const uint32_t block = Load32(base, av::kTrackIndexBlock)) {
    vel::memory::FreeUser(ctx, base, block);
    Store32(base, av::kTrackIndexBlock, 0);
  }
  if (const uint32_t queue = Load32(base, av::kCommandQueue)) {
    ADVoiceCommandQueue* q = Rec<ADVoiceCommandQueue>(base, queue);
    vel::base::AtomicStore8(&q->stop, 1);
    if (const uint32_t thread = q->thread) {
      vel::guest::Call(&vel_ThreadHandle_WaitAndClose, ctx, base, thread);
      vel::guest::CallVirtual(ctx, base, thread, 0, 1u);
      Rec<ADVoiceCommandQueue>(base, queue)->thread = 0u;
    }
    vel::base::CloseLockSemaphore(ctx, base, queue + offsetof(ADVoiceCommandQueue, runLock));
    vel::base::CloseLockSemaphore(ctx, base, queue + offsetof(ADVoiceCommandQueue, queueLock));
    q = Rec<ADVoiceCommandQueue>(base, queue);
    vel::guest::Call(&xdk::CloseHandle, ctx, base, static_cast<uint32_t>(q->runGate));
    if (const uint32_t semaphore = q->semaphore.handle) vel::guest::Call(&xdk::CloseHandle, ctx, base, semaphore);
    vel::memory::FreeUser(ctx, base, queue);
    Store32(base, av::kCommandQueue, 0);
  }
  vel::guest::Call(&vel_ADAudioEngine_Stop, ctx, base);
  Store32(base, av::kVoiceCallback, av::kVoiceCallbackClass);
  vel::guest::CallByName("vel_ADAudioMgrBC_Shutdown", ctx, base);
}

KILN_GUEST_ALIAS(vel_ADAudioMgrImp_ShutdownAudio, vel_Engine_ShutdownAudio);
KILN_GUEST_ALIAS(vel_ADVoiceMgr_StopThread, vel_Engine_ShutdownAudio);
