// The voice command queue and the platform voice commands: posting order,
// the run gate, cancellation, the set-output-voices save and restore, the
// matrix copy and the accepted volume and ratio ranges.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "base/record.h"
#include "voice_test_support.h"
#include "voices/command_queue.h"
#include "voices/voice_commands.h"
#include "xdk/xdk.h"

namespace {

using tavel::test::PlatformCall;
namespace av = vel::voices;

class CommandQueueTest : public tavel::test::VoiceLayerTest {
 protected:
  // A queue with no thread: tests run the head command themselves.
  uint32_t Queue() {
    const uint32_t q = Alloc(sizeof(ADVoiceCommandQueue));
    Call(&vel_ADVoiceCommandQueue_Construct, q);
    return q;
  }
  ADVoiceCommandQueue* Q(uint32_t q) { return vel::base::Rec<ADVoiceCommandQueue>(base(), q); }
  // Runs and unlinks the head command as the audio thread would.
  void RunHead(uint32_t q) {
    const uint32_t command = Q(q)->head;
    ASSERT_NE(command, 0u);
    vel::guest::CallVirtual(ctx(), base(), command, 1);
    Q(q)->head = static_cast<uint32_t>(vel::base::Rec<ADVoiceCommand>(base(), command)->next);
    if (Q(q)->head == 0u) Q(q)->tail = 0u;
    Q(q)->count = Q(q)->count - 1;
    vel::guest::CallVirtual(ctx(), base(), command, 0, 1u);
  }
  uint32_t Sends(std::initializer_list<uint32_t> voices) {
    const uint32_t descriptors = Alloc(8 * static_cast<uint32_t>(voices.size()) + 8);
    uint32_t i = 0;
    for (uint32_t v : voices) Store<uint32_t>(descriptors + 8 * i++ + 4, v);
    const uint32_t record = Alloc(8);
    Store<uint32_t>(record, static_cast<uint32_t>(voices.size()));
    Store<uint32_t>(record + 4, descriptors);
    return record;
  }
  std::vector<uint32_t> Slots(const std::vector<PlatformCall>& calls) {
    std::vector<uint32_t> out;
    for (const auto& c : calls) out.push_back(c.slot);
    return out;
  }
};

// Posting links at the tail and counts; cancelling the middle command's voice
// leaves the other two in posting order; cancelling a voice without commands
// changes nothing.
TEST_F(CommandQueueTest, PostAndCancelKeepPostingOrder) {
  Store<uint32_t>(av::kCommandQueue, Queue());
  const uint32_t q = Load<uint32_t>(av::kCommandQueue);
  const uint32_t v1 = PlatformVoice(), v2 = PlatformVoice(), v3 = PlatformVoice();
  for (uint32_t v : {v1, v2, v3}) Call(&vel_ADAudioMgrImp_VoiceSetVolume, v, 0.5f, 1u);
  EXPECT_EQ(Q(q)->count, 3u);
  EXPECT_EQ(Q(q)->semaphore.count, 3u);
  EXPECT_TRUE(PlatformCalls().empty());
  Call(&vel_ADVoiceCommandQueue_CancelForVoice, q, PlatformVoice());
  EXPECT_EQ(Q(q)->count, 3u);
  Call(&vel_ADVoiceCommandQueue_CancelForVoice, q, v2);
  EXPECT_EQ(Q(q)->count, 2u);
  RunHead(q);
  RunHead(q);
  EXPECT_EQ(Q(q)->head, 0u);
  const auto calls = PlatformCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].voice, v1);
  EXPECT_EQ(calls[1].voice, v3);
  EXPECT_EQ(calls[0].slot, 12u);
  EXPECT_EQ(calls[0].f1, 0.5f);
  EXPECT_EQ(calls[0].r5, 0u);  // operation set 0
}

// Volumes and ratios: the bounds are accepted, anything beyond them or not
// finite never reaches the platform voice (one log line per kind).
TEST_F(CommandQueueTest, VolumeAndRatioRanges) {
  const uint32_t v = PlatformVoice();
  const float above_one = std::nextafter(1.0f, 2.0f), below_zero = -std::numeric_limits<float>::denorm_min();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    bool accepted;
  };
  for (const Case& c : {Case{0.0f, true}, Case{1.0f, true}, Case{0.25f, true}, Case{above_one, false},
                        Case{below_zero, false}, Case{nan, false}, Case{inf, false}}) {
    const size_t before = PlatformCalls().size();
    Call(&vel_ADAudioMgrImp_VoiceSetVolume, v, c.value, 0u);
    EXPECT_EQ(PlatformCalls().size() - before, c.accepted ? 1u : 0u) << c.value;
  }
  const float lowest = 1.0f / 1024.0f;
  for (const Case& c : {Case{lowest, true}, Case{2.0f, true}, Case{std::nextafter(lowest, 0.0f), false},
                        Case{std::nextafter(2.0f, 3.0f), false}, Case{nan, false}, Case{-inf, false}}) {
    const size_t before = PlatformCalls().size();
    Call(&vel_ADAudioMgrImp_VoiceSetFrequencyRatio, v, c.value);
    const auto calls = PlatformCalls();
    ASSERT_EQ(calls.size() - before, c.accepted ? 1u : 0u) << c.value;
    if (c.accepted) EXPECT_EQ(calls.back().slot, 26u);
  }
  EXPECT_EQ(logs_.Count("volume of"), 1u);
  EXPECT_EQ(logs_.Count("frequency ratio of"), 1u);
}

// The matrix command keeps its own copy: changing the caller's array after
// posting does not change what the platform receives. Immediate calls go
// straight to the voice.
TEST_F(CommandQueueTest, MatrixCommandCopiesTheLevels) {
  const uint32_t q = Queue();
  Store<uint32_t>(av::kCommandQueue, q);
  const uint32_t v = PlatformVoice(), dest = PlatformVoice(), levels = Alloc(16);
  for (uint32_t i = 0; i < 4; ++i) Store<float>(levels + 4 * i, 0.1f * (i + 1));
  EXPECT_EQ(Call<uint32_t>(&vel_ADAudioMgrImp_VoiceSetOutputMatrix, v, dest, 2u, 2u, levels, 1u), 0u);
  for (uint32_t i = 0; i < 4; ++i) Store<float>(levels + 4 * i, 9.0f);
  RunHead(q);
  auto calls = PlatformCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, 16u);
  EXPECT_EQ(calls[0].r4, dest);
  EXPECT_EQ(calls[0].levels, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(calls[0].r8, 0u);
  Call<uint32_t>(&vel_ADAudioMgrImp_VoiceSetOutputMatrix, v, dest, 2u, 2u, levels, 0u);
  calls = PlatformCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].levels[0], 9.0f);
}

// Set-output-voices: a silent voice gets only SetOutputVoices; an audible one
// is muted, rerouted, and gets its main matrix back, a secondary matrix of
// zeros (two sends, no previous secondary destination) and its volume; more
// source channels than the saved matrices hold change the outputs without
// saving (logged).
TEST_F(CommandQueueTest, SetOutputVoicesSavesAndRestores) {
  const uint32_t q = Queue();
  const uint32_t master = PlatformVoice(), reverb = PlatformVoice(), v = PlatformVoice();
  Store<uint32_t>(av::kMasteringVoice, master);
  Store<uint32_t>(av::kOutputChannels, 2u);
  struct Case {
    float volume;
    uint32_t source_channels;
    std::vector<uint32_t> slots;
  } cases[] = {
      {0.0f, 2, {13, 1}},
      {0.75f, 2, {13, 17, 12, 1, 16, 16, 12}},
      {0.75f, 9, {1}},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(tavel::test::g_platform.lock);
      tavel::test::g_platform.calls.clear();
      tavel::test::g_platform.volume = c.volume;
    }
    Call(&vel_ADAudioMgrImp_VoiceSetOutputVoices, q, v, Sends({master, reverb}), c.source_channels, 0u);
    RunHead(q);
    const auto calls = PlatformCalls();
    EXPECT_EQ(Slots(calls), c.slots) << c.volume << " " << c.source_channels;
    if (c.slots.size() == 7) {
      EXPECT_EQ(calls[2].f1, 0.0f);  // muted
      EXPECT_EQ(calls[4].r4, master);
      EXPECT_EQ(calls[4].levels, std::vector<float>(4, 0.5f));
      EXPECT_EQ(calls[5].r4, reverb);
      EXPECT_EQ(calls[5].levels, std::vector<float>(2, 0.0f));
      EXPECT_EQ(calls[6].f1, 0.75f);
    }
  }
  EXPECT_TRUE(logs_.Contains("without saving its matrices"));
}

// The audio thread runs posted commands only while the run gate is set: a
// command posted with the gate closed waits (the thread gives its count
// back every 20 ms) and runs once the gate opens.
TEST_F(CommandQueueTest, TheAudioThreadRunsCommandsOnlyThroughTheGate) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("audio_output", "none"));
  for (const char* name : {"vel_ADAudioMgrImp_CreateVoiceFormats", "vel_ADAudioMgrBC_Shutdown"}) {
    if (!kiln::runtime::FindFunctionByName(name)) kiln::runtime::AssignSyntheticAddress(name, +[](PPCContext&, uint8_t*) {});
  }
  ASSERT_EQ(CallAt<uint32_t>(0x8209CE90u) & 0xFF, 1u);
  const uint32_t q = Load<uint32_t>(av::kCommandQueue);
  ASSERT_NE(q, 0u);
  const uint32_t v1 = PlatformVoice(), v2 = PlatformVoice();
  Call(&vel_ADAudioMgrImp_VoiceSetVolume, v1, 0.5f, 1u);
  Call(&vel_ADAudioMgrImp_VoiceSetVolume, v2, 0.25f, 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(70));
  EXPECT_TRUE(PlatformCalls().empty());
  Call(&xdk::SetEvent, static_cast<uint32_t>(Q(q)->runGate));
  for (int i = 0; i < 1000 && PlatformCalls().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto calls = PlatformCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].voice, v1);
  EXPECT_EQ(calls[1].voice, v2);
  // The count as the end-of-frame drain reads it: under the queue lock.
  auto pending = [&] {
    vel::base::Lock(ctx(), base(), q + offsetof(ADVoiceCommandQueue, queueLock));
    const uint32_t n = Q(q)->count;
    vel::base::Unlock(ctx(), base(), q + offsetof(ADVoiceCommandQueue, queueLock));
    return n;
  };
  for (int i = 0; i < 1000 && pending() != 0u; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pending(), 0u);
  CallAt(0x8209C5D0u);
  EXPECT_EQ(Load<uint32_t>(av::kCommandQueue), 0u);
}

}  // namespace
