// Physics modules on a body: priority keys raised by the attachment count,
// the phase lists of the body's context, and which states run the phases.
#include "physics/modules/module_record.h"
#include "solver_fixture.h"

namespace tavel::test {
namespace {

std::vector<uint32_t>* g_moduleRuns = nullptr;
void ModulesBitsDouble(PPCContext& ctx, uint8_t* base) {
  ctx.r3.u64 = kiln::memory::Load<uint32_t>(base, ctx.r3.u32 + 48);  // the test keeps the bits at +48
}
void ModulesRunDouble(PPCContext& ctx, uint8_t* base) {
  g_moduleRuns->push_back(ctx.r3.u32);
  ctx.r3.u64 = kiln::memory::Load<uint32_t>(base, ctx.r3.u32 + 52);  // and its phase-2 answer at +52
}

class ModulesTest : public SolverTest {
 protected:
  void SetUp() override {
    SolverTest::SetUp();
    g_moduleRuns = &runs_;
    if (!kiln::runtime::FindFunctionByName("test module bits")) {
      kiln::runtime::AssignSyntheticAddress("test module bits", &ModulesBitsDouble);
      kiln::runtime::AssignSyntheticAddress("test module run", &ModulesRunDouble);
    }
    table_ = Alloc(32);
    for (uint32_t slot = 1; slot <= 4; ++slot) Store<uint32_t>(table_ + 4 * slot, kiln::runtime::GuestAddressOfName("test module run"));
    Store<uint32_t>(table_ + 28, kiln::runtime::GuestAddressOfName("test module bits"));
    body_ = OwnedBody();
    B(body_)->modules.growStep = 2;
    B(body_)->contextMask = 1;
  }
  void TearDown() override {
    g_moduleRuns = nullptr;
    SolverTest::TearDown();
  }
  uint32_t Module(uint32_t priority, uint32_t bits, uint32_t answer = 0, uint32_t context = 1) {
    uint32_t m = Alloc(64);
    Store<uint32_t>(m, table_);
    auto* h = vel::base::Rec<PSModuleHead>(base(), m);
    h->priority = priority;
    h->contextMask = context;
    Store<uint32_t>(m + 48, bits);
    Store<uint32_t>(m + 52, answer);
    return m;
  }
  PSModuleHead* M(uint32_t m) { return vel::base::Rec<PSModuleHead>(base(), m); }
  std::vector<uint32_t> runs_;
  uint32_t table_ = 0, body_ = 0;
};

TEST_F(ModulesTest, AttachmentOrderAndPhaseLists) {
  uint32_t first = Module(5, 0x5), second = Module(5, 0x2, 1), third = Module(3, 0x8, 2), other = Module(0, 0xF, 0, 2);
  for (uint32_t m : {first, second, third, other}) Call(&vel_PSBody_AttachModule, body_, m);
  // Keys 5+0, 5+1, 3+2, 0+3: equal keys keep their attachment order.
  EXPECT_EQ(uint32_t(M(first)->priority), 5u);
  EXPECT_EQ(uint32_t(M(second)->priority), 6u);
  EXPECT_EQ(uint32_t(M(third)->priority), 5u);
  EXPECT_EQ(uint32_t(M(other)->priority), 3u);
  EXPECT_EQ(uint32_t(M(first)->owner), body_);
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < B(body_)->modules.count; ++i) order.push_back(Load<uint32_t>(B(body_)->modules.data + 4 * i));
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], other);
  EXPECT_EQ(order[3], second);
  // Bits 0x5: lists 1 and 4; the module of another context is in none.
  EXPECT_EQ(uint32_t(B(body_)->moduleList1), first);
  EXPECT_EQ(uint32_t(M(first)->next[0]), 0u);
  EXPECT_EQ(uint32_t(B(body_)->moduleList4), first);
  EXPECT_EQ(uint32_t(B(body_)->moduleList2), second);
  EXPECT_EQ(uint32_t(B(body_)->moduleList8), third);

  // Phase 2 ORs the answers; state 4 still runs it, state 1 with 0x80 does not.
  struct Case {
    int32_t state;
    uint32_t flags;
    uint32_t phase2, phase4Runs;
  } cases[] = {{0, 0, 1, 1}, {4, 0, 1, 0}, {1, 0x80, 0, 0}, {1, 0, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    B(body_)->activationState = c.state;
    B(body_)->bodyFlags = c.flags;
    runs_.clear();
    EXPECT_EQ(Call<uint32_t>(&vel_PSBody_RunModulePhase2, body_, 0u, 0u, 0u, 0.1f), c.phase2);
    runs_.clear();
    Call(&vel_PSBody_RunModulePhase4, body_, 0.1f);
    EXPECT_EQ(runs_.size(), c.phase4Runs);
  }

  // A body whose context mask is 0 has four empty lists.
  B(body_)->contextMask = 0;
  Call(&vel_PSBody_RebuildModuleLists, body_);
  EXPECT_EQ(uint32_t(B(body_)->moduleList1) | uint32_t(B(body_)->moduleList2) | uint32_t(B(body_)->moduleList4) |
                uint32_t(B(body_)->moduleList8),
            0u);
}

}  // namespace
}  // namespace tavel::test
