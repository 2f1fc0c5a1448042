#include <string>

#include "job_fixture.h"
#include "jobs/physics_jobs.h"
#include "math/constants.h"

namespace tavel::test {
namespace {

namespace ph = vel::jobs::physics;

// Every routine and interface slot the items call records itself here.
std::vector<std::string> g_calls;
bool g_slot13 = true, g_slot33 = false;
uint32_t g_params = 0, g_scratch = 0;

template <uint32_t Address>
void Routine(PPCContext& ctx, uint8_t* base) {
  char text[96];
  snprintf(text, sizeof text, "%08X(%X,%g,%g)", Address, ctx.r3.u32, ctx.f1, ctx.f2);
  g_calls.push_back(text);
  if constexpr (Address == ph::kEnvCacheUpdate) ctx.r3.u64 = g_params;
  if constexpr (Address == ph::kAcquireScratch) {
    vel::mem::AtomicStore32(base, g_scratch + 152, 1);
    ctx.r3.u64 = g_scratch;
  }
}
template <uint32_t N>
void Slot(PPCContext& ctx, uint8_t*) {
  char text[64];
  snprintf(text, sizeof text, "slot%u(%g)", N, ctx.f1);
  g_calls.push_back(text);
  ctx.r3.u64 = N == 13 ? g_slot13 : N == 33 ? g_slot33 : 0;
}

class PhysicsJobTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    g_calls.clear();
    g_slot13 = true;
    g_slot33 = false;
    Double(ph::kUpdateContacts, &Routine<ph::kUpdateContacts>);
    Double(ph::kEnvCacheUpdate, &Routine<ph::kEnvCacheUpdate>);
    Double(ph::kCollideBody, &Routine<ph::kCollideBody>);
    Double(ph::kContactListProcess, &Routine<ph::kContactListProcess>);
    Double(ph::kStepDynamics, &Routine<ph::kStepDynamics>);
    Double(ph::kAdvanceTransform, &Routine<ph::kAdvanceTransform>);
    Double(ph::kEndStep, &Routine<ph::kEndStep>);
    Double(ph::kAcquireScratch, &Routine<ph::kAcquireScratch>);
    Double(ph::kRunWorldJob, &Routine<ph::kRunWorldJob>);
    interface_class_ = Alloc(40 * 4);
    PPCFunc* slots[] = {&Slot<13>, &Slot<22>, &Slot<28>, &Slot<29>, &Slot<33>};
    uint32_t numbers[] = {13, 22, 28, 29, 33};
    for (int i = 0; i < 5; ++i) {
      std::string name = "physics test slot " + std::to_string(numbers[i]);
      if (!kiln::runtime::FindFunctionByName(name)) kiln::runtime::AssignSyntheticAddress(name, slots[i]);
      Store<uint32_t>(interface_class_ + 4 * numbers[i], kiln::runtime::GuestAddressOfName(name));
    }
  }
  uint32_t Body() {
    uint32_t body = Alloc(1040);
    Store<uint32_t>(body + ph::kInterface, interface_class_);
    Store<float>(body + ph::kTimeFactor, 1.0f);
    return body;
  }
  PSBody* B(uint32_t body) { return vel::base::Rec<PSBody>(base(), body); }
  uint32_t IntegrateItem(std::initializer_list<uint32_t> bodies, float step, float scale) {
    uint32_t item = Alloc(84);
    uint32_t i = 0;
    for (uint32_t b : bodies) Store<uint32_t>(item + 8 + 4 * i++, b);
    Store<uint32_t>(item + 72, i);
    Store<float>(item + 76, step);
    Store<float>(item + 80, scale);
    return item;
  }
  std::string Call8(uint32_t address, uint32_t r3, float f1 = 0, float f2 = 0) {
    char text[96];
    snprintf(text, sizeof text, "%08X(%X,%g,%g)", address, r3, f1, f2);
    return text;
  }
  uint32_t interface_class_ = 0;
};

// The rest-state table: (state, timer above threshold, bit 21) -> (state,
// bit 0 of +148 cleared, velocities zeroed, integrated).
TEST_F(PhysicsJobTest, RestStateTransitions) {
  struct Case {
    uint32_t state;
    bool over, direct;
    uint32_t next;
    bool cleared, zeroed;
  } cases[] = {
      {3, true, false, 3, false, false}, {3, false, true, 3, false, false}, {0, false, false, 0, false, false},
      {4, true, true, 4, false, false},  {5, false, false, 0, true, false}, {7, false, true, 0, true, false},
      {0, true, false, 2, true, false},  {0, true, true, 1, true, false},   {2, false, true, 1, true, false},
      {5, true, true, 1, true, false},   {1, true, true, 1, false, false},  {1, false, false, 1, false, true},
      {2, true, false, 2, false, false}, {6, true, false, 6, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " over " << c.over << " direct " << c.direct);
    g_calls.clear();
    uint32_t body = Body();
    B(body)->activationState = int32_t(c.state);
    B(body)->sleepTimer = c.over ? 2.0f : 1.0f;  // "not above": equal to the threshold
    B(body)->restDelay = 1.0f;
    B(body)->bodyFlags = c.direct ? ph::kBodyFlagDirectRest : 0u;
    B(body)->stepFlags = 0xF1u;
    for (auto& v : B(body)->linearVelocity) v = 3.0f;
    for (auto& v : B(body)->angularVelocity) v = 3.0f;
    for (auto& a : B(body)->torqueAccumulator) a = 5.0f;
    for (auto& a : B(body)->forceAccumulator) a = 5.0f;
    Call(&vel_PSIntegrateBodiesJob_Execute, IntegrateItem({body}, 0.5f, 2.0f), 0u);
    EXPECT_EQ(uint32_t(int32_t(B(body)->activationState)), c.next);
    EXPECT_EQ(B(body)->stepFlags, c.cleared ? 0xF0u : 0xF1u);
    for (auto& v : B(body)->linearVelocity) EXPECT_EQ(float(v), c.zeroed ? 0.0f : 3.0f);
    for (auto& v : B(body)->angularVelocity) EXPECT_EQ(float(v), c.zeroed ? 0.0f : 3.0f);
    for (auto& a : B(body)->torqueAccumulator) EXPECT_EQ(float(a), 0.0f);
    for (auto& a : B(body)->forceAccumulator) EXPECT_EQ(float(a), 0.0f);
    std::string advance = Call8(ph::kAdvanceTransform, body, 0.5f);
    advance = advance.substr(0, advance.rfind(','));  // the routine takes no second float
    bool advanced = std::any_of(g_calls.begin(), g_calls.end(),
                                [&](const std::string& call) { return call.rfind(advance, 0) == 0; });
    EXPECT_EQ(advanced, c.next != 1 && c.next != 4);
  }
}

TEST_F(PhysicsJobTest, IntegrationCallOrderAndTimeFactor) {
  uint32_t body = Body();
  B(body)->moduleList4 = 1;
  Store<float>(body + ph::kTimeFactor, 0.5f);
  g_slot33 = true;
  Call(&vel_PSIntegrateBodiesJob_Execute, IntegrateItem({body}, 0.25f, 4.0f), 0u);
  std::vector<std::string> expected = {
      "slot28(0.25)", Call8(ph::kStepDynamics, body, 0.25f, 2.0f), Call8(ph::kAdvanceTransform, body, 0.25f),
      "slot22(2)",    Call8(ph::kEndStep, body, 0.25f, 2.0f),      "slot33(0.25)", "slot29(0.25)"};
  // EndStep and slot 33 see whatever the float registers still hold; compare names only there.
  ASSERT_EQ(g_calls.size(), expected.size());
  auto name = [](const std::string& call) { return call.substr(0, call.find('(')); };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(name(g_calls[i]), name(expected[i])) << i;
  EXPECT_EQ(g_calls[1], expected[1]);
  EXPECT_EQ(g_calls[3], "slot22(2)");
  // Bit 6: the engine's default time scale replaces the item's.
  g_calls.clear();
  B(body)->moduleList4 = 0;
  B(body)->bodyFlags = ph::kBodyFlagDefaultScale;
  Call(&vel_PSIntegrateBodiesJob_Execute, IntegrateItem({body}, 0.25f, 4.0f), 0u);
  EXPECT_EQ(g_calls[0], Call8(ph::kStepDynamics, body, 0.25f, 0.5f));
  // A batch of 0 bodies does nothing.
  g_calls.clear();
  Call(&vel_PSIntegrateBodiesJob_Execute, IntegrateItem({}, 0.25f, 4.0f), 0u);
  Call(&vel_PSCollideBodiesJob_Execute, IntegrateItem({}, 0.25f, 4.0f), 0u);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(PhysicsJobTest, CollideJobProcessesContactListsOnlyWhenItHasThem) {
  g_params = Alloc(64);
  for (uint32_t i = 0; i < 5; ++i) Store<uint32_t>(g_params + 4 * i, 0x100 + i);
  uint32_t body = Body();
  uint32_t item = Alloc(16);
  Store<uint32_t>(item + 8, body);
  Call(&vel_PSCollideBodyJob_Execute, item, 0u);
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0], Call8(ph::kUpdateContacts, body));
  EXPECT_EQ(g_calls[1].substr(0, 8), "slot13(0");
  EXPECT_EQ(g_calls[2], Call8(ph::kEnvCacheUpdate, body + ph::kInterface));
  EXPECT_EQ(g_calls[3].substr(0, 17), Call8(ph::kCollideBody, body + 168).substr(0, 17));
  // With contact lists: all six are processed, in order.
  g_calls.clear();
  for (uint32_t i = 0; i < 6; ++i) B(body)->contactManifolds[i] = i == 3 ? 0u : 0x900u + i;
  g_slot13 = false;  // does not collide this step
  Call(&vel_PSCollideBodyJob_Execute, item, 0u);
  ASSERT_EQ(g_calls.size(), 8u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(g_calls[2 + i].substr(0, 12), Call8(ph::kContactListProcess, i == 3 ? 0u : 0x900u + i).substr(0, 12));
  }
  // The parameter variant uses the item's block without asking the interface.
  g_calls.clear();
  B(body)->contactManifolds[0] = 0;
  Store<uint32_t>(item + 12, g_params);
  Call(&vel_PSCollideBodyParamsJob_Execute, item, 0u);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].substr(0, 8), "821D3E10");
}

TEST_F(PhysicsJobTest, WorldJobReleasesItsScratchOnlyWhenStillBusy) {
  g_scratch = Alloc(160);
  uint32_t item = Alloc(28);
  Store<float>(item + 24, 0.75f);
  Call(&vel_PSWorldJob_Execute, item, 0u);
  EXPECT_EQ(Load<uint32_t>(g_scratch + 152), 0u);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0], Call8(ph::kAcquireScratch, ph::kPhysicsWorld));
  EXPECT_EQ(g_calls[1].substr(0, 8), "821D4E28");
  // A context whose busy word changed meanwhile is left alone.
  Double(ph::kRunWorldJob, +[](PPCContext&, uint8_t* base) { kiln::memory::Store<uint32_t>(base, g_scratch + 152, 7); });
  Call(&vel_PSWorldJob_Execute, item, 0u);
  EXPECT_EQ(Load<uint32_t>(g_scratch + 152), 7u);
}

}  // namespace
}  // namespace tavel::test
