// Size estimates and allocation tags.
#include <gtest/gtest.h>

#include <plume/plume.h>

#include "gpu/host_texture.h"
#include "gpu/memory_report.h"
#include "kiln/logging.h"
#include "log_capture.h"

namespace {

using plume::RenderFormat;
using plume::RenderTextureDesc;

RenderTextureDesc Desc(uint32_t w, uint32_t h, RenderFormat f, uint32_t samples = 1, uint32_t mips = 1) {
  RenderTextureDesc d = RenderTextureDesc::Texture2D(w, h, mips, f);
  d.multisampling.sampleCount = samples;
  return d;
}

TEST(GpuMemoryEstimate, DescriptionSizes) {
  struct Case {
    RenderTextureDesc desc;
    uint64_t bytes;
  } cases[] = {
      {Desc(1120, 632, RenderFormat::R8G8B8A8_UNORM, 4), 11'325'440},
      {Desc(1120, 632, RenderFormat::R8G8B8A8_UNORM, 4, 11), 11'325'440 + 11'325'440 / 3},
      {Desc(1, 1, RenderFormat::BC1_UNORM), 8},
      {Desc(5, 5, RenderFormat::BC3_UNORM), 4 * 16},
      {Desc(4, 4, RenderFormat::R16G16B16A16_FLOAT, 0), 128},
  };
  for (const Case& c : cases) EXPECT_EQ(vel::gpu::TextureDescBytes(c.desc), c.bytes);
  RenderTextureDesc cube = Desc(16, 16, RenderFormat::R8G8B8A8_UNORM);
  cube.arraySize = 6;
  EXPECT_EQ(vel::gpu::TextureDescBytes(cube), 16u * 16 * 6 * 4);
  RenderTextureDesc volume = Desc(8, 8, RenderFormat::R8_UNORM);
  volume.dimension = plume::RenderTextureDimension::TEXTURE_3D;
  volume.depth = 8;
  EXPECT_EQ(vel::gpu::TextureDescBytes(volume), 512u);
  vel::gpu::HostTexture empty;
  EXPECT_EQ(vel::gpu::HostTextureBytes(empty), 0u);
}

struct TagTexture : plume::RenderTexture {
  plume::RenderTextureDesc desc;
  std::unique_ptr<plume::RenderTextureView> createTextureView(const plume::RenderTextureViewDesc&) override {
    return nullptr;
  }
  const plume::RenderTextureDesc& getDesc() const override { return desc; }
  plume::RenderTextureLayout getLayout() const override { return plume::RenderTextureLayout::UNKNOWN; }
  void setName(const std::string&) override {}
};

TEST(GpuMemoryTags, TalliesByTagAndLargeShapesAnnouncedOnce) {
  kiln::SetLogCategoryLevel("vel", 1);
  tavel::test::LogCapture logs;
  TagTexture t;
  t.desc = Desc(4096, 4096, RenderFormat::R8G8B8A8_UNORM);
  vel::gpu::HostTexture host;
  vel::gpu::TagHostAllocation(&t, "surface-rt", t.desc);
  vel::gpu::TagHostAllocation(&t, "surface-rt", t.desc);
  EXPECT_EQ(logs.Count("[vram-alloc] +64 MB surface-rt 4096x4096 RGBA8 (the first of this shape; guest frame 0)"), 1u);
  RenderTextureDesc odd = Desc(64, 32, RenderFormat::R32G32B32A32_UINT, 4, 7);
  odd.arraySize = 6;
  vel::gpu::TagHostAllocation(&t, "guest-texture", odd);
  vel::gpu::TagHostAllocation(&t, nullptr, odd);
  vel::gpu::TagHostAllocation(static_cast<plume::RenderTexture*>(nullptr), "guest-texture", odd);
  vel::gpu::NoteMade("guest-texture 64x32x6 4x m7 f3", 0, true);
  const auto tallies = vel::gpu::TakeMadeTallies();
  ASSERT_EQ(tallies.size(), 2u);
  EXPECT_EQ(tallies.at("surface-rt").count, 2u);
  EXPECT_EQ(tallies.at("surface-rt").bytes, 2u * 64 * 1024 * 1024);
  EXPECT_EQ(tallies.at("guest-texture").count, 2u);
  EXPECT_TRUE(vel::gpu::TakeMadeTallies().empty());
  // The allocation text of a shape above 16 MiB shows every part.
  RenderTextureDesc big = Desc(2048, 2048, RenderFormat::R32G32B32A32_UINT, 2, 3);
  big.arraySize = 4;
  vel::gpu::TagHostAllocation(&t, "guest-texture", big);
  EXPECT_TRUE(logs.Contains("MB guest-texture 2048x2048x4 2x m3 f3 (the first"));
}

TEST(GpuMemoryTags, ShortFormatNames) {
  EXPECT_STREQ(vel::gpu::ShortFormatName(static_cast<uint32_t>(RenderFormat::D32_FLOAT)), "D32");
  EXPECT_STREQ(vel::gpu::ShortFormatName(static_cast<uint32_t>(RenderFormat::D32_FLOAT_S8_UINT)), "D32S8");
  EXPECT_STREQ(vel::gpu::ShortFormatName(static_cast<uint32_t>(RenderFormat::BC5_UNORM)), "BC5");
  EXPECT_EQ(vel::gpu::ShortFormatName(static_cast<uint32_t>(RenderFormat::BC7_UNORM)), nullptr);
}

}  // namespace
