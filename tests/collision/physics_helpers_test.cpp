// The shared physics helpers: the static bit, constraints in the world and
// their bodies, and the wind parameter block.
#include <bit>
#include <cmath>

#include "array/bu_array.h"
#include "collision_fixture.h"
#include "physics/collision/shape_records.h"

namespace tavel::test {
namespace {

uint32_t g_body_adds = 0;

class HelperTest : public CollisionTest {
 protected:
  uint32_t Flags(uint32_t body) { return Load<uint32_t>(body + 0x130); }
  // A growable 4-byte array record with room for n values.
  void MakeArray(uint32_t at, uint32_t n) {
    auto* a = Rec<BUArray>(at);
    a->capacity = n;
    a->count = 0;
    a->growStep = 4;
    a->minCapacity = n;
    a->data = Alloc(4 * n);
  }
  uint32_t Data(uint32_t at) { return Rec<BUArray>(at)->data; }
};

TEST_F(HelperTest, StaticBitRules) {
  struct Case {
    float inverseMass;
    bool owner, parented;
    uint32_t flags;
    bool isStatic;
  };
  const Case cases[] = {
      {0.0f, false, false, 0, true},          // immovable
      {1.0f, false, false, 0x00200000, false},  // no game object: loses it
      {1.0f, true, true, 0, true},            // parented, flags lack 0x20
      {1.0f, true, true, 0x20, false},        // parented, flags carry 0x20
      {1.0f, true, false, 0, false},          // owner without a parent link
  };
  for (const auto& c : cases) {
    uint32_t body = Alloc(1064);
    Store<float>(body + 0x284, c.inverseMass);
    Store<uint32_t>(body + 0x130, c.flags);
    if (c.owner) {
      uint32_t owner = Alloc(288);
      Store<uint32_t>(body + 0x9C, owner);
      if (c.parented) Store<uint32_t>(owner + 0xE4, Alloc(16));
    }
    Call(&vel_PSObject_UpdateStaticFlag, body);
    EXPECT_EQ((Flags(body) & 0x00200000) != 0, c.isStatic) << c.inverseMass << c.owner << c.parented << c.flags;
    EXPECT_EQ(Flags(body) & ~0x00200000u, c.flags & ~0x00200000u);
  }
}

TEST_F(HelperTest, ConstraintsJoinAndLeaveTheWorldAndTheirBodies) {
  uint32_t world = Alloc(0x100), a = Alloc(1064), b = Alloc(1064);
  MakeArray(world + 0xE8, 4);
  MakeArray(a + 0x290, 4);
  MakeArray(b + 0x290, 4);
  uint32_t c1 = Alloc(32), c2 = Alloc(32);
  Store<uint32_t>(c1 + 0x0C, a);
  Store<uint32_t>(c1 + 0x10, b);
  Store<uint32_t>(c2 + 0x0C, a);
  Call(&vel_PhysicsWorld_AddConstraint, world, c1, 0u);  // no connect: the bodies are not asked
  EXPECT_EQ(Load<uint32_t>(world + 0xEC), 1u);
  g_body_adds = 0;
  Double(kiln::runtime::GuestAddressOfName("vel_PSObject_AddConstraint"), +[](PPCContext&, uint8_t*) { ++g_body_adds; });
  Call(&vel_PhysicsWorld_AddConstraint, world, c2, 1u);  // body B is null: one body
  EXPECT_EQ(g_body_adds, 1u);
  EXPECT_EQ(Load<uint32_t>(Data(world + 0xE8) + 4), c2);
  // both bodies hold c1 (and a also c2); removal from a world that no longer holds it still reaches them
  for (uint32_t body : {a, b}) {
    Store<uint32_t>(Data(body + 0x290), c1);
    Store<uint32_t>(body + 0x294, 1);
    Store<uint32_t>(body + 0x130, 0x00800001);
  }
  Store<uint32_t>(Data(a + 0x290) + 4, c2);
  Store<uint32_t>(a + 0x294, 2);
  Call(&vel_PhysicsWorld_RemoveConstraint, world, c1);
  Call(&vel_PhysicsWorld_RemoveConstraint, world, c1);
  EXPECT_EQ(Load<uint32_t>(world + 0xEC), 1u);
  EXPECT_EQ(Load<uint32_t>(a + 0x294), 1u);
  EXPECT_EQ(Flags(a), 0x00800001u);  // still holds c2
  EXPECT_EQ(Load<uint32_t>(b + 0x294), 0u);
  EXPECT_EQ(Flags(b), 0x00000001u);
}

class WindTest : public HelperTest {
 protected:
  void SetUp() override {
    HelperTest::SetUp();
    SetK(0x78, 6.2831855f);  // the full turn
  }
  uint32_t Apply(const float p[9]) {
    uint32_t wind = Alloc(80);
    auto& c = ctx();
    c.r3.u64 = wind;
    for (int r = 0; r < 5; ++r) {
      uint64_t hi = std::bit_cast<uint32_t>(p[2 * r]);
      uint64_t lo = 2 * r + 1 < 9 ? std::bit_cast<uint32_t>(p[2 * r + 1]) : 0;
      c.gpr(4 + r).u64 = (hi << 32) | lo;
    }
    vel_PSWind_SetParams(c, base());
    return wind;
  }
};

TEST_F(WindTest, ZeroStrengthAndDirectionBecomeUnitAndX) {
  const float p[9] = {0, 0, 0.5f, 0, 0, 0, 7, 8, 9};
  uint32_t w = Apply(p);
  EXPECT_EQ(Load<float>(w + 4), 1.0f);   // maximum strength
  EXPECT_EQ(Load<float>(w + 12), 1.0f);  // direction (1, 0, 0)
  EXPECT_EQ(Load<float>(w + 16), 0.0f);
  EXPECT_EQ(Load<float>(w + 32), 9.0f);
  EXPECT_EQ(Load<float>(w + 36), 0.0f);
  EXPECT_FLOAT_EQ(Load<float>(w + 64), 0.5f);  // half (P0 + P1)
  EXPECT_FLOAT_EQ(Load<float>(w + 60), 0.5f);
  EXPECT_FLOAT_EQ(Load<float>(w + 68), float(M_PI / 2));
  EXPECT_FLOAT_EQ(Load<float>(w + 72), 0.0f);
}

TEST_F(WindTest, DirectionAlongYResetsAndNegativeZTurns) {
  const float up[9] = {1, 2, 0, 0, 3, 0, 0, 0, 0};
  uint32_t w = Apply(up);
  EXPECT_EQ(Load<float>(w + 12), 1.0f);
  EXPECT_EQ(Load<float>(w + 16), 0.0f);
  EXPECT_EQ(Load<float>(w + 68), 0.0f);
  EXPECT_EQ(Load<float>(w + 72), 0.0f);
  const float back[9] = {1, 2, 0, 0, 0, -4, 0, 0, 0};
  w = Apply(back);
  EXPECT_FLOAT_EQ(Load<float>(w + 20), -1.0f);
  EXPECT_FLOAT_EQ(Load<float>(w + 72), 6.2831855f - float(M_PI / 2));
}

}  // namespace
}  // namespace tavel::test
