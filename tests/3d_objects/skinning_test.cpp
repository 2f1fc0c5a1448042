// Skinning for the soft bodies with matrices whose products are exact:
// S0 = diag 2, S1 = T(-1,0,0) x T(1,4,0) = T(0,4,0); M = T(10,0,0); a weight
// byte w counts as w / 256.
#include <array>
#include <cstring>

#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

struct V3 {
  float x, y, z;
};

class Obj3dSkinning : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    SetTuning("mesh vertex: byte weight scale W", 1.0f / 256.0f);
    object_ = NewObject();
    skeleton_ = Alloc(96);
    Store<uint32_t>(skeleton_ + 80, 2);
    const uint32_t descriptors = Alloc(2 * 148);
    Store<uint32_t>(skeleton_ + 76, descriptors);
    SetMatrix(descriptors + 64, Diag(1));
    SetMatrix(descriptors + 148 + 64, Diag(1, -1, 0, 0));
    const uint32_t bones = Alloc(2 * 144);
    SetMatrix(bones, Diag(2));
    SetMatrix(bones + 144, Diag(1, 1, 4, 0));
    Data()->skeleton = skeleton_;
    Data()->bones = bones;
    matrix_ = Alloc(64);
    SetMatrix(matrix_, Diag(1, 10, 0, 0));
  }
  Obj3dInstanceData* Data() { return R<Obj3dInstanceData>(R<Obj3d>(object_)->instanceData); }
  // 44-byte records: position, normal, tangent, four indices, four weights.
  uint32_t VertexRecords(const std::vector<std::array<uint8_t, 8>>& influences) {
    const uint32_t r = Alloc(44 * uint32_t(influences.size()));
    for (uint32_t v = 0; v < influences.size(); ++v) {
      const float f[9] = {1, 1, 1, 0, 1, 0, 1, 0, 0};
      for (uint32_t i = 0; i < 9; ++i) Store<float>(r + 44 * v + 4 * i, f[i]);
      for (uint32_t i = 0; i < 8; ++i) Store<uint8_t>(r + 44 * v + 36 + i, influences[v][i]);
    }
    return r;
  }
  uint32_t Out(uint32_t count) {
    const uint32_t o = Alloc(12 * count);
    for (uint32_t i = 0; i < 3 * count; ++i) Store<uint32_t>(o + 4 * i, 0xCDCDCDCDu);
    return o;
  }
  void ExpectVec(uint32_t at, V3 want) {
    EXPECT_EQ(Load<float>(at), want.x);
    EXPECT_EQ(Load<float>(at + 4), want.y);
    EXPECT_EQ(Load<float>(at + 8), want.z);
  }
  uint32_t object_ = 0, skeleton_ = 0, matrix_ = 0;
};

const std::vector<std::array<uint8_t, 8>> kInfluences = {
    {0, 1, 0, 0, 128, 128, 0, 0},   // half of each bone
    {0, 1, 0, 0, 0, 128, 0, 0},     // first weight 0: nothing
    {0, 1, 0, 0, 64, 0, 255, 0},    // stops at the second weight
    {5, 0, 0, 0, 128, 128, 0, 0},   // bone 5 of 2 adds nothing
};

TEST_F(Obj3dSkinning, PositionsNormalsAndTangents) {
  const uint32_t records = VertexRecords(kInfluences), pos = Out(4), nrm = Out(4), tan = Out(4);
  Call(&vel_3dObj_SkinVertices, object_, pos, nrm, tan, 4u, records, matrix_);
  ExpectVec(pos, {11.5f, 3.5f, 1.5f});  // 0.5 (2,2,2) + 0.5 (1,5,1), then + (10,0,0)
  ExpectVec(nrm, {0, 1.5f, 0});
  ExpectVec(tan, {1.5f, 0, 0});
  ExpectVec(pos + 12, {10, 0, 0});
  ExpectVec(nrm + 12, {0, 0, 0});
  ExpectVec(pos + 24, {10.5f, 0.5f, 0.5f});
  ExpectVec(nrm + 24, {0, 0.5f, 0});
  ExpectVec(pos + 36, {11, 1, 1});
  ExpectVec(tan + 36, {1, 0, 0});
  // Normals only: the same positions and normals, tangents untouched.
  const uint32_t pos2 = Out(4), nrm2 = Out(4), tan2 = Out(4);
  Call(&vel_3dObj_SkinVertices, object_, pos2, nrm2, 0u, 4u, records, matrix_);
  ExpectVec(pos2, {11.5f, 3.5f, 1.5f});
  ExpectVec(nrm2, {0, 1.5f, 0});
  EXPECT_EQ(Load<uint32_t>(tan2), 0xCDCDCDCDu);
  // Positions only.
  Call(&vel_3dObj_SkinVertices, object_, pos2, 0u, 0u, 4u, records, matrix_);
  ExpectVec(pos2 + 24, {10.5f, 0.5f, 0.5f});
  // Tangents without normals: nothing written, positions included.
  const uint32_t pos3 = Out(4), tan3 = Out(4);
  Call(&vel_3dObj_SkinVertices, object_, pos3, 0u, tan3, 4u, records, matrix_);
  EXPECT_EQ(Load<uint32_t>(pos3), 0xCDCDCDCDu);
  EXPECT_EQ(Load<uint32_t>(tan3), 0xCDCDCDCDu);
}

TEST_F(Obj3dSkinning, NoSkeletonZeroFillsTheRequestedOutputs) {
  Data()->skeleton = 0u;
  const uint32_t records = VertexRecords(kInfluences), pos = Out(5), tan = Out(4), nrm = Out(4);
  Call(&vel_3dObj_SkinVertices, object_, pos, 0u, tan, 4u, records, matrix_);
  for (uint32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(Load<uint32_t>(pos + 4 * i), 0u);
    EXPECT_EQ(Load<uint32_t>(tan + 4 * i), 0u);
  }
  EXPECT_EQ(Load<uint32_t>(pos + 48), 0xCDCDCDCDu);  // past the count
  EXPECT_EQ(Load<uint32_t>(nrm), 0xCDCDCDCDu);
  Call(&vel_3dObj_SkinPositions, object_, nrm, 4u, records, matrix_, 0u);
  EXPECT_EQ(Load<uint32_t>(nrm), 0u);
}

// 40-byte records; with the only-unsimulated byte, vertices with a
// simulation weight are left alone.
TEST_F(Obj3dSkinning, PositionsForTheSoftBodyOnlyUnsimulated) {
  const uint32_t records = Alloc(80);
  for (uint32_t v = 0; v < 2; ++v) {
    for (uint32_t i = 0; i < 3; ++i) Store<float>(records + 40 * v + 4 * i, 1.0f);
    Store<float>(records + 40 * v + 12, v == 0 ? 0.0f : 0.5f);
    const uint8_t inf[8] = {0, 1, 0, 0, 128, 128, 0, 0};
    for (uint32_t i = 0; i < 8; ++i) Store<uint8_t>(records + 40 * v + 32 + i, inf[i]);
  }
  const uint32_t out = Out(2);
  Call(&vel_3dObj_SkinPositions, object_, out, 2u, records, matrix_, 1u);
  ExpectVec(out, {11.5f, 3.5f, 1.5f});
  EXPECT_EQ(Load<uint32_t>(out + 12), 0xCDCDCDCDu);
  Call(&vel_3dObj_SkinPositions, object_, out, 2u, records, matrix_, 0u);
  ExpectVec(out + 12, {11.5f, 3.5f, 1.5f});
}

}  // namespace
}  // namespace tavel::test
