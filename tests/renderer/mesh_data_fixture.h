// Mesh render data tests: a constructed object and chunk streams built with
// the shared chunk writer.
#pragma once

#include <string>
#include <vector>

#include "chunk_stream.h"
#include "renderer/mesh_render_data.h"
#include "renderer_fixture.h"
#include "resource_types/chunk.h"

namespace tavel::test {

class MeshDataTest : public RendererEngineTest {
 protected:
  void SetUp() override {
    RendererEngineTest::SetUp();
    NewMesh();
  }
  void NewMesh() {
    mesh_ = Alloc(sizeof(vel::renderer::GRMeshData));
    Call(&vel_GRMeshData_Construct, mesh_, 0x1234u);
  }
  vel::renderer::GRMeshData* Mesh() { return vel::mem::at<vel::renderer::GRMeshData>(mesh_); }

  // Opens a stream (stream_) over the chunks of `script` and reads the outer
  // chunk's header into a reader record, returned.
  uint32_t OpenChunk(const std::string& script) {
    const std::vector<uint8_t> bytes = WriteChunks(script);
    const uint32_t data = Alloc(uint32_t(bytes.size()) + 16);
    for (size_t i = 0; i < bytes.size(); ++i) Store<uint8_t>(data + uint32_t(i), bytes[i]);
    stream_ = Alloc(sizeof(BUMemStream));
    LayoutMemStream(stream_, data, uint32_t(bytes.size()));
    const uint32_t reader = Alloc(sizeof(LDChunk));
    EXPECT_EQ(Call<uint32_t>(&vel_LDChunk_Read, reader, stream_), 1u);
    return reader;
  }

  uint32_t mesh_ = 0, stream_ = 0;
};

}  // namespace tavel::test
