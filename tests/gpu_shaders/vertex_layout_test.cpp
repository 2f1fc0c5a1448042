// Vertex input layouts: declarations matched against shader inputs, format
// adjustments, failures, keys and the two caches of the capture path.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/shaders/guest_shaders.h"
#include "gpu/vertex_layout.h"
#include "gpu/video_state.h"
#include "guest_fixture.h"
#include "kiln/cvar.h"
#include "kiln/logging.h"
#include "log_capture.h"

namespace {

using namespace vel::gpu;
using plume::RenderFormat;
using tavel::test::LogCapture;

struct DeclRow {
  uint16_t stream, offset;
  uint32_t type;
  uint8_t usage, index, pad = 0;
};

std::vector<uint8_t> DeclBytes(const std::vector<DeclRow>& rows) {
  std::vector<uint8_t> b(rows.size() * 12);
  for (size_t i = 0; i < rows.size(); ++i) {
    DeclElement e{};
    e.stream = rows[i].stream;
    e.offset = rows[i].offset;
    e.type = rows[i].type;
    e.usage = rows[i].usage;
    e.usageIndex = rows[i].index;
    e.pad = rows[i].pad;
    std::memcpy(&b[12 * i], &e, 12);
  }
  return b;
}

VertexInput In(uint8_t usage, uint8_t index = 0) { return VertexInput(usage | index << 8); }

constexpr uint32_t kFloat4 = 38, kUbyte4N = 6, kPacked = 7, kShort2 = 25 | 1u << 9 | 1u << 8,
                   kShort4 = 26 | 1u << 9 | 1u << 8, kHalf2 = 31, kNoFormat = 63;

InputLayout* Raw(uint64_t vs, const std::vector<VertexInput>& in, const std::vector<DeclRow>& rows) {
  std::vector<uint8_t> b = DeclBytes(rows);
  return GetInputLayoutFromRaw(vs, in, b.data(), uint32_t(rows.size()));
}

TEST(VertexLayout, MatchesInputsToElements) {
  kiln::SetLogCategoryLevel("vel", 1);
  // POSITION0 from stream 0, TEXCOORD0 half2 on stream 1, TEXCOORD1 absent.
  InputLayout* l = Raw(0x11, {In(0), In(5), In(5, 1)},
                       {{0, 0, kFloat4, 0, 0}, {1, 8, kHalf2, 5, 0}});
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->elements.size(), 3u);
  EXPECT_EQ(l->elements[0].format, RenderFormat::R32G32B32A32_FLOAT);
  EXPECT_EQ(l->elements[1].slotIndex, 1u);
  EXPECT_EQ(l->elements[1].alignedByteOffset, 8u);
  EXPECT_EQ(l->elements[1].location, 1u);
  EXPECT_STREQ(l->elements[1].semanticName, "TEXCOORD");
  EXPECT_EQ(l->elements[2].slotIndex, 15u);  // slot-15 default
  EXPECT_EQ(l->elements[2].format, RenderFormat::R32G32B32A32_FLOAT);
  EXPECT_TRUE(l->constantStream);
  EXPECT_EQ(l->streamMask, 0x3u);
  EXPECT_EQ(l->streamExtent[0], 16u);
  EXPECT_EQ(l->streamExtent[1], 12u);
  EXPECT_EQ(l->sixteenBitMasks[kMaskTexcoord], 0x1u);
  EXPECT_EQ(l->spec, 0u);
  EXPECT_EQ(Raw(0x11, {In(0), In(5), In(5, 1)}, {{0, 0, kFloat4, 0, 0}, {1, 8, kHalf2, 5, 0}}), l);
}

TEST(VertexLayout, FormatAdjustments) {
  struct Row {
    DeclRow element;
    VertexInput input;
    RenderFormat want;
  };
  const Row rows[] = {
      {{0, 0, kUbyte4N, 2, 0}, In(2), RenderFormat::R8G8B8A8_UINT},       // BLENDINDICES unorm -> uint
      {{0, 0, kUbyte4N, 10, 0}, In(10), RenderFormat::R8G8B8A8_UNORM},    // COLOR keeps unorm
      {{0, 0, kShort2, 5, 0}, In(5), RenderFormat::R16G16_SINT},          // integer TEXCOORD, 4 bytes
      {{0, 0, kShort4, 5, 0}, In(5), RenderFormat::R16G16B16A16_SINT},    // integer TEXCOORD, 8 bytes
      {{0, 0, kPacked, 3, 0}, In(3), RenderFormat::R32_FLOAT},            // packed NORMAL: raw word
  };
  uint64_t vs = 0x100;
  for (const Row& r : rows) {
    InputLayout* l = Raw(++vs, {r.input}, {r.element});
    ASSERT_NE(l, nullptr) << (&r - rows);
    EXPECT_EQ(l->elements[0].format, r.want) << (&r - rows);
  }
  InputLayout* packed = Raw(0x200, {In(3), In(6, 1), In(7, 2)},
                            {{0, 0, kPacked, 3, 0}, {0, 4, kPacked, 6, 1}, {0, 8, kPacked, 7, 2}});
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(packed->packedMask, 0x1u | 1u << 9 | 1u << 18);
  EXPECT_TRUE(packed->hasPacked);
  EXPECT_EQ(packed->spec, 1u);
  InputLayout* pos1 = Raw(0x201, {In(0, 1), In(1)}, {{3, 0, kFloat4, 0, 1}, {3, 16, kShort2, 1, 0}});
  ASSERT_NE(pos1, nullptr);
  EXPECT_EQ(pos1->position1Streams, 1u << 3);
  EXPECT_EQ(pos1->sixteenBitMasks[kMaskBlendWeight], 1u);
}

TEST(VertexLayout, FailuresEndMarkersAndKeys) {
  kiln::SetLogCategoryLevel("vel", 1);
  LogCapture log;
  EXPECT_EQ(Raw(0x300, {In(0)}, {{16, 0, kFloat4, 0, 0}}), nullptr);
  EXPECT_TRUE(log.Contains("[layout] vs 0000000000000300: stream 16 out of range"));
  EXPECT_NE(Raw(0x301, {In(0)}, {{15, 0, kFloat4, 0, 0}}), nullptr);
  EXPECT_EQ(Raw(0x302, {In(0)}, {{0, 0, kNoFormat, 0, 0}}), nullptr);
  EXPECT_TRUE(log.Contains("[layout] vs 0000000000000302: POSITION0 decl type 0x3f (xenos fmt 63) has no host format"));
  // Both end markers stop the list; an element after them is not used but still hashed.
  for (uint16_t end : {uint16_t(0x00FF), uint16_t(0xFF00)}) {
    InputLayout* a = Raw(0x310, {In(0), In(5)}, {{0, 0, kFloat4, 0, 0}, {end, 0, 0, 0, 0}, {1, 0, kHalf2, 5, 0}});
    ASSERT_NE(a, nullptr) << end;
    EXPECT_EQ(a->elements[1].slotIndex, 15u) << end;
    InputLayout* b = Raw(0x310, {In(0), In(5)}, {{0, 0, kFloat4, 0, 0}, {end, 0, 0, 0, 0}, {2, 0, kHalf2, 5, 0}});
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->key, b->key) << end;
    EXPECT_EQ(Raw(0x311, {In(0)}, {{end, 0, 0, 0, 0}, {0, 0, kFloat4, 0, 0}}), nullptr) << end;
  }
  // Padding does not change the key.
  InputLayout* p0 = Raw(0x320, {In(0)}, {{0, 0, kFloat4, 0, 0, 0}});
  InputLayout* p1 = Raw(0x320, {In(0)}, {{0, 0, kFloat4, 0, 0, 0xAB}});
  EXPECT_EQ(p0, p1);
  EXPECT_EQ(p0->declBytes[11], 0);
  EXPECT_NE(Raw(0x321, {In(0)}, {{0, 0, kFloat4, 0, 0}}), p0);  // another shader, another key
  std::vector<uint8_t> none;
  EXPECT_EQ(GetInputLayoutFromRaw(0x1, {In(0)}, none.data(), 0), nullptr);
}

class VertexLayoutGuest : public tavel::test::GuestTest {
 protected:
  uint32_t PlaceDecl(const std::vector<DeclRow>& rows) {
    std::vector<uint8_t> b = DeclBytes(rows);
    const uint32_t d = Alloc(kDeclElementsOffset + uint32_t(b.size()));
    Store<uint32_t>(d + kDeclCountOffset, uint32_t(rows.size()));
    std::memcpy(base() + d + kDeclElementsOffset, b.data(), b.size());
    return d;
  }
  VideoState video_;
};

TEST_F(VertexLayoutGuest, MemoAndDeclarationCache) {
  GuestShader vs;
  vs.hash = 0x400;
  vs.vertexInputs = {In(0)};
  const uint32_t d = PlaceDecl({{0, 0, kFloat4, 0, 0}});
  InputLayout* l = GetInputLayout(video_, vs, d);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(vs.inputLayout, l);
  EXPECT_EQ(vs.layoutDeclAddress, d);
  EXPECT_EQ(GetInputLayout(video_, vs, d), l);
  // Another shader with the same inputs and hash goes through the declaration cache.
  GuestShader twin = vs;
  twin.inputLayout = nullptr;
  EXPECT_EQ(GetInputLayout(video_, twin, d), l);
  EXPECT_EQ(twin.inputLayout, l);
  // The game rewrites the declaration in place: a new layout.
  Store<uint32_t>(d + kDeclElementsOffset + 4, kHalf2);
  InputLayout* changed = GetInputLayout(video_, vs, d);
  ASSERT_NE(changed, nullptr);
  EXPECT_NE(changed, l);
  EXPECT_EQ(changed->elements[0].format, RenderFormat::R16G16_FLOAT);
  // Pixel shaders and null declarations have none.
  GuestShader ps;
  ps.isPixel = true;
  EXPECT_EQ(GetInputLayout(video_, ps, d), nullptr);
  EXPECT_EQ(GetInputLayout(video_, vs, 0), nullptr);
}

TEST_F(VertexLayoutGuest, UnreadableDeclarations) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_diag", "1"));
  GuestShader vs;
  vs.vertexInputs = {In(0)};
  LogCapture log;
  const uint32_t ended = PlaceDecl({{0xFF, 0, 0, 0, 0}});
  EXPECT_EQ(GetInputLayout(video_, vs, ended), nullptr);
  EXPECT_TRUE(log.Contains(fmt::format("[layout] declaration {:#x} unreadable", ended)));
  const uint32_t tooMany = PlaceDecl({{0, 0, kFloat4, 0, 0}});
  Store<uint32_t>(tooMany + kDeclCountOffset, 33);
  EXPECT_EQ(GetInputLayout(video_, vs, tooMany), nullptr);
  EXPECT_TRUE(log.Contains(fmt::format("[layout] declaration {:#x} unreadable", tooMany)));
  EXPECT_EQ(GetInputLayout(video_, vs, 0x800), nullptr);
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_diag", "0"));
}

}  // namespace
