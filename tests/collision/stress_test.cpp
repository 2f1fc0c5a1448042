// Contact points and manifolds from several guest threads at once: creation
// and destruction under the manager's lock, insertion into each thread's own
// manifold. Run under ThreadSanitizer by the CI's concurrent step.
#include <atomic>
#include <thread>
#include <vector>

#include "collision_fixture.h"

namespace tavel::test {
namespace {

class CollisionStressTest : public CollisionTest {
 protected:
  template <typename Fn>
  static std::thread GuestThread(Fn fn) {
    return std::thread([fn] {
      auto th = kiln::system::XThread::BindCurrent(0x10000, "collision stress");
      fn(th->context(), kiln::memory::VirtualMembase());
      kiln::system::XThread::UnbindCurrent();
    });
  }
};

TEST_F(CollisionStressTest, ThreadsCreateDestroyAndInsertConcurrently) {
  constexpr int kThreads = 4, kRounds = 200;
  uint32_t a = MakeBody(0.5f, 1), b = MakeBody(0.5f, 1);
  Place(a, 0, 0, 0);
  Place(b, 0, 0, 0);
  uint32_t mgr = mgr_block_;
  std::vector<uint32_t> normals, points;
  for (int t = 0; t < kThreads; ++t) {
    normals.push_back(Vec(0, 1, 0));
    points.push_back(Vec(float(t), 0, 0));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    uint32_t normal = normals[t], point = points[t];
    threads.push_back(GuestThread([=](PPCContext& c, uint8_t* base) {
      using vel::guest::Call;
      for (int r = 0; r < kRounds; ++r) {
        vel::base::Lock(c, base, mgr);
        uint32_t m = Call<uint32_t>(&vel_PSContactManifold_Create, c, base, mgr, a, b);
        vel::base::Unlock(c, base, mgr);
        if (m == 0) continue;
        // this thread's own manifold: insertion takes no lock
        for (int k = 0; k < 6; ++k) {
          kiln::memory::Store<float>(base, point + 8, float(k) * 0.3f);
          Call(&vel_PSContactManifold_AddPoint, c, base, m, normal, point, -0.01f, 0u, 0, 0);
        }
        uint32_t extra = Call<uint32_t>(&vel_PSContactPoint_Create, c, base);
        Call(&vel_PSContactPoint_Free, c, base, extra);
        Call(&vel_PSContactMgr_DestroyManifold, c, base, mgr, m);
      }
    }));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Mgr()->first, 0u);
  EXPECT_EQ(Mgr()->count, 0);
  EXPECT_EQ(Pool(vel::physics::pools::kManifold)->usedCount, 0u);
  EXPECT_EQ(Pool(vel::physics::pools::kContactPoint)->usedCount, 0u);
}

}  // namespace
}  // namespace tavel::test
