// Mesh vertex unpacking: strides by format, packed forms at their field
// edges, untouched fields of absent attributes, and the four-vertex form.
#include <cstring>

#include "guest_fixture.h"
#include "kiln/function_registry.h"
#include "renderer/mesh_vertex.h"

namespace tavel::test {
namespace {

using MeshVertex = GuestTest;
constexpr float kT = 1.0f / 65536.0f, kN1 = 1.0f / 1023.0f, kN2 = 1.0f / 511.0f, kW = 1.0f / 255.0f;

class Unpack : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    Store<float>(0x82067CE4, kT);
    Store<float>(0x82067B40, kN1);
    Store<float>(0x82067B44, kN2);
    Store<float>(0x82067B84, kW);
    out_ = Alloc(4 * 200);
    for (uint32_t i = 0; i < 4 * 200; i += 4) Store<uint32_t>(out_ + i, kUntouched);
    indices_ = Alloc(8);
  }
  // Unpacks vertices i0, i1, i2 of `source`.
  void Triangle(uint32_t format, uint32_t source, uint16_t i0, uint16_t i1, uint16_t i2) {
    Store<uint16_t>(indices_, i0);
    Store<uint16_t>(indices_ + 2, i1);
    Store<uint16_t>(indices_ + 4, i2);
    Call(&vel_MeshVertex_UnpackTriangle, format, source, out_, indices_);
  }
  float F(int record, uint32_t offset) { return Load<float>(out_ + 200 * record + offset); }
  uint32_t W(int record, uint32_t offset) { return Load<uint32_t>(out_ + 200 * record + offset); }

  static constexpr uint32_t kUntouched = 0xDEADBEEFu;
  uint32_t out_ = 0, indices_ = 0;
};

TEST_F(MeshVertex, StrideByFormat) {
  struct Case {
    uint32_t format, stride;
  } cases[] = {
      {0x001, 12},  {0x203, 16},          {0x003, 24},           {0x00F, 12 + 12 + 16 + 16},
      {0x20F, 12 + 4 + 16 + 4},           {0x010, 4},            {0x020, 8},
      {0x220, 4},   {0x1E0, 15 * 8},      {0x3E0, 15 * 4},       {0x1000, 20},
      {0x1200, 8},  {0x11FF, 12 + 12 + 16 + 16 + 4 + 15 * 8 + 20}, {0x0000, 0},
      {0x0C00, 0},  // bits 10 and 11 count for nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call<uint32_t>(&vel_MeshVertex_GetStride, c.format), c.stride) << std::hex << c.format;
    EXPECT_EQ(uint32_t(kiln::runtime::GuestAddressOfName("vel_GfxVertex_FormatStride")), 0x8211A488u);
  }
}

TEST_F(Unpack, PositionOnlyFillsTwelveBytesPerRecord) {
  const uint32_t src = Alloc(12 * 4);
  for (int i = 0; i < 12; ++i) Store<float>(src + 4 * i, float(i) + 0.5f);
  Triangle(0x001, src, 3, 0, 2);
  const int order[3] = {3, 0, 2};
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(F(k, 4 * c), float(order[k] * 3 + c) + 0.5f);
    for (uint32_t o = 12; o < 200; o += 4) ASSERT_EQ(W(k, o), kUntouched) << k << " +" << o;
  }
  EXPECT_EQ(W(3, 0), kUntouched);  // a triangle writes three records only
}

TEST_F(Unpack, PackedNormalSignFields) {
  const uint32_t src = Alloc(16 * 3);
  const uint32_t normals[3] = {0x000007FFu, 0x000003FFu, 0x80000000u | (0x400u << 11)};
  for (int v = 0; v < 3; ++v) Store<uint32_t>(src + 16 * v + 12, normals[v]);
  Triangle(0x203, src, 0, 1, 2);
  EXPECT_EQ(F(0, 12), -1.0f * kN1);
  EXPECT_EQ(F(0, 16), 0.0f);
  EXPECT_EQ(F(0, 20), 0.0f);
  EXPECT_EQ(F(1, 12), 1023.0f * kN1);
  // y = -1024 (bit 21 alone), z = -512 (bit 31 alone).
  EXPECT_EQ(F(2, 16), -1024.0f * kN1);
  EXPECT_EQ(F(2, 20), -512.0f * kN2);
  EXPECT_EQ(W(0, 24), kUntouched);
}

TEST_F(Unpack, PackedColourTexCoordsAndWeights) {
  // Packed bit-2 attribute, two packed texture sets, packed bit-12 attribute.
  const uint32_t format = 0x200 | 0x4 | (2u << 5) | 0x1000;
  ASSERT_EQ(Call<uint32_t>(&vel_MeshVertex_GetStride, format), 4u + 8u + 8u);
  const uint32_t src = Alloc(20);
  Store<uint32_t>(src, 0x00003FFCu);
  Store<uint32_t>(src + 4, 0x80000001u);
  Store<uint32_t>(src + 8, 0xFFFF0000u);
  Store<uint32_t>(src + 12, 0x7FC00001u);  // copied bit for bit
  Store<uint32_t>(src + 16, 0x004080FFu);
  Triangle(format, src, 0, 0, 0);
  EXPECT_EQ(F(0, 40), 0.0f);
  EXPECT_EQ(F(0, 44), 3.0f * kN2);
  EXPECT_EQ(F(0, 48), 1023.0f * kN2);
  EXPECT_EQ(F(0, 52), 0.0f);
  EXPECT_EQ(F(0, 60), 32768.0f * kT);
  EXPECT_EQ(F(0, 64), 1.0f * kT);
  EXPECT_EQ(F(0, 68), 65535.0f * kT);
  EXPECT_EQ(F(0, 72), 0.0f);
  EXPECT_EQ(W(0, 76), kUntouched);  // set 2 is absent
  EXPECT_EQ(W(0, 180), 0x7FC00001u);
  EXPECT_EQ(F(0, 184), 0.0f);
  EXPECT_EQ(F(0, 188), 64.0f * kW);
  EXPECT_EQ(F(0, 192), 128.0f * kW);
  EXPECT_EQ(F(0, 196), 255.0f * kW);
  EXPECT_EQ(W(0, 0), kUntouched);
  EXPECT_EQ(W(0, 12), kUntouched);
  // bit 2 packed c3 = bits 0-1, unscaled.
  Store<uint32_t>(src, 0xFFC00003u);
  Triangle(format, src, 0, 0, 0);
  EXPECT_EQ(F(0, 40), 1023.0f * kN2);
  EXPECT_EQ(F(0, 52), 3.0f);
}

TEST_F(Unpack, StoredFormInOrderAndTheFourVertexForm) {
  // Every attribute stored: position, normal, bit 3, bit 2, bit 4, 15 sets, bit 12.
  const uint32_t format = 0x1F | (15u << 5) | 0x1000;
  const uint32_t stride = Call<uint32_t>(&vel_MeshVertex_GetStride, format);
  ASSERT_EQ(stride, 200u);  // the same 50 words as the record
  const uint32_t src = Alloc(stride * 4);
  for (uint32_t v = 0; v < 4; ++v) {
    for (uint32_t i = 0; i < 50; ++i) Store<uint32_t>(src + v * stride + 4 * i, (v << 16) | i);
  }
  // Stored order: bit 3 precedes bit 2; the record has bit 3 at +24, bit 2 at +40.
  for (uint32_t k = 0; k < 4; ++k) Store<uint16_t>(indices_ + 2 * k, uint16_t(3 - k));
  Call(&vel_GfxVertex_Unpack, format, src, out_, indices_);
  for (int k = 0; k < 4; ++k) {
    const uint32_t v = uint32_t(3 - k) << 16;
    for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(W(k, 4 * i), v | i) << k << " word " << i;
  }
}

}  // namespace
}  // namespace tavel::test
