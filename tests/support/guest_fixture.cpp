#include "guest_fixture.h"

#include <cstring>

#include "default_image.h"
#include "kiln/function_registry.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "vel/image_fact_check.h"

namespace tavel::test {

namespace {
constexpr uint32_t kScratchSize = 16u << 20;
}

bool LayoutImageFacts(std::span<const kiln::ImageFactRecord> facts) {
  std::string conflict;
  if (!vel::image::CheckFactOverlaps(facts, conflict)) {
    ADD_FAILURE() << conflict;
    return false;
  }
  uint8_t* base = kiln::memory::VirtualMembase();
  for (const auto& fact : facts) {
    uint8_t* host = kiln::memory::Translate(base, fact.address);
    switch (fact.kind) {
      case kiln::ImageFactKind::kKnown:
      case kiln::ImageFactKind::kString:
        std::memcpy(host, fact.data, fact.size);
        break;
      case kiln::ImageFactKind::kZero:
        std::memset(host, 0, fact.size);
        break;
      case kiln::ImageFactKind::kUnknown:
        for (uint32_t i = 0; i < fact.size; ++i) host[i] = static_cast<uint8_t>(kPoison >> (24 - 8 * (i % 4)));
        break;
      case kiln::ImageFactKind::kClassTable: {
        auto* slots = static_cast<const kiln::ImageClassSlot*>(fact.data);
        for (uint32_t i = 0; i < fact.count; ++i) {
          uint32_t target = 0;
          if (slots[i].function) {
            target = kiln::runtime::GuestAddressOf(slots[i].function);
          } else if (slots[i].address) {
            target = slots[i].address;
          }
          if (target == 0) {
            target = kiln::runtime::AssignFailingAddress(std::string("class table ") + fact.name + " slot " +
                                                         std::to_string(i));
          }
          kiln::memory::Store<uint32_t>(base, fact.address + i * 4, target);
        }
        break;
      }
    }
  }
  return true;
}

void GuestTest::SetUp() {
  kiln::InitLoggingEarly();  // lines also reach stderr, where death tests look for them
  runtime_ = std::make_unique<kiln::Runtime>(kiln::PathConfig{});
  kiln::RuntimeConfig config;
  config.physical_heap_bytes = physical_heap_bytes_;
  config.module_folder = TAVEL_BUILD_DIR;
  ASSERT_FALSE(kiln::StatusFailed(runtime_->Setup(PPCImageConfig, config)));
  ASSERT_TRUE(LayoutImageFacts(vel::image::MainFacts()));
  thread_ = kiln::system::XThread::BindCurrent(0x40000, "test");
  ASSERT_NE(thread_->stack_base(), 0u);
}

void GuestTest::TearDown() {
  kiln::system::XThread::UnbindCurrent();
  thread_.reset();
  runtime_.reset();
}

uint32_t GuestTest::Alloc(uint32_t size, uint32_t alignment) {
  if (!scratch_) {
    scratch_ = runtime_->memory().virtual_heap().Alloc(kScratchSize);
    std::memset(kiln::memory::Translate(base(), scratch_), 0, kScratchSize);
  }
  uint32_t start = (scratch_ + scratch_used_ + alignment - 1) & ~(alignment - 1);
  scratch_used_ = start - scratch_ + size;
  EXPECT_LE(scratch_used_, kScratchSize) << "test scratch memory exhausted";
  return start;
}

const kiln::ImageFactRecord* FindImageFact(std::string_view name) {
  for (const auto& fact : vel::image::MainFacts()) {
    if (fact.name && name == fact.name) return &fact;
  }
  return nullptr;
}

void GuestTest::SetK(uint32_t n, float value) { Store<float>(kConstantPool + n, value); }
void GuestTest::SetD(uint32_t n, double value) { Store<double>(kConstantPool + n, value); }

void GuestTest::SetTuning(std::string_view name, float value) {
  const kiln::ImageFactRecord* fact = FindImageFact(name);
  ASSERT_NE(fact, nullptr) << "no image fact named \"" << name << "\"";
  ASSERT_GE(fact->size, 4u) << "image fact \"" << name << "\" is smaller than a float";
  Store<float>(fact->address, value);
}

void GuestTest::SetTuning(std::string_view name, uint32_t value) {
  const kiln::ImageFactRecord* fact = FindImageFact(name);
  ASSERT_NE(fact, nullptr) << "no image fact named \"" << name << "\"";
  ASSERT_GE(fact->size, 4u) << "image fact \"" << name << "\" is smaller than a word";
  Store<uint32_t>(fact->address, value);
}

uint32_t GuestTest::AllocString(std::string_view text) {
  uint32_t address = Alloc(static_cast<uint32_t>(text.size() + 1), 4);
  std::memcpy(kiln::memory::Translate(base(), address), text.data(), text.size());
  return address;
}

}  // namespace tavel::test
