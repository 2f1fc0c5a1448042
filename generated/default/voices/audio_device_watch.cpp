// The output device watch at the start of each audio update, and the
// refresh of the device list after a switch.
#include <cstring>
#include <vector>

#include "base/record.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_engine.h"
#include "voices/audio_globals.h"
#include "voices/command_queue.h"
#include "voices/cue_state_ring.h"
#include "xdk/xdk.h"

namespace {

namespace av = vel::voices;
using vel::base::Load32;
using vel::base::Store32;

constexpr uint32_t kIdentifierBytes = 512;
constexpr uint32_t kCheckEvery = 16;  // frames
constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t ListEntry(uint8_t* base, uint32_t index) { return Load32(base, av::kDeviceList) + index * av::kDeviceDetailsSize; }

bool SameIdentifier(uint32_t a, uint32_t b) {
  return std::memcmp(vel::mem::at<uint8_t>(a), vel::mem::at<uint8_t>(b), kIdentifierBytes) == 0;
}

void SwitchTo(PPCContext& ctx, uint8_t* base, uint32_t index, uint32_t channels) {
  Store32(base, av::kDeviceIndex, kNone);
  Store32(base, av::kOutputChannels, kNone);
  vel::guest::CallByName("vel_ADAudioMgrImp_SwitchOutputDevice", ctx, base, index, channels);
}

}  // namespace

// (): drains the cue state ring, closes the audio thread's run gate, and every
// 16 frames (or at once when the device was lost) checks that the open device
// is still where it was, switching to it (or to a newly chosen one) when not.
KILN_GUEST_FUNCTION(vel_ADAudioEngine_WatchDevice, 0) {
  vel::guest::Call(&vel_ADAudioMgrImp_FlushDeferredCueStates, ctx, base);
  if (const uint32_t queue = Load32(base, av::kCommandQueue)) {
    vel::guest::Call(&xdk::ResetEvent, ctx, base, static_cast<uint32_t>(vel::base::Rec<ADVoiceCommandQueue>(base, queue)->runGate));
  }
  const uint32_t engine = Load32(base, av::kAudioEngine);
  if (engine == 0) return;
  uint8_t* lost = vel::base::Rec<uint8_t>(base, av::kDeviceLostByte);
  if (vel::base::AtomicLoad8(lost) != 0) {
    const uint32_t chosen = vel::guest::Call<uint32_t>(&vel_ADAudioEngine_SelectDevice, ctx, base, engine);
    const uint32_t channels = Load32(base, av::kOutputChannels);
    vel::base::AtomicStore8(lost, 0);
    SwitchTo(ctx, base, chosen, channels);
    return;
  }
  const uint32_t counter = Load32(base, av::kWatchCounter) + 1;
  Store32(base, av::kWatchCounter, counter);
  if (counter < kCheckEvery) return;
  Store32(base, av::kWatchCounter, 0);
  const uint32_t index = Load32(base, av::kDeviceIndex);
  if (index == kNone && kiln::memory::Load<uint16_t>(base, av::kOpenDeviceCopy + av::kDeviceChannelsAt) == 0) return;
  if (index != kNone && index < Load32(base, av::kDeviceCount) && SameIdentifier(av::kOpenDeviceCopy, ListEntry(base, index))) {
    return;
  }
  vel::guest::StackFrame frame(ctx, base, 16 + av::kDeviceDetailsSize);
  const uint32_t word = frame.local(0), record = frame.local(16);
  uint32_t count = 0;
  if (!av::QueryDeviceCount(ctx, base, engine, word, &count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(vel::mem::at<uint8_t>(record), 0, av::kDeviceDetailsSize);
    vel::guest::CallVirtual(ctx, base, engine, av::slot::kGetDeviceDetails, i, record);
    if (SameIdentifier(record, av::kOpenDeviceCopy)) {
      SwitchTo(ctx, base, i, Load32(base, av::kStartupChannels));
      vel::guest::Call(&vel_ADAudioEngine_RefreshDeviceList, ctx, base);
      return;
    }
  }
}

// (): reads the device list again, finding the open and the chosen device
// by identifier; indexes past the new count become 0 (-1 with no devices).
KILN_GUEST_FUNCTION(vel_ADAudioEngine_RefreshDeviceList, 0) {
  const uint32_t engine = Load32(base, av::kAudioEngine);
  if (engine == 0) return;
  const uint32_t open = Load32(base, av::kDeviceIndex), chosen = Load32(base, av::kChosenIndex);
  const uint32_t old_count = Load32(base, av::kDeviceCount);
  std::vector<uint8_t> open_copy, chosen_copy;
  if (open != kNone && open < old_count) {
    const uint8_t* p = vel::mem::at<uint8_t>(ListEntry(base, open));
    open_copy.assign(p, p + kIdentifierBytes);
  }
  if (chosen != kNone && chosen < old_count) {
    const uint8_t* p = vel::mem::at<uint8_t>(ListEntry(base, chosen));
    chosen_copy.assign(p, p + kIdentifierBytes);
  }
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t word = frame.local(0);
  uint32_t count = 0;
  if (!av::QueryDeviceCount(ctx, base, engine, word, &count)) count = old_count;
  if (count != old_count || Load32(base, av::kDeviceList) == 0) {
    vel::memory::FreeUser(ctx, base, Load32(base, av::kDeviceList));
    const uint32_t list = count == 0 ? 0 : vel::memory::Alloc(ctx, base, count * av::kDeviceDetailsSize, 16);
    Store32(base, av::kDeviceList, list);
    if (list == 0) count = 0;
    Store32(base, av::kDeviceCount, count);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = ListEntry(base, i);
    if (vel::guest::CallVirtual<int32_t>(ctx, base, engine, av::slot::kGetDeviceDetails, i, entry) < 0) continue;
    const uint8_t* id = vel::mem::at<uint8_t>(entry);
    if (!open_copy.empty() && std::memcmp(id, open_copy.data(), kIdentifierBytes) == 0) Store32(base, av::kDeviceIndex, i);
    if (!chosen_copy.empty() && std::memcmp(id, chosen_copy.data(), kIdentifierBytes) == 0) {
      Store32(base, av::kChosenIndex, i);
    }
  }
  if (Load32(base, av::kDeviceIndex) >= count) Store32(base, av::kDeviceIndex, count == 0 ? kNone : 0);
  const uint32_t c = Load32(base, av::kChosenIndex);
  if (c != kNone && c >= count) Store32(base, av::kChosenIndex, count == 0 ? kNone : 0);
}

KILN_GUEST_ALIAS(vel_ADVoiceMgrImp_BeginFrame, vel_ADAudioEngine_WatchDevice);
