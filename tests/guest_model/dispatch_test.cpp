#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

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
KILN_GUEST_ALIAS(vel_Test_SumArgs, vel_Test_AddArgs);
KILN_GUEST_ALIAS(vel_Test_ReplacedAgain, vel_Test_Replaced);

// Keeps the argument registers as the callee finds them, then answers in r3 and f1.
struct SeenArgs {
  uint64_t r[8];  // r3..r10
  double f[13];   // f1..f13
};
SeenArgs g_seen;
KILN_GUEST_FUNCTION(vel_Test_SeeArgs, 0) {
  for (int i = 0; i < 8; ++i) g_seen.r[i] = ctx.gpr(3 + i).u64;
  for (int i = 0; i < 13; ++i) g_seen.f[i] = ctx.fpr(1 + i);
  ctx.r3.u64 = 0xFFFFFFFF00000101ull;
  ctx.f1 = 6.5;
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

// The console's convention: each argument has the position of its place in
// the list; integers take the general register (or stack slot) of their
// position, floats the next of f1..f13 and use up their position. Registers
// an argument does not set keep what they held.
TEST_F(Dispatch, TypedCallsPlaceArgumentsByPosition) {
  constexpr uint64_t kKept = 0x5A5A5A5A5A5A5A5Aull;
  constexpr double kKeptF = -7.75;
  constexpr uint64_t kKeptSlot = 0xA5A5A5A5A5A5A5A5ull;
  constexpr uint32_t kSlots = 8;  // r1 + 0x50 .. r1 + 0x8F
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<std::pair<int, uint64_t>> gpr;  // register number, value
    std::vector<std::pair<int, double>> fpr;
    std::vector<std::pair<uint32_t, uint64_t>> slots;  // offset from r1 of an 8-byte slot, value
  };
  auto& c_ = ctx();
  uint8_t* b_ = base();
  PPCFunc* fn = &vel_Test_SeeArgs;
  std::vector<float> thirteen(13);
  std::vector<std::pair<int, double>> in_f1_to_f13;
  for (int i = 0; i < 13; ++i) {
    thirteen[i] = 0.5f + i;
    in_f1_to_f13.emplace_back(1 + i, thirteen[i]);
  }
  uint32_t table = Alloc(8), object = Alloc(8);
  Store<uint32_t>(object, table);
  Store<uint32_t>(table + 4, vel::guest::AddressOf(fn));
  const std::vector<Case> cases = {
      {"int, float, int", [&] { vel::guest::Call(fn, c_, b_, 1u, 2.5f, 3u); },
       {{3, 1}, {5, 3}}, {{1, 2.5}}, {}},
      {"float, float, float, pointer", [&] { vel::guest::Call(fn, c_, b_, 1.0f, 2.0f, 3.0f, 0x40001000u); },
       {{6, 0x40001000u}}, {{1, 1.0}, {2, 2.0}, {3, 3.0}}, {}},
      {"nine ints with a float between, reaching the stack",
       [&] { vel::guest::Call(fn, c_, b_, 1u, 2u, 3u, 4u, 0.25f, 5u, 6u, 7u, 8u, 9u); },
       {{3, 1}, {4, 2}, {5, 3}, {6, 4}, {8, 5}, {9, 6}, {10, 7}}, {{1, 0.25}}, {{0x50, 8}, {0x58, 9}}},
      {"a double takes one position; signed values widen", [&] {
         vel::guest::Call(fn, c_, b_, int32_t{-2}, 1.0e300, uint8_t{0xFF}, int64_t{-3}, uint64_t{1} << 40);
       },
       {{3, ~1ull}, {5, 0xFF}, {6, ~2ull}, {7, 1ull << 40}}, {{1, 1.0e300}}, {}},
      {"floats beyond f13 go to their stack slots", [&] {
         const auto& t = thirteen;
         vel::guest::Call(fn, c_, b_, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12],
                          -1.5f, 2.0e-300, 7u);
       },
       {}, in_f1_to_f13,
       // Position 13: the float in the slot's low word, its high word kept;
       // position 14: the double fills its slot; position 15: the integer.
       {{0x50 + 5 * 8, (kKeptSlot & ~0xFFFFFFFFull) | std::bit_cast<uint32_t>(-1.5f)},
        {0x50 + 6 * 8, std::bit_cast<uint64_t>(2.0e-300)},
        {0x50 + 7 * 8, 7}}},
      {"virtual: the object first", [&] { vel::guest::CallVirtual(c_, b_, object, 1, 0.5f, 0x77u); },
       {{3, object}, {5, 0x77}}, {{1, 0.5}}, {}},
      {"by address", [&] { vel::guest::CallAt(vel::guest::AddressOf(fn), c_, b_, 4.0, 8u); },
       {{4, 8}}, {{1, 4.0}}, {}},
      {"by name", [&] { vel::guest::CallByName("vel_Test_SeeArgs", c_, b_, 0x10u, 0x20u, 3.0f, 0x30u); },
       {{3, 0x10}, {4, 0x20}, {6, 0x30}}, {{1, 3.0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vel::guest::StackFrame frame(ctx(), base(), 64);
    for (int i = 3; i <= 10; ++i) ctx().gpr(i).u64 = kKept;
    for (int i = 1; i <= 13; ++i) ctx().fpr(i) = kKeptF;
    for (uint32_t i = 0; i < kSlots; ++i) Store<uint64_t>(frame.sp() + 0x50 + 8 * i, kKeptSlot);
    g_seen = {};
    c.call();

    for (int reg = 3; reg <= 10; ++reg) {
      uint64_t want = kKept;
      for (auto [n, v] : c.gpr) want = n == reg ? v : want;
      EXPECT_EQ(g_seen.r[reg - 3], want) << "r" << reg;
    }
    for (int reg = 1; reg <= 13; ++reg) {
      double want = kKeptF;
      for (auto [n, v] : c.fpr) want = n == reg ? v : want;
      EXPECT_EQ(g_seen.f[reg - 1], want) << "f" << reg;
    }
    for (uint32_t i = 0; i < kSlots; ++i) {
      uint64_t want = kKeptSlot;
      for (auto [off, v] : c.slots) want = off == 0x50 + 8 * i ? v : want;
      EXPECT_EQ(Load<uint64_t>(frame.sp() + 0x50 + 8 * i), want) << "slot r1+0x" << std::hex << 0x50 + 8 * i;
    }
  }
}

TEST_F(Dispatch, TypedCallsTakeResultsFromR3AndF1) {
  EXPECT_EQ(Call<uint32_t>(&vel_Test_SeeArgs), 0x101u);
  EXPECT_EQ(Call<uint64_t>(&vel_Test_SeeArgs), 0xFFFFFFFF00000101ull);
  EXPECT_EQ(Call<uint8_t>(&vel_Test_SeeArgs), 1u);
  EXPECT_TRUE(Call<bool>(&vel_Test_SeeArgs));
  EXPECT_EQ(Call<double>(&vel_Test_SeeArgs), 6.5);
  EXPECT_EQ(Call<float>(&vel_Test_SeeArgs), 6.5f);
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

TEST_F(Dispatch, AliasReachesTheOneFunctionUnderBothNames) {
  EXPECT_EQ(kiln::runtime::FindFunctionByName("vel_Test_SumArgs"), &vel_Test_AddArgs);
  for (const char* name : {"vel_Test_AddArgs", "vel_Test_SumArgs"}) {
    ctx().r10.u64 = 0;
    EXPECT_EQ(vel::guest::CallByName<uint32_t>(name, ctx(), base(), 20u, 22u), 42u) << name;
  }
  // An alias of a replaced function reaches the replacement, as the address does.
  EXPECT_EQ(vel::guest::CallByName<uint32_t>("vel_Test_ReplacedAgain", ctx(), base()), 110u);
  // One address: the alias finds it, and the address keeps the function's own name.
  EXPECT_EQ(kiln::runtime::GuestAddressOfName("vel_Test_SumArgs"), 0x8238E800u);
  EXPECT_EQ(kiln::runtime::NameOfAddress(0x8238E800u), "vel_Test_AddArgs");
  EXPECT_EQ(vel::guest::AddressOf(&vel_Test_AddArgs), 0x8238E800u);
  // No second function record, so the mapping array holds the address once.
  std::vector<kiln::PPCFuncMapping> out;
  std::string error;
  ASSERT_TRUE(kiln::runtime::BuildFuncMappings(vel::image::MainFunctions(), out, error)) << error;
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](auto& m) { return m.guest == 0x8238E800u; }), 1);
  for (const auto& r : vel::image::MainFunctions()) EXPECT_STRNE(r.name, "vel_Test_SumArgs");
}

TEST_F(Dispatch, AliasTakesNoNameAnotherImageRegistered) {
  const kiln::GuestAliasRecord taken{&vel_Test_AddArgs, "vel_Test_AtTableEnd", "vel_Test_AddArgs", 0};
  kiln::PPCImageInfo other{};
  other.code_base = 0x89010000u;
  other.code_size = 0x1000u;
  other.image_base = 0x89000000u;
  other.image_size = 0x20000u;
  other.aliases = &taken;
  other.alias_count = 1;
  std::string error;
  EXPECT_FALSE(kiln::runtime::RegisterImage(other, error));
  EXPECT_NE(error.find("vel_Test_AtTableEnd"), std::string::npos) << error;
  EXPECT_EQ(kiln::runtime::FindFunctionByName("vel_Test_AtTableEnd"), &vel_Test_AtTableEnd);
}

TEST(FuncMappings, AliasesNameAFunctionOfTheImageAndANewName) {
  const kiln::GuestFunctionRecord records[] = {
      {0x8238E800, 0, &vel_Test_AddArgs, &vel_Test_AddArgs_body, "vel_Test_AddArgs"},
      {0x82080000, 0, &vel_Test_AtCodeBase, &vel_Test_AtCodeBase_body, "vel_Test_AtCodeBase"},
  };
  const kiln::GuestAliasRecord good{&vel_Test_AddArgs, "vel_Test_SumArgs", "vel_Test_AddArgs", 0};
  const struct {
    std::vector<kiln::GuestAliasRecord> aliases;
    const char* error;  // empty: accepted
  } cases[] = {
      {{good}, ""},
      {{{&vel_Test_NoAddress, "vel_Test_Elsewhere", "vel_Test_NoAddress", 0}}, "not a guest function of this image"},
      {{{&vel_Test_AddArgs, "vel_Test_AtCodeBase", "vel_Test_AddArgs", 0}}, "already the name of a guest function"},
      {{good, {&vel_Test_AtCodeBase, "vel_Test_SumArgs", "vel_Test_AtCodeBase", 0}}, "given twice"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(kiln::runtime::CheckAliases(records, c.aliases, error), *c.error == 0) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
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
