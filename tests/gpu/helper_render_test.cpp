// The helper passes on the machine's Vulkan device (validation on) against
// CPU references of their filters, the texture dump and the RenderDoc hook.
// The driver takes a dynamically indexed texture's size from element 0 of
// the array, so filter tests bind a test set with the source at element 0.
#include <gtest/gtest.h>

#include <plume/plume.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "gpu/bindless.h"
#include "gpu/device_objects.h"
#include "gpu/diagnostics.h"
#include "gpu/helper_pipelines.h"
#include "gpu/video_state.h"
#include "validated_device.h"
#include "kiln/cvar.h"
#include "log_capture.h"

namespace {

using namespace vel::gpu;
using Rgba = std::array<float, 4>;

struct Image {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> px;  // RGBA8
  Rgba At(int x, int y) const {
    x = std::clamp(x, 0, static_cast<int>(w) - 1);
    y = std::clamp(y, 0, static_cast<int>(h) - 1);
    const uint8_t* p = &px[(size_t{static_cast<uint32_t>(y)} * w + x) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
  }
  // Bilinear at LOD 0 with clamp to edge.
  Rgba Bilinear(float u, float v) const {
    const float x = u * w - 0.5f, y = v * h - 0.5f;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    Rgba r{};
    for (int k = 0; k < 4; ++k) {
      const float top = At(x0, y0)[k] * (1 - fx) + At(x0 + 1, y0)[k] * fx;
      const float bottom = At(x0, y0 + 1)[k] * (1 - fx) + At(x0 + 1, y0 + 1)[k] * fx;
      r[k] = top * (1 - fy) + bottom * fy;
    }
    return r;
  }
};

Image Pattern(uint32_t w, uint32_t h) {
  Image img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>((x * 37 + y * 11) % 256);
      p[1] = static_cast<uint8_t>((x * 5 + y * 53) % 256);
      p[2] = static_cast<uint8_t>((x * y * 7 + 13) % 256);
      p[3] = static_cast<uint8_t>(255 - (x * 3 + y) % 200);
    }
  return img;
}

class GpuHelperRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tavel::test::MakeValidatedDevice()) GTEST_SKIP() << "no Vulkan device on this machine";
    VideoState& v = state();
    ASSERT_TRUE(BuildPipelineLayout(v));
    ASSERT_TRUE(BuildHelperPipelines(v));
  }
  void TearDown() override {
    VideoState& v = state();
    if (v.device) v.device->waitIdle();
  }

  VideoState& V() { return state(); }

  // One list, submitted and waited for.
  template <typename F>
  void Record(F&& body) {
    plume::RenderCommandList* list = V().commandLists[0].get();
    list->begin();
    body(list);
    list->end();
    V().queue->executeCommandLists(list, V().commandFences[0].get());
    V().queue->waitForCommandFence(V().commandFences[0].get());
  }

  std::unique_ptr<plume::RenderTexture> Upload(const Image& img) {
    auto tex = V().device->createTexture(
        plume::RenderTextureDesc::Texture2D(img.w, img.h, 1, plume::RenderFormat::R8G8B8A8_UNORM));
    auto staging = V().device->createBuffer(plume::RenderBufferDesc::UploadBuffer(img.px.size(), 0));
    std::memcpy(staging->map(), img.px.data(), img.px.size());
    Record([&](plume::RenderCommandList* list) {
      list->barriers(plume::RenderBarrierStage::COPY, plume::RenderTextureBarrier{tex.get(), plume::RenderTextureLayout::COPY_DEST});
      list->copyTextureRegion(plume::RenderTextureCopyLocation::Subresource(tex.get()),
                              plume::RenderTextureCopyLocation::PlacedFootprint(staging.get(), plume::RenderFormat::R8G8B8A8_UNORM,
                                                                                img.w, img.h, 1, img.w));
      list->barriers(plume::RenderBarrierStage::GRAPHICS,
                     plume::RenderTextureBarrier{tex.get(), plume::RenderTextureLayout::SHADER_READ});
    });
    return tex;
  }

  // Draws the blit from `sources` (element i = sources[i]) into a w x h target.
  Image Blit(const std::vector<const plume::RenderTexture*>& sources, uint32_t w, uint32_t h, const PushConstants& pc,
             uint32_t samples = 1, plume::RenderDescriptorSet* heap = nullptr) {
    VideoState& v = V();
    plume::RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.addTexture(0, v.textureSlotCapacity);
    builder.end(true, v.textureSlotCapacity);
    auto set = v.device->createDescriptorSet(builder.getDescriptorSetDesc());
    std::vector<std::unique_ptr<plume::RenderTextureView>> views;
    for (size_t i = 0; i < sources.size(); ++i) {
      plume::RenderTextureViewDesc vd;
      vd.dimension = plume::RenderTextureViewDimension::TEXTURE_2D;
      views.push_back(const_cast<plume::RenderTexture*>(sources[i])->createTextureView(vd));
      set->setTexture(static_cast<uint32_t>(i), sources[i], plume::RenderTextureLayout::SHADER_READ, views.back().get());
    }
    auto target = v.device->createTexture(plume::RenderTextureDesc::ColorTarget(w, h, plume::RenderFormat::R8G8B8A8_UNORM, samples));
    auto single = samples > 1 ? v.device->createTexture(plume::RenderTextureDesc::ColorTarget(w, h, plume::RenderFormat::R8G8B8A8_UNORM)) : nullptr;
    const plume::RenderTexture* attachment = target.get();
    plume::RenderFramebufferDesc fd;
    fd.colorAttachments = &attachment;
    fd.colorAttachmentsCount = 1;
    auto fb = v.device->createFramebuffer(fd);
    auto readback = v.device->createBuffer(plume::RenderBufferDesc::ReadbackBuffer(uint64_t{w} * h * 4));
    plume::RenderTexture* out = samples > 1 ? single.get() : target.get();
    Record([&](plume::RenderCommandList* list) {
      list->barriers(plume::RenderBarrierStage::GRAPHICS, plume::RenderTextureBarrier{target.get(), plume::RenderTextureLayout::COLOR_WRITE});
      list->setFramebuffer(fb.get());
      list->setViewports(plume::RenderViewport{0, 0, static_cast<float>(w), static_cast<float>(h), 0, 1});
      list->setScissors(plume::RenderRect{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)});
      list->setGraphicsPipelineLayout(v.pipelineLayout.get());
      list->setPipeline(GetBlitPipeline(v, plume::RenderFormat::R8G8B8A8_UNORM, samples));
      list->setGraphicsDescriptorSet(heap ? heap : set.get(), 0);
      list->setGraphicsDescriptorSet(v.samplerHeap.get(), 3);
      list->setGraphicsPushConstants(0, &pc, kPushConstantsOffset, sizeof(pc));
      list->drawInstanced(3, 1, 0, 0);
      list->setFramebuffer(nullptr);
      if (samples > 1) {
        list->barriers(plume::RenderBarrierStage::COPY, plume::RenderTextureBarrier{target.get(), plume::RenderTextureLayout::RESOLVE_SOURCE});
        list->barriers(plume::RenderBarrierStage::COPY, plume::RenderTextureBarrier{single.get(), plume::RenderTextureLayout::RESOLVE_DEST});
        list->resolveTexture(single.get(), target.get());
      }
      list->barriers(plume::RenderBarrierStage::COPY, plume::RenderTextureBarrier{out, plume::RenderTextureLayout::COPY_SOURCE});
      list->copyTextureRegion(plume::RenderTextureCopyLocation::PlacedFootprint(readback.get(), plume::RenderFormat::R8G8B8A8_UNORM, w, h, 1, w),
                              plume::RenderTextureCopyLocation::Subresource(out));
    });
    Image img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
    std::memcpy(img.px.data(), readback->map(), img.px.size());
    readback->unmap();
    return img;
  }

  static void ExpectNear(const Image& got, uint32_t x, uint32_t y, const Rgba& want, int tolerance = 1) {
    const uint8_t* p = &got.px[(size_t{y} * got.w + x) * 4];
    for (int k = 0; k < 4; ++k) {
      const int expected = static_cast<int>(std::lround(std::clamp(want[k], 0.0f, 1.0f) * 255.0f));
      EXPECT_NEAR(p[k], expected, tolerance) << "pixel " << x << "," << y << " channel " << k;
    }
  }
};

TEST_F(GpuHelperRender, BoxFilterTwoAndTwelve) {
  for (uint32_t f : {2u, 12u}) {
    SCOPED_TRACE(f);
    const Image src = Pattern(2 * f, 2 * f);
    auto tex = Upload(src);
    PushConstants pc;
    pc.Extra[0] = 1;
    pc.Extra[1] = static_cast<float>(f);
    const Image out = Blit({tex.get()}, 2, 2, pc);
    const uint32_t t = std::min(f, 8u);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 2; ++x) {
        Rgba sum{};
        for (uint32_t ty = 0; ty < t; ++ty)
          for (uint32_t tx = 0; tx < t; ++tx) {
            const Rgba s = src.At(x * f + (tx * f + f / 2) / t, y * f + (ty * f + f / 2) / t);
            for (int k = 0; k < 4; ++k) sum[k] += s[k];
          }
        for (auto& c : sum) c /= static_cast<float>(t * t);
        ExpectNear(out, x, y, sum);
      }
  }
}

TEST_F(GpuHelperRender, LanczosAndCatmullRomUpscale) {
  const Image src = Pattern(4, 4);
  auto tex = Upload(src);
  const uint32_t W = 10, H = 10;
  for (int mode : {2, 3}) {
    SCOPED_TRACE(mode);
    PushConstants pc;
    pc.Extra[0] = static_cast<float>(mode);
    const Image out = Blit({tex.get()}, W, H, pc);
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        const float cx = (x + 0.5f) / W, cy = (y + 0.5f) / H;
        const float size = 4.0f;
        Rgba want{};
        if (mode == 2) {
          auto weights = [](float p, float (&w)[3], float (&u)[3], float size) {
            const float b = std::floor(p), xx = std::clamp(p - b, 0.0001f, 0.9999f);
            const float pi = 3.14159265358979f, s = std::sin(pi * xx);
            const float w0 = -s * std::cos(pi * xx / 2) / ((xx + 1) * (xx + 1));
            const float w1 = s * std::sin(pi * xx / 2) / (xx * xx);
            const float w2 = s * std::cos(pi * xx / 2) / ((1 - xx) * (1 - xx));
            const float w3 = -s * std::sin(pi * xx / 2) / ((2 - xx) * (2 - xx));
            w[0] = w0; w[1] = w1 + w2; w[2] = w3;
            u[0] = (b - 0.5f) / size; u[1] = (b + 0.5f + w2 / (w1 + w2)) / size; u[2] = (b + 2.5f) / size;
          };
          float wx[3], ux[3], wy[3], uy[3];
          weights(cx * size - 0.5f, wx, ux, size);
          weights(cy * size - 0.5f, wy, uy, size);
          for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
              const Rgba s = src.Bilinear(ux[i], uy[j]);
              for (int k = 0; k < 4; ++k) want[k] += s[k] * wx[i] * wy[j];
            }
          const float norm = (wx[0] + wx[1] + wx[2]) * (wy[0] + wy[1] + wy[2]);
          for (auto& c : want) c /= norm;
        } else {
          float w0[2], w12[2], w3[2], t0[2], t12[2], t3[2];
          const float p[2] = {cx * size, cy * size};
          for (int a = 0; a < 2; ++a) {
            const float b = std::floor(p[a] - 0.5f), f = p[a] - (b + 0.5f);
            w0[a] = f * (-0.5f + f * (1 - 0.5f * f));
            const float w1 = 1 + f * f * (-2.5f + 1.5f * f), w2 = f * (0.5f + f * (2 - 1.5f * f));
            w3[a] = f * f * (-0.5f + 0.5f * f);
            w12[a] = w1 + w2;
            t0[a] = (b - 0.5f) / size; t12[a] = (b + 0.5f + w2 / w12[a]) / size; t3[a] = (b + 2.5f) / size;
          }
          const float k[5] = {w12[0] * w0[1], w0[0] * w12[1], w12[0] * w12[1], w3[0] * w12[1], w12[0] * w3[1]};
          const Rgba s[5] = {src.Bilinear(t12[0], t0[1]), src.Bilinear(t0[0], t12[1]), src.Bilinear(t12[0], t12[1]),
                             src.Bilinear(t3[0], t12[1]), src.Bilinear(t12[0], t3[1])};
          float sum = 0;
          for (int i = 0; i < 5; ++i) {
            sum += k[i];
            for (int c = 0; c < 4; ++c) want[c] += s[i][c] * k[i];
          }
          for (auto& c : want) c /= sum;
        }
        ExpectNear(out, x, y, want, 2);  // bilinear weights are quantised by the sampler
      }
  }
}

TEST_F(GpuHelperRender, PlainCopyIsExactAndScaledIsLinear) {
  const Image src = Pattern(8, 8);
  auto tex = Upload(src);
  PushConstants pc;
  const Image same = Blit({tex.get()}, 8, 8, pc);
  EXPECT_EQ(same.px, src.px);
  const Image two = Pattern(2, 1);
  auto small = Upload(two);
  const Image up = Blit({small.get()}, 4, 1, pc);
  for (uint32_t x = 0; x < 4; ++x) ExpectNear(up, x, 0, two.Bilinear((x + 0.5f) / 4, 0.5f));
  // A different source at element 1 reads its own texels.
  PushConstants second;
  second.ResourceDescriptorIndex = 1;
  const Image other = Blit({tex.get(), tex.get()}, 8, 8, second);
  EXPECT_EQ(other.px, src.px);
}

TEST_F(GpuHelperRender, SwizzleMultiplierAdjustmentAndAlpha) {
  Image src{1, 1, {200, 100, 50, 128}};
  auto tex = Upload(src);
  PushConstants pc;
  pc.ResourceDescriptorIndex2 = 0x80000000u | (2u) | (6u << 3) | (7u << 6) | (5u << 9);  // b, 0, 0, 1
  Image out = Blit({tex.get()}, 1, 1, pc);
  ExpectNear(out, 0, 0, {50 / 255.f, 0, 0, 1});
  pc.ResourceDescriptorIndex2 = 0x80000000u | 0x1688u;  // only 12 bits count: identity
  out = Blit({tex.get()}, 1, 1, pc);
  ExpectNear(out, 0, 0, {200 / 255.f, 100 / 255.f, 50 / 255.f, 128 / 255.f});
  PushConstants scaled;
  scaled.Param0 = 0.5f;
  scaled.Param1 = 1.0f;  // alpha 1, no swizzle
  scaled.ResourceDescriptorIndex2 = 0x80000000u | 2u;
  out = Blit({tex.get()}, 1, 1, scaled);
  ExpectNear(out, 0, 0, {100 / 255.f, 50 / 255.f, 25 / 255.f, 1});
  PushConstants adjust;
  adjust.ColorAdjust[0] = 0.05f;  // brightness
  adjust.ColorAdjust[1] = 1.2f;   // contrast
  adjust.ColorAdjust[2] = 0.5f;   // saturation
  adjust.ColorAdjust[3] = 2.2f;   // gamma
  out = Blit({tex.get()}, 1, 1, adjust);
  Rgba want{200 / 255.f, 100 / 255.f, 50 / 255.f, 128 / 255.f};
  const float luma = 0.2126f * want[0] + 0.7152f * want[1] + 0.0722f * want[2];
  for (int k = 0; k < 3; ++k) {
    float c = luma + (want[k] - luma) * 0.5f;
    c = (c - 0.5f) * 1.2f + 0.5f;
    c = std::clamp(c + 0.05f, 0.0f, 1.0f);
    want[k] = std::pow(c, 1 / 2.2f);
  }
  ExpectNear(out, 0, 0, want);
}

TEST_F(GpuHelperRender, LookupTableOf1024Texels) {
  Image table{1024, 1, std::vector<uint8_t>(4096)};
  for (uint32_t i = 0; i < 1024; ++i) {
    table.px[i * 4 + 0] = static_cast<uint8_t>(255 - i / 4);
    table.px[i * 4 + 1] = static_cast<uint8_t>(i / 4);
    table.px[i * 4 + 2] = static_cast<uint8_t>((i * 7) % 256);
    table.px[i * 4 + 3] = 255;
  }
  Image src{1, 1, {255, 0, 128, 255}};
  // The table sits at element 0 (its size is what the driver reads there); the source is 1x1 at element 1.
  auto lut = Upload(table);
  auto tex = Upload(src);
  PushConstants pc;
  pc.ResourceDescriptorIndex = 1;
  pc.ResourceDescriptorIndex2 = 0;
  pc.Param1 = 2.0f;
  const Image out = Blit({lut.get(), tex.get()}, 1, 1, pc);
  auto entry = [](float v) { return std::clamp(v, 0.0f, 1.0f) * 0.9990234375f + 0.00048828125f; };
  const Rgba r = table.Bilinear(entry(1.0f), 0.5f), g = table.Bilinear(entry(0.0f), 0.5f),
             b = table.Bilinear(entry(128 / 255.f), 0.5f);
  ExpectNear(out, 0, 0, {r[0], g[1], b[2], 1.0f});
}

TEST_F(GpuHelperRender, AnEmptyHeapSlotSamplesOpaqueBlack) {
  VideoState& v = V();
  BeginCommandList(v);  // the first list moves the null textures to shader read
  SubmitOpenListLocked(v);
  v.queue->waitForCommandFence(v.commandFences[0].get());
  v.fencePending[0].store(0);
  PushConstants pc;
  for (uint32_t slot : {0u, 3u, v.textureSlotCapacity - 1}) {
    pc.ResourceDescriptorIndex = slot;
    const Image out = Blit({}, 1, 1, pc, 1, v.textureHeaps[kHeap2D].set.get());
    ExpectNear(out, 0, 0, {0, 0, 0, 1}, 0);
  }
}

TEST_F(GpuHelperRender, BroadcastWritesEverySample) {
  Image src{1, 1, {10, 20, 30, 255}};
  auto tex = Upload(src);
  PushConstants pc;
  const Image out = Blit({tex.get()}, 2, 2, pc, 4);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 2; ++x) ExpectNear(out, x, y, {10 / 255.f, 20 / 255.f, 30 / 255.f, 1});
  EXPECT_NE(GetBlitPipeline(V(), plume::RenderFormat::R8G8B8A8_UNORM, 4),
            GetBlitPipeline(V(), plume::RenderFormat::R8G8B8A8_UNORM, 1));
}

TEST_F(GpuHelperRender, DumpWritesAnExactPpmThroughTheSwizzledView) {
  VideoState& v = V();
  HostTexture t;
  Image single{100, 50, std::vector<uint8_t>(100 * 50 * 4)};
  for (size_t i = 0; i < single.px.size(); i += 4) {
    single.px[i] = 40; single.px[i + 1] = 80; single.px[i + 2] = 120; single.px[i + 3] = 255;
  }
  t.texture = Upload(single);  // single-coloured: the driver's element-0 size does not matter
  t.layout = plume::RenderTextureLayout::SHADER_READ;
  t.width = 100;
  t.height = 50;
  t.format = plume::RenderFormat::R8G8B8A8_UNORM;
  BeginCommandList(v);
  EXPECT_EQ(DumpRowPitch(100), 512u);
  const auto path = std::filesystem::temp_directory_path() / ("gpu_dump_" + std::to_string(getpid()) + ".ppm");
  tavel::test::LogCapture logs;
  // 0x0A: red from blue (field 2), green from green (1), blue from red (0).
  ASSERT_TRUE(DumpHostTextureLocked(v, t, path.c_str(), 1.0f, kNoSlot, 0x0A));
  EXPECT_EQ(t.swizzled.size(), 1u);
  EXPECT_EQ(t.sampledSlot, kNoSlot);
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(data.size(), 14u + 50 * 300);
  EXPECT_EQ(data.substr(0, 14), "P6\n100 50\n255\n");
  for (size_t i = 14; i < data.size(); i += 3) {
    ASSERT_EQ(static_cast<uint8_t>(data[i]), 120) << i;
    ASSERT_EQ(static_cast<uint8_t>(data[i + 1]), 80) << i;
    ASSERT_EQ(static_cast<uint8_t>(data[i + 2]), 40) << i;
  }
  EXPECT_TRUE(logs.Contains("[dump] wrote 100x50 scale 1 -> " + path.string()));
  std::filesystem::remove(path);
  DestroyHostTexture(v, t);
  SubmitOpenListLocked(v);
  v.queue->waitForCommandFence(v.commandFences[v.currentSlot].get());
  v.fencePending[v.currentSlot].store(0);
}

TEST_F(GpuHelperRender, ResolveAveragesEverySampleOfTheFootprint) {
  VideoState& v = V();
  const Image src = Pattern(2, 2);
  auto tex = Upload(src);
  // A 2x2 image with 4 samples, each texel's samples broadcast from the source.
  auto ms = v.device->createTexture(plume::RenderTextureDesc::ColorTarget(2, 2, plume::RenderFormat::R8G8B8A8_UNORM, 4));
  auto out = v.device->createTexture(plume::RenderTextureDesc::ColorTarget(1, 1, plume::RenderFormat::R8G8B8A8_UNORM));
  plume::RenderDescriptorSetBuilder builder;
  builder.begin();
  builder.addTexture(0, v.textureSlotCapacity);
  builder.end(true, v.textureSlotCapacity);
  auto flat = v.device->createDescriptorSet(builder.getDescriptorSetDesc());
  auto msset = v.device->createDescriptorSet(builder.getDescriptorSetDesc());
  plume::RenderTextureViewDesc vd;
  vd.dimension = plume::RenderTextureViewDimension::TEXTURE_2D;
  auto src_view = tex->createTextureView(vd);
  auto ms_view = ms->createTextureView(vd);
  flat->setTexture(0, tex.get(), plume::RenderTextureLayout::SHADER_READ, src_view.get());
  // Every element of a multisampled set must hold a multisampled view.
  for (uint32_t i = 0; i < v.textureSlotCapacity; ++i) {
    msset->setTexture(i, ms.get(), plume::RenderTextureLayout::SHADER_READ, ms_view.get());
  }
  const plume::RenderTexture* ms_attachment = ms.get();
  const plume::RenderTexture* out_attachment = out.get();
  plume::RenderFramebufferDesc fd;
  fd.colorAttachmentsCount = 1;
  fd.colorAttachments = &ms_attachment;
  auto ms_fb = v.device->createFramebuffer(fd);
  fd.colorAttachments = &out_attachment;
  auto out_fb = v.device->createFramebuffer(fd);
  auto readback = v.device->createBuffer(plume::RenderBufferDesc::ReadbackBuffer(4));
  PushConstants pc;
  Record([&](plume::RenderCommandList* list) {
    list->setGraphicsPipelineLayout(v.pipelineLayout.get());
    list->barriers(plume::RenderBarrierStage::GRAPHICS, plume::RenderTextureBarrier{ms.get(), plume::RenderTextureLayout::COLOR_WRITE});
    list->setFramebuffer(ms_fb.get());
    list->setViewports(plume::RenderViewport{0, 0, 2, 2, 0, 1});
    list->setScissors(plume::RenderRect{0, 0, 2, 2});
    list->setPipeline(GetBlitPipeline(v, plume::RenderFormat::R8G8B8A8_UNORM, 4));
    list->setGraphicsDescriptorSet(flat.get(), 0);
    list->setGraphicsDescriptorSet(v.samplerHeap.get(), 3);
    list->setGraphicsPushConstants(0, &pc, kPushConstantsOffset, sizeof(pc));
    list->drawInstanced(3, 1, 0, 0);
    list->setFramebuffer(nullptr);
    list->barriers(plume::RenderBarrierStage::GRAPHICS, plume::RenderTextureBarrier{ms.get(), plume::RenderTextureLayout::SHADER_READ});
    list->barriers(plume::RenderBarrierStage::GRAPHICS, plume::RenderTextureBarrier{out.get(), plume::RenderTextureLayout::COLOR_WRITE});
    list->setFramebuffer(out_fb.get());
    list->setViewports(plume::RenderViewport{0, 0, 1, 1, 0, 1});
    list->setScissors(plume::RenderRect{0, 0, 1, 1});
    list->setPipeline(GetResolveMsaaPipeline(v, plume::RenderFormat::R8G8B8A8_UNORM, 4, false));
    list->setGraphicsDescriptorSet(msset.get(), 0);  // the multisampled kind at set 0
    list->setGraphicsPushConstants(0, &pc, kPushConstantsOffset, sizeof(pc));
    list->drawInstanced(3, 1, 0, 0);
    list->setFramebuffer(nullptr);
    list->barriers(plume::RenderBarrierStage::COPY, plume::RenderTextureBarrier{out.get(), plume::RenderTextureLayout::COPY_SOURCE});
    list->copyTextureRegion(plume::RenderTextureCopyLocation::PlacedFootprint(readback.get(), plume::RenderFormat::R8G8B8A8_UNORM, 1, 1, 1, 1),
                            plume::RenderTextureCopyLocation::Subresource(out.get()));
  });
  Image got{1, 1, std::vector<uint8_t>(4)};
  std::memcpy(got.px.data(), readback->map(), 4);
  // Footprint 2 (two source texels per target texel): all 4 texels x 4 samples.
  Rgba mean{};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < 4; ++k) mean[k] += src.At(x, y)[k] / 4;
  ExpectNear(got, 0, 0, mean);
}

TEST(GpuRenderDoc, LoadsOnlyForAFrameAndMapsTheWindowsName) {
  tavel::test::LogCapture logs;
  RenderDocInit();  // vel_rdc_frame 0: nothing is loaded
  EXPECT_EQ(logs.Count("[rdc]"), 0u);
  EXPECT_EQ(RenderDocLibrary(), "librenderdoc.so");
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_rdc_dll", "C:/tools/renderdoc.dll"));
  EXPECT_EQ(RenderDocLibrary(), "librenderdoc.so");
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_rdc_dll", ".dll"));
  EXPECT_EQ(RenderDocLibrary(), "librenderdoc.so");
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_rdc_dll", "dll"));
  EXPECT_EQ(RenderDocLibrary(), "dll");
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_rdc_dll", "/nonexistent/librenderdoc-missing.so"));
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_rdc_frame", "100"));
  RenderDocInit();
  EXPECT_TRUE(logs.Contains("[rdc] dlopen(/nonexistent/librenderdoc-missing.so) failed ("));
  RenderDocFrameBoundary(99);  // not loaded: nothing
  EXPECT_EQ(logs.Count("StartFrameCapture"), 0u);
}

}  // namespace
