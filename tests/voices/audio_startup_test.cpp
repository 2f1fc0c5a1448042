// The engine's audio start-up and shutdown over the console audio library
// (null output and no output), and the output device choice.
#include <gtest/gtest.h>

#include <vector>

#include "voice_test_support.h"
#include "voices/audio_engine.h"
#include "voices/command_queue.h"
#include "xdk/xaudio2/guest_library.h"

namespace {

namespace av = vel::voices;

std::atomic<int> g_pool_setups{0};
std::atomic<int> g_manager_shutdowns{0};

struct FakeDevice {
  uint32_t role;
  uint16_t channels;
};
std::vector<FakeDevice> g_devices;

void FakeDeviceCount(PPCContext& ctx, uint8_t* base) {
  kiln::memory::Store<uint32_t>(base, ctx.r4.u32, static_cast<uint32_t>(g_devices.size()));
  ctx.r3.u64 = 0;
}
void FakeDeviceDetails(PPCContext& ctx, uint8_t* base) {
  const FakeDevice& d = g_devices.at(ctx.r4.u32);
  kiln::memory::Store<uint32_t>(base, ctx.r5.u32 + 1024, d.role);
  kiln::memory::Store<uint16_t>(base, ctx.r5.u32 + 1030, d.channels);
  kiln::memory::Store<uint16_t>(base, ctx.r5.u32, static_cast<uint16_t>('a' + ctx.r4.u32));
  ctx.r3.u64 = 0;
}

class AudioStartupTest : public tavel::test::VoiceLayerTest {
 protected:
  void SetUp() override {
    VoiceLayerTest::SetUp();
    g_pool_setups = 0;
    g_manager_shutdowns = 0;
    if (!kiln::runtime::FindFunctionByName("vel_ADAudioMgrImp_CreateVoiceFormats")) {
      kiln::runtime::AssignSyntheticAddress("vel_ADAudioMgrImp_CreateVoiceFormats", +[](PPCContext&, uint8_t*) {});
      kiln::runtime::AssignSyntheticAddress("vel_ADAudioMgrImp_CreateVoicePools",
                                            +[](PPCContext&, uint8_t*) { ++g_pool_setups; });
      kiln::runtime::AssignSyntheticAddress("vel_ADAudioMgrBC_Shutdown",
                                            +[](PPCContext&, uint8_t*) { ++g_manager_shutdowns; });
      kiln::runtime::AssignSyntheticAddress("vel_ADVoiceMgrImp_AudioBufferEndCallback", +[](PPCContext&, uint8_t*) {});
    }
  }
};

// On the null output: the engine, the mastering voice on device 0 with two
// channels, the open device's record, the start-up channels, the debug block
// and the handler words; shutdown leaves no engine, voice, queue or thread.
TEST_F(AudioStartupTest, StartsOnTheNullOutputAndShutsDownClean) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("audio_output", "null"));
  ASSERT_EQ(CallAt<uint32_t>(0x8209CE90u) & 0xFF, 1u);
  EXPECT_NE(Load<uint32_t>(av::kAudioEngine), 0u);
  EXPECT_NE(Load<uint32_t>(av::kMasteringVoice), 0u);
  EXPECT_EQ(Load<uint32_t>(av::kDeviceIndex), 0u);
  EXPECT_EQ(Load<uint32_t>(av::kOutputChannels), 2u);
  EXPECT_EQ(Load<uint32_t>(av::kStartupChannels), 2u);
  EXPECT_EQ(Load<uint32_t>(av::kOpenDeviceCopy + 1024), 0xFu);
  EXPECT_EQ(Load<uint16_t>(av::kOpenDeviceCopy), static_cast<uint16_t>('n'));
  EXPECT_EQ(g_pool_setups.load(), 1);
  const uint32_t debug[] = {3, 1, 1, 1, 1, 0};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Load<uint32_t>(av::kDebugBlock + 4 * i), debug[i]) << i;
  EXPECT_EQ(Load<uint32_t>(av::kNoOpHandlerWord), 0x820C0B38u);
  EXPECT_EQ(Load<uint32_t>(av::kBufferEndHandlerWord),
            kiln::runtime::GuestAddressOfName("vel_ADVoiceMgrImp_AudioBufferEndCallback"));
  EXPECT_EQ(xdk::xaudio2::LiveEngineCount(), 1u);
  EXPECT_EQ(xdk::xaudio2::LiveVoiceCount(), 1u);
  const uint32_t queue = Load<uint32_t>(av::kCommandQueue);
  ASSERT_NE(queue, 0u);
  const uint32_t thread = Load<uint32_t>(queue);
  ASSERT_NE(thread, 0u);
  EXPECT_NE(Load<uint32_t>(thread + 16), 0u);  // handle

  CallAt(0x8209C5D0u);
  EXPECT_EQ(Load<uint32_t>(av::kCommandQueue), 0u);
  EXPECT_EQ(Load<uint32_t>(av::kAudioEngine), 0u);
  EXPECT_EQ(Load<uint32_t>(av::kMasteringVoice), 0u);
  EXPECT_EQ(Load<uint32_t>(av::kDeviceList), 0u);
  EXPECT_EQ(xdk::xaudio2::LiveEngineCount(), 0u);
  EXPECT_EQ(xdk::xaudio2::LiveVoiceCount(), 0u);
  EXPECT_EQ(Load<uint32_t>(av::kVoiceCallback), av::kVoiceCallbackClass);
  EXPECT_EQ(g_manager_shutdowns.load(), 1);
}

// Without any output the start-up still succeeds: no engine, device index
// -1, the queue and its thread run (voices then play virtually).
TEST_F(AudioStartupTest, WithoutAnOutputStartUpStillSucceeds) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("audio_output", "none"));
  ASSERT_EQ(CallAt<uint32_t>(0x8209CE90u) & 0xFF, 1u);
  EXPECT_EQ(Load<uint32_t>(av::kAudioEngine), 0u);
  EXPECT_EQ(Load<uint32_t>(av::kDeviceIndex), 0xFFFFFFFFu);
  EXPECT_EQ(Load<uint32_t>(av::kBufferEndHandlerWord), 0u);
  EXPECT_NE(Load<uint32_t>(av::kCommandQueue), 0u);
  EXPECT_EQ(g_pool_setups.load(), 0);
  CallAt(0x8209C5D0u);
  EXPECT_EQ(Load<uint32_t>(av::kCommandQueue), 0u);
}

// The device choice: the game default, else the global default, else the
// first with the most channels; the list keeps 3-4 channels as 2 and more
// than 8 as 8, while the output channels are the chosen device's own count.
TEST_F(AudioStartupTest, DeviceChoice) {
  const uint32_t table = Alloc(4 * 16);
  kiln::runtime::AssignSyntheticAddress("test engine device count", &FakeDeviceCount);
  kiln::runtime::AssignSyntheticAddress("test engine device details", &FakeDeviceDetails);
  Store<uint32_t>(table + 12, kiln::runtime::GuestAddressOfName("test engine device count"));
  Store<uint32_t>(table + 16, kiln::runtime::GuestAddressOfName("test engine device details"));
  const uint32_t engine = Alloc(8);
  Store<uint32_t>(engine, table);
  struct Case {
    std::vector<FakeDevice> devices;
    int32_t chosen;
    uint32_t output_channels;
  } cases[] = {
      {{{0x1, 2}, {0x8, 6}, {0xF, 2}}, 1, 6},
      {{{0x1, 2}, {0xF, 2}, {0x2, 6}}, 1, 2},
      {{{0, 2}, {0, 6}}, 1, 6},
      {{{0, 6}, {0, 6}}, 0, 6},
      {{{0, 4}, {0, 2}}, 0, 4},
      {{{0, 12}, {0, 6}}, 0, 12},
      {{}, -1, 0xFFFF},
  };
  for (const Case& c : cases) {
    g_devices = c.devices;
    Store<uint32_t>(av::kOutputChannels, 0xFFFF);
    EXPECT_EQ(static_cast<int32_t>(Call<uint32_t>(&vel_ADAudioEngine_SelectDevice, engine)), c.chosen);
    EXPECT_EQ(Load<uint32_t>(av::kChosenIndex), static_cast<uint32_t>(c.chosen));
    EXPECT_EQ(Load<uint32_t>(av::kOutputChannels), c.output_channels);
    EXPECT_EQ(Load<uint32_t>(av::kDeviceCount), c.devices.size());
    const uint32_t list = Load<uint32_t>(av::kDeviceList);
    for (uint32_t i = 0; i < c.devices.size(); ++i) {
      const uint16_t reported = c.devices[i].channels;
      const uint16_t kept = reported > 8 ? 8 : (reported == 3 || reported == 4) ? 2 : reported;
      EXPECT_EQ(Load<uint16_t>(list + i * 1068 + 1030), kept);
    }
  }
}

// A lost device: the engine callback's critical error sets the device-lost
// byte beside its class word.
TEST_F(AudioStartupTest, CriticalErrorMarksTheDeviceLost) {
  Store<uint32_t>(av::kEngineCallback, av::kEngineCallbackClass);
  vel::guest::CallVirtual(ctx(), base(), av::kEngineCallback, 2, 0x88960004u);
  EXPECT_EQ(Load<uint8_t>(av::kDeviceLostByte), 1u);
}

}  // namespace
