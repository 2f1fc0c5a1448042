// The narrow phase in one run: the box and sphere against a triangle, and the
// convex pair routine on overlapping and separated box pairs against libccd's
// GJK intersection and penetration depth on the same pairs (libccd in double
// on host memory, ours on guest memory through the calling convention).
#include <benchmark/benchmark.h>
#include <ccd/ccd.h>

#include <cmath>
#include <memory>

#include "default_image.h"
#include "kiln/function_registry.h"
#include "kiln/guest_memory.h"
#include "kiln/memory.h"
#include "kiln/runtime.h"
#include "math/constants.h"
#include "pair_test_shapes.h"
#include "physics/pair_collision/box_triangle.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/convex_pair.h"
#include "physics/pair_collision/pair_collision.h"
#include "vel/guest_call.h"

namespace {

namespace pk = vel::physics::k;

struct NarrowBench {
  std::unique_ptr<kiln::Runtime> runtime;
  uint8_t* base = nullptr;
  PPCContext ctx{};
  uint32_t tri = 0, box_query = 0, sphere_query = 0, contacts = 0;
  uint32_t state = 0, input = 0, output = 0, shape_a = 0, shape_b = 0;

  void F(uint32_t a, float v) { kiln::memory::Store<float>(base, a, v); }
  void U(uint32_t a, uint32_t v) { kiln::memory::Store<uint32_t>(base, a, v); }
  void V(uint32_t a, float x, float y, float z) { F(a, x), F(a + 4, y), F(a + 8, z); }

  NarrowBench() {
    runtime = std::make_unique<kiln::Runtime>(kiln::PathConfig{});
    kiln::RuntimeConfig config;
    config.physical_heap_bytes = 1u << 20;
    runtime->Setup(PPCImageConfig, config);
    base = runtime->virtual_membase();
    auto& heap = runtime->memory().virtual_heap();
    const uint32_t stack = heap.Alloc(256u << 10);
    ctx.r1.u64 = stack + (256u << 10) - 0x100;
    // The constant-pool words, and one value for each tolerance the image
    // holds (the values of the narrow-phase tests).
    F(vel::math::k::kZeroA, 0), F(vel::math::k::kOneA, 1), F(vel::math::k::kMinusOneA, -1);
    F(vel::math::k::kHalfA, 0.5f), F(vel::math::k::kTwoA, 2), F(vel::math::k::kLargeValue, 3.4e38f);
    F(vel::math::k::kWordAE8, 0.05f);
    F(pk::kPenetrationTolerance, 1e-6f), F(pk::kEpaInsideTolerance, -1e-5f), F(pk::kEpaPlaneTolerance, -1e-5f);
    F(pk::kGjkLargeValue, 1e18f), F(pk::kGjkProgress, 1e-6f), F(pk::kGjkShortAxis, 1e-4f);
    F(pk::kMinSupportDirSqr, 1e-12f), F(pk::kSegmentParallelTau, 1e-10f), F(pk::kSimplexFlatness, 1e-10f);
    F(pk::kSearchBig, 1e30f), F(pk::kSearchNegBig, -1e30f), F(pk::kSearchLow, -1e30f), F(pk::kSearchHigh, 1e30f);
    // A triangle (0,0,0), (8,0,0), (0,8,0) facing +z.
    tri = heap.Alloc(104);
    V(tri, 0, 0, 1), F(tri + 12, 0);
    V(tri + 0x10, 0, 0, 0), V(tri + 0x1C, 8, 0, 0), V(tri + 0x28, 0, 8, 0);
    const float s = std::sqrt(0.5f);
    V(tri + 0x34, 0, -1, 0), F(tri + 0x40, 0);
    V(tri + 0x44, s, s, 0), F(tri + 0x50, -8 * s);
    V(tri + 0x54, -1, 0, 0), F(tri + 0x60, 0);
    U(tri + 0x64, 0);
    contacts = heap.Alloc(28 * 11);
    // A unit box resting 0.02 deep, axes rotated 0.3 about z.
    box_query = heap.Alloc(148);
    V(box_query, 0.5f, 0.5f, 0.5f);
    const float c = std::cos(0.3f), sn = std::sin(0.3f);
    const float rows[3][3] = {{c, sn, 0}, {-sn, c, 0}, {0, 0, 1}};
    const float pos[3] = {2, 2, 0.48f};
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 4; ++k) {
        F(box_query + 12 + 16 * r + 4 * k, r < 3 ? (k < 3 ? rows[r][k] : 0) : (k < 3 ? pos[k] : 1));
        const float inv = r < 3 ? (k < 3 ? rows[k][r] : 0)
                                : (k < 3 ? -(pos[0] * rows[k][0] + pos[1] * rows[k][1] + pos[2] * rows[k][2]) : 1);
        F(box_query + 76 + 16 * r + 4 * k, inv);
      }
    }
    U(box_query + 140, tri), F(box_query + 144, 0.1f);
    sphere_query = heap.Alloc(24);
    V(sphere_query, 2, 2, 0.45f), F(sphere_query + 12, 0.5f), U(sphere_query + 16, tri), F(sphere_query + 20, 0.1f);
    // Two unit boxes for the convex pair, margin 0.04 each, no manifold.
    const uint32_t table = heap.Alloc(13 * 4);
    U(table + 0x2C, kiln::runtime::AssignSyntheticAddress("bench box margin", &tavel::test::BoxShapeTestMargin));
    U(table + 0x30, kiln::runtime::AssignSyntheticAddress("bench box support", &tavel::test::BoxShapeTestSupport));
    for (uint32_t* shape : {&shape_a, &shape_b}) {
      *shape = heap.Alloc(0x60);
      U(*shape, table), F(*shape + 0x50, 0.04f), V(*shape + 0x54, 0.46f, 0.46f, 0.46f);
    }
    state = heap.Alloc(sizeof(vel::physics::PSGjkState));
    input = heap.Alloc(0x84);
    output = heap.Alloc(0x14);
    U(output + 4, 0);
  }

  // The pair with A at `ax` along x (rotated 0.3 about z) and B at the origin.
  void Pair(float ax) {
    U(state, shape_a), U(state + 4, shape_b), U(state + 0x10, 0);
    F(input, 100.0f);
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    const float a[4][4] = {{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {ax, 0.1f, 0.05f, 1}};
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 4; ++k) F(input + 4 + 16 * r + 4 * k, a[r][k]), F(input + 0x44 + 16 * r + 4 * k, r == k ? 1.0f : 0.0f);
    }
  }
};

NarrowBench& Shared() {
  static NarrowBench bench;
  return bench;
}

void BM_BoxTriangle(benchmark::State& state) {
  NarrowBench& b = Shared();
  uint32_t n = 0;
  for (auto _ : state) n += vel::guest::Call<uint32_t>(&vel_PSCollide_BoxTriangle, b.ctx, b.base, b.box_query, b.contacts);
  benchmark::DoNotOptimize(n);
  state.SetLabel(std::to_string(n / std::max<uint64_t>(1, state.iterations())) + " contacts");
}
BENCHMARK(BM_BoxTriangle);

void BM_SphereTriangle(benchmark::State& state) {
  NarrowBench& b = Shared();
  uint32_t n = 0;
  for (auto _ : state) {
    n += vel::guest::Call<uint32_t>(&vel_PSCollide_SphereTriangle, b.ctx, b.base, b.sphere_query, b.contacts);
  }
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_SphereTriangle);

// Arg 0: separated (A at x = 1.5), 1: overlapping (A at x = 0.8).
void BM_ConvexConvex(benchmark::State& state) {
  NarrowBench& b = Shared();
  b.Pair(state.range(0) ? 0.8f : 1.5f);
  uint32_t n = 0;
  for (auto _ : state) {
    n += vel::guest::Call<uint32_t>(&vel_PSCollide_ConvexConvex, b.ctx, b.base, b.state, b.input, b.output, 0u);
  }
  benchmark::DoNotOptimize(n);
  state.SetLabel(state.range(0) ? "overlapping" : "separated");
}
BENCHMARK(BM_ConvexConvex)->Arg(0)->Arg(1);

// The same two boxes (half extents 0.5 with the margin) for libccd.
struct CcdBox {
  double rot[3][3];
  double pos[3];
};
void CcdBoxSupport(const void* obj, const ccd_vec3_t* dir, ccd_vec3_t* out) {
  const auto& box = *static_cast<const CcdBox*>(obj);
  for (int i = 0; i < 3; ++i) out->v[i] = box.pos[i];
  for (int a = 0; a < 3; ++a) {
    const double d = box.rot[a][0] * dir->v[0] + box.rot[a][1] * dir->v[1] + box.rot[a][2] * dir->v[2];
    for (int i = 0; i < 3; ++i) out->v[i] += (d < 0 ? -0.5 : 0.5) * box.rot[a][i];
  }
}

// Arg 0: separated, intersection test only; 1: overlapping, GJK+EPA depth.
void BM_LibccdBoxes(benchmark::State& state) {
  const double c = std::cos(0.3), s = std::sin(0.3);
  const CcdBox a{{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}, {state.range(0) ? 0.8 : 1.5, 0.1, 0.05}};
  const CcdBox b{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
  ccd_t ccd;
  CCD_INIT(&ccd);
  ccd.support1 = CcdBoxSupport;
  ccd.support2 = CcdBoxSupport;
  ccd.max_iterations = 100;
  double total = 0;
  for (auto _ : state) {
    if (state.range(0)) {
      ccd_real_t depth;
      ccd_vec3_t dir, pos;
      ccdGJKPenetration(&a, &b, &ccd, &depth, &dir, &pos);
      total += depth;
    } else {
      total += ccdGJKIntersect(&a, &b, &ccd);
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetLabel(state.range(0) ? "overlapping (GJK+EPA depth)" : "separated (GJK intersect)");
}
BENCHMARK(BM_LibccdBoxes)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
