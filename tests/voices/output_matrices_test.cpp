// Voice output matrices against hand-computed levels (gain 0.8, centre level
// 0.5, surround level 0.7, fold level 0.6), and the deferral by mode.
#include <gtest/gtest.h>

#include <vector>

#include "base/thread_data.h"
#include "voice_test_support.h"
#include "voices/command_queue.h"
#include "voices/output_matrices.h"

namespace {

namespace av = vel::voices;

class OutputMatrixTest : public tavel::test::VoiceLayerTest {
 protected:
  void SetUp() override {
    VoiceLayerTest::SetUp();
    Store<float>(av::kSurroundLevel, 0.7f);
    Store<float>(vel::math::k::kFoldLevelA, 0.6f);
    GiveScratchStack();
    voice_ = PlatformVoice();
    dest_ = PlatformVoice();
  }
  // The single SetOutputMatrix call made since the last Take.
  tavel::test::PlatformCall Take() {
    auto calls = PlatformCalls();
    EXPECT_EQ(calls.size(), 1u);
    std::lock_guard lock(tavel::test::g_platform.lock);
    tavel::test::g_platform.calls.clear();
    return calls.empty() ? tavel::test::PlatformCall{} : calls[0];
  }
  void ExpectLevels(const tavel::test::PlatformCall& c, uint32_t src, uint32_t dst, const std::vector<float>& levels) {
    EXPECT_EQ(c.slot, 16u);
    EXPECT_EQ(c.r4, dest_);
    EXPECT_EQ(c.r5, src);
    EXPECT_EQ(c.r6, dst);
    ASSERT_EQ(c.levels.size(), levels.size());
    for (size_t i = 0; i < levels.size(); ++i) EXPECT_FLOAT_EQ(c.levels[i], levels[i]) << "cell " << i;
  }
  uint32_t voice_ = 0, dest_ = 0;
};

// The default matrix for source counts 1, 2 and 6 on 1, 2, 6 and 8 outputs.
TEST_F(OutputMatrixTest, DefaultMatrices) {
  const float g = 0.8f;
  struct Case {
    uint32_t sources, count;
    bool spread;
    uint32_t src, dst;
    std::vector<float> levels;
  } cases[] = {
      {1, 1, false, 1, 1, {0.8f}},
      {1, 2, false, 1, 2, {0.48f, 0.48f}},
      {1, 6, false, 1, 6, {0.48f, 0.48f, 0, 0, 0, 0}},
      {1, 8, true, 1, 8, {0.8f, 0.8f, 0.8f, 0, 0.56f, 0.56f, 0.8f, 0.8f}},
      {2, 1, false, 2, 1, {0.8f, 0.8f}},
      {2, 2, false, 2, 2, {0.8f, 0, 0, 0.8f}},
      {2, 6, true, 2, 6, {0.8f, 0, 0, 0.8f, 0.4f, 0.4f, 0, 0, 0.56f, 0, 0, 0.56f}},
      {2, 8, false, 2, 8, {0.8f, 0, 0, 0.8f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {6, 1, false, 6, 1, {0.8f, 0.8f, 0.48f, 0.8f, 0.48f, 0.48f}},
      {6, 2, false, 6, 2, {0.8f, 0, 0.48f, 0.8f, 0.48f, 0, 0, 0.8f, 0.48f, 0.8f, 0, 0.48f}},
  };
  for (const Case& c : cases) {
    Call(&vel_ADAudioMgrImp_VoiceSetDefaultOutputMatrix, voice_, dest_, c.sources, c.count, 0u,
         static_cast<uint32_t>(c.spread), g);
    SCOPED_TRACE(testing::Message() << c.sources << " -> " << c.count);
    ExpectLevels(Take(), c.src, c.dst, c.levels);
  }
  // Six channels on six outputs: identity at the gain; on eight the side
  // rows are silent.
  for (uint32_t count : {6u, 8u}) {
    Call(&vel_ADAudioMgrImp_VoiceSetDefaultOutputMatrix, voice_, dest_, 6u, count, 0u, 0u, g);
    std::vector<float> levels(6 * count, 0.0f);
    for (uint32_t d = 0; d < 6; ++d) levels[d * 6 + d] = g;
    ExpectLevels(Take(), 6, count, levels);
  }
}

// The panned matrix takes the table's front levels on two outputs and its
// centre at the centre level on more; the speaker matrix gives every source
// channel the same levels, low frequency to low frequency at one.
TEST_F(OutputMatrixTest, PannedAndSpeakerMatrices) {
  const uint32_t table = Alloc(28);
  for (uint32_t i = 0; i < 7; ++i) Store<float>(table + 4 * i, 0.1f * static_cast<float>(i + 1));
  Call(&vel_ADAudioMgrImp_VoiceSetPannedOutputMatrix, voice_, dest_, 2u, table, 2.0f, 0u);
  tavel::test::PlatformCall c = Take();
  ExpectLevels(c, 1, 2, {0.2f, 0.4f});
  Call(&vel_ADAudioMgrImp_VoiceSetPannedOutputMatrix, voice_, dest_, 8u, table, 2.0f, 2u);
  ExpectLevels(Take(), 1, 8, {0.2f, 0.4f, 0.3f, 0.0f, 0.8f, 1.0f, 1.2f, 1.4f});

  Call(&vel_ADAudioMgrImp_VoiceSetSpeakerOutputMatrix, voice_, dest_, 6u, 6u, table, 0u, 2.0f);
  std::vector<float> levels;
  const float v[6] = {0.2f, 0.4f, 0.6f, 0.0f, 0.8f, 1.0f};
  for (uint32_t d = 0; d < 6; ++d) {
    for (uint32_t s = 0; s < 6; ++s) levels.push_back(d == 3 && s == 3 ? 1.0f : v[d]);
  }
  ExpectLevels(Take(), 6, 6, levels);
  const uint32_t record = vel::base::ThreadData(ctx(), base());
  EXPECT_EQ(Load<uint32_t>(record + offsetof(MTStaticThreadData, scratchUsed)), 0u);
}

// Mode 1 posts a command (nothing reaches the voice until it runs); modes 0
// and 2 apply at once.
TEST_F(OutputMatrixTest, OnlyModeOneDefers) {
  const uint32_t q = Alloc(sizeof(ADVoiceCommandQueue));
  Call(&vel_ADVoiceCommandQueue_Construct, q);
  Store<uint32_t>(av::kCommandQueue, q);
  for (uint32_t mode : {0u, 1u, 2u}) {
    const uint32_t before = Load<uint32_t>(q + offsetof(ADVoiceCommandQueue, count));
    Call(&vel_ADAudioMgrImp_VoiceSetDefaultOutputMatrix, voice_, dest_, 2u, 2u, mode, 0u, 1.0f);
    const uint32_t posted = Load<uint32_t>(q + offsetof(ADVoiceCommandQueue, count)) - before;
    EXPECT_EQ(posted, mode == 1 ? 1u : 0u) << mode;
    EXPECT_EQ(PlatformCalls().size(), mode == 1 ? 0u : 1u) << mode;
    std::lock_guard lock(tavel::test::g_platform.lock);
    tavel::test::g_platform.calls.clear();
  }
}

}  // namespace
