// Fixture of the broad-phase tests: an engine heap, the world's contact lock
// word, documented values for the world box constants, and one broad phase.
// Objects are PSObject records whose flags, owner and kind the pairing rules
// read.
#pragma once

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "engine_fixture.h"
#include "physics/bodies/body.h"
#include "physics/queries_modules/broadphase_records.h"
#include "physics/queries_modules/query_constants.h"

namespace tavel::test {

namespace bpq = vel::physics::broadphase;

// World box [-1000, 1000] on every axis mapped to [0, 2^30).
inline constexpr float kBpWorldMin = -1000.0f;
inline constexpr float kBpWorldMax = 1000.0f;
inline constexpr float kBpRange = 1073741824.0f;

class BroadphaseTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    Store<float>(vel::physics::qk::kWorldBoxMin, kBpWorldMin);
    Store<float>(vel::physics::qk::kWorldBoxMax, kBpWorldMax);
    Store<float>(vel::physics::qk::kQuantizeRange, kBpRange);
    Store<float>(0x82067AC0u, 0.0f);
    lock_ = Alloc(20);
    vel::base::InitLock(ctx(), base(), lock_);
    Store<uint32_t>(bpq::kWorldContactLockWord, lock_);
    bp_ = Alloc(72);
    Call(&vel_PSBroadphase_Init, bp_);
  }

  PSBroadphase* Bp() { return vel::base::Rec<PSBroadphase>(base(), bp_); }
  PSPairCache* Cache() { return vel::base::Rec<PSPairCache>(base(), Bp()->pairCache); }
  uint32_t ProxyAt(uint32_t index) { return Bp()->proxies + 32 * index; }
  PSBroadphaseProxy* Proxy(uint32_t index) { return vel::base::Rec<PSBroadphaseProxy>(base(), ProxyAt(index)); }
  PSBroadphaseEndpoint* Axis(uint32_t k) { return vel::base::Rec<PSBroadphaseEndpoint>(base(), Bp()->axes[k]); }
  PSOverlapPair* Pair(uint32_t i) { return vel::base::Rec<PSOverlapPair>(base(), Cache()->pairs + 36 * i); }

  uint32_t Object(uint32_t flags = 0, uint32_t owner = 0, uint32_t kind = 0) {
    const uint32_t o = Alloc(sizeof(PSObject));
    auto* r = vel::base::Rec<PSObject>(base(), o);
    r->flags = flags;
    r->owner = owner;
    r->kind = kind;
    return o;
  }
  uint32_t Vec3(std::array<float, 3> v) {
    const uint32_t a = Alloc(12);
    for (int k = 0; k < 3; ++k) Store<float>(a + 4 * k, v[k]);
    return a;
  }
  int32_t Add(std::array<float, 3> lo, std::array<float, 3> hi, uint32_t object) {
    return static_cast<int32_t>(Call<uint32_t>(&vel_PSBroadphase_AddProxy, bp_, Vec3(lo), Vec3(hi), object));
  }
  void SetBox(uint32_t index, std::array<float, 3> lo, std::array<float, 3> hi) {
    Call(&vel_PSBroadphase_SetProxyBox, bp_, ProxyAt(index), Vec3(lo), Vec3(hi));
  }
  void Remove(uint32_t index) { Call(&vel_PSBroadphase_RemoveProxy, bp_, ProxyAt(index)); }

  // The cache's pairs as (lower index, higher index), each pair once.
  std::multiset<std::pair<uint32_t, uint32_t>> CachedPairs() {
    std::multiset<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < Cache()->count; ++i) {
      uint32_t a = vel::base::Rec<PSBroadphaseProxy>(base(), Pair(i)->first)->index;
      uint32_t b = vel::base::Rec<PSBroadphaseProxy>(base(), Pair(i)->second)->index;
      out.insert({std::min(a, b), std::max(a, b)});
    }
    return out;
  }

  uint32_t lock_ = 0, bp_ = 0;
};

}  // namespace tavel::test
