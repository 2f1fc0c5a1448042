#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "default_image.h"
#include "guest_fixture.h"
#include "kiln/fpcr.h"
#include "kiln/function_registry.h"
#include "kiln/guest_function.h"
#include "kiln/logging.h"
#include "kiln/ppc_trap.h"
#include "kiln/system/kernel_state.h"

// Guest functions of the test, placed past the end of the main image's code
// (still inside its function table), where no engine function can clash.
// The code base itself belongs to an engine function; the test puts its own there.
KILN_GUEST_FUNCTION(vel_Test_AtCodeBase, 0) { ctx.r3.u64 = 1; }
KILN_GUEST_FUNCTION(vel_Test_AtTableEnd, 0x82080000 + 0x30E6EC + 0xFFFC) { ctx.r3.u64 = 2; }
KILN_GUEST_FUNCTION(vel_Test_Replaced, 0x8238E700) { ctx.r3.u64 = 10; }
KILN_GUEST_FUNCTION(vel_Test_NoAddress, 0) { ctx.r3.u64 = 0x5Eu; }
KILN_GUEST_FUNCTION(vel_Test_AddArgs, 0x8238E800) {
  ctx.r3.u64 = ctx.r3.u32 + ctx.r4.u32 + ctx.r10.u32;
  ctx.f1 = ctx.f1 + ctx.f2;
}


namespace tavel::test {
namespace {

using Dispatch = GuestTest;
using vel::guest::kMainImage;

uint32_t g_resolved_marker = 0;
void ResolverDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0xAA; g_resolved_marker++; }

TEST_F(Dispatch, IndirectCallsUseTheTableWithinItsRange) {
  Double(0x82080000u, &vel_Test_AtCodeBase);
  vel::guest::CallAddress<kMainImage>(ctx(), base(), 0x82080000u);
  EXPECT_EQ(ctx().r3.u32, 1u);
  vel::guest::CallAddress<kMainImage>(ctx(), base(), 0x82080000u + 0x30E6EC + 0xFFFC);
  EXPECT_EQ(ctx().r3.u32, 2u);
}

TEST_F(Dispatch, IndirectCallsOutsideTheTableGoToTheResolver) {
  // Past the table's last slot, and below the code base: both resolve.
  const uint32_t beyond = 0x82080000u + 0x30E6EC + 0x10000;
  const uint32_t below = 0x8207FFFCu;
  for (uint32_t target : {beyond, below}) {
    Double(target, &ResolverDouble);  // outside the table: a synthetic entry
    ctx().resolver_target = 0;
    ctx().r3.u64 = 0;
    vel::guest::CallAddress<kMainImage>(ctx(), base(), target);
    EXPECT_EQ(ctx().r3.u32, 0xAAu);
    EXPECT_EQ(ctx().resolver_target, target);
  }
}

TEST_F(Dispatch, EmptySlotInRangeGoesToTheResolver) {
  const uint32_t empty = 0x82090000u;
  ASSERT_EQ(kiln::runtime::FindFunction(empty), nullptr);
  EXPECT_DEATH(vel::guest::CallAddress<kMainImage>(ctx(), base(), empty), "");
  // The death above ends a child; here the slot is filled and the table answers.
  Double(empty, &ResolverDouble);
  vel::guest::CallAddress<kMainImage>(ctx(), base(), empty);
  EXPECT_EQ(ctx().r3.u32, 0xAAu);
  EXPECT_EQ(ctx().resolver_target, 0u);
}

TEST_F(Dispatch, UnresolvableAddressLogsAndEndsTheProcess) {
  EXPECT_DEATH(
      {
        kiln::FlushLogging();
        vel::guest::CallAddress<kMainImage>(ctx(), base(), 0x12345678u);
      },
      "12345678");
  EXPECT_NE(kiln::runtime::ResolveIndirectFunction(0x12345678u), nullptr);
  EXPECT_TRUE(logs_.Contains("12345678"));
}

TEST_F(Dispatch, ReplacementIsReachedByTableAndDirectCall) {
  EXPECT_EQ(kiln::runtime::FindFunction(0x8238E700u), &vel_Test_Replaced);
  vel::guest::CallAddress<kMainImage>(ctx(), base(), 0x8238E700u);
  EXPECT_EQ(ctx().r3.u32, 110u);
  EXPECT_EQ(Call<uint32_t>(&vel_Test_Replaced), 110u);
  EXPECT_EQ(Call<uint32_t>(&vel_Test_Replaced_body), 10u);
  std::string error;
  EXPECT_TRUE(vel::image::CheckMainReplacements(error)) << error;
}

TEST_F(Dispatch, TypedCallPlacesArgumentsAndResults) {
  EXPECT_EQ(Call<uint32_t>(&vel_Test_AddArgs, 1u, 2u, 0u, 0u, 0u, 0u, 0u, 40u), 43u);
  ctx().f1 = 0;
  Call(&vel_Test_AddArgs, 0u, 0u, 1.5, 0u, 0u, 0u, 0u, 0u, 0u, 2.25f);
  EXPECT_EQ(ctx().f1, 3.75);
}

TEST_F(Dispatch, StackArgumentsGoAboveTheLinkageArea) {
  vel::guest::StackFrame frame(ctx(), base(), 0);
  Call(&vel_Test_NoAddress, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 0x99u, 0x9Au);
  EXPECT_EQ(Load<uint32_t>(frame.sp() + 0x54), 0x99u);
  EXPECT_EQ(Load<uint32_t>(frame.sp() + 0x58), 0x9Au);
}

TEST_F(Dispatch, StackFrameLowersAlignsAndRestoresR1) {
  uint64_t before = ctx().r1.u64;
  {
    vel::guest::StackFrame frame(ctx(), base(), 24);
    EXPECT_EQ(ctx().r1.u32 % 16, 0u);
    EXPECT_LE(ctx().r1.u32 + 0x80 + 24, uint32_t(before));
    EXPECT_EQ(Load<uint32_t>(ctx().r1.u32), uint32_t(before));  // back chain
    EXPECT_EQ(frame.local(0), ctx().r1.u32 + 0x80);
  }
  EXPECT_EQ(ctx().r1.u64, before);
}

TEST_F(Dispatch, VirtualCallReadsTheClassTable) {
  uint32_t table = Alloc(8);
  uint32_t object = Alloc(8);
  Store<uint32_t>(object, table);
  Store<uint32_t>(table + 4, 0x8238E800u);
  EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), object, 1, 5u), object + 5u);
}

TEST_F(Dispatch, FunctionsWithoutAddressGetStableSyntheticAddresses) {
  uint32_t a = vel::guest::AddressOf(&vel_Test_NoAddress);
  EXPECT_GE(a, kiln::memory::Layout::kSyntheticBase);
  EXPECT_LT(a, kiln::memory::Layout::kSyntheticBase + kiln::memory::Layout::kSyntheticSize);
  EXPECT_FALSE(runtime().memory().IsCommitted(a, 4));
  EXPECT_EQ(kiln::runtime::GuestAddressOfName("vel_Test_NoAddress"), a);
  vel::guest::CallAddress<kMainImage>(ctx(), base(), a);
  EXPECT_EQ(ctx().r3.u32, 0x5Eu);
  EXPECT_EQ(vel::guest::CallByName<uint32_t>("vel_Test_NoAddress", ctx(), base()), 0x5Eu);
  // The address depends only on the name: a second runtime assigns the same.
  TearDown();
  SetUp();
  EXPECT_EQ(vel::guest::AddressOf(&vel_Test_NoAddress), a);
}

TEST(FuncMappings, SortedEndedByZeroAndDuplicatesNameBoth) {
  kiln::GuestFunctionRecord records[] = {
      {0x8238E800, 0, &vel_Test_AddArgs, &vel_Test_AddArgs_body, "vel_Test_AddArgs"},
      {0x82080000, 0, &vel_Test_AtCodeBase, &vel_Test_AtCodeBase_body, "vel_Test_AtCodeBase"},
      {0, 0, &vel_Test_NoAddress, &vel_Test_NoAddress_body, "vel_Test_NoAddress"},
  };
  std::vector<kiln::PPCFuncMapping> out;
  std::string error;
  ASSERT_TRUE(kiln::runtime::BuildFuncMappings(records, out, error));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].guest, 0x82080000u);
  EXPECT_EQ(out[1].guest, 0x8238E800u);
  EXPECT_EQ(out[2].guest, 0u);
  EXPECT_EQ(out[2].host, nullptr);

  records[2].guest_address = 0x8238E800;
  EXPECT_FALSE(kiln::runtime::BuildFuncMappings(records, out, error));
  EXPECT_NE(error.find("vel_Test_AddArgs"), std::string::npos);
  EXPECT_NE(error.find("vel_Test_NoAddress"), std::string::npos);
  EXPECT_NE(error.find("8238E800"), std::string::npos);
}

TEST(FuncMappings, ImageRegistersItsFunctionsThroughTheRegistrar) {
  struct Recorder final : kiln::runtime::IModuleRegistrar {
    std::vector<std::pair<uint32_t, PPCFunc*>> pairs;
    void Register(uint32_t a, PPCFunc* f) override { pairs.emplace_back(a, f); }
  } recorder;
  tavel_RegisterFunctions(&recorder);
  ASSERT_FALSE(recorder.pairs.empty());
  EXPECT_TRUE(std::is_sorted(recorder.pairs.begin(), recorder.pairs.end(),
                             [](auto& a, auto& b) { return a.first < b.first; }));
  bool found = false;
  for (auto& [a, f] : recorder.pairs) found |= a == 0x8238E700u && f == &vel_Test_Replaced;
  EXPECT_TRUE(found);
}

TEST_F(Dispatch, TrapsLogByType) {
  uint32_t text = AllocString("hello world");
  ppc_trap(ctx(), base(), 25);
  EXPECT_TRUE(logs_.lines().empty());
  ppc_trap(ctx(), base(), 21);
  EXPECT_TRUE(logs_.Contains("cpu warning Unknown trap type 21"));
  ppc_trap(ctx(), base(), 0);
  EXPECT_TRUE(logs_.Contains("tw/td trap hit (type 0)"));
  kiln::SetLogCategoryLevel("cpu", 0);
  ctx().r3.u64 = text;
  ctx().r4.u64 = 0x10005;
  ppc_trap(ctx(), base(), 20);
  EXPECT_TRUE(logs_.Contains("cpu debug (service trap) hello"));
  EXPECT_FALSE(logs_.Contains("hello "));
  kiln::SetLogCategoryLevel("cpu", 2);
}

TEST_F(Dispatch, ControlWordAfterVectorThenScalarRun) {
  ctx().fpcr = 0;
  kiln::ppc::EnterVectorFpMode(ctx());
  EXPECT_EQ(ctx().fpcr & kiln::ppc::kFpcrFlushBits, kiln::ppc::kFpcrFlushBits);
  EXPECT_EQ(kiln::ppc::ReadHostFpcr() & kiln::ppc::kFpcrFlushBits, kiln::ppc::kFpcrFlushBits);
  // Under flush mode a denormal result becomes zero.
  volatile float tiny = 1e-38f;
  volatile float scaled = tiny * 0.01f;
  EXPECT_EQ(scaled, 0.0f);
  kiln::ppc::EnterScalarFpMode(ctx());
  EXPECT_EQ(ctx().fpcr & kiln::ppc::kFpcrFlushBits, 0u);
  EXPECT_EQ(kiln::ppc::ReadHostFpcr() & kiln::ppc::kFpcrFlushBits, 0u);
  scaled = tiny * 0.01f;
  EXPECT_NE(scaled, 0.0f);
}

}  // namespace
}  // namespace tavel::test
