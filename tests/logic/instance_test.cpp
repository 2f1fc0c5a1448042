// Logic instances: the current-instance stack, construction, the logic
// object's creation, start and destruction, module instances.
#include "logic_fixture.h"
#include "math/constants.h"

namespace tavel::test {
namespace {

using namespace logic_test;
using namespace vel::logic;

class InstanceTest : public LogicTest {};

TEST_F(InstanceTest, CurrentStackKeepsThirtyTwoAndPopsStopAtZero) {
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicMgrBC_GetCurrentLogicInstance), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicMgrBC_GetRootLogicInstance), 0u);
  Call(&vel_GLLogicMgrBC_PopCurrentLogicInstance);
  EXPECT_EQ(Thread()->logicInstanceCount, 0u);
  for (uint32_t k = 1; k <= 33; ++k) Call(&vel_GLLogicMgrBC_PushCurrentLogicInstance, 0x1000u * k);
  EXPECT_EQ(Thread()->logicInstanceCount, 32u);
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicMgrBC_GetCurrentLogicInstance), 0x1000u * 32);
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicMgrBC_GetRootLogicInstance), 0x1000u);
  Call(&vel_GLLogicMgrBC_PopCurrentLogicInstance);  // removes the 32nd: the 33rd was dropped
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicMgrBC_GetCurrentLogicInstance), 0x1000u * 31);
}

TEST_F(InstanceTest, ConstructWritesTheStartValues) {
  Store<uint32_t>(kFarDistance, 0x42C80000);                // 100.0
  Store<uint32_t>(vel::math::k::kLargeValue, 0x7F7FFFFF);  // the image's large value, chosen here
  uint32_t i = Call<uint32_t>(&vel_GLLogicInstance_Alloc);
  std::memset(vel::mem::at<uint8_t>(i), 0xA5, 144);
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicInstance_Construct, i), i);
  for (uint32_t off = 0; off < 144; off += 4) {
    uint32_t expected = 0;
    switch (off) {
      case 0x10: expected = 0xFFFFFFFFu; break;
      case 0x1C: case 0x40: expected = 0x2D2D0000u; break;
      case 0x20: case 0x44: expected = 36; break;
      case 0x34: case 0x58: expected = 0x42C80000u; break;
      case 0x68: expected = 0x7F7FFFFFu; break;
    }
    EXPECT_EQ(Load<uint32_t>(i + off), expected) << std::hex << off;
  }
}

TEST_F(InstanceTest, CreateLogicObjectThroughTheModulesFactory) {
  uint32_t i = NewInstance();
  uint32_t params = Alloc(16), data = Alloc(16);
  Store<uint32_t>(params, data);
  I(i)->classHandle = 0x00050001;
  I(i)->params = params;
  rec_.effects[kFactory] = [this, i](PPCContext& c, uint8_t*) {
    EXPECT_EQ(I(i)->flags & kCreating, kCreating);
    EXPECT_EQ(Call<uint32_t>(&vel_GLLogicMgrBC_GetCurrentLogicInstance), i);
    // The factory writes through its two scratch words, as the classes do.
    Store<uint32_t>(c.r4.u32, 10);
    Store<uint32_t>(c.r5.u32, 9);
    c.r3.u64 = MakeObject(0);
  };
  Call(&vel_GLLogicInstance_CreateLogicObject, i);
  ASSERT_EQ(rec_.To(kLookup).size(), 1u);
  EXPECT_EQ(rec_.To(kLookup)[0].r[0], resource_ + 0x4C);
  auto f = rec_.To(kFactory);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].r[0], data);
  EXPECT_NE(f[0].r[1], 0u);
  EXPECT_EQ(f[0].r[2], f[0].r[1] + 4);
  EXPECT_NE(I(i)->logicObject, 0u);
  EXPECT_EQ(I(i)->classResource, resource_);
  EXPECT_EQ(I(i)->flags, kCreated);
  EXPECT_EQ(Thread()->logicInstanceCount, 0u);
  Call(&vel_GLLogicInstance_CreateLogicObject, i);  // created: nothing again
  EXPECT_EQ(rec_.To(kLookup).size(), 1u);
}

TEST_F(InstanceTest, UnknownClassIsMarkedCreatedAndMissingResourceIsTriedAgain) {
  uint32_t i = NewInstance();
  I(i)->classHandle = kMissingHandle;
  Call(&vel_GLLogicInstance_CreateLogicObject, i);
  EXPECT_EQ(I(i)->flags, 0u);  // no resource: tried again by a later call
  EXPECT_EQ(rec_.To(kLookup).size(), 0u);
  I(i)->classHandle = 0x00050001;
  known_class_ = false;
  Call(&vel_GLLogicInstance_CreateLogicObject, i);
  EXPECT_EQ(rec_.To(kResourceByHandle).size(), 2u);
  EXPECT_EQ(I(i)->flags, kCreated);
  EXPECT_EQ(I(i)->logicObject, 0u);
  Call(&vel_GLLogicInstance_CreateLogicObject, i);  // not looked up a second time
  EXPECT_EQ(rec_.To(kLookup).size(), 1u);
  EXPECT_EQ(rec_.To(kFactory).size(), 0u);
}

TEST_F(InstanceTest, StartRunsSlotOneOnceWithTheInstancePushed) {
  uint32_t i = NewInstance();
  I(i)->logicObject = MakeObject(0);
  rec_.slot_effects[kSlotStart] = [this, i](PPCContext&, uint8_t*) {
    EXPECT_EQ(I(i)->flags, kStarting);
    EXPECT_EQ(Call<uint32_t>(&vel_GLLogicMgrBC_GetCurrentLogicInstance), i);
  };
  Call(&vel_GLLogicInstance_Start, i);
  Call(&vel_GLLogicInstance_Start, i);
  EXPECT_EQ(rec_.To(kSlotStart, true).size(), 1u);
  EXPECT_EQ(rec_.To(kSlotStart, true)[0].r[0], static_cast<uint32_t>(I(i)->logicObject));
  EXPECT_EQ(I(i)->flags, kStarted);
  uint32_t none = NewInstance();
  Call(&vel_GLLogicInstance_Start, none);  // no logic object: nothing
  EXPECT_EQ(I(none)->flags, 0u);
}

TEST_F(InstanceTest, DestroyWithThreeModulesNewestFirstKeepsTheirLogicObjects) {
  uint32_t owner = NewInstance();
  uint32_t owner_object = MakeObject(0);
  I(owner)->logicObject = owner_object;
  I(owner)->flags = kCreated | kStarted | kOutWithStates;
  I(owner)->object = 0x5000;
  I(owner)->classResource = resource_;
  I(owner)->params = 0x7000;
  uint32_t d[3];
  for (uint32_t& x : d) {
    x = MakeObject(kObjIsModule);
    Call(&vel_GLLogicInstance_RegisterModule, owner, x);
  }
  uint32_t m[3];
  m[2] = I(owner)->firstModule;
  m[1] = I(m[2])->next;
  m[0] = I(m[1])->next;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(I(m[k])->logicObject, d[k]);
    EXPECT_EQ(I(m[k])->flags, kModuleInactive | kCreated | kStarted);
    EXPECT_EQ(I(m[k])->object, 0x5000u);
    EXPECT_EQ(I(m[k])->owner, owner);
  }
  EXPECT_EQ(rec_.To(kSlotModuleInit, true).size(), 3u);
  uint32_t before = Pool(pools::kInstance)->usedCount;
  rec_.calls.clear();
  Call(&vel_GLLogicInstance_Destroy, owner, 1u);
  // The owner's states are left, its logic object destroyed (r4 = 0); no module's.
  auto names = rec_.Names();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(rec_.To(kLeaveAllStates).size(), 1u);
  auto dtor = rec_.To(kSlotDestructor, true);
  ASSERT_EQ(dtor.size(), 1u);
  EXPECT_EQ(dtor[0].r[0], owner_object);
  EXPECT_EQ(dtor[0].r[1], 0u);
  // Four records back, the modules newest first: each freed slot heads its
  // block's free list, so the list reads the frees in reverse order.
  EXPECT_EQ(Pool(pools::kInstance)->usedCount, before - 4);
  uint32_t freed_order[4];
  uint32_t s = Page(Pool(pools::kInstance)->firstPage)->freeList;
  int n = 0;
  for (; s != 0 && n < 4; s = Load<uint32_t>(s)) freed_order[n++] = s;
  ASSERT_EQ(n, 4);
  EXPECT_EQ(freed_order[0], owner);
  EXPECT_EQ(freed_order[1], m[0]);
  EXPECT_EQ(freed_order[2], m[1]);
  EXPECT_EQ(freed_order[3], m[2]);
  ASSERT_EQ(rec_.To(kResourceRelease).size(), 1u);
  EXPECT_EQ(rec_.To(kResourceRelease)[0].r[0], resource_);
  auto dt = rec_.To(kDestroyType);
  ASSERT_EQ(dt.size(), 4u);  // the modules' (0) and the owner's block
  EXPECT_EQ(dt[3].r[0], 0x7000u);
}

TEST_F(InstanceTest, ModuleRegistrationRulesAndUnregistration) {
  uint32_t owner = NewInstance();
  uint32_t plain = MakeObject(0), module = MakeObject(kObjIsModule);
  Call(&vel_GLLogicInstance_RegisterModule, owner, plain);  // not a module object
  EXPECT_EQ(I(owner)->firstModule, 0u);
  Call(&vel_GLLogicInstance_RegisterModule, owner, module);
  uint32_t m = I(owner)->firstModule;
  Call(&vel_GLLogicInstance_RegisterModule, owner, module);  // once only
  EXPECT_EQ(I(owner)->firstModule, m);
  EXPECT_EQ(I(m)->next, 0u);
  EXPECT_EQ(rec_.To(kSlotModuleInit, true).size(), 1u);
  Call(&vel_GLLogicInstance_UnregisterModule, owner, plain);  // nothing
  rec_.slot_effects[kSlotModuleShutdown] = [this, m](PPCContext&, uint8_t*) {
    EXPECT_EQ(Call<uint32_t>(&vel_GLLogicMgrBC_GetCurrentLogicInstance), m);
  };
  Call(&vel_GLLogicInstance_UnregisterModule, owner, module);
  EXPECT_EQ(I(owner)->firstModule, 0u);
  ASSERT_EQ(rec_.To(kSlotModuleShutdown, true).size(), 1u);
  EXPECT_EQ(rec_.To(kSlotDestructor, true).size(), 0u);  // the module object lives on
  Call(&vel_GLLogicInstance_UnregisterModule, owner, module);  // not registered: nothing
  EXPECT_EQ(rec_.To(kSlotModuleShutdown, true).size(), 1u);
}

// A pool that cannot give a record: nothing is registered and nothing is
// called on the module object.
TEST_F(InstanceTest, RegistrationWithAnExhaustedPoolRegistersNothing) {
  uint32_t owner = NewInstance();
  while (Pool(pools::kInstance)->freshCount != 0 || Pool(pools::kInstance)->usedCount < Pool(pools::kInstance)->capacity)
    Call<uint32_t>(&vel_GLLogicInstance_PoolAlloc);
  Pool(pools::kInstance)->growCount = 0x04000000;
  Heap(General())->flags = 0;
  uint32_t module = MakeObject(kObjIsModule);
  Call(&vel_GLLogicInstance_RegisterModule, owner, module);
  EXPECT_EQ(I(owner)->firstModule, 0u);
  EXPECT_EQ(rec_.To(kSlotModuleInit, true).size(), 0u);
  EXPECT_EQ(Thread()->logicInstanceCount, 0u);
}

TEST_F(InstanceTest, ConcurrentStateOfALayer) {
  uint32_t i = NewInstance();
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicInstance_GetConcurrentState, i, 0xFFFFFFFFu), 0xFFFFu);
  uint32_t o = MakeObject(0);
  I(i)->logicObject = o;
  Store<uint8_t>(o + 0x12, 1);
  Store<uint8_t>(o + 0x13, 0);
  Store<uint16_t>(o + 0x14, 7);  // the inline layer's state
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicInstance_GetConcurrentState, i, 0xFFFFFFFFu), 7u);
  uint32_t table = Alloc(48);
  Store<uint8_t>(o + 0x12, 3);
  Store<uint8_t>(o + 0x13, 2);
  Store<uint32_t>(o + 0x14, table);
  Store<uint16_t>(table + 16, 11);
  Store<uint16_t>(table + 32, 12);
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicInstance_GetConcurrentState, i, 0xFFFFFFFFu), 12u);
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicInstance_GetConcurrentState, i, 1u), 11u);
}

}  // namespace
}  // namespace tavel::test
