// A guest environment for libFuzzer targets: the shared test fixture set up
// once (fresh guest memory, the main image, a bound guest thread) with the
// engine's memory manager and a scratch stack for the calling thread.
#pragma once

#include <cstdint>

#include "../engine_base/engine_fixture.h"
#include "base/thread_data.h"

namespace tavel::fuzz {

class Environment : public test::EngineTest {
 public:
  Environment() {
    SetUp();
    MakeManager(8u << 20);
    uint32_t record = vel::base::ThreadData(ctx(), base());
    uint32_t scratch = Alloc(0x40000);
    Store<uint32_t>(record + offsetof(MTStaticThreadData, scratchCapacity), 0x40000);
    Store<uint32_t>(record + offsetof(MTStaticThreadData, scratchBase), scratch);
  }
  void TestBody() override {}
  using GuestTest::Alloc;
  using GuestTest::base;
  using GuestTest::ctx;
  using GuestTest::Double;
  using GuestTest::SetTuning;
  using GuestTest::Load;
  using GuestTest::Store;
  template <typename R = void, typename... Args>
  R Run(PPCFunc* fn, Args... args) {
    return Call<R>(fn, args...);
  }
  void StoreBytes(uint32_t a, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) Store<uint8_t>(a + uint32_t(i), p[i]);
  }
};

// A test fixture set up once, as a fuzz target's environment: the fixture's
// guest memory, doubles and records stay for every input.
template <typename Fixture>
class FixtureEnvironment : public Fixture {
 public:
  FixtureEnvironment() { this->SetUp(); }
  void TestBody() override {}
};

}  // namespace tavel::fuzz
