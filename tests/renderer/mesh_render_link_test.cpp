// Mesh render data after loading: linking draw records to their buffers
// (graphics addresses) and resources, the texture map copy, the texture
// scroll update with its wrap, and destruction releasing found resources.
#include <set>

#include "call_recorder.h"
#include "kiln/function_registry.h"
#include "mesh_data_fixture.h"
#include "renderer/material.h"

namespace tavel::test {
namespace {

using vel::renderer::GRMeshData;

constexpr uint32_t kLinkFixupA = 0x8210A510u, kLinkFixupB = 0x82109C68u, kLinkAcquire = 0x82177E40u;
constexpr uint32_t kLinkAnimUpdate = 0x8218AD88u, kLinkBaseDestruct = 0x821090A8u;
constexpr uint32_t kLinkEnqueue = 0x82172F10u, kLinkRelease = 0x82172C38u;
constexpr uint32_t kFoundResource = 0x6100u;
void FakeLinkFindRecord(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = ctx.r5.u32 == 42 ? kFoundResource : 0u; }

class MeshLink : public MeshDataTest {
 protected:
  void SetUp() override {
    MeshDataTest::SetUp();
    g_recorder = &rec_;
    Double(kLinkFixupA, &RecordRoutine<kLinkFixupA>);
    Double(kLinkFixupB, &RecordRoutine<kLinkFixupB>);
    Double(kLinkAcquire, &RecordRoutine<kLinkAcquire>);
    Double(kLinkAnimUpdate, &RecordRoutine<kLinkAnimUpdate>);
    Double(kLinkBaseDestruct, &RecordRoutine<kLinkBaseDestruct>);
    Double(kLinkEnqueue, &RecordRoutine<kLinkEnqueue>);
    Double(kLinkRelease, &RecordRoutine<kLinkRelease>);
    Double(kiln::runtime::GuestAddressOfName("vel_RZResourceMgrBC_FindRecord"), &FakeLinkFindRecord);
  }
  void TearDown() override {
    g_recorder = nullptr;
    MeshDataTest::TearDown();
  }
  // One vertex and one index buffer from their chunks, and two draw records.
  void LoadBuffers() {
    uint32_t reader = OpenChunk("chunk 5000\nfill 64 0x11\nend\n");
    ASSERT_EQ(Call<uint32_t>(&vel_GRMeshData_ReadVertexBuffer, mesh_, reader, stream_, 0u), 1u);
    reader = OpenChunk("chunk 5001\nfill 32 0x22\nend\n");
    ASSERT_EQ(Call<uint32_t>(&vel_GRMeshData_ReadIndexBuffer, mesh_, reader, stream_, 0u), 1u);
    const uint32_t records = Alloc(2 * 76);
    for (uint32_t i = 0; i < 2; ++i) {
      const uint32_t r = records + 76 * i;
      Store<uint32_t>(r + 0x28, 16 * i);  // vertex offset
      Store<uint32_t>(r + 0x2C, 3 * i);   // first index
      Store<uint32_t>(r + 0x38, 0);
      Store<uint32_t>(r + 0x3C, 0);
      Store<uint32_t>(r + 0x48, i == 0 ? 42u : 43u);  // found, not found
    }
    Mesh()->drawRecords = records;
    Mesh()->drawRecordCount = 2u;
  }
  static uint32_t Graphics(uint32_t a) { return ((a & 0x1FFFFFFFu) + (((a >> 20) + 0x200u) & 0x1000u)) | 0xC0000000u; }
  CallRecorder rec_;
};

TEST_F(MeshLink, LinkBuffersAddressesResourcesAndTextureMap) {
  LoadBuffers();
  const uint32_t pairs = Alloc(16);
  Store<uint32_t>(pairs, 7);
  Store<uint32_t>(pairs + 4, 70);
  Store<uint32_t>(pairs + 8, 8);
  Store<uint32_t>(pairs + 12, 80);
  Store<uint32_t>(mesh_ + 0x80, 2);
  Store<uint32_t>(mesh_ + 0x84, pairs);
  Mesh()->groupVersion = 13u;
  Call(&vel_GRMeshData_LinkBuffers, mesh_);
  const uint32_t vdata = Load<uint32_t>(uint32_t(Mesh()->vertexData));
  const uint32_t idata = Load<uint32_t>(uint32_t(Mesh()->indexData));
  const uint32_t r1 = uint32_t(Mesh()->drawRecords) + 76;
  EXPECT_EQ(Load<uint32_t>(r1 + 0x38), uint32_t(Mesh()->vertexHeaders));
  EXPECT_EQ(Load<uint32_t>(r1 + 0x3C), uint32_t(Mesh()->indexHeaders));
  EXPECT_EQ(Load<uint32_t>(r1 + 0x40), Graphics(vdata + 16));
  EXPECT_EQ(Load<uint32_t>(r1 + 0x44), Graphics(idata + 6));
  EXPECT_EQ(Load<uint32_t>(uint32_t(Mesh()->drawRecords) + 0x48), kFoundResource);
  EXPECT_EQ(Load<uint32_t>(r1 + 0x48), 0xFFFFFFFFu);  // not found
  ASSERT_EQ(rec_.To(kLinkAcquire).size(), 1u);
  EXPECT_EQ(rec_.To(kLinkAcquire)[0].r[0], kFoundResource);
  EXPECT_EQ(rec_.To(kLinkAcquire)[0].r[1], 1u);
  EXPECT_EQ(rec_.To(kLinkFixupA)[0].r[2], 0u);  // group version 13: 0 and 0
  EXPECT_EQ(rec_.To(kLinkFixupB).size(), 1u);
  EXPECT_EQ(Load<uint32_t>(vel::renderer::kMeshTextureMapCount), 2u);
  EXPECT_EQ(Load<uint32_t>(vel::renderer::kMeshTextureMap + 12), 80u);

  // Destruction releases the found resource only, then runs the base destructor.
  rec_.calls.clear();
  Call(&vel_GRMeshData_Destruct, mesh_);
  ASSERT_EQ(rec_.To(kLinkRelease).size(), 1u);
  EXPECT_EQ(rec_.To(kLinkRelease)[0].r[0], kFoundResource);
  EXPECT_EQ(rec_.To(kLinkEnqueue).size(), 1u);
  EXPECT_EQ(rec_.Names().back(), "821090A8");
  EXPECT_EQ(uint32_t(Mesh()->vertexData), 0u);
  EXPECT_EQ(uint32_t(Mesh()->indexBufferCount), 0u);
}

TEST_F(MeshLink, ScrollUpdateWrapsOnlyAboveK120) {
  SetK(60, 0.5f);    // rate offset
  SetK(876, 1.0f);   // u speed
  SetK(108, 2.0f);   // v speed
  SetK(120, 1.0f);   // the wrap limit
  const uint32_t group = Alloc(0x2C), table = Alloc(4);
  Store<uint32_t>(table, group);
  Store<float>(group + 0x20, 0.5f);   // rate: 0.5 + 0.5 = 1
  Store<float>(group + 0x18, 0.5f);
  Store<float>(group + 0x1C, 0.25f);
  Mesh()->groupTable = table;
  Mesh()->groupCount = 1u;
  const uint32_t entry = Alloc(0x28), entries = Alloc(8);
  Store<uint32_t>(entry + 0x24, 0x7777u);
  Store<uint32_t>(entries, entry);
  Store<uint32_t>(entries + 4, Alloc(0x28));  // an entry without an instance
  Mesh()->animEntries = entries;
  Mesh()->animEntryCount = 2u;
  Call(&vel_GRMeshData_Update, mesh_, 0.5, 0u);  // disabled: nothing
  EXPECT_EQ(Load<float>(group + 0x18), 0.5f);
  EXPECT_TRUE(rec_.calls.empty());
  Call(&vel_GRMeshData_Update, mesh_, 0.5, 1u);
  EXPECT_EQ(Load<float>(group + 0x18), 1.0f);   // exactly K120: not wrapped
  EXPECT_EQ(Load<float>(group + 0x1C), 0.25f);  // 1.25 wrapped to 0.25
  ASSERT_EQ(rec_.To(kLinkAnimUpdate).size(), 1u);
  EXPECT_EQ(rec_.To(kLinkAnimUpdate)[0].r[0], 0x7777u);
  EXPECT_EQ(rec_.To(kLinkAnimUpdate)[0].f[0], 0.5);
  Call(&vel_GRMeshData_Update, mesh_, 0.25, 1u);
  EXPECT_EQ(Load<float>(group + 0x18), 0.25f);  // 1.25 wrapped
}

}  // namespace
}  // namespace tavel::test
