// Guest addresses of the voice layer's engine globals and the image values
// it reads.
#pragma once

#include <cstdint>

namespace vel::voices {

// Engine globals.
inline constexpr uint32_t kOutputChannels = 0x824C3D18u;  // i32, -1 while switching
inline constexpr uint32_t kAudioEngine = 0x824C4560u;     // the platform engine object
inline constexpr uint32_t kMasteringVoice = 0x824C4564u;
inline constexpr uint32_t kTrackIndexBlock = 0x824C4568u;  // main streamed-track index block
inline constexpr uint32_t kDeviceIndex = 0x824C4574u;      // i32, -1 when no device is open
inline constexpr uint32_t kVoiceCallback = 0x824C4578u;    // the voice callback object (record)
inline constexpr uint32_t kBufferEndHandlerWord = 0x824C4580u;
inline constexpr uint32_t kNoOpHandlerWord = 0x824C4594u;
inline constexpr uint32_t kCommandQueue = 0x824C4598u;  // ADVoiceCommandQueue*
inline constexpr uint32_t kDeviceCount = 0x824C75A0u;
inline constexpr uint32_t kChosenIndex = 0x824C75A4u;
inline constexpr uint32_t kChosenChannels = 0x824C75A8u;
inline constexpr uint32_t kDeviceList = 0x824C75ACu;
inline constexpr uint32_t kOpenDeviceCopy = 0x824C75B0u;  // 1068 bytes
inline constexpr uint32_t kStartupChannels = 0x824C79DCu;
inline constexpr uint32_t kWatchCounter = 0x824C79E0u;
inline constexpr uint32_t kDeviceCountWord = 0x824C79E4u;
inline constexpr uint32_t kEngineCallback = 0x824C79E8u;  // the engine callback object (record)
inline constexpr uint32_t kDeviceLostByte = 0x824C79ECu;
inline constexpr uint32_t kDebugBlock = 0x82552900u;  // XAUDIO2_DEBUG_CONFIGURATION

// Class tables of the image.
inline constexpr uint32_t kVoiceCallbackClass = 0x82061698u;   // 7 slots
inline constexpr uint32_t kEngineCallbackClass = 0x820614D4u;  // 3 slots

// Image floats: the volume and frequency-ratio bounds of the platform
// commands (zero and two are the shared pool's kZeroA and kTwoA).
inline constexpr uint32_t kHighestVolume = 0x82067F80u;
inline constexpr uint32_t kLowestRatio = 0x82067CE4u;

// The engine's base stack size for threads (set once at launch).
inline constexpr uint32_t kStackExtraWord = 0x823A9624u;
// Hardware thread of the audio thread and of the library's processing.
inline constexpr uint32_t kAudioHardwareThread = 4;
inline constexpr uint32_t kAudioProcessorMask = 1u << kAudioHardwareThread;

inline constexpr uint32_t kDeviceDetailsSize = 1068;
inline constexpr uint32_t kDeviceChannelsAt = 1030;  // u16 channel count in a device record
inline constexpr uint32_t kDeviceChannelMaskAt = 1048;  // u32 channel mask in a device record
inline constexpr uint32_t kMixRate = 48000;

// Slots of the platform objects (the library's documented order).
namespace slot {
inline constexpr uint32_t kEngineRelease = 2, kGetDeviceCount = 3, kGetDeviceDetails = 4,
                          kRegisterForCallbacks = 6, kUnregisterForCallbacks = 7, kCreateSourceVoice = 8,
                          kCreateMasteringVoice = 10, kStopEngine = 12, kSetDebugConfiguration = 15;
inline constexpr uint32_t kSetOutputVoices = 1, kSetVolume = 12, kGetVolume = 13, kSetOutputMatrix = 16,
                          kGetOutputMatrix = 17, kDestroyVoice = 18, kSetFrequencyRatio = 26;
inline constexpr uint32_t kCommitChanges = 13;
inline constexpr uint32_t kStart = 19, kStop = 20, kSubmitSourceBuffer = 21, kFlushSourceBuffers = 22, kGetState = 25;
}  // namespace slot

}  // namespace vel::voices
