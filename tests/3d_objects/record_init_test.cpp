// The instance-data defaults and the colour keys' random fill.
#include <vector>

#include "math/constants.h"
#include "obj3d_fixture.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

class Obj3dRecordInit : public Obj3dTest {};

TEST_F(Obj3dRecordInit, InstanceDataDefaults) {
  SetTuning("logic: default far distance of a gate record", 7.5f);
  SetTuning("large value (distances off, minimum searches)", 1.0e30f);
  const uint32_t d = Alloc(288);
  for (uint32_t i = 0; i < 288; i += 4) Store<uint32_t>(d + i, 0xA5A5A5A5u);
  EXPECT_EQ(Call<uint32_t>(&vel_3dObjInstanceData_Init, d), d);
  for (uint32_t off : {0u, 4u, 8u, 12u, 32u, 36u, 40u, 44u, 48u, 52u, 56u, 60u, 68u, 72u, 76u}) {
    EXPECT_EQ(Load<uint32_t>(d + off), 0u) << off;
  }
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Load<float>(d + 16 + 4 * i), -1.0f);
  EXPECT_EQ(Load<uint16_t>(d + 64), 0u);
  for (uint32_t set : {80u, 116u}) {
    EXPECT_EQ(Load<uint32_t>(d + set), 0x2D2D0000u);
    EXPECT_EQ(Load<uint32_t>(d + set + 4), 36u);
    const float want[7] = {0, 0, 0, 0, 7.5f, 0, 0};
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(Load<float>(d + set + 8 + 4 * i), want[i]) << set << " " << i;
  }
  EXPECT_EQ(Load<uint32_t>(d + 152), 0u);
  EXPECT_EQ(Load<float>(d + 156), 1.0e30f);
  for (uint32_t off = 160; off < 176; off += 4) EXPECT_EQ(Load<float>(d + off), 0.0f) << off;
  for (uint32_t off = 176; off < 260; off += 4) EXPECT_EQ(Load<uint32_t>(d + off), 0u) << off;
  EXPECT_EQ(Load<uint32_t>(d + 260), 0xA5A5A5A5u);  // the pool's back-link word is not touched
}

// Keys are the thread's draws in order times the scale (a power of two, so
// every product is exact); two blocks get different keys.
TEST_F(Obj3dRecordInit, ColorKeysAreScaledDrawsInOrder) {
  SetTuning("random draw scale (colour keys, random ranges)", 1.0f / 32768.0f);
  Call(&xdk::srand, 1234u);
  std::vector<int32_t> draws;
  for (int i = 0; i < 32; ++i) draws.push_back(Call<int32_t>(&xdk::rand));
  Call(&xdk::srand, 1234u);
  const uint32_t a = Alloc(80), b = Alloc(80);
  Store<uint32_t>(a + 64, 0x5555u);
  EXPECT_EQ(Call<uint32_t>(&vel_3dObjColorKeys_Init, a), a);
  Call(&vel_3dObjColorKeys_Init, b);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(Load<float>(a + 4 * i), float(draws[i]) / 32768.0f) << i;
    EXPECT_EQ(Load<float>(b + 4 * i), float(draws[16 + i]) / 32768.0f) << i;
    EXPECT_GE(Load<float>(a + 4 * i), 0.0f);
    EXPECT_LT(Load<float>(a + 4 * i), 1.0f);
  }
  EXPECT_EQ(Load<uint32_t>(a + 64), 0x5555u);
}

}  // namespace
}  // namespace tavel::test
