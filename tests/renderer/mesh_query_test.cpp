// Strip walks for the lighting manager's queries: triangle order and
// winding, degenerate positions, restarts, pass-through arguments and the
// stop on a test answering 0; the lighting object's deleting destructor.
#include <array>

#include "call_recorder.h"
#include "renderer/mesh_query.h"
#include "renderer_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kWalkVertices = 0x40000000u;  // only addresses are formed from it
using WalkTriangle = std::array<uint32_t, 3>;

struct WalkSeen {
  std::vector<WalkTriangle> triangles;
  std::vector<std::array<uint32_t, 6>> passed;  // r6..r10, the stack value
  size_t stop_at = SIZE_MAX;                   // the test answering 0 at this call
} g_walk;

void FakeWalkTestTriangle(PPCContext& ctx, uint8_t* base) {
  auto index = [](uint32_t a) { return (a - kWalkVertices) / 24; };
  g_walk.triangles.push_back({index(ctx.r3.u32), index(ctx.r4.u32), index(ctx.r5.u32)});
  g_walk.passed.push_back({ctx.r6.u32, ctx.r7.u32, ctx.r8.u32, ctx.r9.u32, ctx.r10.u32,
                           kiln::memory::Load<uint32_t>(base, ctx.r1.u32 + 0x54)});
  ctx.r3.u64 = g_walk.triangles.size() - 1 == g_walk.stop_at ? 0x100 : 1;  // only the low byte counts
}

class MeshQuery : public RendererEngineTest {
 protected:
  void SetUp() override {
    RendererEngineTest::SetUp();
    g_walk = {};
    Double(0x821058D8u, &FakeWalkTestTriangle);
  }
  uint32_t Walk(const std::vector<uint16_t>& strip, uint32_t positions) {
    const uint32_t list = Alloc(2 * uint32_t(strip.size()) + 16);
    for (size_t i = 0; i < strip.size(); ++i) Store<uint16_t>(list + 2 * uint32_t(i), strip[i]);
    return CallAt<uint32_t>(0x8210E238u, kWalkVertices, list, positions, 6u, 7u, 8u, 9u, 10u, uint16_t(0xBEEF));
  }
};

TEST_F(MeshQuery, StripWalksYieldTrianglesInOrder) {
  const struct {
    std::vector<uint16_t> strip;
    std::vector<WalkTriangle> triangles;
  } cases[] = {
      {{0, 1, 2, 3}, {{0, 1, 2}, {1, 3, 2}}},                   // even then odd winding
      {{0, 1, 2, 3, 4}, {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}}},
      {{0, 1, 1, 2}, {}},                                        // both positions degenerate
      {{0, 1, 1, 2, 3}, {{1, 2, 3}}},                           // and the walk resumes after them
      {{0, 1, 2, 0xFFFF, 5, 6, 7, 8}, {{0, 1, 2}, {5, 6, 7}, {6, 8, 7}}},  // restart
      {{0, 1, 2, 3, 0xFFFF, 5, 6, 7}, {{0, 1, 2}, {1, 3, 2}, {5, 6, 7}}},  // restart on odd parity
  };
  for (const auto& c : cases) {
    g_walk = {};
    EXPECT_EQ(Walk(c.strip, uint32_t(c.strip.size()) - 2), 1u);
    EXPECT_EQ(g_walk.triangles, c.triangles);
    for (const auto& p : g_walk.passed) EXPECT_EQ(p, (std::array<uint32_t, 6>{6, 7, 8, 9, 10, 0xBEEF}));
  }
  // The count bounds the walk: one position gives one triangle.
  g_walk = {};
  EXPECT_EQ(Walk({0, 1, 2, 3}, 1), 1u);
  EXPECT_EQ(g_walk.triangles, (std::vector<WalkTriangle>{{0, 1, 2}}));
}

TEST_F(MeshQuery, TestAnsweringZeroStopsTheWalk) {
  g_walk.stop_at = 1;
  EXPECT_EQ(Walk({0, 1, 2, 3, 4}, 3), 0u);
  EXPECT_EQ(g_walk.triangles.size(), 2u);
  g_walk = {};
  g_walk.stop_at = 2;  // the last triangle: stopping there still answers 0
  EXPECT_EQ(Walk({0, 1, 2, 3, 4}, 3), 0u);
}

TEST_F(MeshQuery, LightingObjectDeletingDestructorSetsClassAndFreesOnBit0) {
  CallRecorder rec;
  g_recorder = &rec;
  uint32_t class_seen = 0;
  rec.effects[0x82105D48u] = [&](PPCContext& ctx, uint8_t* base) {
    class_seen = kiln::memory::Load<uint32_t>(base, ctx.r3.u32);
  };
  Double(0x82105D48u, &RecordRoutine<0x82105D48u>);
  for (uint32_t flags : {0u, 1u}) {
    rec.calls.clear();
    const uint32_t object = Call<uint32_t>(&vel_MMMemoryMgr_XMemAlloc, 64u, 0u);
    ASSERT_NE(object, 0u);
    EXPECT_EQ(Call<uint32_t>(&vel_GfxLightingObject_DeletingDestruct, object, flags), object);
    ASSERT_EQ(rec.To(0x82105D48u).size(), 1u);
    EXPECT_EQ(rec.To(0x82105D48u)[0].r[0], object);
    EXPECT_EQ(class_seen, 0x82068964u);
    // A freed block is handed out again by the next allocation of its size.
    const uint32_t next = Call<uint32_t>(&vel_MMMemoryMgr_XMemAlloc, 64u, 0u);
    EXPECT_EQ(next == object, flags == 1) << flags;
  }
  g_recorder = nullptr;
}

}  // namespace
}  // namespace tavel::test
