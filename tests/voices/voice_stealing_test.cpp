// Voice stealing and the upkeep pass's reserves, on voices laid out in the
// voice manager's slots; the movie voice control without a linked movie;
// the pending sound replacement.
#include <gtest/gtest.h>

#include <vector>

#include "base/record.h"
#include "kiln/function_registry.h"
#include "voice_test_support.h"
#include "voices/hardware_voices.h"
#include "voices/playback_operations.h"
#include "voices/voice_control.h"
#include "voices/voice_pool_upkeep.h"
#include "voices/voice_record.h"

namespace {

namespace av = vel::voices;

class VoiceStealingTest : public tavel::test::VoiceLayerTest {
 protected:
  void SetUp() override {
    VoiceLayerTest::SetUp();
    Call(&vel_ADVoiceMgrImp_Construct, av::kVoiceMgr);
    // A voice without a platform voice keeps its slot while a device is open.
    Store<uint32_t>(av::kDeviceIndex, 0u);
  }

  ADVoice* V(uint32_t voice) { return vel::base::Rec<ADVoice>(base(), voice); }

  // A playing voice in slot i: steal rank, dry gain, loop count, flags.
  uint32_t Slotted(uint32_t i, uint32_t rank, float gain = 1.0f, uint32_t loops = 0, uint32_t flags = 0) {
    const uint32_t voice = Alloc(sizeof(ADVoice));
    ADVoice* v = V(voice);
    v->state = 0x40u;
    v->flags = flags;
    v->linkWord = -1;
    v->activeSlot = static_cast<int32_t>(i);
    v->reverbSlot = -1;
    v->hardwareIndex = -1;
    v->stealRank = rank;
    v->dryGain = gain;
    v->loopCount = loops;
    v->holdsActiveSlot = 1u;
    v->pendingSubtitle = -1;
    Store<uint32_t>(av::kVoiceMgr + 4 * i, voice);
    return voice;
  }
  uint32_t Steal(uint32_t kind, uint32_t requester = 0, uint32_t spare = 0) {
    return Call<uint32_t>(&vel_ADVoiceMgr_StealVoice, kind, 0u, 1u, 4u, requester, spare);
  }
};

// The lowest rank under (0, 1, 4) is stolen; full ties go to the lower slot.
TEST_F(VoiceStealingTest, RankingAndTies) {
  const uint32_t a = Slotted(3, 5, 1.0f, 2), b = Slotted(7, 5, 1.0f, 2), c = Slotted(9, 6);
  EXPECT_EQ(Steal(0), 1u);
  EXPECT_EQ(V(a)->state, 0x2000u);
  EXPECT_EQ(V(b)->state, 0x40u);
  EXPECT_EQ(Steal(0), 1u);  // b now: rank 5 below c's 6
  EXPECT_EQ(V(b)->state, 0x2000u);
  EXPECT_EQ(V(c)->state, 0x40u);
  // Second criterion: the smaller dry gain; third: the smaller loop count.
  const uint32_t d = Slotted(10, 6, 0.5f), e = Slotted(11, 6, 0.5f, 0);
  V(d)->loopCount = 1u;
  EXPECT_EQ(Steal(0), 1u);
  EXPECT_EQ(V(e)->state, 0x2000u);
  EXPECT_EQ(V(d)->state, 0x40u);
}

// A requester ranking below the victim gets nothing; equal at all three
// criteria it gets the steal.
TEST_F(VoiceStealingTest, Requester) {
  const uint32_t a = Slotted(0, 5);
  const uint32_t lower = Alloc(sizeof(ADVoice)), equal = Alloc(sizeof(ADVoice));
  V(lower)->stealRank = 4u;
  V(lower)->dryGain = 1.0f;
  V(equal)->stealRank = 5u;
  V(equal)->dryGain = 1.0f;
  EXPECT_EQ(Steal(0, lower), 0u);
  EXPECT_EQ(V(a)->state, 0x40u);
  EXPECT_EQ(Steal(0, equal), 1u);
  EXPECT_EQ(V(a)->state, 0x2000u);
}

// Kinds and exclusions: kind 1 only in-memory voices, kind 2 only streamed
// ones; linked voices, 0x800 voices and held voices never; a chunk-fed
// voice only when not spared.
TEST_F(VoiceStealingTest, Candidates) {
  struct Case {
    uint32_t flags, state;
    int32_t link;
    uint32_t kind, spare;
    bool stolen;
  };
  const Case cases[] = {
      {0x0, 0x40, -1, 1, 0, true},     {0x0, 0x40, -1, 2, 0, false},   {0x1, 0x40, -1, 2, 0, true},
      {0x1, 0x40, -1, 1, 0, false},    {0x1, 0x40, -1, 0, 0, true},    {0x800, 0x40, -1, 0, 0, false},
      {0x0, 0x40, 3, 0, 0, false},     {0x0, 0x8000, -1, 0, 0, false}, {0x40000, 0x40, -1, 0, 1, false},
      {0x40000, 0x40, -1, 0, 0, true}, {0x0, 0x1000, -1, 0, 0, false}, {0x0, 0x1, -1, 0, 0, false},
  };
  for (const Case& c : cases) {
    Store<uint32_t>(av::kVoiceMgr, 0u);
    const uint32_t v = Slotted(0, 1, 1.0f, 0, c.flags);
    V(v)->state = c.state;
    V(v)->linkWord = c.link;
    EXPECT_EQ(Steal(c.kind, 0, c.spare), c.stolen ? 1u : 0u) << c.flags << " " << c.state << " " << c.kind;
    EXPECT_EQ(V(v)->state, c.stolen ? 0x2000u : c.state);
  }
}

// With 10 free slots the upkeep pass stops 6 voices in one frame.
TEST_F(VoiceStealingTest, UpkeepKeepsSixteenSlotsFree) {
  if (!kiln::runtime::FindFunctionByName("test steal voice update")) {
    kiln::runtime::AssignSyntheticAddress("test steal voice update", +[](PPCContext&, uint8_t*) {});
  }
  const uint32_t table = Alloc(16);
  for (uint32_t i = 0; i < 4; ++i) Store<uint32_t>(table + 4 * i, kiln::runtime::GuestAddressOfName("test steal voice update"));
  Store<uint32_t>(av::kVoiceMgr + offsetof(ADVoiceMgr, freeSlots), 10u);
  std::vector<uint32_t> voices;
  for (uint32_t i = 0; i < 8; ++i) {
    voices.push_back(Slotted(i, i));
    V(voices.back())->classTable = table;
  }
  Store<uint32_t>(av::kDeviceIndex, 0xFFFFFFFFu);  // no device: the update runs virtually
  Call(&vel_ADVoiceMgr_UpdateVoices, 1.0f / 60.0f);
  uint32_t stopped = 0;
  for (uint32_t voice : voices) stopped += V(voice)->state == 0x2000u ? 1u : 0u;
  // The six lowest ranks under (5, 0, 1): ranks 0 to 5.
  EXPECT_EQ(stopped, 6u);
  EXPECT_EQ(V(voices[6])->state & 0x2000u, 0u);
}

// A movie voice whose cue has no linked movie: nothing happens, one line.
TEST_F(VoiceStealingTest, MovieVoiceWithoutAMovie) {
  const uint32_t voice = Slotted(0, 1), cue = Alloc(0x210);
  V(voice)->owningCue = cue;
  V(voice)->state = 0x40u;
  Call(&vel_ADVoice_ControlMovieVoice, voice, 1u);
  EXPECT_EQ(V(voice)->state, 0x40u);
  EXPECT_TRUE(logs_.Contains("has no linked movie"));
}

// Replacing the next sound while nothing is pending only clears the loop
// flag and keeps the pending flag for a later sound.
TEST_F(VoiceStealingTest, ReplacePendingSoundWithNothingPending) {
  const uint32_t voice = Slotted(0, 1);
  V(voice)->flags = 0x10u;
  Call(&vel_ADVoice_ReplacePendingSound, voice, 0u, 1u);
  EXPECT_EQ(V(voice)->flags, 0u);
  EXPECT_EQ(V(voice)->nextSource.address, 0u);
  EXPECT_EQ(V(voice)->restart, 1u);
  EXPECT_EQ(V(voice)->sourceChange, 0u);
}

int g_destroyed = 0;

// A released streamed voice leaves the idle list in the pass of frame f and
// is destroyed in the pass of frame f + 2, not earlier; an in-memory one is
// destroyed at once.
TEST_F(VoiceStealingTest, ReleasedVoicesWaitTwoFrames) {
  g_destroyed = 0;
  if (!kiln::runtime::FindFunctionByName("test steal voice destroy")) {
    kiln::runtime::AssignSyntheticAddress("test steal voice destroy", +[](PPCContext&, uint8_t*) { ++g_destroyed; });
  }
  const uint32_t table = Alloc(16);
  Store<uint32_t>(table, kiln::runtime::GuestAddressOfName("test steal voice destroy"));
  const uint32_t idle = av::kVoiceMgr + offsetof(ADVoiceMgr, idleHead);
  const uint32_t streamed = Alloc(sizeof(ADVoice)), memory = Alloc(sizeof(ADVoice));
  for (uint32_t voice : {streamed, memory}) {
    V(voice)->classTable = table;
    V(voice)->state = 0x4000u;
  }
  V(streamed)->flags = 0x1u;
  V(streamed)->nextInList = memory;
  V(memory)->previousInList = streamed;
  Store<uint32_t>(idle, streamed);
  Store<uint32_t>(idle + 4, memory);
  Store<uint32_t>(idle + 8, 2u);
  constexpr uint32_t kFrameCounter = 0x824E4F48u;
  Store<uint32_t>(kFrameCounter, 40u);
  Call(&vel_ADVoiceMgr_UpdateVoices, 0.0f);
  EXPECT_EQ(g_destroyed, 1);  // the in-memory voice
  EXPECT_EQ(Load<uint32_t>(idle + 8), 0u);
  EXPECT_EQ(Load<uint32_t>(av::kVoiceMgr + offsetof(ADVoiceMgr, releaseHead)), streamed);
  EXPECT_EQ(V(streamed)->retireFrame, 40u);
  Store<uint32_t>(kFrameCounter, 41u);
  Call(&vel_ADVoiceMgr_UpdateVoices, 0.0f);
  EXPECT_EQ(g_destroyed, 1);
  Store<uint32_t>(kFrameCounter, 42u);
  Call(&vel_ADVoiceMgr_UpdateVoices, 0.0f);
  EXPECT_EQ(g_destroyed, 2);
  EXPECT_EQ(Load<uint32_t>(av::kVoiceMgr + offsetof(ADVoiceMgr, releaseHead)), 0u);
  EXPECT_EQ(Load<uint32_t>(av::kVoiceMgr + offsetof(ADVoiceMgr, releaseCount)), 0u);
}

}  // namespace
