// GPU timing through a recording command list and a query pool with set
// timestamps; live statistics; residency notes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "gpu/gpu_timing.h"
#include "gpu/video_state.h"
#include "kiln/cvar.h"
#include "log_capture.h"
#include "render_doubles.h"

namespace {

using tavel::test::FakeDevice;
using tavel::test::RecordingCommandList;

class GpuTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    auto device = std::make_unique<FakeDevice>();
    device->capabilities.timestampQuery = true;
    device->capabilities.timestampPeriod = 1000.0;  // 1 us per tick
    device_ = device.get();
    video_.device = std::move(device);
  }

  // Runs one frame in slot 0: marks by category, then the end; collects with
  // the given timestamps in microseconds.
  void Frame(const std::vector<uint32_t>& marks, const std::vector<uint64_t>& us) {
    RecordingCommandList list;
    vel::gpu::GpuTimingFrameBegin(video_, &list, 0);
    for (uint32_t c : marks) vel::gpu::GpuTimingMark(video_, &list, c);
    vel::gpu::GpuTimingFrameEnd(&list);
    device_->queryPools.at(0)->ticks = us;
    vel::gpu::GpuTimingCollect(video_, 0);
  }
  // A frame of `ms` all charged to one category.
  void FrameOf(double ms, uint32_t category) {
    Frame({category}, {0, 0, static_cast<uint64_t>(ms * 1000)});
    ++video_.guestFrame;
  }

  vel::gpu::VideoState video_;
  FakeDevice* device_ = nullptr;
};

TEST_F(GpuTiming, MarksWriteIncreasingQueriesAndCategorySumsCollect) {
  RecordingCommandList list;
  vel::gpu::GpuTimingFrameBegin(video_, &list, 0);
  vel::gpu::GpuTimingMark(video_, &list, vel::gpu::kGpuShadow);
  vel::gpu::GpuTimingMark(video_, &list, vel::gpu::kGpuShadow);  // same category: no query
  vel::gpu::GpuTimingCountDraw(video_);
  vel::gpu::GpuTimingCountDraw(video_);
  vel::gpu::GpuTimingMark(video_, &list, vel::gpu::kGpuUpload);
  vel::gpu::GpuTimingFrameEnd(&list);
  EXPECT_EQ(list.Count("resetQueryPool"), 1u);
  EXPECT_EQ(list.timestamps, (std::vector<uint32_t>{0, 1, 2, 3}));
  device_->queryPools.at(0)->ticks = {500, 1500, 3500, 6500};
  vel::gpu::GpuTimingCollect(video_, 0);
  auto& cats = video_.perf.gpuByCategory;
  EXPECT_DOUBLE_EQ(cats[vel::gpu::kGpuOther].ms, 1.0);
  EXPECT_DOUBLE_EQ(cats[vel::gpu::kGpuShadow].ms, 2.0);
  EXPECT_EQ(cats[vel::gpu::kGpuShadow].draws, 2u);
  EXPECT_DOUBLE_EQ(cats[vel::gpu::kGpuUpload].ms, 3.0);
  EXPECT_DOUBLE_EQ(video_.perf.gpuMs, 6.0);
  EXPECT_EQ(video_.perf.gpuFramesCollected, 1u);
  // A slot is collected once.
  vel::gpu::GpuTimingCollect(video_, 0);
  EXPECT_EQ(video_.perf.gpuFramesCollected, 1u);
}

TEST_F(GpuTiming, AFrameNotLaterAtItsEndContributesNothing) {
  Frame({vel::gpu::kGpuShadow}, {5000, 6000, 5000});
  EXPECT_EQ(video_.perf.gpuFramesCollected, 0u);
  EXPECT_TRUE(video_.perf.gpuByCategory.empty());
}

TEST_F(GpuTiming, HitchNeedsBothBounds) {
  tavel::test::LogCapture logs;
  FrameOf(10, vel::gpu::kGpuShadow);
  FrameOf(20, vel::gpu::kGpuShadow);  // 20 > 14 and 20 > 12
  EXPECT_EQ(logs.Count("[hitch-gpu] frame 1 took 20.00 ms on the GPU (average 10.00): shadow 20.00"), 1u);
}

TEST_F(GpuTiming, NoHitchUnderFortyPercentAbove) {
  tavel::test::LogCapture logs;
  FrameOf(10, vel::gpu::kGpuShadow);
  FrameOf(13, vel::gpu::kGpuShadow);
  EXPECT_EQ(logs.Count("[hitch-gpu]"), 0u);
}

TEST_F(GpuTiming, NoHitchUnderTwoMillisecondsAbove) {
  tavel::test::LogCapture logs;
  FrameOf(1.5, vel::gpu::kGpuShadow);
  FrameOf(2.5, vel::gpu::kGpuShadow);
  EXPECT_EQ(logs.Count("[hitch-gpu]"), 0u);
}

TEST_F(GpuTiming, AtMostFourDiagnosticFramesThreeHundredApart) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_diag_hitch", "1"));
  tavel::test::LogCapture logs;
  const uint64_t hitch_frames[] = {10, 100, 310, 320, 610, 910, 1210, 1510};
  FrameOf(10, vel::gpu::kGpuResolveDepth);
  for (uint64_t f : hitch_frames) {
    video_.guestFrame = f - 1;
    FrameOf(10, vel::gpu::kGpuResolveDepth);
    FrameOf(40, vel::gpu::kGpuResolveDepth);  // runs as frame f
  }
  EXPECT_EQ(logs.Count("diagnostic frame armed"), 4u);
  for (const char* armed : {"guest frame 12 (1 of 4)", "guest frame 312 (2 of 4)", "guest frame 612 (3 of 4)",
                            "guest frame 912 (4 of 4)"}) {
    EXPECT_TRUE(logs.Contains(armed)) << armed;
  }
}

TEST_F(GpuTiming, HitchOfOtherCategoriesArmsOnlyWithHitchAny) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_diag_hitch", "1"));
  tavel::test::LogCapture logs;
  FrameOf(10, vel::gpu::kGpuShadow);
  FrameOf(40, vel::gpu::kGpuShadow);
  EXPECT_EQ(logs.Count("diagnostic frame armed"), 0u);
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_diag_hitch_any", "true"));
  FrameOf(10, vel::gpu::kGpuShadow);
  FrameOf(60, vel::gpu::kGpuShadow);
  EXPECT_EQ(logs.Count("diagnostic frame armed"), 1u);
}

TEST_F(GpuTiming, The4097thTimestampIsDroppedAndTheLogSaysSaturated) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_diag_frame", "1"));  // guest frame 0 is diagnosed
  RecordingCommandList list;
  vel::gpu::GpuTimingFrameBegin(video_, &list, 0);
  ASSERT_TRUE(vel::gpu::GpuTimingDiagActive(video_));
  for (int i = 0; i < 4100; ++i) vel::gpu::GpuTimingDiagMark(video_, &list, "item");
  vel::gpu::GpuTimingFrameEnd(&list);
  EXPECT_EQ(list.timestamps.size(), 4096u);
  EXPECT_EQ(list.timestamps.back(), 4095u);
  std::vector<uint64_t> ticks(4096);
  for (size_t i = 0; i < ticks.size(); ++i) ticks[i] = i * 10;
  device_->queryPools.at(0)->ticks = ticks;
  tavel::test::LogCapture logs;
  vel::gpu::GpuTimingCollect(video_, 0);
  EXPECT_TRUE(logs.Contains("4096 queries (saturated)"));
  EXPECT_TRUE(logs.Contains("[diag-gpu] item 10.0 us"));
}

TEST_F(GpuTiming, RecordModeTalliesLabels) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_diag_frame", "1"));
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_record", "true"));
  RecordingCommandList list;
  vel::gpu::GpuTimingFrameBegin(video_, &list, 0);
  vel::gpu::GpuTimingDiagMark(video_, &list, "a");
  vel::gpu::GpuTimingDiagMark(video_, &list, "b");
  vel::gpu::GpuTimingDiagMark(video_, &list, "a");
  vel::gpu::GpuTimingFrameEnd(&list);
  device_->queryPools.at(0)->ticks = {0, 100, 300, 600, 1000};  // spans: "" 100, a 200, b 300, a 400 us
  tavel::test::LogCapture logs;
  vel::gpu::GpuTimingCollect(video_, 0);
  EXPECT_TRUE(logs.Contains("[record] frame 0: 0.900 ms of items, 3 items, 2 tags"));
  EXPECT_TRUE(logs.Contains("[record]   600.0 us x2 max 400.0: a"));
  EXPECT_TRUE(logs.Contains("[record]   300.0 us x1 max 300.0: b"));
}

TEST_F(GpuTiming, WithoutTimestampSupportTimingIsOff) {
  device_->capabilities.timestampQuery = false;
  RecordingCommandList list;
  vel::gpu::GpuTimingFrameBegin(video_, &list, 0);
  vel::gpu::GpuTimingMark(video_, &list, vel::gpu::kGpuShadow);
  vel::gpu::GpuTimingFrameEnd(&list);
  EXPECT_TRUE(list.calls.empty());
  EXPECT_EQ(vel::gpu::GpuTimingSummary(video_.perf), "n/a");
}

TEST_F(GpuTiming, AFailedReadBackDisablesTiming) {
  RecordingCommandList list;
  vel::gpu::GpuTimingFrameBegin(video_, &list, 0);
  vel::gpu::GpuTimingFrameEnd(&list);
  device_->queryPools.at(0)->fail = true;
  tavel::test::LogCapture logs;
  vel::gpu::GpuTimingCollect(video_, 0);
  EXPECT_TRUE(logs.Contains("[gpu-timing] vkGetQueryPoolResults failed (0xfffffffc) for slot 0; timing disabled"));
  EXPECT_TRUE(vel::gpu::GpuTimingDisabled());
}

TEST(GpuTimingNames, CategoriesAndTargets) {
  using vel::gpu::GpuCategoryName;
  using vel::gpu::GpuTargetCategory;
  EXPECT_EQ(GpuCategoryName(0), "other");
  EXPECT_EQ(GpuCategoryName(8), "broadcast");
  EXPECT_EQ(GpuCategoryName(9), "taa");
  EXPECT_EQ(GpuTargetCategory(true, false, 0, 10, 1, false), 1u);
  EXPECT_EQ(GpuTargetCategory(true, true, 1, 10, 1, true), 0x1000u + 0x2000 + 0x800 + 0x400 + 10);
  EXPECT_EQ(GpuTargetCategory(false, false, 2, 0x2FF, 4, true), 0x1000u + 0x200 + 0xFF);
  EXPECT_EQ(GpuCategoryName(GpuTargetCategory(true, true, 1, 10, 1, true)), "full 16f+z+add@1x");
  EXPECT_EQ(GpuCategoryName(GpuTargetCategory(true, false, 1, 11, 4, false)), "full 16u");
  EXPECT_EQ(GpuCategoryName(GpuTargetCategory(false, false, 1, 20, 1, false)), "small 8");
  EXPECT_EQ(GpuCategoryName(GpuTargetCategory(false, true, 1, 24, 1, false)), "small fmt24+z");
}

TEST(GpuTimingNames, SummaryListsCategoriesLargestFirst) {
  vel::gpu::PerfCounters c;
  EXPECT_EQ(vel::gpu::GpuTimingSummary(c), "0");
  c.gpuFramesCollected = 2;
  c.frames = 2;
  c.gpuMs = 10.0;
  c.gpuByCategory[1] = {4.0, 10};
  c.gpuByCategory[0] = {6.0, 0};
  for (uint32_t k = 2; k <= 5; ++k) c.gpuByCategory[k] = {0.1 / k, 0};
  c.gpuByCategory[6] = {0.01, 0};  // 0.005 per frame, fifth or later: the list stops there
  const std::string s = vel::gpu::GpuTimingSummary(c);
  EXPECT_EQ(s.rfind("5.00 ms/frame: other 3.00 shadow 2.00 (5 draws) resolve 0.03 present 0.02", 0), 0u) << s;
  EXPECT_EQ(s.find("resolve-hw"), std::string::npos) << s;
}

TEST(GpuLiveStats, FalseUntilPublishedThenCopiedWhole) {
  vel::gpu::LiveStats out;
  out.draws = 77;
  EXPECT_FALSE(vel::gpu::ReadLiveStats(&out));
  EXPECT_EQ(out.draws, 77u);
  vel::gpu::LiveStats in;
  in.publication = 500;  // replaced by the sequence
  in.gpu_ms = 4.5f;
  in.wall_ms = 16.6f;
  in.draws = 1200;
  in.pass_count = 1;
  std::strcpy(in.passes[0].name, "full 16f@1x");
  in.passes[0].gpu_ms = 3.0f;
  vel::gpu::PublishLiveStats(in);
  ASSERT_TRUE(vel::gpu::ReadLiveStats(&out));
  EXPECT_EQ(out.publication, 1u);
  EXPECT_EQ(out.draws, 1200u);
  EXPECT_FLOAT_EQ(out.gpu_ms, 4.5f);
  EXPECT_STREQ(out.passes[0].name, "full 16f@1x");
  vel::gpu::PublishLiveStats(in);
  std::thread reader([&] { EXPECT_TRUE(vel::gpu::ReadLiveStats(&out)); });
  reader.join();
  EXPECT_EQ(out.publication, 2u);
}

int64_t g_notes_now_ns = 0;
int64_t NotesClock() { return g_notes_now_ns; }

TEST(GpuResidencyNotes, AgesAnnouncementsAndReleases) {
  vel::gpu::SetResidencyClockForTesting(&NotesClock);
  g_notes_now_ns = 1'000'000'000;
  vel::gpu::NoteTextureResident(0);  // ignored
  vel::gpu::NoteTextureResident(0x100);
  vel::gpu::NoteTextureResident(0x200);
  vel::gpu::NoteTextureResident(0x300);
  g_notes_now_ns += 250'000'000;
  double ms = 0;
  EXPECT_TRUE(vel::gpu::TakeTextureResidentAge(0x100, ms));
  EXPECT_DOUBLE_EQ(ms, 250.0);
  EXPECT_FALSE(vel::gpu::TakeTextureResidentAge(0x100, ms));  // taken
  g_notes_now_ns += 121'000'000'000;
  EXPECT_FALSE(vel::gpu::TakeTextureResidentAge(0x300, ms));  // too old, and forgotten
  vel::gpu::NoteTextureResident(0x300);
  EXPECT_TRUE(vel::gpu::TakeTextureResidentAge(0x300, ms));
  // 0x200 released before it is taken from the queue: skipped.
  vel::gpu::NoteTextureReleased(0x200);
  uint32_t header = 0;
  ASSERT_TRUE(vel::gpu::TakeAnnouncedHeader(header));
  EXPECT_EQ(header, 0x100u);
  ASSERT_TRUE(vel::gpu::TakeAnnouncedHeader(header));
  EXPECT_EQ(header, 0x300u);
  EXPECT_FALSE(vel::gpu::TakeAnnouncedHeader(header));
  std::vector<uint32_t> released;
  vel::gpu::TakeReleasedTextures(released);
  EXPECT_EQ(released, std::vector<uint32_t>{0x200});
  EXPECT_FALSE(vel::gpu::UploadSeenBefore(9));
  EXPECT_TRUE(vel::gpu::UploadSeenBefore(9));
  vel::gpu::SetResidencyClockForTesting(nullptr);
}

TEST(GpuResidencyNotes, PurgeAfterSixteenThousandAndReleasedCap) {
  vel::gpu::SetResidencyClockForTesting(&NotesClock);
  g_notes_now_ns = 0;
  for (uint32_t h = 1; h <= 16385; ++h) vel::gpu::NoteTextureResident(h);  // 16385 held now
  g_notes_now_ns = 121'000'000'000;
  vel::gpu::NoteTextureResident(0x7FFFFFFF);  // held more than 16,384 before: the old ones go
  double ms = 0;
  EXPECT_FALSE(vel::gpu::TakeTextureResidentAge(1, ms));
  g_notes_now_ns += 1'000'000;
  EXPECT_TRUE(vel::gpu::TakeTextureResidentAge(0x7FFFFFFF, ms));
  for (uint32_t h = 1; h <= 65537; ++h) vel::gpu::NoteTextureReleased(h);
  std::vector<uint32_t> released;
  vel::gpu::TakeReleasedTextures(released);
  EXPECT_EQ(released.size(), 65536u);
  vel::gpu::NoteTextureReleased(5);
  released.clear();
  vel::gpu::TakeReleasedTextures(released);
  EXPECT_EQ(released.size(), 1u);
  vel::gpu::SetResidencyClockForTesting(nullptr);
}

TEST(GpuResidencyNotes, UnannouncedShapesLargestFirstSix) {
  EXPECT_EQ(vel::gpu::TakeUnannouncedShapes(), "");
  for (int i = 0; i < 5; ++i) vel::gpu::NoteUnannouncedUpload(256, 128, 0x52, true);
  for (int i = 0; i < 3; ++i) vel::gpu::NoteUnannouncedUpload(64, 64, 0x86, false);
  for (uint32_t w = 1; w <= 6; ++w) vel::gpu::NoteUnannouncedUpload(w, 1, 1, true);
  const std::string s = vel::gpu::TakeUnannouncedShapes();
  EXPECT_EQ(s.rfind("256x128 f82 x5, 64x64 f134 linear x3, ", 0), 0u) << s;
  EXPECT_EQ(std::count(s.begin(), s.end(), ','), 5);
  EXPECT_EQ(vel::gpu::TakeUnannouncedShapes(), "");
}

}  // namespace
