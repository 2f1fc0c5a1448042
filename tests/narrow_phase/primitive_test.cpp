// The collision primitive record and the shape base operations, with a test
// box shape whose class table points at recording test functions.
#include <cmath>
#include <cstring>
#include <vector>

#include "engine_fixture.h"
#include "kiln/function_registry.h"
#include "memory/pool_row.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/pools.h"
#include "physics/pair_collision/primitive.h"
#include "physics/pair_collision/shape.h"

namespace tavel::test {
namespace {

using vel::physics::PSColPrim;
namespace pp = vel::physics::pools;

// What the test shape's operations saw (one test thread).
struct PrimShapeLog {
  std::vector<std::vector<uint32_t>> calls;  // slot, r3, r4, r5, r6, r7
};
PrimShapeLog g_prim_shape_log;

template <uint32_t Slot>
void PrimShapeRecord(PPCContext& c, uint8_t* b) {
  g_prim_shape_log.calls.push_back({Slot, c.r3.u32, c.r4.u32, c.r5.u32, c.r6.u32, c.r7.u32});
  if constexpr (Slot == vel::physics::kShapeSlotCopy) c.r3.u64 = 0x5A5A0000u;  // "the copy"
  if constexpr (Slot == vel::physics::kShapeSlotMargin) c.f1 = 0.5;
  if constexpr (Slot == vel::physics::kShapeSlotSupport) {
    // A box of half extents (1, 2, 3) about the origin.
    const float h[3] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) {
      const float d = kiln::memory::Load<float>(b, c.r5.u32 + 4 * i);
      kiln::memory::Store<float>(b, c.r3.u32 + 4 * i, d < 0 ? -h[i] : h[i]);
    }
  }
}

class Primitive : public EngineTest {
 protected:
  uint32_t table_ = 0;
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    g_prim_shape_log.calls.clear();
    std::memset(static_cast<void*>(vel::base::Rec<vel::memory::BUPool>(base(), pp::kColPrim.descriptor)), 0, 56);
    Store<uint32_t>(pp::kColPrim.descriptor + 0x18 + 16, 4000);
    vel::memory::StartUpPool(ctx(), base(), pp::kColPrim, 4, 2);
    Store<float>(vel::physics::k::kMinSupportDirSqr, 1e-12f);  // test value
    table_ = Alloc(13 * 4);
    Slot<vel::physics::kShapeSlotDestroy>("prim test shape destroy");
    Slot<vel::physics::kShapeSlotBounds>("prim test shape bounds");
    Slot<vel::physics::kShapeSlotTransform>("prim test shape transform");
    Slot<vel::physics::kShapeSlotCopy>("prim test shape copy");
    Slot<vel::physics::kShapeSlotMargin>("prim test shape margin");
    Slot<vel::physics::kShapeSlotSupport>("prim test shape support");
  }
  template <uint32_t S>
  void Slot(const char* name) {
    if (!kiln::runtime::FindFunctionByName(name)) kiln::runtime::AssignSyntheticAddress(name, &PrimShapeRecord<S>);
    Store<uint32_t>(table_ + 4 * S, kiln::runtime::GuestAddressOfName(name));
  }
  uint32_t Shape() {
    const uint32_t s = MMAlloc(0x60);
    Store<uint32_t>(s, table_);
    return s;
  }
  uint32_t NewPrim(uint32_t bone) {
    const uint32_t p = Call<uint32_t>(&vel_PSColPrim_Alloc);
    EXPECT_EQ(Call<uint32_t>(&vel_PSColPrim_Construct, p, bone), p);
    return p;
  }
  PSColPrim* P(uint32_t at) { return vel::base::Rec<PSColPrim>(base(), at); }
};

TEST_F(Primitive, ConstructionDefaults) {
  const uint32_t p = NewPrim(0x1234);
  EXPECT_EQ(Load<uint32_t>(p), vel::physics::kColPrimClass);
  EXPECT_EQ(Load<uint32_t>(p + 32), 0x1234u);
  for (uint32_t off : {4u, 8u, 12u, 16u, 20u, 24u, 28u, 36u, 40u, 232u}) EXPECT_EQ(Load<uint32_t>(p + off), 0u) << off;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(Load<float>(p + 44 + 16 * r + 4 * c), r == c ? 1.0f : 0.0f);
      EXPECT_EQ(Load<float>(p + 136 + 16 * r + 4 * c), r == c ? 1.0f : 0.0f);
    }
  for (uint32_t off = 108; off < 132; off += 4) EXPECT_EQ(Load<float>(off + p), 0.0f);
  for (uint32_t off = 200; off < 224; off += 4) EXPECT_EQ(Load<float>(off + p), 0.0f);
  EXPECT_EQ(Load<uint32_t>(p + 132), p + 136);
  EXPECT_EQ(Load<uint32_t>(p + 224), 255u);
  EXPECT_EQ(Load<uint32_t>(p + 228), 0xFFFFFFFFu);
}

TEST_F(Primitive, DestructionWithAndWithoutShape) {
  const uint32_t bare = NewPrim(0);
  Call(&vel_PSColPrim_Destruct, bare, 1u);  // no shape: no call, the record back to the pool
  EXPECT_TRUE(g_prim_shape_log.calls.empty());
  EXPECT_EQ(Call<uint32_t>(&vel_PSColPrimPool_Alloc), bare);
  const uint32_t p = NewPrim(0), shape = Shape();
  Store<uint32_t>(p + 8, shape);
  Call(&vel_PSColPrim_Destruct, p, 0u);  // kept: the shape frees itself
  ASSERT_EQ(g_prim_shape_log.calls.size(), 1u);
  EXPECT_EQ(g_prim_shape_log.calls[0][0], vel::physics::kShapeSlotDestroy);
  EXPECT_EQ(g_prim_shape_log.calls[0][1], shape);
  EXPECT_EQ(g_prim_shape_log.calls[0][2], 1u);  // the shape frees itself
  EXPECT_EQ(vel::base::Rec<vel::memory::BUPool>(base(), pp::kColPrim.descriptor)->usedCount, 2u);
  // Through the record's own class table (slot 0), as callers reach it.
  g_prim_shape_log.calls.clear();
  Store<uint32_t>(p + 8, 0);
  vel::guest::CallVirtual(ctx(), base(), p, 0, 1u);
  EXPECT_EQ(vel::base::Rec<vel::memory::BUPool>(base(), pp::kColPrim.descriptor)->usedCount, 1u);
}

TEST_F(Primitive, CopyKeepsOwnerAndWorldData) {
  const uint32_t src = NewPrim(0x1000), dst = NewPrim(0x2000);
  const uint32_t src_shape = Shape(), dst_shape = Shape();
  Store<uint32_t>(src + 8, src_shape);
  Store<uint32_t>(dst + 8, dst_shape);
  for (uint32_t off : {4u, 12u, 16u, 20u, 24u, 28u, 36u, 40u, 224u}) Store<uint32_t>(src + off, 0x100 + off);
  Store<float>(src + 44 + 12 * 4, 7.0f);  // the local position x
  Store<float>(src + 108, 3.0f);          // localCentre: not copied
  Store<uint32_t>(src + 228, 5);
  EXPECT_EQ(Call<uint32_t>(&vel_PSColPrim_CopyTo, src, dst), dst);
  ASSERT_EQ(g_prim_shape_log.calls.size(), 1u);
  const auto& copy = g_prim_shape_log.calls[0];
  EXPECT_EQ(copy[1], src_shape);
  EXPECT_EQ(copy[2], dst_shape);  // the destination's shape in r4 and r5
  EXPECT_EQ(copy[3], dst_shape);
  EXPECT_EQ(Load<uint32_t>(dst + 8), 0x5A5A0000u);
  for (uint32_t off : {4u, 12u, 16u, 20u, 24u, 28u, 36u, 40u, 224u}) EXPECT_EQ(Load<uint32_t>(dst + off), 0x100 + off);
  EXPECT_EQ(Load<float>(dst + 44 + 12 * 4), 7.0f);
  EXPECT_EQ(Load<uint32_t>(dst + 32), 0x2000u);
  EXPECT_EQ(Load<uint32_t>(dst + 132), dst + 136);
  EXPECT_EQ(Load<float>(dst + 108), 0.0f);
  EXPECT_EQ(Load<uint32_t>(dst + 228), 0xFFFFFFFFu);
}

TEST_F(Primitive, NoResponseMaskTest) {
  const uint32_t p = NewPrim(0), env = Alloc(12);
  Store<uint32_t>(env + 8, 0x0F0);
  Store<uint32_t>(p + 28, 0x010);
  struct Case {
    uint32_t flags, mask, want;
  } cases[] = {{0x0, 0x0F0, 1}, {0x2, 0x0F0, 0}, {0x2, 0xF00, 1}, {0x4, 0x0F0, 1}, {0x6, 0x010, 0}};
  for (const Case& c : cases) {
    Store<uint32_t>(p + 4, c.flags);
    Store<uint32_t>(env + 8, c.mask);
    EXPECT_EQ(Call<uint32_t>(&vel_PSColPrim_TestNoCREnvMask, p, env), c.want) << c.flags << " " << c.mask;
  }
}

TEST_F(Primitive, WorldDataRefreshCallsTransformThenBounds) {
  const uint32_t p = NewPrim(0x3000), shape = Shape(), owner = Alloc(64);
  Store<uint32_t>(p + 8, shape);
  Store<uint32_t>(p + 4, 0x4);
  Call(&vel_PSColPrim_UpdateWorldData, p, owner);
  ASSERT_EQ(g_prim_shape_log.calls.size(), 2u);
  EXPECT_EQ(g_prim_shape_log.calls[0], (std::vector<uint32_t>{3, shape, 0x3000, owner, p + 44, 1}));
  const auto& b = g_prim_shape_log.calls[1];
  EXPECT_EQ(b[0], 1u);
  EXPECT_EQ(b[1], shape);
  EXPECT_EQ(b[2], shape + 8);
  EXPECT_EQ(b[3], p + 200);
  EXPECT_EQ(b[4], p + 212);
}

TEST_F(Primitive, ShapeBaseCopyDestructAndSupport) {
  const uint32_t a = Shape(), b = Shape();
  for (uint32_t off = 4; off < 0x50; off += 4) Store<uint32_t>(a + off, 0x700 + off);
  Store<uint32_t>(b + 0x50, 0xABCD);
  EXPECT_EQ(Call<uint32_t>(&vel_PSShape_CopyTo, a, b), b);
  for (uint32_t off = 4; off < 0x50; off += 4) EXPECT_EQ(Load<uint32_t>(b + off), 0x700 + off);
  EXPECT_EQ(Load<uint32_t>(b), table_);
  EXPECT_EQ(Load<uint32_t>(b + 0x50), 0xABCDu);

  // Support with margin: the box corner along the unit direction plus 0.5 u.
  const uint32_t out = Alloc(12), dir = Alloc(12);
  for (int i = 0; i < 3; ++i) Store<float>(dir + 4 * i, i == 2 ? -2.0f : 0.0f);
  Call(&vel_PSShape_GetSupportPoint, out, a, dir);
  EXPECT_EQ(Load<float>(out + 8), -3.5f);
  EXPECT_EQ(Load<float>(out), 1.0f);  // a zero component counts as positive for this box
  // A zero direction: the diagonal of minus one, normalised.
  for (int i = 0; i < 3; ++i) Store<float>(dir + 4 * i, 0.0f);
  Call(&vel_PSShape_GetSupportPoint, out, a, dir);
  const float u = -1.0f / std::sqrt(3.0f);
  EXPECT_NEAR(Load<float>(out), -1 + 0.5f * u, 1e-6f);
  EXPECT_NEAR(Load<float>(out + 4), -2 + 0.5f * u, 1e-6f);
  EXPECT_NEAR(Load<float>(out + 8), -3 + 0.5f * u, 1e-6f);

  // The base destructor restores the base table; bit 0 frees the block.
  Call(&vel_PSShape_Destruct, b, 0u);
  EXPECT_EQ(Load<uint32_t>(b), vel::physics::kShapeBaseClass);
  Call(&vel_PSShape_Destruct, b, 1u);
  EXPECT_EQ(MMAlloc(0x60), b);  // the freed block is handed out again
}

}  // namespace
}  // namespace tavel::test
