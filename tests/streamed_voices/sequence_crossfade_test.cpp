// The crossfade between a localized sequence's entries: the fade factor by
// the play position, the curve, the wrap around the stream and the end of
// each fade.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_fixture.h"
#include "math/constants.h"
#include "voices/streams/sequence_seek.h"
#include "voices/streams/track_index.h"
#include "voices/voice_record.h"

KILN_GUEST_DECLARE(vel_ADVoice_UpdateSequenceCrossfade);

namespace tavel::test {
namespace {

class SequenceCrossfade : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Store<float>(vel::math::k::kHalfA, 0.5f);
    Store<float>(vel::math::k::kOneA, 1.0f);
    Store<float>(vel::math::k::kZeroA, 0.0f);
    Store<float>(0x82067B58u, 0.1f);   // wrap margin
    Store<float>(0x82067E04u, 100.0f);  // completion limit
    Store<double>(0x82067CF0u, 2.5);    // curve exponent
    Reset();
  }
  // A voice in a sequence of 10,000-sample streams at 1000 Hz switching at
  // 5000 with fades of one second.
  void Reset() {
    voice_ = Alloc(sizeof(ADVoice));
    std::memset(kiln::memory::Translate(base(), voice_), 0, sizeof(ADVoice));
    seq_ = Alloc(sizeof(ADLocalizedSequence));
    std::memset(kiln::memory::Translate(base(), seq_), 0, sizeof(ADLocalizedSequence));
    const uint32_t h = stream_ = Alloc(sizeof(ADStreamTrackHeader));
    std::memset(kiln::memory::Translate(base(), h), 0, sizeof(ADStreamTrackHeader));
    vel::base::Rec<ADStreamTrackHeader>(base(), h)->word6 = 10000u;
    V()->localizedSequence = seq_;
    V()->sampleRate = 1000u;
    Seq()->currentStream = h;
    Seq()->nextStream = 0x1234u;
    Seq()->switchPoint = 5000u;
    Seq()->fadeOutDuration = 1.0f;
    Seq()->fadeInDuration = 1.0f;
  }
  ADVoice* V() { return vel::base::Rec<ADVoice>(base(), voice_); }
  ADLocalizedSequence* Seq() { return vel::base::Rec<ADLocalizedSequence>(base(), seq_); }
  bool Step(int32_t position, float dt = 0.016f) {
    V()->segmentOffset = position;
    return (Call<uint32_t>(&vel_ADVoice_UpdateSequenceCrossfade, voice_, dt) & 0xFF) != 0;
  }
  uint32_t voice_ = 0, seq_ = 0, stream_ = 0;
};

TEST_F(SequenceCrossfade, FadeFactorsFollowTheCurve) {
  struct Case {
    uint32_t flags;
    int32_t position;
    float g;  // fade factor; < 0: not started
    bool finished;
  } cases[] = {
      {0x1000, 4000, -1, false},   // fade-out starts in 0.5 s
      {0x1000, 4500, -1, false},   // x = 0 exactly: not started
      {0x1000, 4501, 0.999f, false},
      {0x1000, 5000, 0.5f, false},
      {0x1000, 5600, 0.0f, true},  // past the fade: ends at zero
      {0x2000, 5000, 0.5f, false},
      {0x2000, 5400, 0.9f, false},
      {0x2000, 5600, 1.0f, true},  // ends at one
      {0x9000, -100, -1, false},   // 9900 played: x wraps to 4.6 s ahead
  };
  for (const auto& c : cases) {
    Reset();
    V()->flags = c.flags | 0x8000u;
    V()->volumeFactors[1] = 7.0f;
    const uint16_t serial = V()->volumeSerial;
    EXPECT_EQ(Step(c.position), c.finished) << c.flags << " at " << c.position;
    if (c.g < 0) {
      EXPECT_EQ(float(V()->volumeFactors[1]), 7.0f) << c.position;
      EXPECT_EQ(V()->volumeSerial, serial);
    } else {
      EXPECT_FLOAT_EQ(float(V()->volumeFactors[1]), float(std::pow(double(c.g), 2.5))) << c.position;
      EXPECT_EQ(V()->volumeSerial, uint16_t(serial + 1));
    }
    if (c.finished) {
      EXPECT_EQ(V()->flags & 0x8000u, 0u);
      EXPECT_EQ(Seq()->nextStream, 0u);
      EXPECT_EQ(Seq()->currentStream, (c.flags & 0x1000) ? 0x1234u : stream_);
    } else {
      EXPECT_EQ(V()->flags & 0x8000u, 0x8000u);
      EXPECT_EQ(Seq()->nextStream, 0x1234u);
    }
  }
  // Neither fade armed: nothing to do.
  Reset();
  V()->flags = 0u;
  EXPECT_FALSE(Step(5000));
}

TEST_F(SequenceCrossfade, AnUnchangedFactorKeepsTheSerial) {
  V()->flags = 0x1000u;
  ASSERT_FALSE(Step(5000));
  const uint16_t serial = V()->volumeSerial;
  ASSERT_FALSE(Step(5000));
  EXPECT_EQ(V()->volumeSerial, serial);
}

}  // namespace
}  // namespace tavel::test
