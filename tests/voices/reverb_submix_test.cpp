// The reverb submix levels after a change of the global reverb level, from
// the environment (listener) the submix follows, on a stereo output.
#include <gtest/gtest.h>

#include "base/record.h"
#include "kiln/function_registry.h"
#include "math/constants.h"
#include "voice_test_support.h"
#include "voices/reverb_slot.h"

KILN_GUEST_DECLARE(vel_ADReverb_UpdateOnLevelChange);

namespace {

namespace av = vel::voices;

class ReverbSubmixTest : public tavel::test::VoiceLayerTest {};

// Distance value 0 keeps the four levels at 1; with no floor and a stereo
// output the back levels fold into the front ones: each front output gets
// fold x (1 + 1) x the global level^exponent. The same level again
// recomputes nothing.
TEST_F(ReverbSubmixTest, LevelChangeOnAStereoOutput) {
  constexpr float kFold = 0.70710678f;  // the fold factor this layer uses
  GiveScratchStack();
  const uint32_t slots = Alloc(8 * sizeof(ADReverbSlot)), settings = Alloc(60);
  Store<uint32_t>(av::kReverbSlotTable, slots);
  Store<uint32_t>(av::kGlobalReverbResource, 0u);
  Store<uint32_t>(av::kGlobalReverbSettings, settings);
  Store<float>(settings + 8, 0.0f);     // distance value
  Store<float>(settings + 56, -200.0f);  // floor value: below the threshold, no floor
  auto* slot = vel::base::Rec<ADReverbSlot>(base(), slots);
  slot->flags = 1u;
  slot->submixVoice = PlatformVoice();
  slot->zoneId = 5;
  const uint32_t listener = 0x824C3D5Cu;  // the first listener record
  Store<uint16_t>(listener + 244, 3);
  Store<int32_t>(listener + 248, 5);
  Store<uint32_t>(av::kOutputChannels, 2u);
  Store<uint32_t>(av::kMasteringVoice, PlatformVoice());
  Store<double>(vel::math::k::kAudioLevelExponent, 1.0);
  Store<float>(0x824C3D10u, 1.0f);  // current global reverb level
  Store<float>(0x824C3D14u, 0.5f);  // pending
  Call(&vel_ADReverb_UpdateOnLevelChange);
  const auto calls = PlatformCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, 16u);
  ASSERT_EQ(calls[0].levels.size(), 2u);
  EXPECT_FLOAT_EQ(calls[0].levels[0], kFold * 2.0f * 0.5f);
  EXPECT_FLOAT_EQ(calls[0].levels[1], kFold * 2.0f * 0.5f);
  EXPECT_EQ(slot->settingsVersion, 3u);
  EXPECT_EQ(Load<float>(0x824C3D10u), 0.5f);
  Call(&vel_ADReverb_UpdateOnLevelChange);
  EXPECT_EQ(PlatformCalls().size(), 1u);
}

}  // namespace
