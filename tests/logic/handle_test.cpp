// The engine handle table, special handles, object queries, the name lookup
// and the child-handle table.
#include "logic_fixture.h"
#include "math/constants.h"

namespace tavel::test {
namespace {

using namespace vel::logic;

class HandleTest : public LogicTest {
 protected:
  uint32_t Resolve(uint32_t h, uint32_t q = 0, uint32_t start = 0, uint32_t type = 264, uint32_t killed = 0) {
    return Call<uint32_t>(&vel_Handle_Resolve, h, q, start, type, killed);
  }
  uint32_t GetObj(uint32_t h, uint32_t q = 0, uint32_t start = 0, uint32_t type = 264) {
    return Call<uint32_t>(&vel_GOGameObjMgrBC_GetObj, h, q, start, type, 0u);
  }
  GLObjectQuery* Q(uint32_t q) { return Rec<GLObjectQuery>(q); }
  void Place(uint32_t o, float x, float y, float z) {
    G(o)->world[3][0] = x;
    G(o)->world[3][1] = y;
    G(o)->world[3][2] = z;
  }
};

TEST_F(HandleTest, SerialsAdvanceOnReleaseAndWrapToOne) {
  uint32_t a = MakeGameObject(), b = MakeGameObject();
  uint32_t h1 = Call<uint32_t>(&vel_Handle_Alloc, a);
  EXPECT_EQ(h1, 0x00000001u);
  EXPECT_EQ(Resolve(h1), a);
  EXPECT_EQ(Load<uint32_t>(kHandleFree), 8191u);
  FreeEngineHandle(ctx(), base(), h1);
  EXPECT_EQ(Call<uint32_t>(&vel_Handle_Alloc, b), 0x00000002u);
  EXPECT_EQ(Resolve(h1), 0u);  // the old handle is dead
  EXPECT_EQ(Resolve(2), b);
  FreeEngineHandle(ctx(), base(), h1);  // stale: nothing changes
  EXPECT_EQ(Resolve(2), b);
  // Serial 0xFFFF: released, it returns to 1, never 0.
  Store<uint32_t>(kHandleSlots + 8 * 1, 0xFFFF);
  uint32_t h = Call<uint32_t>(&vel_Handle_Alloc, a);
  EXPECT_EQ(h, 0x0001FFFFu);
  FreeEngineHandle(ctx(), base(), h);
  EXPECT_EQ(Load<uint32_t>(kHandleSlots + 8 * 1), 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_Handle_Alloc, a), 0x00010001u);
}

TEST_F(HandleTest, SpecialKilledTypedAndStartObjectCases) {
  uint32_t o = MakeGameObject(258);
  uint32_t h = HandleOf(o);
  uint32_t q = Alloc(56);
  for (uint32_t special : {0u, 0xFFFFFFFFu, 0x80000005u, 0x80000001u}) {
    Q(q)->lastResult = 0x1234;
    EXPECT_EQ(Resolve(special, q), 0u) << std::hex << special;
    EXPECT_EQ(Q(q)->lastResult, 0u);
  }
  EXPECT_EQ(Resolve(h, q, 0, 258), o);
  EXPECT_EQ(Q(q)->lastResult, o);
  EXPECT_EQ(Resolve(h, 0, 0, 257), 0u);  // type differs
  Q(q)->lastResult = 0x1234;
  EXPECT_EQ(Resolve(h, q, o), 0u);  // a start object: 0, record untouched
  EXPECT_EQ(Q(q)->lastResult, 0x1234u);
  G(o)->flags = 0x20000000;
  EXPECT_EQ(Resolve(h), 0u);
  EXPECT_EQ(Resolve(h, 0, 0, 264, 1), o);
  EXPECT_EQ(Resolve(0x20000000u | 1), 0u);  // slot 8192 and beyond
  // GetObj: 0x80000001 is the current instance's object, 0x80000006 the last result.
  uint32_t lo = MakeLogicObject();
  EXPECT_EQ(GetObj(0x80000001u), 0u);
  Call(&vel_GLLogicMgrBC_PushCurrentLogicInstance, static_cast<uint32_t>(G(lo)->logicInstance));
  EXPECT_EQ(GetObj(0x80000001u, q), lo);
  EXPECT_EQ(Q(q)->lastResult, lo);
  EXPECT_EQ(GetObj(0x80000001u, 0, lo), 0u);
  EXPECT_EQ(GetObj(0x80000006u, q), lo);
  EXPECT_EQ(GetObj(0x80000006u, q, 0, 258), 0u);
  EXPECT_EQ(GetObj(0x80000006u), 0u);
  EXPECT_EQ(GetObj(0xFFFFFFFFu, q), 0u);
}

TEST_F(HandleTest, QueryWithTypeMaskZeroWalksEveryListOnce) {
  std::vector<uint32_t> objects = {MakeGameObject(257, true), MakeGameObject(257, true), MakeGameObject(259, true),
                                   MakeGameObject(263, true)};
  uint32_t killed = MakeGameObject(259, true);
  G(killed)->flags = 0x20000000;
  uint32_t q = Alloc(56);
  EXPECT_EQ(Resolve(0x80000002u, q), objects[0]);
  for (size_t k = 1; k < objects.size(); ++k) EXPECT_EQ(Resolve(0x80000003u, q), objects[k]);
  EXPECT_EQ(Resolve(0x80000003u, q), 0u);
  EXPECT_EQ(Q(q)->lastResult, 0u);
  EXPECT_EQ(Resolve(0x80000003u, q), 0u);  // no last result: nothing
  EXPECT_EQ(Resolve(0x80000002u, 0), 0u);  // the record is required
  EXPECT_EQ(Resolve(0x80000002u, q, objects[0]), 0u);
  // 0x80000004 continues after the start object; type bits narrow the lists.
  EXPECT_EQ(Resolve(0x80000004u, q, objects[1]), objects[2]);
  Q(q)->flags = 0x40;  // type 263 only
  EXPECT_EQ(Resolve(0x80000002u, q), objects[3]);
  Q(q)->flags = 0x01 | (1u << 15);
  Q(q)->sourceHandle = 77;
  G(objects[1])->sourceHandle = 77;
  EXPECT_EQ(Resolve(0x80000002u, q), objects[1]);
}

TEST_F(HandleTest, NearestAndFarthestAndRadius) {
  Store<uint32_t>(vel::math::k::kLargeValue, 0x7F7FFFFF);
  uint32_t a = MakeGameObject(257, true), b = MakeGameObject(257, true), c = MakeGameObject(258, true);
  Place(a, 5, 0, 0);
  Place(b, 0, 0, 2);
  Place(c, 0, 3, 0);
  uint32_t q = Alloc(56);
  Q(q)->flags = 1u << 17;
  EXPECT_EQ(Resolve(0x80000002u, q), b);
  EXPECT_EQ(Resolve(0x80000003u, q), 0u);  // a nearest search does not continue
  Q(q)->flags = 1u << 18;
  EXPECT_EQ(Resolve(0x80000002u, q), a);
  // Radius 3: d2 = 9 is not below 9; flag 13 takes exactly the others.
  Q(q)->radius = 3.0f;
  Q(q)->flags = 1u << 12;
  EXPECT_EQ(Resolve(0x80000002u, q), b);
  EXPECT_EQ(Resolve(0x80000003u, q), 0u);
  Q(q)->flags = 1u << 13;
  EXPECT_EQ(Resolve(0x80000002u, q), a);
  EXPECT_EQ(Resolve(0x80000003u, q), c);
}

TEST_F(HandleTest, PackageNotInTheWorldWalksOnlyItsOwnList) {
  uint32_t in_world = MakeGameObject(257, true);
  G(in_world)->package = 3;
  uint32_t p1 = MakeGameObject(257), p2 = MakeGameObject(260);
  G(p1)->package = 3;
  G(p2)->package = 3;
  G(p1)->next = p2;
  uint32_t package = Alloc(0x200);
  Store<uint32_t>(package + 0x1B4, p1);
  Store<uint32_t>(kPackageTable + 4 * 3, package);
  uint32_t q = Alloc(56);
  Q(q)->flags = 1u << 14;
  Q(q)->package = 3;
  EXPECT_EQ(Resolve(0x80000002u, q), p1);
  EXPECT_EQ(Resolve(0x80000003u, q), p2);
  EXPECT_EQ(Resolve(0x80000003u, q), 0u);
  Store<uint32_t>(package + 0xA0, 0x1);  // in the world: the global lists
  EXPECT_EQ(Resolve(0x80000002u, q), in_world);
  Q(q)->package = 4096;
  EXPECT_EQ(Resolve(0x80000002u, q), 0u);
}

TEST_F(HandleTest, FindHandleFromCrcWithAndWithoutTheCheck) {
  // The name table: one bucket holding one node {links, key, handle}.
  uint32_t buckets = Alloc(20), node = Alloc(16);
  Store<uint32_t>(buckets, node);
  Store<uint32_t>(buckets + 4, node);
  Store<uint32_t>(node, buckets);
  Store<uint32_t>(node + 4, buckets);
  Store<uint32_t>(node + 8, 0xC0FFEE);
  Store<uint32_t>(0x824ABA24u, buckets);
  Store<uint32_t>(0x824ABA28u, 1);
  uint32_t o = MakeGameObject(260);
  uint32_t h = HandleOf(o);
  Store<uint32_t>(node + 12, h);
  EXPECT_EQ(Call<uint32_t>(&vel_Texture_FindHandleFromCRC, 264u, 0xC0FFEEu, 1u), h);
  EXPECT_EQ(Call<uint32_t>(&vel_Texture_FindHandleFromCRC, 260u, 0xC0FFEEu, 1u), h);
  EXPECT_EQ(Call<uint32_t>(&vel_Texture_FindHandleFromCRC, 257u, 0xC0FFEEu, 1u), 0xFFFFFFFFu);
  EXPECT_EQ(Call<uint32_t>(&vel_Texture_FindHandleFromCRC, 264u, 0xBADu, 0u), 0xFFFFFFFFu);
  G(o)->flags = 0x20000000;
  EXPECT_EQ(Call<uint32_t>(&vel_Texture_FindHandleFromCRC, 257u, 0xC0FFEEu, 0u), h);  // unchecked: as stored
  EXPECT_EQ(Call<uint32_t>(&vel_Texture_FindHandleFromCRC, 264u, 0xC0FFEEu, 1u), 0xFFFFFFFFu);
}

TEST_F(HandleTest, ChildTableFullGivesZeroAndReleaseFollowsTheSerial) {
  uint32_t t = Alloc(0x401C);
  vel::base::InitLock(ctx(), base(), t, 4000);
  for (uint32_t i = 0; i < 2048; ++i) Store<uint32_t>(t + 0x14 + 8 * i, 1);
  Store<uint32_t>(t + 0x4014, 2048);
  Store<uint32_t>(t + 0x4018, 2047);  // the search starts at the hint and wraps
  EXPECT_EQ(Call<uint32_t>(&vel_Object_AllocChildHandle, t, 0x100u), (2047u << 16) | 1);
  EXPECT_EQ(Call<uint32_t>(&vel_Object_AllocChildHandle, t, 0x104u), 1u);
  for (uint32_t i = 2; i < 2048; ++i) Call<uint32_t>(&vel_Object_AllocChildHandle, t, 0x108u);
  EXPECT_EQ(Load<uint32_t>(t + 0x4014), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_Object_AllocChildHandle, t, 0x10Cu), 0u);
  Call(&vel_Object_FreeChildHandle, t, 1u);
  EXPECT_EQ(Load<uint32_t>(t + 0x4014), 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_Object_AllocChildHandle, t, 0x110u), 2u);
  Call(&vel_Object_FreeChildHandle, t, 1u);  // stale
  EXPECT_EQ(Load<uint32_t>(t + 0x4014), 0u);
}

}  // namespace
}  // namespace tavel::test
