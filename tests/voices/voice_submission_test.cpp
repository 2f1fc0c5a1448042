// Buffer submission with its context, and a reverb slot's parameter block
// made from a settings block.
#include <gtest/gtest.h>

#include "base/record.h"
#include "voice_test_support.h"
#include "voices/hardware_voices.h"
#include "voices/reverb_slot.h"
#include "voices/voice_record.h"
#include "voices/stopwatch.h"
#include "base_routines/base_routines.h"

namespace {

namespace av = vel::voices;

class VoiceSubmissionTest : public tavel::test::VoiceLayerTest {};

// Slot 5 with serial 0x1A3 in pool A stamps 0x20A30005; a streamed voice
// (flags 0x801) stamps pool B. An end-of-stream buffer marks state 0x800
// except in states 4 and 0x20; every submission is counted.
TEST_F(VoiceSubmissionTest, ContextAndEndOfStreamState) {
  struct Case {
    uint32_t flags, state, buffer_flags, context, state_after;
  } cases[] = {
      {0, 0x8, 0, 0x20A30005u, 0x8},
      {0x1, 0x8, 0, 0x10A30005u, 0x8},
      {0x800, 0x8, 0x40, 0x10A30005u, 0x800},
      {0, 0x4, 0x40, 0x20A30005u, 0x4},
      {0, 0x20, 0x40, 0x20A30005u, 0x20},
  };
  for (const Case& c : cases) {
    const uint32_t voice = Alloc(sizeof(ADVoice)), buffer = Alloc(36);
    auto* v = vel::base::Rec<ADVoice>(base(), voice);
    v->flags = c.flags;
    v->state = c.state;
    v->hardwareIndex = 5;
    v->generation = 0x1A3u;
    v->platformVoice = PlatformVoice();
    v->submittedChunks = 7u;
    Store<uint32_t>(buffer, c.buffer_flags);
    Call<uint32_t>(&vel_ADVoice_SubmitBuffer, voice, buffer);
    EXPECT_EQ(Load<uint32_t>(buffer + 32), c.context);
    EXPECT_EQ(static_cast<uint32_t>(v->state), c.state_after);
    EXPECT_EQ(static_cast<uint32_t>(v->submittedChunks), 8u);
    const auto calls = PlatformCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().slot, 21u);
    EXPECT_EQ(calls.back().r4, buffer);
    EXPECT_EQ(calls.back().r5, 0u);
  }
}

// The 56-byte parameter block takes the settings block's fields at their
// documented places (the position bytes twice) and goes to the slot's
// submix voice through SetEffectParameters(0, block, 56, 0).
TEST_F(VoiceSubmissionTest, ReverbParametersFromSettings) {
  const uint32_t slots = Alloc(8 * sizeof(ADReverbSlot));
  Store<uint32_t>(av::kReverbSlotTable, slots);
  const uint32_t slot = slots + 2 * sizeof(ADReverbSlot);
  const uint32_t submix = PlatformVoice();
  Store<uint32_t>(slot + 60, submix);
  const uint32_t settings = Alloc(60);
  for (uint32_t i = 0; i < 60; ++i) Store<uint8_t>(settings + i, static_cast<uint8_t>(0x40 + i));
  Store<float>(settings, 25.0f);
  Store<float>(settings + 44, 1.5f);
  Call<uint32_t>(&vel_ADAudioMgrImp_ApplyReverbParameters, 2u, settings);
  const uint32_t block = Load<uint32_t>(slot + 84);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(Load<float>(block), 25.0f);
  EXPECT_EQ(Load<uint32_t>(block + 4), Load<uint32_t>(settings + 4));
  const uint8_t from[12] = {12, 13, 14, 14, 15, 15, 16, 17, 18, 19, 20, 21};
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(Load<uint8_t>(block + 8 + i), 0x40 + from[i]) << i;
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Load<uint32_t>(block + 20 + 4 * i), Load<uint32_t>(settings + 24 + 4 * i));
  EXPECT_EQ(Load<float>(block + 40), 1.5f);  // DecayTime
  const auto calls = PlatformCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].voice, submix);
  EXPECT_EQ(calls[0].slot, 6u);
  EXPECT_EQ(calls[0].r4, 0u);
  EXPECT_EQ(calls[0].r5, block);
  EXPECT_EQ(calls[0].r6, 56u);
  EXPECT_EQ(calls[0].r7, 0u);
}

}  // namespace

namespace {

// The stopwatch: a stopped one answers its accumulated ticks, a paused one
// adds the run up to the pause, a running one keeps growing from there.
TEST_F(VoiceSubmissionTest, StopwatchSeconds) {
  Store<float>(vel::base_routines::kSecondsPerTick, 0.5f);
  const uint32_t w = Alloc(sizeof(BUStopwatch));
  auto* s = vel::base::Rec<BUStopwatch>(base(), w);
  s->accumulated = 6u;
  EXPECT_EQ(Call<float>(&vel_BUStopwatch_GetSeconds, w), 3.0f);
  s->flags = 0x3u;  // running and paused
  s->start = 100u;
  s->pause = 110u;
  EXPECT_EQ(Call<float>(&vel_BUStopwatch_GetSeconds, w), 8.0f);
  s->flags = 0u;
  Call(&vel_BUStopwatch_Start, w);
  EXPECT_EQ(static_cast<uint32_t>(s->flags), 1u);
  EXPECT_EQ(static_cast<uint64_t>(s->lastStart), static_cast<uint64_t>(s->start));
  const float a = Call<float>(&vel_BUStopwatch_GetSeconds, w);
  const float b = Call<float>(&vel_BUStopwatch_GetSeconds, w);
  EXPECT_GE(a, 3.0f);
  EXPECT_GE(b, a);
}

}  // namespace
