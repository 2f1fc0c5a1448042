// Text routines on the booted engine's main thread: they take their working
// space from the thread's own scratch stack, which start-up gives 1 MiB. A
// string handle takes a 32 KiB block and 5 KiB of areas; narrow formatting
// a 32 KiB block.
#include <atomic>
#include <string>

#include "boot_fixture.h"
#include "text/string_table.h"

namespace tavel::test {
namespace {

namespace engine = vel::engine;
namespace ext = vel::engine::ext;

constexpr uint32_t kSlot = 5;
constexpr uint32_t kInserted = 10000;   // characters of the inserted string
constexpr uint32_t kFormatted = 12000;  // characters of the narrow argument

TEST_F(BootTest, TextRoutinesRunOnTheBootedMainThread) {
  runtime().kernel_state().RegisterRecompiledModule("bootlogic.dll", "data/bootlogic.dll", "tavel_BootModule");
  xdk::SetCommandLine("default.xex -dll bootlogic");
  Store<float>(engine::kMinFrame, 0.0f);
  Store<float>(engine::kMaxFrame, 0.1f);
  Store<float>(engine::kSecondsToMs, 1000.0f);
  Store<float>(engine::kLoadBudget, 0.02f);
  Store<float>(engine::kLoadDown, 0.05f);
  Store<float>(engine::kLoadMax, 2.0f);

  // Global slot 5, line 0: a string code (U+E007) followed by " end".
  const std::u16string line = u"\uE007 end";
  uint32_t index = Alloc(16), text = Alloc(2 * uint32_t(line.size()) + 2);
  Store<uint32_t>(index, 1);
  Store<uint32_t>(index + 4, 0);
  for (size_t i = 0; i <= line.size(); ++i) Store<uint16_t>(text + 2 * uint32_t(i), i < line.size() ? line[i] : 0);
  Store<uint32_t>(vel::text::kSlotLineIndexes + 4 * kSlot, index);
  Store<uint32_t>(vel::text::kSlotTexts + 4 * kSlot, text);
  // Its argument: a UTF-16 string of 10000 'w'.
  uint32_t wide = Alloc(2 * kInserted + 2);
  for (uint32_t i = 0; i <= kInserted; ++i) Store<uint16_t>(wide + 2 * i, i < kInserted ? u'w' : 0);
  uint32_t resolve_args = Alloc(8);
  Store<uint64_t>(resolve_args, wide);
  // The narrow formatting: "%s!" with 12000 'n'.
  uint32_t format = AllocString("%s!");
  uint32_t narrow = AllocString(std::string(kFormatted, 'n'));
  uint32_t format_args = Alloc(8);
  Store<uint64_t>(format_args, narrow);
  uint32_t resolved = Alloc(0x8000), formatted = Alloc(0x8000);

  // The first frame's graphics step runs the text routines on the main
  // thread and stops the engine.
  CaptureWorkerSemaphore();
  std::atomic<uint32_t> length{0}, capacity{0}, used_after{0xFFFFFFFFu};
  std::atomic<bool> on_main{false};
  Behave(ext::kGraphicsUpdate, [&](PPCContext& ctx, uint8_t* base) {
    uint32_t record = vel::base::ThreadData(ctx, base);
    on_main = record == vel::base::kMainThreadData;
    auto* data = vel::base::Rec<MTStaticThreadData>(base, record);
    capacity = data->scratchCapacity;
    length = vel::guest::Call<uint32_t>(&vel_StringTable_ResolveHandle, ctx, base, resolved, kSlot, 0u, 0u, 0u,
                                        resolve_args, 0u);
    vel::guest::Call(&vel_StringTable_FormatNarrow, ctx, base, formatted, format, format_args);
    used_after = data->scratchUsed;
    *kiln::memory::Translate(base, engine::kStopFlag) = 1;
  });

  RunToExit();
  if (HasFatalFailure()) return;

  EXPECT_TRUE(on_main.load());
  EXPECT_EQ(capacity.load(), 0x100000u);
  EXPECT_EQ(used_after.load(), 0u) << "every block given back";
  EXPECT_EQ(length.load(), kInserted + 4);
  EXPECT_EQ(Load<uint16_t>(resolved), u'w');
  EXPECT_EQ(Load<uint16_t>(resolved + 2 * kInserted), u' ');
  EXPECT_EQ(Load<uint16_t>(resolved + 2 * (kInserted + 3)), u'd');
  EXPECT_EQ(Load<uint16_t>(resolved + 2 * (kInserted + 4)), 0u);
  EXPECT_EQ(Load<uint16_t>(formatted), u'n');
  EXPECT_EQ(Load<uint16_t>(formatted + 2 * kFormatted), u'!');
  EXPECT_EQ(Load<uint16_t>(formatted + 2 * (kFormatted + 1)), 0u);
}

}  // namespace
}  // namespace tavel::test
