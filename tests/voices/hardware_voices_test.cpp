// Hardware voices over the console audio library on the null output: reuse,
// generations, music separation, pre-created voices, the second pass, and
// buffer ends from the library's processing thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/record.h"
#include "voice_test_support.h"
#include "voices/hardware_voices.h"
#include "xdk/xaudio2/guest_library.h"
#include "voices/voice_formats.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

namespace {

namespace av = vel::voices;

class HardwareVoiceTest : public tavel::test::VoiceLayerTest {
 protected:
  void SetUp() override {
    VoiceLayerTest::SetUp();
    for (const char* name : {"vel_ADAudioMgrBC_Shutdown", "vel_ADAudioMgrImp_ResetAfterVoiceDestroy"}) {
      if (!kiln::runtime::FindFunctionByName(name)) kiln::runtime::AssignSyntheticAddress(name, +[](PPCContext&, uint8_t*) {});
    }
    ASSERT_TRUE(kiln::cvar::SetFlagByName("audio_output", "null"));
    Call(&vel_ADVoiceMgrImp_Construct, av::kVoiceMgr);
    ASSERT_EQ(CallAt<uint32_t>(0x8209CE90u) & 0xFF, 1u);
    ASSERT_NE(Load<uint32_t>(av::kMasteringVoice), 0u);
  }
  void TearDown() override {
    CallAt(0x820A2AD0u);
    CallAt(0x8209C5D0u);
    VoiceLayerTest::TearDown();
  }
  uint32_t Voice(uint32_t flags = 0) {
    const uint32_t v = Alloc(sizeof(ADVoice));
    Store<uint32_t>(v + offsetof(ADVoice, flags), flags);
    return v;
  }
  struct Taken {
    uint32_t voice, index, generation;
  };
  Taken Allocate(bool group_a, uint32_t channels, uint32_t kind, bool music, uint32_t owner) {
    const uint32_t out = Alloc(8);
    const uint32_t voice = Call<uint32_t>(&vel_HardwareVoice_Allocate, group_a ? av::kGroupA : av::kGroupB,
                                          group_a ? av::kGroupACount : av::kGroupBCount, channels, kind, 48000u,
                                          static_cast<uint32_t>(music), owner, out, out + 4, 0u);
    return {voice, Load<uint32_t>(out), Load<uint32_t>(out + 4)};
  }
  HardwareVoice* Record(uint32_t group, uint32_t index) {
    return vel::base::Rec<HardwareVoice>(base(), group + 40 * index);
  }
  uint32_t Queued(uint32_t voice) {
    const uint32_t state = Alloc(16);
    vel::guest::CallVirtual(ctx(), base(), voice, 25, state, 0x100u);
    return Load<uint32_t>(state + 4);
  }
  // A buffer of 2048 bytes of zeros on a voice, with a context.
  void Submit(uint32_t voice, uint32_t context, uint32_t bytes = 2048) {
    const uint32_t b = Alloc(36);
    Store<uint32_t>(b + 4, bytes);
    Store<uint32_t>(b + 8, Alloc(bytes));
    Store<uint32_t>(b + 32, context);
    ASSERT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), voice, 21, b, 0u), 0u);
  }
};

// The manager record starts with free counts 70, 18 and 88 and ready locks.
TEST_F(HardwareVoiceTest, ConstructionSetsTheCounts) {
  EXPECT_EQ(Load<uint32_t>(0x824C26A8u), 70u);
  EXPECT_EQ(Load<uint32_t>(0x824C26ACu), 18u);
  EXPECT_EQ(Load<uint32_t>(0x824C26B0u), 88u);
  EXPECT_EQ(Load<uint32_t>(av::kGroupA + 16 + 4), 4000u);             // first record's spin count
  EXPECT_EQ(Load<uint32_t>(av::kGroupB + 40 * 17 + 16 + 4), 4000u);   // last record's
}

// Two allocations of one shape reuse the first record and its voice once
// released; a music request never takes a non-music voice; the generation
// after 254 is 0.
TEST_F(HardwareVoiceTest, ReuseMusicAndGenerations) {
  const uint32_t owner = Voice();
  const Taken first = Allocate(true, 2, av::kKindPcm, false, owner);
  ASSERT_NE(first.voice, 0u);
  EXPECT_EQ(first.index, 0u);
  EXPECT_EQ(first.generation, 1u);
  EXPECT_EQ(Record(av::kGroupA, 0)->owner, owner);
  Call(&vel_HardwareVoice_Release, av::kGroupA, 0u);
  EXPECT_EQ(Record(av::kGroupA, 0)->owner, 0u);
  const Taken again = Allocate(true, 2, av::kKindPcm, false, owner);
  EXPECT_EQ(again.index, 0u);
  EXPECT_EQ(again.voice, first.voice);
  EXPECT_EQ(again.generation, 2u);
  Call(&vel_HardwareVoice_Release, av::kGroupA, 0u);
  const Taken music = Allocate(true, 2, av::kKindPcm, true, owner);
  EXPECT_EQ(music.index, 1u);
  EXPECT_NE(music.voice, first.voice);
  Call(&vel_HardwareVoice_Release, av::kGroupA, 1u);
  for (auto [before, after] : {std::pair{253u, 254u}, std::pair{254u, 0u}}) {
    Record(av::kGroupA, 0)->generation = before;
    EXPECT_EQ(Allocate(true, 2, av::kKindPcm, false, owner).generation, after);
    Call(&vel_HardwareVoice_Release, av::kGroupA, 0u);
  }
}

// A shape no format record serves (four channels) gets no platform voice:
// the allocation answers 0 and the record it picked stays empty.
TEST_F(HardwareVoiceTest, NoPlatformVoiceLeavesTheRecordEmpty) {
  const Taken t = Allocate(true, 4, av::kKindPcm, false, Voice());
  EXPECT_EQ(t.voice, 0u);
  const HardwareVoice* h = Record(av::kGroupA, t.index);
  EXPECT_EQ(h->platformVoice, 0u);
  EXPECT_EQ(h->state, 0u);
  EXPECT_EQ(h->owner, 0u);
  EXPECT_EQ(h->channels, 0u);
  EXPECT_TRUE(logs_.Contains("no platform voice"));
}

// Kind 1 borrows a pre-created voice; the upkeep gives it back once it has no
// queued buffers. In the second pass a record whose borrowed voice still has
// queued buffers is passed over; without them its entry goes back first.
TEST_F(HardwareVoiceTest, PreCreatedVoicesGoBackToTheirList) {
  const uint32_t owner = Voice();
  const Taken t = Allocate(false, 1, av::kKindDefault, false, owner);
  ASSERT_NE(t.voice, 0u);
  const uint32_t list = av::kPooledTables[0].address;
  EXPECT_EQ(Load<uint8_t>(list), 0u);  // taken
  EXPECT_EQ(Load<uint32_t>(list + 4), t.voice);
  EXPECT_EQ(Record(av::kGroupB, 0)->poolEntry, list);
  Call(&vel_HardwareVoice_Release, av::kGroupB, 0u);
  Submit(t.voice, 1);
  // One record only, holding a borrowed voice with a queued buffer: nothing.
  const uint32_t out = Alloc(8);
  EXPECT_EQ(Call<uint32_t>(&vel_HardwareVoice_Allocate, av::kGroupB, 1u, 2u, av::kKindPcm, 48000u, 0u, owner, out,
                           out + 4, 0u),
            0u);
  EXPECT_EQ(Load<uint32_t>(list + 4), t.voice);  // never destroyed
  Call(&vel_HardwareVoice_ReturnIdlePooledVoices);
  EXPECT_EQ(Load<uint8_t>(list), 0u);  // still queued: kept
  vel::guest::CallVirtual(ctx(), base(), t.voice, 22);
  ASSERT_EQ(Queued(t.voice), 0u);
  const uint32_t other = Call<uint32_t>(&vel_HardwareVoice_Allocate, av::kGroupB, 1u, 2u, av::kKindPcm, 48000u, 0u,
                                        owner, out, out + 4, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, t.voice);
  EXPECT_EQ(Load<uint8_t>(list), 1u);  // back in its list
  EXPECT_EQ(Record(av::kGroupB, 0)->poolEntry, 0u);
}

// Buffer ends: a valid context counts on its owner; a context of a record
// given to another voice since (generation), or one that names no record,
// touches nothing (one log line for the corrupt ones).
TEST_F(HardwareVoiceTest, BufferEndsFindTheirVoiceOnlyByAValidContext) {
  const uint32_t owner = Voice();
  const Taken t = Allocate(true, 1, av::kKindPcm, false, owner);
  Store<uint32_t>(owner + offsetof(ADVoice, generation), t.generation);
  const uint32_t good = av::BufferContext(true, t.index, t.generation);
  Call(&vel_ADVoiceMgrImp_AudioBufferEndCallback, good);
  EXPECT_EQ(Load<uint8_t>(owner + 0x1D0), 1u);
  EXPECT_EQ(Load<uint32_t>(owner + 0x1E0), 1u);
  for (uint32_t bad : {av::BufferContext(true, t.index, t.generation + 1), good | av::kContextGroupB,
                       av::BufferContext(true, 70, t.generation), av::BufferContext(false, 18, t.generation),
                       good | 0x01000000u, good | 0x80000000u}) {
    Call(&vel_ADVoiceMgrImp_AudioBufferEndCallback, bad);
  }
  EXPECT_EQ(Load<uint32_t>(owner + 0x1E0), 1u);
  char stale[16];
  std::snprintf(stale, sizeof stale, "%#010x", av::BufferContext(true, t.index, t.generation + 1));
  EXPECT_FALSE(logs_.Contains(stale));  // a stale context is quietly ignored
  EXPECT_GE(logs_.Count("names no hardware voice"), 5u);
  // A chunk-fed voice counts finished chunks instead.
  const uint32_t fed = Voice(av::voice_flag::kChunkFed);
  Call(&vel_HardwareVoice_Release, av::kGroupA, t.index);
  const Taken u = Allocate(true, 1, av::kKindPcm, false, fed);
  Store<uint32_t>(fed + offsetof(ADVoice, generation), u.generation);
  Call(&vel_ADVoiceMgrImp_AudioBufferEndCallback, av::BufferContext(true, u.index, u.generation));
  EXPECT_EQ(Load<uint32_t>(fed + 0x230), 1u);
  EXPECT_EQ(Load<uint8_t>(fed + 0x1D0), 0u);
}

// A buffer played by the library ends on its processing thread, through the
// voice callback object's class table and the start-up's handler word, on
// the engine voice that owns the record.
TEST_F(HardwareVoiceTest, APlayedBufferEndsOnItsVoice) {
  const uint32_t owner = Voice();
  const Taken t = Allocate(true, 1, av::kKindPcm, false, owner);
  Store<uint32_t>(owner + offsetof(ADVoice, generation), t.generation);
  Submit(t.voice, av::BufferContext(true, t.index, t.generation), 512);  // 256 mono frames
  ASSERT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), t.voice, 19, 0u, 0u), 0u);
  for (int i = 0; i < 2000 && vel::mem::AtomicLoad32(base(), owner + 0x1E0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(vel::mem::AtomicLoad32(base(), owner + 0x1E0), 1u);
  EXPECT_EQ(Load<uint8_t>(owner + 0x1D0), 1u);
}

// Destroy-all with its flag leaves no platform voice in records or lists
// (each destroyed once), before the engine goes.
TEST_F(HardwareVoiceTest, DestroyAllLeavesNoPlatformVoice) {
  const uint32_t owner = Voice();
  Allocate(true, 2, av::kKindPcm, false, owner);
  Allocate(false, 1, av::kKindDefault, false, owner);
  EXPECT_EQ(xdk::xaudio2::LiveVoiceCount(), 1u + 235u + 1u);
  Call(&vel_ADVoiceMgrImp_DestroyAllHardwareVoices, 1u);
  EXPECT_EQ(xdk::xaudio2::LiveVoiceCount(), 1u);
  EXPECT_EQ(Record(av::kGroupA, 0)->platformVoice, 0u);
  EXPECT_EQ(Record(av::kGroupB, 0)->platformVoice, 0u);
  EXPECT_FALSE(logs_.Contains("destroyed voice"));
}

}  // namespace
