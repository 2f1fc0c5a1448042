// Mesh render data: construction and the vertex and index buffer chunks,
// read from streams the shared chunk writer builds.
#include <gtest/gtest.h>

#include "d3d/d3d_device.h"
#include "renderer/mesh_render_data.h"
#include "mesh_data_fixture.h"
#include "resource_types/chunk.h"

using namespace vel::renderer;

namespace tavel::test {
namespace {

class MeshRenderDataTest : public MeshDataTest {
 protected:
  std::vector<uint8_t> Bytes(uint32_t at, uint32_t n) {
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(Load<uint8_t>(at + i));
    return v;
  }
  uint32_t Word(uint32_t array, uint32_t i) { return Load<uint32_t>(array + 4 * i); }
};

TEST_F(MeshRenderDataTest, ConstructSetsClassStateAndLock) {
  EXPECT_EQ(uint32_t(Mesh()->classTable), kMeshDataClass);
  EXPECT_EQ(uint32_t(Mesh()->argument), 0x1234u);
  EXPECT_EQ(uint32_t(Mesh()->state), 15u);
  EXPECT_EQ(uint32_t(Mesh()->loaded), 1u);
  EXPECT_EQ(uint32_t(Mesh()->lock.spinCount), 4000u);
  EXPECT_EQ(uint32_t(Mesh()->vertexBufferCount), 0u);
  EXPECT_EQ(uint32_t(Mesh()->indexBufferCount), 0u);
}

TEST_F(MeshRenderDataTest, VertexListReadsEveryBufferAndItsHeader) {
  const uint32_t chunk = OpenChunk(
      "chunk 5014\nu32 2\n"
      "chunk 5000\nbytes 0102030405060708\nend\n"
      "chunk 5000\nbytes 0a0b0c0d0e0f10111213141516171819\nend\nend\n");
  ASSERT_EQ(Call<uint32_t>(&vel_GRMeshData_ReadVertexBuffers, mesh_, chunk, stream_), 1u);
  ASSERT_EQ(uint32_t(Mesh()->vertexBufferCount), 2u);
  EXPECT_EQ(Word(Mesh()->vertexSizes, 0), 8u);
  EXPECT_EQ(Word(Mesh()->vertexSizes, 1), 16u);
  EXPECT_EQ(Bytes(Word(Mesh()->vertexData, 0), 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Bytes(Word(Mesh()->vertexData, 1), 2), (std::vector<uint8_t>{0x0a, 0x0b}));
  EXPECT_EQ(Word(Mesh()->vertexData, 1) % 16, 0u);
  // Each header is a vertex buffer of its length over its data.
  for (uint32_t i = 0; i < 2; ++i) {
    auto* h = vel::mem::at<xdk::d3d::D3DBufferHeader>(Mesh()->vertexHeaders + 32 * i);
    EXPECT_EQ(uint32_t(h->resource.common) & 0xFu, uint32_t(xdk::d3d::kTypeVertexBuffer));
    EXPECT_EQ(uint32_t(h->size) & 0x03FFFFFCu, Word(Mesh()->vertexSizes, i));
    EXPECT_EQ(uint32_t(h->data) & ~3u, Word(Mesh()->vertexData, i) & ~3u);
  }
}

TEST_F(MeshRenderDataTest, LoneBufferChunksMakeOneBufferListsAndOddIndexBytesAreDropped) {
  const uint32_t v = OpenChunk("chunk 5000\nbytes 11223344\nend\n");
  ASSERT_EQ(Call<uint32_t>(&vel_GRMeshData_ReadVertexBuffer, mesh_, v, stream_, 0u), 1u);
  EXPECT_EQ(uint32_t(Mesh()->vertexBufferCount), 1u);
  EXPECT_EQ(Word(Mesh()->vertexSizes, 0), 4u);

  const uint32_t i = OpenChunk("chunk 5001\nbytes 00010002000399\nend\n");
  ASSERT_EQ(Call<uint32_t>(&vel_GRMeshData_ReadIndexBuffer, mesh_, i, stream_, 0u), 1u);
  EXPECT_EQ(uint32_t(Mesh()->indexBufferCount), 1u);
  EXPECT_EQ(Word(Mesh()->indexCounts, 0), 3u);  // 7 bytes: three 16-bit indices
  EXPECT_EQ(Bytes(Word(Mesh()->indexData, 0), 6), (std::vector<uint8_t>{0, 1, 0, 2, 0, 3}));
  auto* h = vel::mem::at<xdk::d3d::D3DBufferHeader>(Mesh()->indexHeaders);
  EXPECT_EQ(uint32_t(h->resource.common) & 0xFu, uint32_t(xdk::d3d::kTypeIndexBuffer));
  EXPECT_EQ(uint32_t(h->size), 6u);
}

// Lists that cannot be had, buffer numbers outside the list and lists whose
// sub-chunks run out refuse the chunk with a log line.
TEST_F(MeshRenderDataTest, BadListsAreRefused) {
  struct Case {
    const char* script;
    bool index;
    const char* log;
  } const cases[] = {
      {"chunk 5014\nu32 0x08000000\nend\n", false, "list of 134217728 buffers does not fit its chunk"},
      {"chunk 5016\nu32 3\nchunk 5001\nbytes 0001\nend\nend\n", true, "list of 3 buffers does not fit"},
      {"chunk 5016\nu32 2\nchunk 5001\nfill 12\nend\nend\n", true, "ends after 1 of 2 buffers"},
      {"chunk 5014\nu32 1\nheader 5000 0 100\nbytes 0102\nend\n", false, "buffer 0 runs past its list"},
      {"chunk 5014\nend\n", false, "without a count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    logs_.Clear();
    const uint32_t chunk = OpenChunk(c.script);
    EXPECT_EQ(Call<uint32_t>(c.index ? &vel_GRMeshData_ReadIndexBuffers : &vel_GRMeshData_ReadVertexBuffers, mesh_,
                             chunk, stream_),
              0u);
    EXPECT_TRUE(logs_.Contains(c.log));
  }
  // An empty list is no fault.
  NewMesh();
  const uint32_t empty = OpenChunk("chunk 5016\nu32 0\nend\n");
  EXPECT_EQ(Call<uint32_t>(&vel_GRMeshData_ReadIndexBuffers, mesh_, empty, stream_), 1u);
  EXPECT_EQ(uint32_t(Mesh()->indexBufferCount), 0u);
  // One more than the list holds, after a one-buffer list.
  logs_.Clear();
  const uint32_t v = OpenChunk("chunk 5000\nbytes 11223344\nend\n");
  ASSERT_EQ(Call<uint32_t>(&vel_GRMeshData_ReadVertexBuffer, mesh_, v, stream_, 0u), 1u);
  const uint32_t data0 = Word(Mesh()->vertexData, 0);
  const uint32_t w = OpenChunk("chunk 5000\nbytes 55667788\nend\n");
  EXPECT_EQ(Call<uint32_t>(&vel_GRMeshData_ReadVertexBuffer, mesh_, w, stream_, 1u), 0u);
  EXPECT_TRUE(logs_.Contains("vertex buffer 1 outside a list of 1"));
  EXPECT_EQ(Word(Mesh()->vertexData, 0), data0);
  EXPECT_EQ(Load<uint32_t>(data0), 0x11223344u);
}

}  // namespace
}  // namespace tavel::test
