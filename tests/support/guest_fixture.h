// Shared fixture for tests of guest code.
//
// Each test gets fresh guest memory: a new runtime with the main image
// registered (its function table filled from the guest functions linked into
// the test), the image facts laid out as a synthetic image, and a guest thread
// bound to the test's own thread with a stack. Typical use:
//
//   TEST_F(GuestTest, LockIsRecursive) {
//     uint32_t lock = Alloc(20);
//     Call<uint32_t>(&vel_WorkBuf_Lock, lock, 0xFFFFFFFFu);
//     EXPECT_EQ(Load<uint32_t>(lock + 16), 1u);
//   }
//
// Facts the image declares as unknown are filled with kPoison so a test that
// forgets to set one fails visibly; unknown class-table slots point at
// addresses that fail loudly naming the table and slot.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "kiln/memory.h"
#include "kiln/runtime.h"
#include "kiln/system/xthread.h"
#include "log_capture.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

namespace tavel::test {

inline constexpr uint32_t kPoison = 0xDEADBEEFu;

// The constant pool of the main image: K + n is the byte at kConstantPool + n.
inline constexpr uint32_t kConstantPool = 0x82067A90u;

// Lays out the declared image facts in guest memory (the synthetic image).
// Facts that cover the same bytes must agree: a conflict adds a test failure
// naming both facts, lays out nothing and returns false.
bool LayoutImageFacts(std::span<const kiln::ImageFactRecord> facts);
// The image fact declared under a name, or null.
const kiln::ImageFactRecord* FindImageFact(std::string_view name);

class GuestTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  PPCContext& ctx() { return thread_->context(); }
  uint8_t* base() { return runtime_->virtual_membase(); }
  kiln::Runtime& runtime() { return *runtime_; }
  kiln::system::XThread& thread() { return *thread_; }

  // Scratch guest memory (zeroed), freed with the runtime.
  uint32_t Alloc(uint32_t size, uint32_t alignment = 16);
  // Copies a NUL-terminated string into fresh guest memory.
  uint32_t AllocString(std::string_view text);

  template <typename T>
  T Load(uint32_t address) {
    return kiln::memory::Load<T>(base(), address);
  }
  template <typename T>
  void Store(uint32_t address, T value) {
    kiln::memory::Store<T>(base(), address, value);
  }

  // Constant-pool words for a test: the float or double at K + n.
  void SetK(uint32_t n, float value);
  void SetD(uint32_t n, double value);
  // A tuning value of the image by its fact's name (the label of its
  // KILN_IMAGE_* declaration), as a float or a word.
  void SetTuning(std::string_view name, float value);
  void SetTuning(std::string_view name, uint32_t value);

  // Puts a test double at a guest address (a table slot or a synthetic one).
  void Double(uint32_t address, PPCFunc* fn) { kiln::runtime::SetFunction(address, fn); }

  template <typename R = void, typename... Args>
  R Call(PPCFunc* fn, Args... args) {
    return vel::guest::Call<R>(fn, ctx(), base(), args...);
  }
  template <typename R = void, typename... Args>
  R CallAt(uint32_t address, Args... args) {
    return vel::guest::CallAt<R>(address, ctx(), base(), args...);
  }

  // Size of the heap behind XPhysicalAlloc; a fixture may raise it before SetUp.
  uint32_t physical_heap_bytes_ = 16u << 20;
  LogCapture logs_;
  std::unique_ptr<kiln::Runtime> runtime_;
  std::shared_ptr<kiln::system::XThread> thread_;
  uint32_t scratch_ = 0;
  uint32_t scratch_used_ = 0;
};

}  // namespace tavel::test
