// Fixture for the collision subsystem: a memory manager, the world's contact
// manager set up (which starts the contact point and manifold pools), bodies
// as zeroed 1064-byte records, and a double of the manifold's deleting
// destructor that does what the physics objects' one does (destruct, and
// with bit 0 return the record to its pool).
#pragma once

#include <atomic>
#include <cstring>
#include <vector>

#include "engine_fixture.h"
#include "jobs/physics_jobs.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/contact_records.h"
#include "physics/collision/pools.h"

namespace tavel::test {

// The convex margin of the capsule and the box.
inline constexpr float kMargin = vel::physics::k::kShapeMargin;

inline std::atomic<uint32_t> g_collision_destroyed{0};  // manifolds the destructor double saw

class CollisionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    g_collision_destroyed = 0;
    Double(vel::physics::kManifoldDestroy, +[](PPCContext& c, uint8_t* b) {
      uint32_t manifold = c.r3.u32, flags = c.r4.u32;
      ++g_collision_destroyed;
      vel::guest::Call(&vel_PSContactManifold_Destruct, c, b, manifold);
      if (flags & 1) vel::guest::Call(&vel_PSContactManifold_PoolReturn, c, b, manifold);
      c.r3.u64 = manifold;
    });
    mgr_block_ = Alloc(28);
    EXPECT_EQ(Call<uint32_t>(&vel_PSContactMgr_Init, mgr_block_), mgr_block_);
    SetK(0x5C, 3.0e38f);  // the large value: search start of the most opposed point
  }

  template <typename T>
  T* Rec(uint32_t a) { return vel::base::Rec<T>(base(), a); }
  vel::memory::BUPool* Pool(const vel::memory::PoolRow& row) { return Rec<vel::memory::BUPool>(row.descriptor); }
  vel::memory::BUPoolPage* Page(uint32_t p) { return Rec<vel::memory::BUPoolPage>(p); }
  PSContactMgr* Mgr() { return Rec<PSContactMgr>(mgr_block_); }
  PSContactManifold* M(uint32_t m) { return Rec<PSContactManifold>(m); }
  PSContactPoint* P(uint32_t p) { return Rec<PSContactPoint>(p); }
  PSBody* B(uint32_t b) { return Rec<PSBody>(b); }

  // A body with a bound radius and pair parameter; owned unless told otherwise.
  uint32_t MakeBody(float radius, float pair, bool owned = true) {
    uint32_t b = Alloc(1064);
    B(b)->primitives.boundRadius = radius;
    B(b)->params.contactCoefficient = pair;
    B(b)->owner = owned ? Alloc(288) : 0;  // a game object's fields up to +228
    return b;
  }
  // World matrix (and its inverse) of a body moved by a translation.
  void Place(uint32_t body, float x, float y, float z) {
    for (int i = 0; i < 16; ++i) {
      B(body)->transform[i] = (i % 5 == 0) ? 1.0f : 0.0f;
      B(body)->inverseTransform[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
    B(body)->transform[12] = x;
    B(body)->transform[13] = y;
    B(body)->transform[14] = z;
    B(body)->inverseTransform[12] = -x;
    B(body)->inverseTransform[13] = -y;
    B(body)->inverseTransform[14] = -z;
  }
  uint32_t Vec(float x, float y, float z) {
    uint32_t v = Alloc(16);
    Store<float>(v, x);
    Store<float>(v + 4, y);
    Store<float>(v + 8, z);
    return v;
  }
  // A contact through AddPoint (or ReportContact): the pair routines' registers.
  uint32_t Add(uint32_t m, uint32_t normal, uint32_t point, float s, uint32_t swapped = 0, int32_t a = 0,
               int32_t b = 0) {
    return Call<uint32_t>(&vel_PSContactManifold_AddPoint, m, normal, point, s, swapped, a, b);
  }
  uint32_t NewManifold(uint32_t a, uint32_t b) { return Call<uint32_t>(&vel_PSContactManifold_Create, mgr_block_, a, b); }
  // Adds a pooled point with a separation, a normal and primitive indices.
  uint32_t AddPoint(uint32_t m, float separation, float nx = 0, float ny = 1, float nz = 0, uint16_t pa = 0,
                    uint16_t pb = 0xFFFF) {
    uint32_t p = Call<uint32_t>(&vel_PSContactPoint_Create);
    std::memset(P(p), 0, sizeof(PSContactPoint));
    P(p)->separation = separation;
    P(p)->normal[0] = nx;
    P(p)->normal[1] = ny;
    P(p)->normal[2] = nz;
    P(p)->primitiveA = pa;
    P(p)->primitiveB = pb;
    M(m)->points[M(m)->count] = p;
    M(m)->count = M(m)->count + 1;
    return p;
  }

  uint32_t mgr_block_ = 0;
};

}  // namespace tavel::test
