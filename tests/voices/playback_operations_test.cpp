// Playback operations: format kinds, the WMA test, and the played-sample
// count against the queued segments.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "base/record.h"
#include "voice_test_support.h"
#include "voices/playback_operations.h"
#include "voices/voice_formats.h"
#include "voices/voice_record.h"

namespace {

namespace av = vel::voices;

class PlaybackOperationsTest : public tavel::test::VoiceLayerTest {
 protected:
  void SetUp() override {
    VoiceLayerTest::SetUp();
    const uint32_t ids[] = {av::kPcmSubFormat, av::kFloatSubFormat, av::kPlainSubFormat, av::kWmaSubFormatA,
                            av::kWmaSubFormatB};
    for (uint32_t k = 0; k < 5; ++k) {
      for (uint32_t i = 0; i < 16; ++i) Store<uint8_t>(ids[k] + i, static_cast<uint8_t>(0x10 * k + i));
    }
  }
  ADVoice* V(uint32_t v) { return vel::base::Rec<ADVoice>(base(), v); }
};

TEST_F(PlaybackOperationsTest, FormatKindsAndTheWmaTest) {
  struct Case {
    uint16_t tag;
    uint32_t sub;  // identifier copied into the extensible part, 0 none
    uint32_t kind;
    bool wma;
  } cases[] = {
      {1, 0, 3, false},
      {0xFFFE, av::kPcmSubFormat, 3, false},
      {0xFFFE, av::kFloatSubFormat, 5, false},
      {0xFFFE, av::kPlainSubFormat, 1, false},
      {0x166, 0, 1, false},
      {0x161, 0, 1, true},
      {0x162, 0, 1, true},
      {0xFFFE, av::kWmaSubFormatA, 1, true},
      {0xFFFE, av::kWmaSubFormatB, 1, true},
  };
  for (const Case& c : cases) {
    const uint32_t v = Alloc(sizeof(ADVoice));
    const uint32_t format = v + offsetof(ADVoice, waveFormat);
    Store<uint16_t>(format, c.tag);
    if (c.sub) {
      for (uint32_t i = 0; i < 16; ++i) Store<uint8_t>(format + 24 + i, Load<uint8_t>(c.sub + i));
    }
    EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_GetFormatKind, v), c.kind) << std::hex << c.tag;
    EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_IsWmaFormat, format, format + 24) & 0xFF, c.wma ? 1u : 0u)
        << std::hex << c.tag;
  }
}

// Advancing past the first segment drops it and keeps the remainder in the
// offset; two segments ending in one call both go; a segment reached exactly
// stays until it is passed.
TEST_F(PlaybackOperationsTest, PlayedSamplesAgainstSegments) {
  const uint32_t v = Alloc(sizeof(ADVoice));
  const uint32_t lengths[4] = {100, 50, 30, 0};
  for (uint32_t i = 0; i < 4; ++i) V(v)->segmentLengths[i] = lengths[i];
  Call(&vel_ADVoice_AdvancePlayed, v, 100u);  // exactly the first segment: it stays
  EXPECT_EQ(static_cast<uint32_t>(V(v)->segmentLengths[0]), 100u);
  EXPECT_EQ(static_cast<int32_t>(V(v)->segmentOffset), 100);
  Call(&vel_ADVoice_AdvancePlayed, v, 10u);
  EXPECT_EQ(static_cast<uint32_t>(V(v)->segmentLengths[0]), 50u);
  EXPECT_EQ(static_cast<uint64_t>(V(v)->segmentBase), 100u);
  EXPECT_EQ(static_cast<int32_t>(V(v)->segmentOffset), 10);
  Call(&vel_ADVoice_AdvancePlayed, v, 60u);  // past 50 and 30 more: both go
  EXPECT_EQ(static_cast<uint64_t>(V(v)->playedSamples), 170u);
  EXPECT_EQ(static_cast<uint32_t>(V(v)->segmentLengths[0]), 30u);
  EXPECT_EQ(static_cast<uint64_t>(V(v)->segmentBase), 150u);
  EXPECT_EQ(static_cast<int32_t>(V(v)->segmentOffset), 20);
  Call(&vel_ADVoice_AdvancePlayed, v, 11u);
  EXPECT_EQ(static_cast<uint32_t>(V(v)->segmentLengths[0]), 0u);
  EXPECT_EQ(static_cast<uint64_t>(V(v)->segmentBase), 180u);
  EXPECT_EQ(static_cast<int32_t>(V(v)->segmentOffset), 1);
}

// Queued buffers: 0 without a platform voice, else the platform's count.
TEST_F(PlaybackOperationsTest, QueuedBuffers) {
  const uint32_t v = Alloc(sizeof(ADVoice));
  EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_GetQueuedBuffers, v), 0u);
  V(v)->platformVoice = PlatformVoice();
  {
    std::lock_guard lock(tavel::test::g_platform.lock);
    tavel::test::g_platform.queued = 3;
  }
  EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_GetQueuedBuffers, v), 3u);
  const auto calls = PlatformCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, 25u);
  EXPECT_EQ(calls[0].r5, 0u);
}

}  // namespace

namespace {

std::atomic<uint32_t> g_frequency_changed{0};

// The frequency: only a changed (or forced) voice on its own platform voice
// gets a ratio, target / rate within [1/1024, 2].
TEST_F(PlaybackOperationsTest, FrequencyRatio) {
  if (!kiln::runtime::FindFunctionByName("vel_ADVoice_ComputeFrequency")) {
    kiln::runtime::AssignSyntheticAddress("vel_ADVoice_ComputeFrequency",
                                          +[](PPCContext& c, uint8_t*) { c.r3.u64 = g_frequency_changed.load(); });
  }
  struct Case {
    float target;
    uint32_t changed, force;
    int32_t link;
    bool platform;
    float ratio;  // 0: no call
  } cases[] = {
      {36000.0f, 1, 0, -1, true, 0.75f},  {144000.0f, 1, 0, -1, true, 2.0f}, {1.0f, 1, 0, -1, true, 1.0f / 1024.0f},
      {36000.0f, 0, 0, -1, true, 0.0f},   {36000.0f, 0, 1, -1, true, 0.75f}, {36000.0f, 1, 0, 3, true, 0.0f},
      {36000.0f, 1, 1, -1, false, 0.0f},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(tavel::test::g_platform.lock);
      tavel::test::g_platform.calls.clear();
    }
    g_frequency_changed = c.changed;
    const uint32_t v = Alloc(sizeof(ADVoice));
    V(v)->sampleRate = 48000u;
    V(v)->targetFrequency = c.target;
    V(v)->linkWord = c.link;
    V(v)->platformVoice = c.platform ? PlatformVoice() : 0u;
    Call(&vel_ADVoice_ApplyFrequencyRatio, v, c.force);
    const auto calls = PlatformCalls();
    if (c.ratio == 0.0f) {
      EXPECT_TRUE(calls.empty()) << c.target;
    } else {
      ASSERT_EQ(calls.size(), 1u) << c.target;
      EXPECT_EQ(calls[0].slot, 26u);
      EXPECT_FLOAT_EQ(calls[0].f1, c.ratio);
    }
  }
}

// Suspend saves the state once and stops the platform voice; resume
// restores it, starting the platform voice when it has queued buffers or
// its saved state plays; refused states and linked voices are left alone.
TEST_F(PlaybackOperationsTest, SuspendAndResume) {
  Store<uint32_t>(av::kDeviceIndex, 0);
  const uint32_t v = Alloc(sizeof(ADVoice));
  V(v)->linkWord = -1;
  V(v)->state = 0x40u;
  V(v)->started = 1;
  V(v)->platformVoice = PlatformVoice();
  EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_ApplySuspend, v, 1u), 0u);
  EXPECT_EQ(static_cast<uint32_t>(V(v)->state), 0x400u);
  EXPECT_EQ(static_cast<uint32_t>(V(v)->savedState), 0x40u);
  EXPECT_EQ(V(v)->started, 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_ApplySuspend, v, 1u), 0u);  // again: saved once
  EXPECT_EQ(static_cast<uint32_t>(V(v)->savedState), 0x40u);
  auto slots = [&] {
    std::vector<uint32_t> out;
    for (const auto& c : PlatformCalls()) out.push_back(c.slot);
    return out;
  };
  EXPECT_EQ(slots(), (std::vector<uint32_t>{20}));
  EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_ApplySuspend, v, 0u), 1u);
  EXPECT_EQ(static_cast<uint32_t>(V(v)->state), 0x40u);
  EXPECT_EQ(static_cast<uint32_t>(V(v)->savedState), 1u);
  EXPECT_EQ(V(v)->started, 1u);
  EXPECT_EQ(slots(), (std::vector<uint32_t>{20, 25, 19}));
  EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_ApplySuspend, v, 0u), 1u);  // not suspended: nothing
  EXPECT_EQ(slots().size(), 3u);
  // A preparing voice (0x10) resumes without a start unless buffers are queued.
  for (uint32_t queued : {0u, 2u}) {
    {
      std::lock_guard lock(tavel::test::g_platform.lock);
      tavel::test::g_platform.calls.clear();
      tavel::test::g_platform.queued = queued;
    }
    V(v)->state = 0x10u;
    Call<uint32_t>(&vel_ADVoice_ApplySuspend, v, 1u);
    Call<uint32_t>(&vel_ADVoice_ApplySuspend, v, 0u);
    EXPECT_EQ(slots(), queued ? (std::vector<uint32_t>{20, 25, 19}) : (std::vector<uint32_t>{20, 25})) << queued;
  }
  for (uint32_t refused : {0x20u, 0x200u, 0x4000u, 0x8000u}) {
    V(v)->state = refused;
    EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_ApplySuspend, v, 1u), 0u);
    EXPECT_EQ(static_cast<uint32_t>(V(v)->state), refused);
  }
  V(v)->state = 0x40u;
  V(v)->linkWord = 7;
  EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_ApplySuspend, v, 1u), 1u);
  EXPECT_EQ(static_cast<uint32_t>(V(v)->state), 0x40u);
}

}  // namespace
