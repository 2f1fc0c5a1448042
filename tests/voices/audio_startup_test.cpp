// The engine's audio start-up and shutdown over the console audio library
// (null output and no output), and the output device choice.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "voice_test_support.h"
#include "voices/audio_engine.h"
#include "voices/command_queue.h"
#include "voices/hardware_voices.h"
#include "voices/voice_formats.h"
#include "xdk/xaudio2/guest_library.h"

namespace {

namespace av = vel::voices;

std::atomic<int> g_manager_shutdowns{0};

struct FakeDevice {
  uint32_t role;
  uint16_t channels;
  uint16_t id = 0;  // first identifier unit; 0: 'a' + index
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
  kiln::memory::Store<uint16_t>(base, ctx.r5.u32, d.id ? d.id : static_cast<uint16_t>('a' + ctx.r4.u32));
  ctx.r3.u64 = 0;
}

class AudioStartupTest : public tavel::test::VoiceLayerTest {
 protected:
  void SetUp() override {
    VoiceLayerTest::SetUp();
    g_manager_shutdowns = 0;
    for (uint32_t a : {av::kFloatSubFormat, av::kPcmSubFormat, av::kPlainSubFormat}) {
      for (uint32_t i = 0; i < 16; ++i) Store<uint8_t>(a + i, static_cast<uint8_t>(a + i));
    }
    if (!kiln::runtime::FindFunctionByName("vel_ADAudioMgrBC_Shutdown")) {
      kiln::runtime::AssignSyntheticAddress("vel_ADAudioMgrBC_Shutdown",
                                            +[](PPCContext&, uint8_t*) { ++g_manager_shutdowns; });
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
  // Every entry of the six pre-created tables holds a silent voice and is available.
  uint32_t pooled = 0;
  const uint32_t volume = Alloc(4);
  for (const av::PooledTable& t : av::kPooledTables) {
    for (uint32_t i = 0; i < t.entries; ++i, ++pooled) {
      ASSERT_EQ(Load<uint8_t>(t.address + 8 * i), 1u);
      const uint32_t voice = Load<uint32_t>(t.address + 8 * i + 4);
      ASSERT_NE(voice, 0u);
      Store<float>(volume, 1.0f);
      vel::guest::CallVirtual(ctx(), base(), voice, 13, volume);
      ASSERT_EQ(Load<float>(volume), 0.0f);
    }
  }
  EXPECT_EQ(pooled, 235u);
  const uint32_t debug[] = {3, 1, 1, 1, 1, 0};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Load<uint32_t>(av::kDebugBlock + 4 * i), debug[i]) << i;
  EXPECT_EQ(Load<uint32_t>(av::kNoOpHandlerWord), 0x820C0B38u);
  EXPECT_EQ(Load<uint32_t>(av::kBufferEndHandlerWord),
            vel::guest::AddressOf(&vel_ADVoiceMgrImp_AudioBufferEndCallback));
  EXPECT_EQ(xdk::xaudio2::LiveEngineCount(), 1u);
  EXPECT_EQ(xdk::xaudio2::LiveVoiceCount(), 1u + pooled);
  const uint32_t queue = Load<uint32_t>(av::kCommandQueue);
  ASSERT_NE(queue, 0u);
  const uint32_t thread = Load<uint32_t>(queue);
  ASSERT_NE(thread, 0u);
  EXPECT_NE(Load<uint32_t>(thread + 16), 0u);  // handle

  // The engine's shutdown order: the voices, then the audio thread and engine.
  CallAt(0x820A2AD0u);
  EXPECT_EQ(xdk::xaudio2::LiveVoiceCount(), 1u);
  for (uint32_t i = 0; i < av::kFormatCount; ++i) EXPECT_EQ(Load<uint32_t>(av::kFormatTable + 4 * i), 0u);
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
  EXPECT_EQ(Load<uint32_t>(av::kPooledTables[0].address + 4), 0u);  // no pre-created voices
  CallAt(0x8209C5D0u);
  EXPECT_EQ(Load<uint32_t>(av::kCommandQueue), 0u);
}

std::vector<std::pair<uint32_t, uint32_t>> g_switches;  // (index, channels)

// An engine object whose slots 3 and 4 answer from g_devices.
uint32_t FakeEngine(tavel::test::GuestTest& t, uint32_t table, uint32_t engine) {
  if (!kiln::runtime::FindFunctionByName("test engine device count")) {
    kiln::runtime::AssignSyntheticAddress("test engine device count", &FakeDeviceCount);
    kiln::runtime::AssignSyntheticAddress("test engine device details", &FakeDeviceDetails);
  }
  kiln::memory::Store<uint32_t>(kiln::memory::VirtualMembase(), table + 12,
                                kiln::runtime::GuestAddressOfName("test engine device count"));
  kiln::memory::Store<uint32_t>(kiln::memory::VirtualMembase(), table + 16,
                                kiln::runtime::GuestAddressOfName("test engine device details"));
  kiln::memory::Store<uint32_t>(kiln::memory::VirtualMembase(), engine, table);
  (void)t;
  return engine;
}

// The device choice: the game default, else the global default, else the
// first with the most channels; the list keeps 3-4 channels as 2 and more
// than 8 as 8, while the output channels are the chosen device's own count.
TEST_F(AudioStartupTest, DeviceChoice) {
  const uint32_t engine = FakeEngine(*this, Alloc(4 * 16), Alloc(8));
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

namespace {

// Record 5 of the fixed formats (six-channel float) and record 6 (mono PCM,
// the image's plain sub-format copied where extensible records keep theirs).
TEST_F(AudioStartupTest, FixedFormatRecords) {
  for (uint32_t i = 0; i < 16; ++i) Store<uint8_t>(av::kFloatSubFormat + i, static_cast<uint8_t>(0xA0 + i));
  Call(&vel_ADAudioMgrImp_CreateVoiceFormats);
  const uint32_t r5 = Load<uint32_t>(av::kFormatTable + 20);
  EXPECT_EQ(Load<uint16_t>(r5), 0xFFFEu);
  EXPECT_EQ(Load<uint16_t>(r5 + 2), 6u);
  EXPECT_EQ(Load<uint32_t>(r5 + 4), 48000u);
  EXPECT_EQ(Load<uint32_t>(r5 + 8), 1152000u);
  EXPECT_EQ(Load<uint16_t>(r5 + 12), 24u);
  EXPECT_EQ(Load<uint16_t>(r5 + 14), 32u);
  EXPECT_EQ(Load<uint16_t>(r5 + 16), 22u);
  EXPECT_EQ(Load<uint16_t>(r5 + 18), 32u);
  EXPECT_EQ(Load<uint32_t>(r5 + 20), 0x3Fu);
  EXPECT_EQ(Load<uint8_t>(r5 + 24), 0xA0u);
  EXPECT_EQ(Load<uint8_t>(r5 + 39), 0xAFu);
  const uint32_t r2 = Load<uint32_t>(av::kFormatTable + 8);
  EXPECT_EQ(Load<uint16_t>(r2), 0x166u);
  EXPECT_EQ(Load<uint16_t>(r2 + 18), 3u);          // streams
  EXPECT_EQ(Load<uint32_t>(r2 + 20), 0x3Fu);       // channel mask
  EXPECT_EQ(Load<uint32_t>(r2 + 28), 65536u);      // bytes per block
  EXPECT_EQ(Load<uint8_t>(r2 + 49), 4u);           // encoder version
  EXPECT_EQ(Load<uint16_t>(r2 + 50), 2u);          // block count
  const uint32_t r6 = Load<uint32_t>(av::kFormatTable + 24);
  EXPECT_EQ(Load<uint16_t>(r6), 1u);
  EXPECT_EQ(Load<uint16_t>(r6 + 16), 0u);
  EXPECT_EQ(Load<uint8_t>(r6 + 24), static_cast<uint8_t>(av::kPlainSubFormat));
}

// A pre-created voice that cannot be made: the pools end empty, the voices
// made before are destroyed, and the result tells the engine start to run
// without audio output.
TEST_F(AudioStartupTest, APoolVoiceFailureLeavesNoPooledVoice) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("audio_output", "null"));
  ASSERT_EQ(CallAt<uint32_t>(0x8209CE90u) & 0xFF, 1u);
  ASSERT_EQ(xdk::xaudio2::LiveVoiceCount(), 236u);
  CallAt(0x820A2AD0u);  // the pools of the start-up go, the formats are made again
  ASSERT_EQ(xdk::xaudio2::LiveVoiceCount(), 1u);
  Call(&vel_ADAudioMgrImp_CreateVoiceFormats);
  Store<uint16_t>(Load<uint32_t>(av::kFormatTable + 8) + 2, 0);  // the six-channel record: no channels
  EXPECT_EQ(Call<uint32_t>(&vel_ADAudioMgrImp_CreateVoicePools) & 0xFF, 0u);
  EXPECT_EQ(xdk::xaudio2::LiveVoiceCount(), 1u);
  for (const av::PooledTable& t : av::kPooledTables) EXPECT_EQ(Load<uint32_t>(t.address + 4), 0u);
  EXPECT_TRUE(logs_.Contains("could not be made"));
  CallAt(0x820A2AD0u);
  CallAt(0x8209C5D0u);
  EXPECT_EQ(xdk::xaudio2::LiveEngineCount(), 0u);
}

}  // namespace

namespace {

// The watch compares the open device's identifier once every 16 frames and
// does nothing while it is unchanged; when the open device moved in the
// list it switches to it by identifier and refreshes the list; a lost device
// switches at once to a newly selected one.
TEST_F(AudioStartupTest, DeviceWatch) {
  // The watch reaches the switch by name: a double at its address.
  {
    Double(kiln::runtime::GuestAddressOfName("vel_ADAudioMgrImp_SwitchOutputDevice"), +[](PPCContext& c, uint8_t* b) {
      // As the engine rebuild does: the list is read again, then the
      // device index and channel count are the requested ones.
      const uint32_t index = c.r3.u32, channels = c.r4.u32;
      g_switches.emplace_back(index, channels);
      vel::guest::Call<uint32_t>(&vel_ADAudioEngine_SelectDevice, c, b, kiln::memory::Load<uint32_t>(b, av::kAudioEngine));
      kiln::memory::Store<uint32_t>(b, av::kDeviceIndex, index);
      kiln::memory::Store<uint32_t>(b, av::kOutputChannels, channels);
    });
  }
  g_switches.clear();
  const uint32_t engine = FakeEngine(*this, Alloc(4 * 16), Alloc(8));
  Store<uint32_t>(av::kAudioEngine, engine);
  g_devices = {{0xF, 2, 'x'}, {0, 6, 'y'}};
  ASSERT_EQ(Call<uint32_t>(&vel_ADAudioEngine_SelectDevice, engine), 0u);
  Store<uint32_t>(av::kDeviceIndex, 0);
  std::memcpy(vel::mem::at<uint8_t>(av::kOpenDeviceCopy), vel::mem::at<uint8_t>(Load<uint32_t>(av::kDeviceList)), 1068);
  Store<uint32_t>(av::kStartupChannels, 2);
  for (int frame = 0; frame < 32; ++frame) Call(&vel_ADAudioEngine_WatchDevice);
  EXPECT_TRUE(g_switches.empty());
  EXPECT_EQ(Load<uint32_t>(av::kWatchCounter), 0u);

  // The device list now has the open device second.
  g_devices = {{0, 6, 'y'}, {0xF, 2, 'x'}};
  Store<uint16_t>(Load<uint32_t>(av::kDeviceList), 'y');
  for (int frame = 0; frame < 15; ++frame) Call(&vel_ADAudioEngine_WatchDevice);
  EXPECT_TRUE(g_switches.empty());
  Call(&vel_ADAudioEngine_WatchDevice);
  ASSERT_EQ(g_switches.size(), 1u);
  EXPECT_EQ(g_switches[0], (std::pair<uint32_t, uint32_t>{1, 2}));
  EXPECT_EQ(Load<uint32_t>(av::kDeviceIndex), 1u);
  EXPECT_EQ(Load<uint16_t>(Load<uint32_t>(av::kDeviceList) + 1068), static_cast<uint16_t>('x'));

  // A lost device: at once, to the device the selection picks.
  Store<uint8_t>(av::kDeviceLostByte, 1);
  Call(&vel_ADAudioEngine_WatchDevice);
  ASSERT_EQ(g_switches.size(), 2u);
  EXPECT_EQ(g_switches[1], (std::pair<uint32_t, uint32_t>{1, 2}));
  EXPECT_EQ(Load<uint8_t>(av::kDeviceLostByte), 0u);
}

// Refresh with the open device gone and three devices left: the device
// index becomes 0; with none left, -1.
TEST_F(AudioStartupTest, RefreshWithTheOpenDeviceGone) {
  const uint32_t engine = FakeEngine(*this, Alloc(4 * 16), Alloc(8));
  Store<uint32_t>(av::kAudioEngine, engine);
  g_devices = {{0, 2, 'p'}, {0, 2, 'q'}, {0, 2, 'r'}, {0xF, 2, 's'}};
  Call<uint32_t>(&vel_ADAudioEngine_SelectDevice, engine);
  Store<uint32_t>(av::kDeviceIndex, 3);
  g_devices = {{0, 2, 'p'}, {0, 2, 'q'}, {0, 2, 'r'}};
  Call(&vel_ADAudioEngine_RefreshDeviceList);
  EXPECT_EQ(Load<uint32_t>(av::kDeviceCount), 3u);
  EXPECT_EQ(Load<uint32_t>(av::kDeviceIndex), 0u);
  EXPECT_EQ(Load<uint32_t>(av::kChosenIndex), 0u);
  g_devices = {};
  Call(&vel_ADAudioEngine_RefreshDeviceList);
  EXPECT_EQ(Load<uint32_t>(av::kDeviceIndex), 0xFFFFFFFFu);
  EXPECT_EQ(Load<uint32_t>(av::kChosenIndex), 0xFFFFFFFFu);
}

}  // namespace
