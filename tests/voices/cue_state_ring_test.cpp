// The cue state ring: the flush's rule per entry, the capacity bound, and
// posting from several threads while the flush runs.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "voice_test_support.h"
#include "voices/cue_state_ring.h"

namespace {

namespace av = vel::voices;

struct RingCall {
  std::string what;
  uint32_t a, b, c;
};
std::mutex g_ring_lock;
std::vector<RingCall> g_ring_calls;
std::set<uint32_t> g_active_cues;  // cues HasActiveVoice answers true for

void Record(const char* what, uint32_t a, uint32_t b, uint32_t c) {
  std::lock_guard lock(g_ring_lock);
  g_ring_calls.push_back({what, a, b, c});
}

class CueStateRingTest : public tavel::test::VoiceLayerTest {
 protected:
  void SetUp() override {
    VoiceLayerTest::SetUp();
    {
      std::lock_guard lock(g_ring_lock);
      g_ring_calls.clear();
      g_active_cues.clear();
    }
    if (!kiln::runtime::FindFunctionByName("vel_ADCue_SetState")) {
      kiln::runtime::AssignSyntheticAddress("vel_ADCue_SetState", +[](PPCContext& c, uint8_t*) {
        Record("SetState", c.r3.u32, c.r4.u32, 0);
      });
      kiln::runtime::AssignSyntheticAddress("vel_ADCue_HasActiveVoice", +[](PPCContext& c, uint8_t*) {
        std::lock_guard lock(g_ring_lock);
        c.r3.u64 = g_active_cues.count(c.r3.u32) ? 1 : 0;
      });
    }
    // The flush reaches the voice stop by name: a double at its address.
    Double(kiln::runtime::GuestAddressOfName("vel_ADVoice_Stop"), +[](PPCContext& c, uint8_t*) {
      Record("Stop", c.r3.u32, c.r4.u32, c.r5.u32);
    });
  }
  void Post(uint32_t kind, uint32_t cue, uint32_t value) {
    Call(&vel_ADVoiceMgr_PostCueStateRequest, kind, cue, value);
  }
  // A cue with the given state and voices (each {state}).
  uint32_t Cue(uint32_t state, std::vector<uint32_t> voice_states = {}) {
    const uint32_t cue = Alloc(528), voices = Alloc(4 * 8);
    Store<uint32_t>(cue + 4, state);
    Store<uint32_t>(cue + 0x10, static_cast<uint32_t>(voice_states.size()));
    Store<uint32_t>(cue + 0x14, voices);
    for (uint32_t i = 0; i < voice_states.size(); ++i) {
      const uint32_t voice = Alloc(0x200);
      Store<uint32_t>(voice + 8, voice_states[i]);
      Store<uint32_t>(voices + 4 * i, voice);
    }
    return cue;
  }
  std::vector<RingCall> Calls() {
    std::lock_guard lock(g_ring_lock);
    return g_ring_calls;
  }
};

// Force, an active voice or a cue state of 0x10, 0x20 or 0x80 change the
// cue's state; otherwise only the cue's virtual voices stop (0x2000) and the
// cue keeps its state. The ring is empty after the flush.
TEST_F(CueStateRingTest, FlushAppliesEachEntryByItsRule) {
  const uint32_t forced = Cue(0x1), active = Cue(0x1), playing = Cue(0x20), quiet = Cue(0x1, {0x1000, 0x40, 0x1000});
  {
    std::lock_guard lock(g_ring_lock);
    g_active_cues.insert(active);
  }
  Post(1, forced, 0x100);
  Post(0, active, 0x101);
  Post(0, playing, 0x102);
  Post(0, quiet, 0x103);
  EXPECT_EQ(Load<uint32_t>(av::kCueStateCount), 4u);
  Call(&vel_ADAudioMgrImp_FlushDeferredCueStates);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].what, "SetState");
  EXPECT_EQ(calls[0].a, forced);
  EXPECT_EQ(calls[0].b, 0x100u);
  EXPECT_EQ(calls[1].a, active);
  EXPECT_EQ(calls[2].a, playing);
  const uint32_t voices = Load<uint32_t>(quiet + 0x14);
  for (int i : {3, 4}) {
    EXPECT_EQ(calls[i].what, "Stop");
    EXPECT_EQ(calls[i].b, 0x2000u);
    EXPECT_EQ(calls[i].c, 0u);
  }
  EXPECT_EQ(calls[3].a, Load<uint32_t>(voices));
  EXPECT_EQ(calls[4].a, Load<uint32_t>(voices + 8));
  EXPECT_EQ(Load<uint32_t>(quiet + 4), 0x1u);
  EXPECT_EQ(Load<uint32_t>(av::kCueStateCount), 0u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Load<uint8_t>(av::kCueStateEntries + 12 * i + 1), 0u);
}

// 1024 requests fit; the 1025th is dropped with one warning; after the flush
// the ring takes requests again.
TEST_F(CueStateRingTest, AFullRingDropsWithOneWarning) {
  const uint32_t cue = Cue(0x1);
  for (uint32_t i = 0; i < 1026; ++i) Post(1, cue, i);
  EXPECT_EQ(Load<uint32_t>(av::kCueStateCount), 1024u);
  EXPECT_EQ(logs_.Count("cue state ring is full"), 1u);
  Call(&vel_ADAudioMgrImp_FlushDeferredCueStates);
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1024u);
  EXPECT_EQ(calls.back().b, 1023u);
  Post(1, cue, 7);
  EXPECT_EQ(Load<uint32_t>(av::kCueStateCount), 1u);
}

// Four threads post while the flush runs over and over: every request is
// applied exactly once, none is read before it is written.
TEST_F(CueStateRingTest, ConcurrentPostsAreAppliedOnce) {
  constexpr uint32_t kThreads = 4, kEach = 200;
  const uint32_t cue = Cue(0x1);
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (uint32_t t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      PPCContext c{};
      for (uint32_t i = 0; i < kEach; ++i) {
        c.r3.u64 = 1;
        c.r4.u64 = cue;
        c.r5.u64 = t * kEach + i;
        vel_ADVoiceMgr_PostCueStateRequest(c, base());
      }
    });
  }
  go = true;
  for (int i = 0; i < 200; ++i) Call(&vel_ADAudioMgrImp_FlushDeferredCueStates);
  for (auto& p : posters) p.join();
  Call(&vel_ADAudioMgrImp_FlushDeferredCueStates);
  std::vector<int> seen(kThreads * kEach, 0);
  for (const auto& c : Calls()) {
    ASSERT_LT(c.b, kThreads * kEach);
    ++seen[c.b];
  }
  for (uint32_t v = 0; v < seen.size(); ++v) EXPECT_EQ(seen[v], 1) << v;
}

}  // namespace
