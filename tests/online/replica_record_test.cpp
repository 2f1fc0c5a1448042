// The game's replica record: construction over the kit replica, destruction
// with event 38 for a bound replica, the deleting destructors.
#include <cstring>

#include "../support/event_recorder.h"
#include "online/net_mgr.h"
#include "online/net_singletons.h"
#include "online/replica.h"
#include "replica_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kHandleAllocAt = 0x820F5F48u;

void HandleAllocDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0x00070003u; }

class ReplicaRecord : public ReplicaTest {
 protected:
  void SetUp() override {
    ReplicaTest::SetUp();
    Double(kHandleAllocAt, &HandleAllocDouble);
  }
};

TEST_F(ReplicaRecord, ConstructsUnboundWithTheIdentityBaseState) {
  const uint32_t r = NewReplica(false);
  EXPECT_EQ(uint32_t(R(r)->kit.classTable), vel::online::kReplicaClass);
  EXPECT_EQ(uint32_t(R(r)->kit.dataTable), vel::online::kReplicaDataInterfaceClass);
  EXPECT_EQ(uint32_t(R(r)->kit.refCount), 0u);
  EXPECT_EQ(uint32_t(R(r)->kit.changedMask), 0u);
  EXPECT_EQ(uint32_t(R(r)->kit.word20), 1u);
  EXPECT_EQ(uint32_t(R(r)->ownedObject), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(float(R(r)->state.position[i]), 0.0f);
    EXPECT_EQ(float(R(r)->state.velocity[i]), 0.0f);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(float(R(r)->state.rows[i][j]), i == j ? 1.0f : 0.0f);
  }
  EXPECT_EQ(uint32_t(R(r)->state.logicStateA), 0xFFFFu);
  EXPECT_EQ(uint32_t(R(r)->state.logicStateB), 0xFFFFu);
  EXPECT_EQ(uint32_t(R(r)->state.owner), 0u);
  for (uint32_t off = 112; off < 184; ++off) EXPECT_EQ(Load<uint8_t>(r + off), 0) << off;
  // The id is the kit's: its address, 0 until the server assigns one.
  EXPECT_EQ(Call<uint32_t>(&NetSdkReplica_getId, r), r + 16);
}

TEST_F(ReplicaRecord, DestroyingAnUnboundReplicaSendsNothingAndFreesWhatIsSet) {
  EventRecorder events(12);
  Mgr()->replicaListener = 0x9000u;
  const uint32_t r = NewReplica(false);
  R(r)->fieldStorage = Block(64);
  R(r)->pendingList = Block(20);
  Call(&vel_OLReplica_Destroy, r);
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(uint32_t(R(r)->fieldStorage), 0u);
  EXPECT_EQ(uint32_t(R(r)->pendingList), 0u);
  EXPECT_EQ(uint32_t(R(r)->kit.classTable), vel::netsdk::kReplicaClass);
}

TEST_F(ReplicaRecord, DestroyingABoundReplicaTellsTheListenerWithTheObjectsHandle) {
  struct Case {
    uint32_t handle, listener;
    uint8_t authority;
  };
  for (const Case c : {Case{0x00050001u, 0x9000u, 1}, Case{0xFFFFFFFFu, 0x9000u, 0}, Case{0x00050001u, 0u, 1}}) {
    EventRecorder events(12);
    Mgr()->replicaListener = c.listener;
    const uint32_t r = NewReplica(false);
    const uint32_t object = Alloc(64);
    Store<uint32_t>(object + 28, c.handle);
    R(r)->boundObject = object;
    R(r)->hostAuthority = c.authority;
    R(r)->kit.id = 0x1234;
    Call(&vel_OLReplica_DeletingDestroy, r, 0u);
    if (c.listener == 0) {
      EXPECT_TRUE(events.events.empty());
      EXPECT_EQ(uint32_t(R(r)->boundObject), object) << "no listener: the replica is left as it was";
      continue;
    }
    ASSERT_EQ(events.events.size(), 1u);
    const RecordedEvent& e = events.events[0];
    EXPECT_EQ(e.receiver, c.listener);
    EXPECT_EQ(e.event, 38u);
    auto word = [&](size_t i) { return BeWord(e.bytes, i); };
    EXPECT_EQ(word(0), 0x1234u);
    const uint32_t handle = c.handle == 0xFFFFFFFFu ? 0x00070003u : c.handle;
    EXPECT_EQ(word(4), handle);
    EXPECT_EQ(Load<uint32_t>(object + 28), handle) << "a handle made for the event stays the object's";
    EXPECT_EQ(e.bytes[8], c.authority);
    EXPECT_EQ(uint32_t(R(r)->boundObject), 0u);
  }
}

// The owned object is deleted through its first operation with the delete
// flag; the record itself goes back to the kit through the data interface.
TEST_F(ReplicaRecord, DeletingThroughTheDataInterfaceDestroysTheOwnedObject) {
  const uint32_t owned = Call<uint32_t>(&NetSdk_Allocate, 4u);
  Store<uint32_t>(owned, vel::online::kReplicaFactoryClass);
  const uint32_t r = NewReplica(false);
  R(r)->ownedObject = owned;
  R(r)->kit.refCount = 1;
  vel::netsdk::ReleaseRef(ctx(), base(), r);  // deletes through slot 0, flag 1
  EXPECT_EQ(Load<uint32_t>(owned), 0x82069C3Cu) << "the factory's destructor ran";
  const uint32_t r2 = NewReplica(false);
  Call(&vel_OLReplica_DestroyThunk, r2 + 8, 0u);
  EXPECT_EQ(uint32_t(R(r2)->kit.classTable), vel::netsdk::kReplicaClass);
}

}  // namespace
}  // namespace tavel::test
