// The runtime's audio outputs: the device list per setting, the null output's
// pacing on a test clock, the manual output, and SDL's dummy driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "kiln/audio/manual_output.h"
#include "kiln/audio/output.h"
#include "kiln/cvar.h"

namespace {

using kiln::audio::PassWait;

constexpr int64_t kPassNs = int64_t{kiln::audio::kPassFrames} * 1000000000 / kiln::audio::kSampleRate;

// A clock that only moves when the null output sleeps, recording each sleep.
class SteppedClock final : public kiln::audio::PaceClock {
 public:
  int64_t NowNs() override { return now_; }
  void SleepUntilNs(int64_t deadline) override {
    deadlines_.push_back(deadline);
    now_ = deadline;
  }
  void Wake() override {}
  int64_t now_ = 1000;
  std::vector<int64_t> deadlines_;
};

TEST(AudioOutput, DeviceListPerSetting) {
  EXPECT_TRUE(kiln::audio::EnumerateDevices("none").empty());
  const auto null_devices = kiln::audio::EnumerateDevices("null");
  ASSERT_EQ(null_devices.size(), 1u);
  EXPECT_EQ(null_devices[0].name, "null");
  EXPECT_EQ(null_devices[0].identifier, u"null");
  EXPECT_EQ(null_devices[0].role, kiln::audio::kRoleDefaultDevice);
  EXPECT_EQ(null_devices[0].channels, 2u);
}

TEST(AudioOutput, SettingIsRegisteredUnderKilnAudio) {
  const auto by_category = kiln::cvar::ListFlagsByCategory();
  auto it = by_category.find("Kiln/Audio");
  ASSERT_NE(it, by_category.end());
  EXPECT_NE(std::find(it->second.begin(), it->second.end(), "audio_output"), it->second.end());
  EXPECT_EQ(kiln::audio::OutputSetting(), "");
  ASSERT_TRUE(kiln::cvar::SetFlagByName("audio_output", "null"));
  EXPECT_EQ(kiln::audio::OutputSetting(), "null");
}

TEST(AudioOutput, OpenRefusesWhatItCannotServe) {
  EXPECT_EQ(kiln::audio::OpenOutput("none", 0, 2), nullptr);
  EXPECT_EQ(kiln::audio::OpenOutput("null", 1, 2), nullptr);
  EXPECT_EQ(kiln::audio::OpenOutput("null", 0, 0), nullptr);
  EXPECT_EQ(kiln::audio::OpenOutput("null", 0, kiln::audio::kMaxChannels + 1), nullptr);
  auto eight = kiln::audio::OpenOutput("null", 0, kiln::audio::kMaxChannels);
  ASSERT_NE(eight, nullptr);
  EXPECT_EQ(eight->channels(), kiln::audio::kMaxChannels);
}

// Pass n renders once pass n - lead is due: with lead 2, passes 0..2 at once,
// then one every pass length; a pass is not rendered one nanosecond early.
TEST(AudioOutput, NullOutputPacesOnePassPerPassLength) {
  auto clock = std::make_unique<SteppedClock>();
  SteppedClock* c = clock.get();
  auto out = kiln::audio::MakeNullOutput(2, std::move(clock), 2);
  EXPECT_EQ(out->latency_passes(), 2u);
  const int64_t start = c->now_;
  for (int n = 0; n < 8; ++n) {
    const int64_t due = start + int64_t{n > 2 ? n - 2 : 0} * kiln::audio::kPassFrames * 1000000000 /
                                    kiln::audio::kSampleRate;
    if (n > 2) c->now_ = due - 1;  // one nanosecond early: must sleep to the deadline
    const size_t sleeps = c->deadlines_.size();
    ASSERT_EQ(out->WaitForPass(), PassWait::kRender) << n;
    if (n > 2) {
      ASSERT_EQ(c->deadlines_.size(), sleeps + 1) << n;
      EXPECT_EQ(c->deadlines_.back(), due) << n;
    } else {
      EXPECT_EQ(c->deadlines_.size(), sleeps) << n;
    }
    out->Submit(nullptr);
  }
  EXPECT_NEAR(double(c->deadlines_.back() - start), 5.0 * kPassNs, 5.0);
  out->Stop();
  EXPECT_EQ(out->WaitForPass(), PassWait::kStop);
}

TEST(AudioOutput, ManualOutputRendersOnRequestAndKeepsSamples) {
  kiln::audio::ManualOutput out(2);
  std::vector<PassWait> ends;
  std::thread processing([&] {
    std::vector<float> pass(kiln::audio::kPassFrames * 2);
    float value = 0;
    for (;;) {
      const PassWait wait = out.WaitForPass();
      if (wait == PassWait::kStop) break;
      if (wait == PassWait::kLost) {
        ends.push_back(wait);
        continue;
      }
      value += 1;
      std::fill(pass.begin(), pass.end(), value);
      out.Submit(pass.data());
    }
  });
  ASSERT_TRUE(out.RenderPasses(3));
  EXPECT_EQ(out.passes_rendered(), 3u);
  auto samples = out.Samples();
  ASSERT_EQ(samples.size(), 3u * kiln::audio::kPassFrames * 2);
  EXPECT_EQ(samples.front(), 1.0f);
  EXPECT_EQ(samples[kiln::audio::kPassFrames * 2], 2.0f);
  EXPECT_EQ(samples.back(), 3.0f);
  out.LoseDevice();
  ASSERT_TRUE(out.RenderPasses(1));
  EXPECT_EQ(out.Samples().back(), 4.0f);
  out.Stop();
  processing.join();
  EXPECT_EQ(ends, std::vector<PassWait>{PassWait::kLost});
  EXPECT_FALSE(out.RenderPasses(1));
}

// SDL's dummy driver plays at real-time pace without hardware: one second of
// passes goes through, the default device is listed first with every role.
TEST(AudioOutput, SdlDummyDriverTakesOneSecond) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const auto devices = kiln::audio::EnumerateDevices("");
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices[0].role, kiln::audio::kRoleDefaultDevice);
  for (size_t i = 1; i < devices.size(); ++i) EXPECT_EQ(devices[i].role, kiln::audio::kRoleNone);
  for (const auto& d : devices) {
    EXPECT_GE(d.channels, 1u);
    EXPECT_LE(d.channels, kiln::audio::kMaxChannels);
  }
  auto out = kiln::audio::OpenOutput("", 0, 2);
  ASSERT_NE(out, nullptr);
  std::vector<float> pass(kiln::audio::kPassFrames * 2, 0.0f);
  const uint32_t passes = (kiln::audio::kSampleRate + kiln::audio::kPassFrames - 1) / kiln::audio::kPassFrames;
  for (uint32_t n = 0; n < passes; ++n) {
    ASSERT_EQ(out->WaitForPass(), PassWait::kRender) << n;
    out->Submit(pass.data());
  }
  out->Stop();
  EXPECT_EQ(out->WaitForPass(), PassWait::kStop);
}

}  // namespace
