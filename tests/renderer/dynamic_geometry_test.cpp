// The dynamic geometry record: strides from the format bits, headers over
// the data in place, and destruction freeing what the record owns.
#include "renderer/dynamic_geometry.h"
#include "renderer_fixture.h"

namespace tavel::test {
namespace {

using vel::renderer::GfxDynamicGeometry;
using DynamicGeometry = RendererEngineTest;

TEST_F(DynamicGeometry, StrideCountsFurtherAttributesOnlyWithBit2) {
  const struct {
    uint32_t format, stride, bits;
  } cases[] = {{0x1, 12, 0x1}, {0x3, 24, 0x3}, {0x7, 36, 0x7}, {0xF, 48, 0xF},
               {0xD, 12, 0x1}, {0x8, 0, 0x0}, {0xE, 36, 0xE}, {0xC01, 12, 0x1}};
  const uint32_t g = Alloc(64), desc = Alloc(32);
  for (const auto& c : cases) {
    for (uint32_t i = 0; i < 64; i += 4) Store<uint32_t>(g + i, 0xEEEEEEEEu);
    Store<uint32_t>(desc + 0x0C, c.format);
    Store<uint32_t>(desc + 0x10, 10u);
    EXPECT_EQ(Call<uint32_t>(&vel_GfxDynamicGeometry_Construct, g, desc), g);
    auto* r = vel::mem::at<GfxDynamicGeometry>(g);
    EXPECT_EQ(uint32_t(r->classTable), 0x82068940u);
    EXPECT_EQ(uint32_t(r->stride), c.stride) << std::hex << c.format;
    EXPECT_EQ(uint32_t(r->flags), c.bits) << std::hex << c.format;
    EXPECT_EQ(uint32_t(r->attributeFlags), c.bits);
    EXPECT_EQ(uint32_t(r->vertexCount), 10u);
    EXPECT_EQ(uint32_t(r->vertexBytes), 10u * c.stride);
    EXPECT_EQ(uint32_t(r->vertexData), 0u);
    EXPECT_EQ(uint32_t(r->indexHeader), 0u);
    EXPECT_EQ(Load<uint32_t>(g + 0x20), 0xEEEEEEEEu);  // not one of the cleared words
  }
}

TEST_F(DynamicGeometry, HeadersPointAtTheDataAndDestructionFreesIt) {
  MakeRendererDevice();
  const uint32_t g = Call<uint32_t>(&vel_MMMemoryMgr_Alloc, 64u, 16u, 0xFFFFFFFFu, 0u);
  const uint32_t desc = Alloc(32);
  Store<uint32_t>(desc + 0x0C, 0x3u);
  Store<uint32_t>(desc + 0x10, 4u);
  Call(&vel_GfxDynamicGeometry_Construct, g, desc);
  auto* r = vel::mem::at<GfxDynamicGeometry>(g);
  const uint32_t vdata = Call<uint32_t>(&vel_MMMemoryMgr_Alloc, 96u, 4096u, 0xFFFFFFFFu, 0u);
  const uint32_t idata = Call<uint32_t>(&vel_MMMemoryMgr_Alloc, 12u, 4096u, 0xFFFFFFFFu, 0u);
  r->vertexData = vdata;
  r->indexData = idata;
  r->indexCount = 6u;
  // Without 0x400 nothing is built.
  Call(&vel_GfxDynamicGeometry_BuildBufferHeaders, g);
  EXPECT_EQ(uint32_t(r->vertexHeader), 0u);
  r->flags = uint32_t(r->flags) | 0x400u | 0x800u;
  r->word28 = 1u;
  xdk::d3d::CallTrace::Take();
  Call(&vel_GfxDynamicGeometry_BuildBufferHeaders, g);
  EXPECT_EQ(uint32_t(r->word28), 0u);
  EXPECT_EQ(TakeNames(), (std::vector<std::string>{"XGSetIndexBufferHeader", "XGOffsetResourceAddress",
                                                   "XGSetVertexBufferHeader", "XGOffsetResourceAddress"}));
  const uint32_t ih = r->indexHeader, vh = r->vertexHeader;
  ASSERT_NE(ih, 0u);
  ASSERT_NE(vh, 0u);
  EXPECT_EQ(Load<uint32_t>(ih + 0x1C), 12u);  // six 16-bit indices
  EXPECT_EQ(Load<uint32_t>(ih + 0x18) & 0x1FFFFFFFu, idata & 0x1FFFFFFFu);
  EXPECT_EQ(Load<uint32_t>(vh + 0x18) & 0x1FFFFFFCu, vdata & 0x1FFFFFFCu);
  // The deleting form frees everything the record owns, then the record.
  const auto used = [&] { return uint32_t(Heap(General())->used) + uint32_t(Heap(Small())->used); };
  const uint32_t used_before = used();
  EXPECT_EQ(Call<uint32_t>(&vel_GfxDynamicGeometry_DeletingDestruct, g, 1u), g);
  // Record, two headers and two data blocks: at least 5 x 16 bytes back.
  EXPECT_LE(used() + 5 * 16, used_before);
  EXPECT_EQ(Load<uint32_t>(g), 0x82068880u);
  EXPECT_TRUE(Check(General()));
  EXPECT_TRUE(Check(Small()));
}

}  // namespace
}  // namespace tavel::test
