// The hierarchy: world = local x (parent x extra) and bone attachment, checked
// bit for bit against products computed apart (exact in single precision);
// leaving a parent and the hierarchy keeps the world place; the depth-first
// rebuild with the physics wake rule and the rebuild notification.
#include <gtest/gtest.h>

#include <array>

#include "gameobj_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;
using Bits = std::array<uint32_t, 16>;

// Row-vector matrices of small integers, and their products as computed with
// Python's struct '>f' from integer arithmetic.
constexpr Bits kL = {0x3F800000, 0x40000000, 0x00000000, 0x00000000, 0x00000000, 0x3F800000, 0x40400000, 0x00000000,
                     0x40000000, 0x00000000, 0x3F800000, 0x00000000, 0x40A00000, 0xC0400000, 0x40000000, 0x3F800000};
constexpr Bits kWp = {0x00000000, 0x3F800000, 0x00000000, 0x00000000, 0xBF800000, 0x00000000, 0x00000000, 0x00000000,
                      0x00000000, 0x00000000, 0x40000000, 0x00000000, 0x41200000, 0x41A00000, 0xC0800000, 0x3F800000};
constexpr Bits kX = {0x40000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x3F800000, 0x3F800000, 0x00000000,
                     0x00000000, 0xBF800000, 0x3F800000, 0x00000000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000};
constexpr Bits kB = {0x3F800000, 0x00000000, 0x3F800000, 0x00000000, 0x00000000, 0x40000000, 0x00000000, 0x00000000,
                     0xBF800000, 0x00000000, 0x3F800000, 0x00000000, 0x40400000, 0x00000000, 0xC0000000, 0x3F800000};
constexpr Bits kLxWp = {0xC0000000, 0x3F800000, 0x00000000, 0x00000000, 0xBF800000, 0x00000000, 0x40C00000, 0x00000000,
                        0x00000000, 0x40000000, 0x40000000, 0x00000000, 0x41500000, 0x41C80000, 0x00000000, 0x3F800000};
constexpr Bits kLxWpX = {0xC0800000, 0x3F800000, 0x3F800000, 0x00000000, 0xC0000000, 0xC0C00000,
                         0x40C00000, 0x00000000, 0x00000000, 0x00000000, 0x40800000, 0x00000000,
                         0x41D80000, 0x41D00000, 0x41D00000, 0x3F800000};
constexpr Bits kLxBWp = {0xC0800000, 0x3F800000, 0x40000000, 0x00000000, 0xC0000000, 0xC0400000,
                         0x40C00000, 0x00000000, 0x00000000, 0x3F800000, 0x40C00000, 0x00000000,
                         0x41800000, 0x41D00000, 0x40C00000, 0x3F800000};

class HierarchyTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    DoubleAll<kStaticFlag>();  // the physics world's static-bit update
  }
  static constexpr uint32_t kStaticFlag = 0x820D6A18u;
  void Put(uint32_t at, const Bits& m) {
    for (uint32_t i = 0; i < 16; ++i) Store<uint32_t>(at + 4 * i, m[i]);
  }
  Bits Get(uint32_t at) {
    Bits m{};
    for (uint32_t i = 0; i < 16; ++i) m[i] = Load<uint32_t>(at + 4 * i);
    return m;
  }
  // A physics object of the recording class table.
  uint32_t Physics() {
    uint32_t p = Alloc(0x430);
    Store<uint32_t>(p, Load<uint32_t>(Recording()));
    Store<uint32_t>(p + 0x308, Load<uint32_t>(Recording()));
    Store<uint32_t>(p + 0x288, 0xFFFFFFFFu);
    Store<float>(p + 0x284, 1.0f);
    return p;
  }
};

TEST_F(HierarchyTest, WorldIsLocalTimesParentTimesExtraOrTheBoneOfA3dParent) {
  Store<uint32_t>(vel::math::k::kZeroA, 0);
  struct Case {
    const char* name;
    bool extra;
    uint8_t bone;
    const Bits& expect;
  };
  for (const Case& c : {Case{"parent", false, 0xFF, kLxWp}, Case{"parent x extra", true, 0xFF, kLxWpX},
                        Case{"bone 3", false, 3, kLxBWp}}) {
    uint32_t parent = NewObject(1, 258), child = NewObject(2);
    Put(parent + 0x20, kWp);
    if (c.extra) {
      uint32_t x = Alloc(64);
      Put(x, kX);
      Go(parent)->extraMatrix = x;
    }
    uint32_t model = Alloc(0x40), bones = Alloc(144 * 4);
    Store<uint32_t>(parent + 0x154, model);
    Store<uint32_t>(model + 0x28, bones);
    Put(bones + 3 * 144, kB);
    Put(child + 0x60, kL);
    Call(&vel_GOGameObj_SetParent, parent, child);
    if (c.bone != 0xFF) {
      Go(child)->bone = c.bone;
      Call(&vel_GOGameObj_UpdateWorldMatrix, child);
    }
    EXPECT_EQ(Get(child + 0x20), c.expect) << c.name;
    EXPECT_EQ(Go(child)->parent, parent);
    EXPECT_EQ(Go(parent)->firstChild, child);
  }
}

TEST_F(HierarchyTest, LeavingTheParentKeepsTheWorldPlace) {
  uint32_t parent = NewObject(), child = NewObject(), sibling = NewObject();
  Put(parent + 0x20, kWp);
  Put(child + 0x60, kL);
  Call(&vel_GOGameObj_SetParent, parent, child);
  Call(&vel_GOGameObj_SetParent, parent, sibling);
  Store<float>(child + 0x5C, 3.0f);  // the world's last element: the local takes 1.0 instead
  Call(&vel_GOGameObj_LeaveParent, child);
  Bits expect = kLxWp;
  EXPECT_EQ(Get(child + 0x60), expect);
  EXPECT_EQ(Get(child + 0x20), expect);
  EXPECT_EQ(Go(child)->parent, 0u);
  EXPECT_EQ(Go(child)->parentTransform, 0u);
  EXPECT_EQ(Go(child)->bone, 0xFF);
  EXPECT_EQ(Go(parent)->firstChild, sibling);
  EXPECT_EQ(Go(sibling)->nextSibling, 0u);
  Call(&vel_GOGameObj_LeaveParent, child);  // no parent: nothing
  EXPECT_EQ(Get(child + 0x60), expect);
}

TEST_F(HierarchyTest, SettingTheCurrentParentAgainOnlyRebuilds) {
  uint32_t parent = NewObject(), child = NewObject();
  Put(parent + 0x20, kWp);
  Put(child + 0x60, kL);
  Call(&vel_GOGameObj_SetParent, parent, child);
  Call(&vel_GOGameObj_SetParent, parent, child);
  EXPECT_EQ(Go(parent)->firstChild, child);
  EXPECT_EQ(Go(child)->nextSibling, 0u);
  EXPECT_EQ(Get(child + 0x20), kLxWp);
  Call(&vel_GOGameObj_SetParent, child, child);  // its own parent: nothing
  EXPECT_EQ(Go(child)->parent, parent);
}

TEST_F(HierarchyTest, GrandchildrenAreRebuiltBeforeTheParentIsNotified) {
  uint32_t a = NewObject(), b = NewObject(), c = NewObject();
  Call(&vel_GOGameObj_SetParent, a, b);
  Call(&vel_GOGameObj_SetParent, b, c);
  uint32_t table = Load<uint32_t>(Recording());
  for (uint32_t o : {a, b, c}) {
    Store<uint32_t>(o, table);
    Go(o)->flags = g::kRebuildNotify;
  }
  rec_.calls.clear();
  Put(a + 0x60, kWp);
  Call(&vel_GOGameObj_UpdateWorldMatrix, a);
  auto notes = rec_.To(7, true);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].r[0], c);
  EXPECT_EQ(notes[1].r[0], b);
  EXPECT_EQ(notes[2].r[0], a);
  EXPECT_EQ(Get(c + 0x20), kWp);  // identity locals carry the move down
}

TEST_F(HierarchyTest, AParentsMoveWakesChildBodiesExceptStatesThreeAndFour) {
  Store<float>(vel::math::k::kZeroA, 0.0f);
  struct Case {
    uint32_t state, expect_state, expect_flags;
    float expect_rest;
  };
  for (const Case& c : {Case{0, 0, 0x3, 0.0f}, Case{1, 0, 0x2, 0.0f}, Case{2, 0, 0x2, 0.0f}, Case{3, 3, 0x3, 7.0f},
                        Case{4, 4, 0x3, 7.0f}, Case{5, 0, 0x2, 0.0f}}) {
    uint32_t parent = NewObject(), child = NewObject();
    uint32_t p = Physics();
    Store<uint32_t>(p + 0x04, c.state);
    Store<float>(p + 0x08, 7.0f);
    Store<uint32_t>(p + 0x94, 0x3);
    Go(child)->physics = p;
    Call(&vel_GOGameObj_SetParent, parent, child);
    Store<uint32_t>(p + 0x04, c.state);
    Store<float>(p + 0x08, 7.0f);
    Store<uint32_t>(p + 0x94, 0x3);
    Call(&vel_GOGameObj_UpdateWorldMatrix, parent);
    EXPECT_EQ(Load<uint32_t>(p + 0x04), c.expect_state) << c.state;
    EXPECT_EQ(Load<float>(p + 0x08), c.expect_rest) << c.state;
    EXPECT_EQ(Load<uint32_t>(p + 0x94), c.expect_flags) << c.state;
  }
}

TEST_F(HierarchyTest, LeavingTheHierarchyMakesEveryChildARootAtItsWorldPlace) {
  uint32_t grand = NewObject(), parent = NewObject(), a = NewObject(), b = NewObject();
  Call(&vel_GOGameObj_SetParent, grand, parent);
  Put(parent + 0x60, kWp);
  Call(&vel_GOGameObj_UpdateWorldMatrix, parent);
  Put(a + 0x60, kL);
  Call(&vel_GOGameObj_SetParent, parent, a);
  Call(&vel_GOGameObj_SetParent, parent, b);
  uint32_t p = Physics();
  Store<uint32_t>(p + 0x9C, b);
  Go(b)->physics = p;
  Store<uint32_t>(p + 0x130, 0x00600000u);  // parented and static
  Call(&vel_Object_InitHandleSlot, parent);
  EXPECT_EQ(Go(grand)->firstChild, 0u);
  EXPECT_EQ(Go(parent)->parent, 0u);
  EXPECT_EQ(Go(parent)->parentTransform, 0u);
  EXPECT_EQ(Go(parent)->firstChild, 0u);
  for (uint32_t c : {a, b}) {
    EXPECT_EQ(Go(c)->parent, 0u);
    EXPECT_EQ(Go(c)->nextSibling, 0u);
    EXPECT_EQ(Go(c)->parentTransform, 0u);
    EXPECT_EQ(Go(c)->bone, 0xFF);
  }
  EXPECT_EQ(Get(a + 0x60), kLxWp);
  EXPECT_EQ(Get(a + 0x20), kLxWp);
  EXPECT_EQ(Get(b + 0x20), kWp);
  EXPECT_EQ(Load<uint32_t>(p + 0x130), 0u);  // no parent, has mass: neither flag
}

TEST_F(HierarchyTest, APhysicsObjectTakesItsOwnerByItsKind) {
  uint32_t o = NewObject();
  struct Case {
    uint32_t kind;
    bool own, bodies;
  };
  for (const Case& c : {Case{0, true, false}, Case{2, false, true}, Case{1, false, false}}) {
    uint32_t p = Alloc(0x430), body = Alloc(0xA0), list = Alloc(4);
    Store<uint32_t>(list, body);
    Store<uint32_t>(p + 0x39C, c.kind);
    Store<uint32_t>(p + 0x3BC, list);
    Store<uint32_t>(p + 0x3C0, 1);
    Call(&vel_GOGameObj_SetPhysicsObject, o, p);
    EXPECT_EQ(Go(o)->physics, p);
    EXPECT_EQ(Load<uint32_t>(p + 0x30C), o);
    EXPECT_EQ(Load<uint32_t>(p + 0x9C), c.own ? o : 0u) << c.kind;
    EXPECT_EQ(Load<uint32_t>(body + 0x9C), c.bodies ? o : 0u) << c.kind;
  }
  Call(&vel_GOGameObj_SetPhysicsObject, o, 0u);
  EXPECT_EQ(Go(o)->physics, 0u);
}

TEST_F(HierarchyTest, SetLocalMatrixCopiesTheAskedPartsAndTellsPhysicsAndCues) {
  constexpr uint32_t kResetMargin = 0x820F0E08u, kChildTransforms = 0x820F1678u;
  DoubleAll<kResetMargin, kChildTransforms>();
  struct Case {
    bool orient, pos, quiet, skip_byte;
    uint32_t flags, ps_flags;
    int32_t primitive;
    std::vector<std::string> calls;
    uint32_t expect_ps_flags;
  };
  const Case cases[] = {
      {true, true, false, false, 0, 0x4, -1, {"820F0E08", "820F1678", "slot11", "slot10", "slot9"}, 0x00100004u},
      {true, false, false, false, 0, 0, -1, {"slot11", "slot9"}, 0},
      {false, true, true, true, 0x81, 0, 0, {"820F0E08", "slot10", "slot9"}, 0},
      {false, true, false, true, 0x83, 0, 0, {"820F0E08", "820F1678", "slot10", "slot9"}, 0x00100000u},
  };
  for (const Case& c : cases) {
    uint32_t o = NewObject();
    Put(o + 0x60, kWp);
    uint32_t m = Alloc(64);
    Put(m, kL);
    uint32_t p = Physics();
    Store<uint32_t>(p + 0x130, c.ps_flags);
    Store<uint32_t>(p + 0x288, static_cast<uint32_t>(c.primitive));
    Go(o)->physics = p;
    uint32_t module = Alloc(0x180), bodies = Alloc(4);
    Store<uint32_t>(bodies, Physics());
    Store<uint32_t>(module + 0xB4, bodies);
    Store<uint32_t>(module + 0xB8, 1);
    Go(o)->physicsModule = module;
    Go(o)->flags = c.flags;
    Store<uint8_t>(0x824E5ACCu, c.skip_byte ? 1 : 0);
    rec_.calls.clear();
    Call(&vel_GOGameObj_SetLocalMatrix, o, m, c.orient ? 1u : 0u, c.pos ? 1u : 0u, c.quiet ? 1u : 0u);
    EXPECT_EQ(rec_.Names(), c.calls);
    if (c.orient) {
      auto orient_calls = rec_.To(11, true);
      ASSERT_EQ(orient_calls.size(), 1u);
      EXPECT_EQ(orient_calls[0].r[1], (c.ps_flags & 0x4) ? 0u : 1u);
    }
    for (uint32_t i = 0; i < 16; ++i) {
      uint32_t r = i / 4, col = i % 4;
      bool from_m = (c.orient && r < 3 && col < 3) || (c.pos && r == 3 && col < 3);
      EXPECT_EQ(Load<uint32_t>(o + 0x60 + 4 * i), from_m ? kL[i] : kWp[i]) << i;
    }
    EXPECT_EQ(Get(o + 0x20), Get(o + 0x60));  // a root: world = local
    EXPECT_EQ(Load<uint32_t>(p + 0x130), c.expect_ps_flags);
  }
}

}  // namespace
}  // namespace tavel::test
