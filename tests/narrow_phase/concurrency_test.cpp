// Several guest threads run narrow-phase tests at once, each with its own
// output records, while allocating and freeing primitives from the shared
// pool: results equal a single-thread run and the pool ends consistent.
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "xdk/xdk.h"
#include "memory/pool_row.h"
#include "math/constants.h"
#include "physics/pair_collision/box_triangle.h"
#include "physics/pair_collision/capsule_triangle.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/pair_collision.h"
#include "physics/pair_collision/pools.h"

namespace tavel::test {
namespace {

namespace pp = vel::physics::pools;

class NarrowConcurrency : public EngineTest {};

TEST_F(NarrowConcurrency, ThreadsMatchTheSingleThreadRun) {
  MakeManager();
  Store<float>(vel::physics::k::kSegmentParallelTau, 1e-5f);
  std::memset(static_cast<void*>(vel::base::Rec<vel::memory::BUPool>(base(), pp::kColPrim.descriptor)), 0, 56);
  vel::base::InitLock(ctx(), base(), pp::kColPrim.descriptor + 0x18);
  vel::memory::StartUpPool(ctx(), base(), pp::kColPrim, 8, 4);

  constexpr int kThreads = 4, kCases = 400;
  // Inputs: segment pairs (4 points) and sphere queries against one triangle.
  const uint32_t points = Alloc(kCases * 48);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-5, 5);
  for (uint32_t i = 0; i < kCases * 12; ++i) Store<float>(points + 4 * i, u(rng));
  // Reference: the test thread, one case after another.
  const uint32_t s = Alloc(4), t = Alloc(4);
  std::vector<float> want(kCases * 3);
  for (int n = 0; n < kCases; ++n) {
    const uint32_t p = points + 48 * n;
    want[3 * n] = Call<float>(&vel_PSShape_SqrDistSegmentSegment, s, t, p, p + 12, p + 24, p + 36);
    want[3 * n + 1] = Load<float>(s);
    want[3 * n + 2] = Load<float>(t);
  }
  std::vector<uint32_t> outs;
  for (int th = 0; th < kThreads; ++th) outs.push_back(Alloc(8));
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; ++th) {
    threads.emplace_back([&, th] {
      auto bound = kiln::system::XThread::BindCurrent(0x10000, "narrow");
      PPCContext& c = bound->context();
      uint8_t* b = kiln::memory::VirtualMembase();
      std::vector<uint32_t> mine;
      for (int round = 0; round < 5; ++round) {
        for (int n = 0; n < kCases; ++n) {
          const uint32_t p = points + 48 * n, o = outs[th];
          const float d = vel::guest::Call<float>(&vel_PSShape_SqrDistSegmentSegment, c, b, o, o + 4, p, p + 12,
                                                  p + 24, p + 36);
          if (d != want[3 * n] || kiln::memory::Load<float>(b, o) != want[3 * n + 1] ||
              kiln::memory::Load<float>(b, o + 4) != want[3 * n + 2]) {
            ++mismatches;
          }
          if (n % 4 == 0) {
            const uint32_t prim = vel::guest::Call<uint32_t>(&vel_PSColPrim_Alloc, c, b);
            if (prim == 0) {
              ++failures;
            } else {
              kiln::memory::Store<uint32_t>(b, prim, 0x100u + th);  // owned by this thread
              mine.push_back(prim);
            }
          }
          if (n % 6 == 0 && !mine.empty()) {
            const uint32_t prim = mine.back();
            mine.pop_back();
            if (kiln::memory::Load<uint32_t>(b, prim) != 0x100u + th) ++failures;
            vel::guest::Call(&vel_PSColPrimPool_Free, c, b, prim);
          }
        }
      }
      for (uint32_t prim : mine) vel::guest::Call(&vel_PSColPrimPool_Free, c, b, prim);
      kiln::system::XThread::UnbindCurrent();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  auto* pool = vel::base::Rec<vel::memory::BUPool>(base(), pp::kColPrim.descriptor);
  EXPECT_EQ(pool->usedCount, 0u);
  // The page chain and the capacity agree (an emptied page stays only when
  // the rest had no room at that moment, which depends on the interleaving).
  uint32_t pages = 0, capacity = 0;
  for (uint32_t page = pool->firstPage; page; page = Load<uint32_t>(page)) {
    ++pages;
    capacity += Load<uint32_t>(page + 12);
  }
  EXPECT_EQ(capacity, uint32_t(pool->capacity));
  EXPECT_GE(pages, 1u);
}

// Capsule and box against one triangle on several guest threads at once,
// each thread with its own contact output and its own guest stack (the
// drivers keep their work records there): every count and every written
// entry equals the test thread's run.
TEST_F(NarrowConcurrency, TriangleDriversMatchTheSingleThreadRun) {
  namespace pk = vel::physics::k;
  // One value for each tolerance the image holds (the narrow-phase tests').
  Store<float>(pk::kPenetrationTolerance, 1e-4f);
  Store<float>(pk::kSimplexFlatness, 1e-10f);
  Store<float>(pk::kCapsuleUnitLow, -1e-3f);
  Store<float>(pk::kCapsuleUnitHigh, 1.001f);
  Store<float>(pk::kCapsuleUnitNone, -1e30f);
  Store<float>(pk::kCapsuleParallelEntry, -1e30f);
  Store<float>(pk::kCapsuleParallelExit, 1e30f);
  Store<float>(pk::kSearchBig, 1e30f);
  Store<float>(pk::kSearchNegBig, -1e30f);
  Store<float>(pk::kSearchLow, -1e30f);
  Store<float>(pk::kSearchHigh, 1e30f);
  Store<float>(vel::math::k::kWordAE8, 0.05f);
  // The triangle (-3,-3,0), (3,-3,0), (-3,3,0), two-sided, edge 1 smooth.
  const uint32_t tri = Alloc(104);
  const float edge[3][4] = {{0, -1, 0, -3}, {0.70710678f, 0.70710678f, 0, 0}, {-1, 0, 0, -3}};
  const float vert[3][3] = {{-3, -3, 0}, {3, -3, 0}, {-3, 3, 0}};
  Store<float>(tri + 8, 1.0f);
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) Store<float>(tri + 0x10 + 12 * i + 4 * k, vert[i][k]);
    for (int k = 0; k < 4; ++k) Store<float>(tri + 0x34 + 16 * i + 4 * k, edge[i][k]);
  }
  Store<uint32_t>(tri + 0x64, 0x2 | 0x40);
  constexpr int kThreads = 4, kCases = 300;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  const uint32_t capsules = Alloc(kCases * 36), boxes = Alloc(kCases * 148);
  for (int n = 0; n < kCases; ++n) {
    const uint32_t q = capsules + 36 * n;
    for (int k = 0; k < 3; ++k) Store<float>(q + 4 * k, 3 * u(rng));
    for (int k = 0; k < 3; ++k) Store<float>(q + 12 + 4 * k, u(rng));
    Store<float>(q + 24, 0.5f + 0.4f * u(rng));
    Store<uint32_t>(q + 28, tri);
    Store<float>(q + 32, 0.1f);
    // A box turned about z by a random angle.
    const uint32_t b = boxes + 148 * n;
    const float a = 3 * u(rng), c = std::cos(a), sn = std::sin(a);
    const float pos[3] = {3 * u(rng), 3 * u(rng), 0.6f * u(rng)};
    const float rows[3][3] = {{c, sn, 0}, {-sn, c, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k) Store<float>(b + 4 * k, 0.5f + 0.3f * u(rng));
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 4; ++k) {
        Store<float>(b + 12 + 16 * r + 4 * k, r < 3 ? (k < 3 ? rows[r][k] : 0.0f) : (k < 3 ? pos[k] : 1.0f));
        Store<float>(b + 76 + 16 * r + 4 * k,
                     r < 3 ? (k < 3 ? rows[k][r] : 0.0f)
                           : (k < 3 ? -(pos[0] * rows[k][0] + pos[1] * rows[k][1] + pos[2] * rows[k][2]) : 1.0f));
      }
    }
    Store<uint32_t>(b + 140, tri);
    Store<float>(b + 144, 0.1f);
  }
  // Reference on the test thread: counts and the entries they cover.
  const uint32_t ref_out = Alloc(28 * 11);
  std::vector<std::vector<uint8_t>> want(2 * kCases);
  auto snapshot = [&](uint8_t* b, uint32_t out, uint32_t count) {
    const uint8_t* p = kiln::memory::Translate(b, out);
    return std::vector<uint8_t>(p, p + 28 * count);
  };
  int contacts = 0;
  for (int n = 0; n < kCases; ++n) {
    const uint32_t nc = Call<uint32_t>(&vel_PSCollide_CapsuleTriangle, capsules + 36 * n, ref_out);
    want[2 * n] = snapshot(base(), ref_out, nc);
    const uint32_t nb = Call<uint32_t>(&vel_PSCollide_BoxTriangle, boxes + 148 * n, ref_out);
    want[2 * n + 1] = snapshot(base(), ref_out, nb);
    contacts += (nc > 0) + (nb > 0);
  }
  ASSERT_GT(contacts, kCases / 4);
  std::vector<uint32_t> outs;
  for (int th = 0; th < kThreads; ++th) outs.push_back(Alloc(28 * 11));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; ++th) {
    threads.emplace_back([&, th] {
      auto bound = kiln::system::XThread::BindCurrent(0x10000, "narrow triangles");
      PPCContext& c = bound->context();
      uint8_t* b = kiln::memory::VirtualMembase();
      for (int round = 0; round < 3; ++round) {
        for (int n = 0; n < kCases; ++n) {
          const uint32_t o = outs[th];
          const uint32_t nc = vel::guest::Call<uint32_t>(&vel_PSCollide_CapsuleTriangle, c, b, capsules + 36 * n, o);
          if (snapshot(b, o, nc) != want[2 * n]) ++mismatches;
          const uint32_t nb = vel::guest::Call<uint32_t>(&vel_PSCollide_BoxTriangle, c, b, boxes + 148 * n, o);
          if (snapshot(b, o, nb) != want[2 * n + 1]) ++mismatches;
        }
      }
      kiln::system::XThread::UnbindCurrent();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tavel::test
