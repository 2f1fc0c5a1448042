// Playback operations: format kinds, the WMA test, and the played-sample
// count against the queued segments.
#include <gtest/gtest.h>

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
