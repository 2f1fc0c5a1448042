// Guest threads: creation through _beginthreadex, exit codes, identity,
// thread-local slots, suspension and scheduling hints.
#include <gtest/gtest.h>

#include "guest_fixture.h"
#include "kiln/function_registry.h"
#include "kiln/guest_function.h"
#include "kiln/system/kernel_state.h"
#include "kiln/system/xthread.h"
#include "xdk/xdk.h"

// Thread bodies of the tests. Each takes a guest record in r3:
//   +0 out: GetCurrentThreadId on the thread
//   +4 in:  thread-local slot
//   +8 out: the slot's value seen first
//   +12 in: value the thread stores in the slot
//   +16 out: the slot's value after storing
KILN_GUEST_FUNCTION(vel_Test_KernelThreadBody, 0) {
  uint32_t record = ctx.r3.u32;
  uint32_t id = vel::guest::Call<uint32_t>(&xdk::GetCurrentThreadId, ctx, base);
  kiln::memory::Store<uint32_t>(base, record + 0, id);
  uint32_t slot = kiln::memory::Load<uint32_t>(base, record + 4);
  kiln::memory::Store<uint32_t>(base, record + 8, vel::guest::Call<uint32_t>(&xdk::KeTlsGetValue, ctx, base, slot));
  vel::guest::Call<uint32_t>(&xdk::KeTlsSetValue, ctx, base, slot, kiln::memory::Load<uint32_t>(base, record + 12));
  kiln::memory::Store<uint32_t>(base, record + 16,
                                vel::guest::Call<uint32_t>(&xdk::KeTlsGetValue, ctx, base, slot));
  ctx.r3.u64 = record ^ 0x5A5A0000u;  // the exit code
}

// Waits for the event whose handle is in r3, then returns 7.
KILN_GUEST_FUNCTION(vel_Test_KernelThreadWaits, 0) {
  vel::guest::Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, ctx.r3.u32, 0xFFFFFFFFu);
  ctx.r3.u64 = 7;
}

namespace tavel::test {
namespace {

constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;
constexpr uint32_t kWaitTimedOut = 258;
constexpr uint32_t kCreateSuspended = 4;

class Threads : public GuestTest {
 protected:
  uint32_t Begin(PPCFunc* body, uint32_t arg, uint32_t flags = 0, uint32_t stack = 0x8000) {
    id_out_ = Alloc(4);
    return Call<uint32_t>(&xdk::_beginthreadex, 0u, stack, vel::guest::AddressOf(body), arg, flags, id_out_);
  }
  std::shared_ptr<kiln::system::XThread> Thread(uint32_t handle) {
    return runtime().kernel_state().LookupAs<kiln::system::XThread>(handle);
  }
  uint32_t id_out_ = 0;
};

TEST_F(Threads, ThreadRunsItsFunctionAndEndsWithItsResult) {
  uint32_t slot = Call<uint32_t>(&xdk::KeTlsAlloc);
  uint32_t record = Alloc(20);
  Store<uint32_t>(record + 4, slot);
  Store<uint32_t>(record + 12, 0x2222);
  uint32_t handle = Begin(&vel_Test_KernelThreadBody, record);
  ASSERT_NE(handle, 0u);
  auto thread = Thread(handle);
  ASSERT_TRUE(thread);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, handle, 5000u), 0u);
  thread->Join();
  EXPECT_EQ(thread->exit_code(), record ^ 0x5A5A0000u);
  // A finished thread stays signalled.
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, handle, 0u), 0u);
  // The id written for the creator is the one the thread saw, never 0 and
  // never the creator's.
  uint32_t id = Load<uint32_t>(id_out_);
  EXPECT_EQ(Load<uint32_t>(record), id);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, Call<uint32_t>(&xdk::GetCurrentThreadId));
  EXPECT_EQ(Call<uint32_t>(&xdk::CloseHandle, handle), 1u);
}

TEST_F(Threads, ThreadLocalSlotsAreSeparatePerThread) {
  uint32_t slot = Call<uint32_t>(&xdk::KeTlsAlloc);
  ASSERT_NE(slot, 0xFFFFFFFFu);
  EXPECT_EQ(Call<uint32_t>(&xdk::KeTlsGetValue, slot), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::KeTlsSetValue, slot, 0x1111u), 1u);
  uint32_t records[2];
  uint32_t handles[2];
  for (int i = 0; i < 2; ++i) {
    records[i] = Alloc(20);
    Store<uint32_t>(records[i] + 4, slot);
    Store<uint32_t>(records[i] + 12, 0x3000u + i);
    handles[i] = Begin(&vel_Test_KernelThreadBody, records[i]);
    ASSERT_NE(handles[i], 0u);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, handles[i], 5000u), 0u);
    Thread(handles[i])->Join();
    EXPECT_EQ(Load<uint32_t>(records[i] + 8), 0u) << "a new thread starts with the slot at 0";
    EXPECT_EQ(Load<uint32_t>(records[i] + 16), 0x3000u + i);
  }
  EXPECT_NE(Load<uint32_t>(records[0]), Load<uint32_t>(records[1]));
  EXPECT_EQ(Call<uint32_t>(&xdk::KeTlsGetValue, slot), 0x1111u);
}

TEST_F(Threads, SlotsRunOutAndBadSlotsAreRefused) {
  uint32_t allocated = 0;
  while (Call<uint32_t>(&xdk::KeTlsAlloc) != 0xFFFFFFFFu) ++allocated;
  EXPECT_EQ(allocated, kiln::system::KernelState::kTlsSlotCount);
  EXPECT_EQ(Call<uint32_t>(&xdk::KeTlsSetValue, allocated, 1u), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::KeTlsGetValue, allocated), 0u);
}

TEST_F(Threads, SuspendedThreadWaitsForResume) {
  uint32_t event = Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, 1u, 0u);  // already set
  uint32_t handle = Begin(&vel_Test_KernelThreadWaits, event, kCreateSuspended);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, handle, 30u), kWaitTimedOut);
  EXPECT_EQ(Thread(handle)->Resume(), 1u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, handle, 5000u), 0u);
  Thread(handle)->Join();
  EXPECT_EQ(Thread(handle)->exit_code(), 7u);
}

TEST_F(Threads, WaitOnARunningThreadTimesOut) {
  uint32_t event = Call<uint32_t>(&xdk::CreateEventA, 0u, 0u, 0u, 0u);
  uint32_t handle = Begin(&vel_Test_KernelThreadWaits, event);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, handle, 20u), kWaitTimedOut);
  EXPECT_EQ(Call<uint32_t>(&xdk::SetEvent, event), 1u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, handle, kWaitInfinite), 0u);
  Thread(handle)->Join();
}

TEST_F(Threads, CreationWithoutRoomForTheStackFailsWithNoResources) {
  uint32_t handle = Begin(&vel_Test_KernelThreadWaits, 0, 0, 0x20000000u);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::GetLastError), 1450u);
}

TEST_F(Threads, PriorityAndProcessorAreKeptPerThread) {
  uint32_t event = Call<uint32_t>(&xdk::CreateEventA, 0u, 0u, 0u, 0u);
  uint32_t handle = Begin(&vel_Test_KernelThreadWaits, event);
  EXPECT_EQ(Call<uint32_t>(&xdk::SetThreadPriority, handle, -2), 1u);
  EXPECT_EQ(Thread(handle)->priority(), -2);
  EXPECT_EQ(Call<uint32_t>(&xdk::XSetThreadProcessor, handle, 4u), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XSetThreadProcessor, handle, 5u), 4u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XSetThreadProcessor, handle, 6u), 0xFFFFFFFFu);
  EXPECT_EQ(Call<uint32_t>(&xdk::SetThreadPriority, 0x1234u, 0), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::GetLastError), 6u);
  Call<uint32_t>(&xdk::SetEvent, event);
  Thread(handle)->Join();
}

}  // namespace
}  // namespace tavel::test
