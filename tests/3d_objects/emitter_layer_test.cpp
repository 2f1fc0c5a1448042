// The emitter's second class layer: fields and tables after construction,
// the embedded job record attached, and the deleting destructor returning
// the node to the emitter node pool only with flags bit 0.
#include <cstring>

#include "obj3d_fixture.h"

KILN_GUEST_DECLARE(vel_Emitter_Construct);
KILN_GUEST_DECLARE(vel_Emitter_DeletingDestructorPooled);

namespace tavel::test {
namespace {

constexpr uint32_t kBaseCtorTag = 0x5E7B00B0u, kBaseDtorTag = 0x5E7B00B1u, kNodeFreeTag = 0x5E7B00B2u;

class EmitterSecondLayer : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    DoubleName("vel_EmitterBase_Construct", &RecordRoutine<kBaseCtorTag>);
    DoubleName("vel_EmitterBase_Destruct", &RecordRoutine<kBaseDtorTag>);
    DoubleName("vel_GOEmitterNode_Free", &RecordRoutine<kNodeFreeTag>);
  }
};

TEST_F(EmitterSecondLayer, ConstructionAndDeletion) {
  const uint32_t e = Alloc(768);
  std::memset(R<uint8_t>(e), 0xAB, 768);
  EXPECT_EQ(Call<uint32_t>(&vel_Emitter_Construct, e, 0x77u), e);
  ASSERT_EQ(recorder_.To(kBaseCtorTag).size(), 1u);
  EXPECT_EQ(recorder_.calls[0].r[1], 0x77u);
  EXPECT_EQ(Load<uint32_t>(e), 0x82068850u);
  EXPECT_EQ(Load<uint32_t>(e + 284), 0x82068870u);
  EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(e + 664)), 0x821B3290u);  // the emitter job's execute
  EXPECT_EQ(Load<uint32_t>(e + 668), 0u);
  EXPECT_EQ(Load<float>(e + 672), 0.0f);
  EXPECT_EQ(Load<uint32_t>(e + 676), e);  // attached
  for (uint32_t off = 680; off <= 740; off += 4) EXPECT_EQ(Load<uint32_t>(e + off), 0u) << off;
  EXPECT_EQ(Load<uint32_t>(e + 744), 0u);
  EXPECT_EQ(Load<uint32_t>(e + 748), 0xABABABABu);
  // Flags 0: the whole destruction, the storage kept.
  recorder_.calls.clear();
  Call(&vel_Emitter_DeletingDestructorPooled, e, 0u);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B00B1"}));
  EXPECT_EQ(Load<uint32_t>(e + 664), 0x82068558u);
  // Flags 1, through the clippable part's table: back to the emitter node pool.
  recorder_.calls.clear();
  Call<uint32_t>(&vel_Emitter_Construct, e, 0x77u);
  recorder_.calls.clear();
  CallAt<void>(Load<uint32_t>(Load<uint32_t>(e + 284)), e + 284, 1u);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B00B1", "5E7B00B2"}));
  EXPECT_EQ(recorder_.calls[1].r[0], e);
}

}  // namespace
}  // namespace tavel::test
