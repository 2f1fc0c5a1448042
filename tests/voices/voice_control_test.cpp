// Voice control, the per-frame update's played-sample sync and the
// in-memory feed, on voice records laid out in fresh guest memory with a
// platform voice double.
#include <gtest/gtest.h>

#include "base/record.h"
#include "files/resources/resource.h"
#include "kiln/function_registry.h"
#include "voice_test_support.h"
#include "voices/playback_operations.h"
#include "voices/reverb_slot.h"
#include "voices/voice_control.h"
#include "voices/voice_feed.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

namespace {

namespace av = vel::voices;
using xdk::xaudio2::GuestBuffer;

class VoiceControlTest : public tavel::test::VoiceLayerTest {
 protected:
  void SetUp() override {
    VoiceLayerTest::SetUp();
    if (!kiln::runtime::FindFunctionByName("test voice parameter update")) {
      kiln::runtime::AssignSyntheticAddress("test voice parameter update", +[](PPCContext&, uint8_t*) {});
    }
    voice_class_ = Alloc(16);
    for (uint32_t i = 0; i < 4; ++i) {
      Store<uint32_t>(voice_class_ + 4 * i, kiln::runtime::GuestAddressOfName("test voice parameter update"));
    }
    Store<uint32_t>(av::kDeviceIndex, 0u);
  }

  ADVoice* V(uint32_t voice) { return vel::base::Rec<ADVoice>(base(), voice); }

  uint32_t Voice() {
    const uint32_t voice = Alloc(sizeof(ADVoice));
    ADVoice* v = V(voice);
    v->classTable = voice_class_;
    v->linkWord = -1;
    v->activeSlot = -1;
    v->reverbSlot = -1;
    v->hardwareIndex = 3;
    v->generation = 7u;
    return voice;
  }

  uint32_t voice_class_ = 0;
};

// Stop without a platform voice: the slot goes back only without a device
// or when asked; 0x4000 detaches the owner, 0x2000 keeps it.
TEST_F(VoiceControlTest, StopWithoutAPlatformVoice) {
  struct Case {
    int32_t device;
    uint32_t state, release;
    bool slot_returned, owner_kept;
  };
  const Case cases[] = {
      {0, 0x2000, 0, false, true},
      {0, 0x2000, 1, true, true},
      {-1, 0x4000, 0, true, false},
      {0, 0x4000, 0, false, false},
  };
  for (const Case& c : cases) {
    Store<uint32_t>(av::kDeviceIndex, static_cast<uint32_t>(c.device));
    const uint32_t voice = Voice();
    const uint32_t free_before = Load<uint32_t>(av::kVoiceMgr + offsetof(ADVoiceMgr, freeSlots));
    V(voice)->activeSlot = 5;
    V(voice)->holdsActiveSlot = 1u;
    Store<uint32_t>(av::kVoiceMgr + 4 * 5, voice);
    V(voice)->owningCue = 0x1234u;
    V(voice)->playedSamples = 99u;
    V(voice)->segmentLengths[0] = 10u;
    Call(&vel_ADVoice_Stop, voice, c.state, c.release);
    EXPECT_EQ(V(voice)->state, c.state);
    // A returned slot: free again, the voice at the head of the idle list.
    EXPECT_EQ(Load<uint32_t>(av::kVoiceMgr + offsetof(ADVoiceMgr, freeSlots)) - free_before, c.slot_returned ? 1u : 0u);
    EXPECT_EQ(Load<uint32_t>(av::kVoiceMgr + 4 * 5), c.slot_returned ? 0u : voice);
    EXPECT_EQ(Load<uint32_t>(av::kVoiceMgr + offsetof(ADVoiceMgr, idleHead)) == voice, c.slot_returned);
    EXPECT_EQ(V(voice)->holdsActiveSlot, c.slot_returned ? 0u : 1u);
    EXPECT_EQ(V(voice)->activeSlot, c.slot_returned ? -1 : 5);
    EXPECT_EQ(V(voice)->owningCue, c.owner_kept ? 0x1234u : 0u);
    EXPECT_EQ(V(voice)->playedSamples, 0u);
    EXPECT_EQ(V(voice)->segmentLengths[0], 0u);
    EXPECT_EQ(V(voice)->generation, 255u);
  }
}

// The memory submit folds a queued next sound into the loop count (at most
// 255) unless flag 0x8 is set, and stamps the group A context.
TEST_F(VoiceControlTest, MemorySubmitLoopCounts) {
  struct Case {
    uint32_t flags, loops, expected_loops;
    bool next_released;
  };
  const Case cases[] = {{0, 0, 1, true}, {0, 254, 255, true}, {0, 255, 255, true}, {0x8, 0, 0, false}};
  for (const Case& c : cases) {
    const uint32_t voice = Voice(), sound = ResidentPcmSound(4800), next = ResidentPcmSound(100, 0, 3);
    ADVoice* v = V(voice);
    v->flags = c.flags;
    v->loopCount = c.loops;
    v->currentSource = ADVoiceSource{1u, sound};
    v->nextSource = ADVoiceSource{1u, next};
    v->platformVoice = PlatformVoice();
    Store<uint32_t>(voice + offsetof(ADVoice, waveFormat) + 4, 48000u);
    Store<uint32_t>(voice + offsetof(ADVoice, waveFormat) + 40, 100u);
    Store<uint32_t>(voice + offsetof(ADVoice, waveFormat) + 44, 200u);
    EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_SubmitMemoryBuffer, voice), 1u);
    const auto* b = vel::base::Rec<GuestBuffer>(base(), voice + offsetof(ADVoice, sourceBuffers));
    EXPECT_EQ(b->flags, 0x40u);
    EXPECT_EQ(b->audioBytes, 9600u);
    EXPECT_EQ(b->playBegin, 100u);
    EXPECT_EQ(b->playLength, 200u);
    EXPECT_EQ(b->loopCount, c.expected_loops);
    EXPECT_EQ(b->loopBegin, c.expected_loops ? 100u : 0u);
    EXPECT_EQ(b->loopLength, c.expected_loops ? 200u : 0u);
    EXPECT_EQ(b->context, 0x20070003u);
    EXPECT_EQ(V(voice)->sampleRate, 48000u);
    EXPECT_EQ(V(voice)->nextSource.address, c.next_released ? 0u : next);
    EXPECT_EQ(vel::base::Rec<RZResource>(base(), next)->refCount, c.next_released ? 2u : 3u);
    EXPECT_EQ(PlatformCalls().back().slot, 21u);
  }
}

// Pause saves the state once; resume restores it and restarts the platform
// voice in one operation set that two resumes before a commit share.
TEST_F(VoiceControlTest, PauseAndResume) {
  const uint32_t voice = Voice();
  V(voice)->state = 0x40u;
  V(voice)->platformVoice = PlatformVoice();
  Call(&vel_ADVoice_SetPaused, voice, 1u);
  EXPECT_EQ(V(voice)->state, 0x200u);
  EXPECT_EQ(V(voice)->savedState, 0x40u);
  Call(&vel_ADVoice_SetPaused, voice, 1u);  // already paused: nothing changes
  EXPECT_EQ(V(voice)->savedState, 0x40u);
  Call(&vel_ADVoice_SetPaused, voice, 0u);
  EXPECT_EQ(V(voice)->state, 0x40u);
  EXPECT_EQ(V(voice)->savedState, 1u);
  const uint32_t set = V(voice)->operationSet;
  EXPECT_NE(set, 0u);
  const auto calls = PlatformCalls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back().slot, 19u);  // Start in the operation set
  EXPECT_EQ(calls.back().r5, set);
  Call(&vel_ADVoice_SetPaused, voice, 0u);  // not paused: nothing happens
  EXPECT_EQ(V(voice)->state, 0x40u);
  Call(&vel_ADVoice_SetPaused, voice, 1u);
  Call(&vel_ADVoice_SetPaused, voice, 0u);
  EXPECT_EQ(V(voice)->operationSet, set);  // the pending set is shared
}

// The played-sample sync: a restarted platform counter, buffer ends and a
// restart under a first buffer length of 0 (no division, no advance).
TEST_F(VoiceControlTest, PlayedSampleSync) {
  const uint32_t state = Alloc(16);
  auto sync = [&](uint32_t voice, uint64_t samples) {
    Store<uint64_t>(state + 8, samples);
    Call(&vel_ADVoice_SyncPlayedSamples, voice, state);
  };
  {
    const uint32_t voice = Voice();
    V(voice)->currentSource = ADVoiceSource{1u, 0x100u};
    V(voice)->platformSamplesAtStart = 500u;
    sync(voice, 200);  // below the start: the start becomes 0
    EXPECT_EQ(V(voice)->platformSamplesAtStart, 0u);
    EXPECT_EQ(V(voice)->playedSamples, 200u);
    EXPECT_EQ(V(voice)->samplesAccounted, 200u);
  }
  {
    const uint32_t voice = Voice();
    V(voice)->currentSource = ADVoiceSource{1u, 0x100u};
    V(voice)->segmentLengths[0] = 100u;
    V(voice)->segmentLengths[1] = 100u;
    V(voice)->segmentLengths[2] = 100u;
    sync(voice, 30);
    V(voice)->pendingBufferEnds = 2u;  // two buffers ended; the counter restarted
    sync(voice, 0);
    sync(voice, 40);
    EXPECT_EQ(V(voice)->playedSamples, 240u);
    EXPECT_EQ(V(voice)->pendingBufferEnds, 0u);
    EXPECT_EQ(V(voice)->segmentLengths[0], 100u);
    EXPECT_EQ(V(voice)->segmentLengths[1], 0u);
  }
  {
    const uint32_t voice = Voice();
    V(voice)->currentSource = ADVoiceSource{1u, 0x100u};
    V(voice)->flags = 0x40000u;  // no pending buffer ends for an external feed
    V(voice)->samplesAccounted = 70u;
    V(voice)->playedSamples = 70u;
    sync(voice, 10);  // restarted with a first length of 0
    EXPECT_EQ(V(voice)->playedSamples, 80u);
    EXPECT_EQ(V(voice)->samplesAccounted, 10u);
  }
}

// The in-memory feed: a voice that has played out stops to state 1; a next
// sound that is not resident stops it; a voice without flag 0x8 never
// queues; a next sound in lead time is queued on the other buffer.
TEST_F(VoiceControlTest, MemoryFeed) {
  SetTuning("audio: lead time of the next sound", 0.1f);
  const uint32_t state = Alloc(16);
  auto feed = [&](uint32_t voice, uint32_t queued, uint64_t samples) {
    Store<uint32_t>(state + 4, queued);
    Store<uint64_t>(state + 8, samples);
    Call(&vel_ADVoice_UpdateMemoryFeed, voice, state, 1.0f / 60.0f);
  };
  auto playing = [&](uint32_t flags) {
    const uint32_t voice = Voice();
    V(voice)->state = 0x40u;
    V(voice)->flags = flags;
    V(voice)->sampleRate = 48000u;
    V(voice)->platformVoice = PlatformVoice();
    V(voice)->currentSource = ADVoiceSource{1u, ResidentPcmSound(48000)};
    return voice;
  };
  {
    const uint32_t voice = playing(0x8);
    feed(voice, 0, 48000);
    EXPECT_EQ(V(voice)->state, 1u);
  }
  {
    const uint32_t voice = playing(0x8), next = ResidentPcmSound(480);
    Store<uint32_t>(next + offsetof(RZResource, flags), 0u);  // still loading
    V(voice)->nextSource = ADVoiceSource{1u, next};
    feed(voice, 1, 47000);
    EXPECT_EQ(V(voice)->state, 1u);
  }
  {
    const uint32_t voice = playing(0x0);
    V(voice)->nextSource = ADVoiceSource{1u, ResidentPcmSound(480)};
    feed(voice, 1, 47999);
    EXPECT_EQ(V(voice)->state, 0x40u);
    EXPECT_TRUE(PlatformCalls().empty() || PlatformCalls().back().slot != 21u);
  }
  for (const uint64_t samples : {43000u, 44000u}) {  // 0.104 s and 0.083 s left
    const uint32_t voice = playing(0x8), next = ResidentPcmSound(480);
    V(voice)->nextSource = ADVoiceSource{1u, next};
    const size_t before = PlatformCalls().size();
    feed(voice, 1, samples);
    const auto* b = vel::base::Rec<GuestBuffer>(base(), voice + offsetof(ADVoice, sourceBuffers) + 36);
    const bool queued = samples == 44000u;
    EXPECT_EQ(PlatformCalls().size() - before, queued ? 1u : 0u);
    EXPECT_EQ(b->audioBytes, queued ? 960u : 0u);
    EXPECT_EQ(b->flags, queued ? 0x40u : 0u);
    EXPECT_EQ(b->context, queued ? 0x20070003u : 0u);
  }
}

// Voice start: a busy voice refuses; without an output device a streamed
// voice ends in state 2 without a platform voice.
TEST_F(VoiceControlTest, StartWithoutADevice) {
  if (!kiln::runtime::FindFunctionByName("vel_ADVoice_AcquireActiveSlot")) {
    kiln::runtime::AssignSyntheticAddress("vel_ADVoice_AcquireActiveSlot",
                                          +[](PPCContext& c, uint8_t*) { c.r3.u64 = 4; });
  }
  const uint32_t format = Alloc(0x60);
  Store<uint16_t>(format + 0x3C, 1);
  Store<uint16_t>(format + 0x3C + 2, 2);
  const uint64_t source = (uint64_t{0} << 32) | format;
  const uint32_t busy = Voice();
  V(busy)->state = 0x4u;
  EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_Start, busy, source) & 0xFF, 0u);
  EXPECT_EQ(V(busy)->activeSlot, -1);
  Store<uint32_t>(av::kDeviceIndex, 0xFFFFFFFFu);
  const uint32_t streamed = Voice();
  V(streamed)->flags = 0x1u;
  V(streamed)->state = 0x1u;
  EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_Start, streamed, source) & 0xFF, 1u);
  EXPECT_EQ(V(streamed)->state, 2u);
  EXPECT_EQ(V(streamed)->platformVoice, 0u);
  EXPECT_EQ(V(streamed)->activeSlot, 4);
  EXPECT_EQ(V(streamed)->flags & 0x300000u, 0x300000u);
}

// Without an output device: a voice in state 0x40 whose current source
// lasts 2.0 s and whose virtual time reached 2.5 s takes its next source,
// adds 2.0 s to its accumulated time and restarts at 0; with no next and no
// third source and loop count 0 it stops to state 1.
TEST_F(VoiceControlTest, VirtualProgress) {
  for (const char* name : {"vel_ADVoice_ReloadSound", "vel_ADVoice_ComputeFrequency"}) {
    if (!kiln::runtime::FindFunctionByName(name)) kiln::runtime::AssignSyntheticAddress(name, +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
  }
  Store<uint32_t>(av::kDeviceIndex, 0xFFFFFFFFu);
  Store<float>(0x824E5A8Cu, 0.0f);  // no frame time passes in these updates
  auto virtual_voice = [&](uint32_t next) {
    const uint32_t voice = Voice();
    V(voice)->state = 0x40u;
    V(voice)->currentSource = ADVoiceSource{1u, ResidentPcmSound(96000)};  // 2.0 s
    V(voice)->nextSource = ADVoiceSource{1u, next};
    V(voice)->virtualTimeInSource = 2.5f;
    V(voice)->bufferEnded = 1;  // the virtual clock runs
    return voice;
  };
  const uint32_t next = ResidentPcmSound(4800);
  const uint32_t voice = virtual_voice(next);
  Call(&vel_ADVoice_UpdateVirtual, voice);
  EXPECT_EQ(V(voice)->currentSource.address, next);
  EXPECT_EQ(V(voice)->nextSource.address, 0u);
  EXPECT_FLOAT_EQ(V(voice)->virtualTime, 2.0f);
  EXPECT_EQ(V(voice)->virtualTimeInSource, 0.0f);
  EXPECT_EQ(V(voice)->state, 0x40u);

  const uint32_t last = virtual_voice(0u);
  Call(&vel_ADVoice_UpdateVirtual, last);
  EXPECT_EQ(V(last)->state, 1u);

  // Exactly at its length the source has not run out yet.
  const uint32_t at_end = virtual_voice(0u);
  V(at_end)->virtualTimeInSource = 2.0f;
  Call(&vel_ADVoice_UpdateVirtual, at_end);
  EXPECT_EQ(V(at_end)->state, 0x40u);
}

std::vector<std::pair<uint32_t, float>> g_slot_frees;  // (slot, tail time)
int32_t g_zone_slot = -1;

// The reverb send: a changed key in the same zone takes the slot's extra
// reference and gives it back at once; leaving for no zone routes the
// voice to the mastering voice alone and releases the old slot with its
// decay time.
TEST_F(VoiceControlTest, EnvironmentSend) {
  g_slot_frees.clear();
  if (!kiln::runtime::FindFunctionByName("vel_ADAudioMgrBC_AcquireReverbSlot")) {
    kiln::runtime::AssignSyntheticAddress("vel_ADAudioMgrBC_AcquireReverbSlot",
                                          +[](PPCContext& c, uint8_t*) { c.r3.u64 = static_cast<uint32_t>(g_zone_slot); });
    kiln::runtime::AssignSyntheticAddress("vel_ADAudioMgrBC_ReleaseReverbSlot", +[](PPCContext& c, uint8_t*) {
      g_slot_frees.emplace_back(c.r3.u32, static_cast<float>(c.f1));
    });
  }
  const uint32_t slots = Alloc(8 * sizeof(ADReverbSlot)), block = Alloc(56);
  Store<uint32_t>(av::kReverbSlotTable, slots);
  Store<uint32_t>(av::kReverbFlags, 0u);
  Store<uint32_t>(av::kGlobalReverbSettings, Alloc(60));
  auto* slot2 = vel::base::Rec<ADReverbSlot>(base(), slots + 2 * sizeof(ADReverbSlot));
  slot2->references = 2u;
  slot2->submixVoice = 0x1230u;
  slot2->parameterBlock = block;
  Store<float>(block + 40, 1.5f);  // DecayTime
  const uint32_t voice = Voice(), cue = Alloc(0x210);
  V(voice)->platformVoice = PlatformVoice();
  V(voice)->owningCue = cue;
  V(voice)->reverbSlot = 2;
  av::SetVoiceSends(base(), voice, 0x1230u);
  Store<uint32_t>(cue, 0x40000u);
  Store<uint32_t>(cue + 0x18, 0xFFFFFFFFu);  // no owner object: no zone
  Store<uint16_t>(cue + 0x130, 7);

  g_zone_slot = 2;
  Call(&vel_ADVoice_UpdateEnvironmentSend, voice);
  ASSERT_EQ(g_slot_frees.size(), 1u);
  EXPECT_EQ(g_slot_frees[0], std::make_pair(2u, 1.5f));
  EXPECT_EQ(V(voice)->reverbSlot, 2);
  EXPECT_EQ(V(voice)->sendCount, 2u);
  Call(&vel_ADVoice_UpdateEnvironmentSend, voice);  // same key: nothing
  EXPECT_EQ(g_slot_frees.size(), 1u);

  Store<uint16_t>(cue + 0x130, 8);
  Store<uint32_t>(av::kGlobalReverbSettings, 0u);  // no zone, no global reverb
  Call(&vel_ADVoice_UpdateEnvironmentSend, voice);
  ASSERT_EQ(g_slot_frees.size(), 2u);
  EXPECT_EQ(g_slot_frees[1], std::make_pair(2u, 1.5f));
  EXPECT_EQ(V(voice)->reverbSlot, -1);
  EXPECT_EQ(V(voice)->sendCount, 1u);
  EXPECT_EQ(V(voice)->sendDescriptors[3], 0u);
  EXPECT_EQ(V(voice)->changeKeys[1], 0xFFFFu);
}

}  // namespace
