// Mesh render data record chunks: draw records old and new, group records
// by version (the base reader is a double), the 140-byte records, the single
// graphics-memory vertex buffer and the chunks passed to the base reader.
#include <gtest/gtest.h>

#include "d3d/d3d_device.h"
#include "memory/memory_manager.h"
#include "renderer/mesh_render_data.h"
#include "mesh_data_fixture.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

using namespace vel::renderer;

namespace tavel::test {
namespace {

constexpr uint32_t kBaseReadChunk = 0x8210A0E8u, kBaseReadGroups = 0x82109998u;
uint32_t g_base_chunk_id = 0;

// The base reader's group records as this test writes them: a u32 count,
// then the block.
void BaseReadGroupsDouble(PPCContext& ctx, uint8_t* base) {
  const uint32_t m = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32;
  const uint32_t payload = vel::mem::at<LDChunk>(chunk)->header.size;
  const uint32_t count = vel::guest::Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
  const uint32_t block = vel::memory::Alloc(ctx, base, payload - 4, 16);
  vel::guest::Call(&vel_BUStream_Read, ctx, base, stream, block, payload - 4);
  auto* mesh = vel::mem::at<GRMeshData>(m);
  mesh->groups = block;
  mesh->groupBytes = payload - 4;
  mesh->groupCount = count;
}
void BaseReadChunkDouble(PPCContext& ctx, uint8_t*) {
  g_base_chunk_id = vel::mem::at<LDChunk>(ctx.r4.u32)->header.id;
  ctx.r3.u64 = 7;
}

class MeshRenderRecordsTest : public MeshDataTest {
 protected:
  void SetUp() override {
    MeshDataTest::SetUp();
    Double(kBaseReadGroups, &BaseReadGroupsDouble);
    Double(kBaseReadChunk, &BaseReadChunkDouble);
  }
  // Reads the one chunk of `script` through the mesh's chunk reader.
  uint32_t ReadOne(const std::string& script) {
    const uint32_t reader = OpenChunk(script);
    return Call<uint32_t>(&vel_GRMeshData_ReadChunk, mesh_, reader, stream_);
  }
};

TEST_F(MeshRenderRecordsTest, DrawRecordsOfVersionSevenAreWidened) {
  // Two 72-byte records whose words count 1..18 and 101..118.
  std::string script = "chunk 204 7\n";
  for (uint32_t r = 0; r < 2; ++r)
    for (uint32_t w = 1; w <= 18; ++w) script += "u32 " + std::to_string(r * 100 + w) + "\n";
  ASSERT_EQ(ReadOne(script + "end\n"), 1u);
  const uint32_t block = Mesh()->drawRecords;
  for (uint32_t r = 0; r < 2; ++r) {
    for (uint32_t w = 0; w < 18; ++w) EXPECT_EQ(Load<uint32_t>(block + 76 * r + 4 * w), r * 100 + w + 1);
    EXPECT_EQ(Load<uint32_t>(block + 76 * r + 72), 0xFFFFFFFFu);
  }
  // Version 8 is read as it stands.
  ASSERT_EQ(ReadOne("chunk 204 8\nu32 5 6 7\nend\n"), 1u);
  EXPECT_EQ(Load<uint32_t>(Mesh()->drawRecords + 8), 7u);
}

TEST_F(MeshRenderRecordsTest, RecordBlockTakesNoMoreThanItsCount) {
  Mesh()->bindRecordCount = 1u;
  ASSERT_EQ(ReadOne("chunk 208\nfill 139 0xAB\nu8 0xCD\nfill 40 0xEE\nend\n"), 1u);
  EXPECT_EQ(Load<uint8_t>(Mesh()->bindRecords + 139), 0xCDu);
  EXPECT_TRUE(logs_.Contains("mesh record chunk of 180 bytes for 1 records"));
}

TEST_F(MeshRenderRecordsTest, SingleVertexBufferTakesWholePages) {
  ASSERT_EQ(ReadOne("chunk 211\nu32 0x01020304\nfill 4996 0x55\nend\n"), 1u);
  EXPECT_EQ(uint32_t(Mesh()->singleBytes), 5000u);
  EXPECT_EQ(uint32_t(Mesh()->singleData) % 4096, 0u);
  EXPECT_EQ(Load<uint32_t>(Mesh()->singleData), 0x01020304u);
  auto* h = vel::mem::at<xdk::d3d::D3DBufferHeader>(mesh_ + 0x1D4);
  EXPECT_EQ(uint32_t(h->resource.common) & 0xFu, uint32_t(xdk::d3d::kTypeVertexBuffer));
  EXPECT_EQ(uint32_t(h->data) & ~3u, uint32_t(Mesh()->singleData));
}

TEST_F(MeshRenderRecordsTest, OtherChunksGoToTheBaseReader) {
  for (uint32_t id : {205u, 207u, 209u, 210u, 300u}) {
    EXPECT_EQ(ReadOne("chunk " + std::to_string(id) + "\nu32 0\nend\n"), 7u);
    EXPECT_EQ(g_base_chunk_id, id);
  }
}

// One current-layout group record: header 0x2C with 2 items, the items with
// 1 and 2 elements.
const char* const kGroupRecord =
    "fill 20\nu16 2\nfill 22\n"
    "u32 0\nu16 1\nfill 10\nu32 0\nu16 2\nfill 10\n"
    "fill 132\n";

TEST_F(MeshRenderRecordsTest, GroupRecordsByVersion) {
  EXPECT_EQ(ReadOne("chunk 206 11\nu32 0\nend\n"), 0u);
  EXPECT_EQ(uint32_t(Mesh()->groupVersion), 11u);

  ASSERT_EQ(ReadOne(std::string("chunk 206 13\nu32 2\n") + kGroupRecord + kGroupRecord + "end\n"), 1u);
  const uint32_t table = Mesh()->groupTable;
  EXPECT_EQ(Load<uint32_t>(table), uint32_t(Mesh()->groups));
  EXPECT_EQ(Load<uint32_t>(table + 4), Mesh()->groups + 0x2C + 32 + 132);

  // A count that walks past the block refuses the chunk.
  logs_.Clear();
  EXPECT_EQ(ReadOne(std::string("chunk 206 13\nu32 3\n") + kGroupRecord + kGroupRecord + "end\n"), 0u);
  EXPECT_TRUE(logs_.Contains("group record 2 of 3 runs past its block"));
  // An element count that walks past it too.
  logs_.Clear();
  EXPECT_EQ(ReadOne("chunk 206 13\nu32 1\nfill 20\nu16 1\nfill 22\nu32 0\nu16 9\nfill 10\nfill 44\nend\n"), 0u);
  EXPECT_TRUE(logs_.Contains("group record 0 of 1 runs past its block"));
}

TEST_F(MeshRenderRecordsTest, VersionTwelveGroupRecordsAreConverted) {
  Store<uint32_t>(0x82067AC0u, 0xA5A5A5A5u);
  // Older header 0x28: words 1..4, then items count 1 at +0x10, then +0x12..
  // +0x27 bytes 0x77; one item with 1 element of bytes 0x99.
  ASSERT_EQ(ReadOne("chunk 206 12\nu32 1\nu32 1 2 3 4\nu16 1\nfill 22 0x77\n"
                    "u32 0x11\nu16 1\nfill 10\nfill 44 0x99\nend\n"),
            1u);
  const uint32_t g = Mesh()->groups;
  EXPECT_EQ(g % 32, 0u);
  EXPECT_EQ(uint32_t(Mesh()->groupBytes), 0x2Cu + 16 + 44);
  EXPECT_EQ(Load<uint32_t>(Mesh()->groupTable), g);
  EXPECT_EQ(Load<uint32_t>(g + 0x0C), 4u);
  EXPECT_EQ(Load<uint32_t>(g + 0x10), 0xA5A5A5A5u);
  EXPECT_EQ(Load<uint16_t>(g + 0x14), 1u);
  EXPECT_EQ(Load<uint8_t>(g + 0x2B), 0x77u);
  EXPECT_EQ(Load<uint32_t>(g + 0x2C), 0x11u);
  EXPECT_EQ(Load<uint32_t>(g + 0x2C + 0x0C), g + 0x2C + 16);  // the item points at its copied elements
  EXPECT_EQ(Load<uint8_t>(g + 0x2C + 16 + 43), 0x99u);
}

}  // namespace
}  // namespace tavel::test
