// The small system calls the renderer needs: recursive critical sections over
// a guest record and the video mode record from the runtime settings.
#include <atomic>
#include <thread>

#include "guest_fixture.h"
#include "kiln/cvar.h"
#include "xdk/xdk.h"

KILN_DECLARE_int32(video_mode_width);
KILN_DECLARE_int32(video_mode_height);

namespace tavel::test {
namespace {

using SystemCalls = GuestTest;

TEST_F(SystemCalls, CriticalSectionIsRecursiveAndFreedByTheLastLeave) {
  const uint32_t cs = Alloc(28);
  Call(&xdk::RtlInitializeCriticalSection, cs);
  EXPECT_EQ(Load<int32_t>(cs + 16), -1);
  const uint32_t self = Call<uint32_t>(&xdk::GetCurrentThreadId);
  Call(&xdk::RtlEnterCriticalSection, cs);
  Call(&xdk::RtlEnterCriticalSection, cs);
  EXPECT_EQ(Load<uint32_t>(cs + 24), self);
  EXPECT_EQ(Load<uint32_t>(cs + 20), 2u);
  Call(&xdk::RtlLeaveCriticalSection, cs);
  EXPECT_EQ(Load<uint32_t>(cs + 24), self);  // still held once
  Call(&xdk::RtlLeaveCriticalSection, cs);
  EXPECT_EQ(Load<uint32_t>(cs + 24), 0u);
  EXPECT_EQ(Load<int32_t>(cs + 16), -1);
  Call(&xdk::RtlLeaveCriticalSection, cs);  // not the owner: nothing changes
  EXPECT_EQ(Load<int32_t>(cs + 16), -1);
}

TEST_F(SystemCalls, CriticalSectionExcludesAnotherThread) {
  const uint32_t cs = Alloc(28);
  Call(&xdk::RtlInitializeCriticalSection, cs);
  Call(&xdk::RtlEnterCriticalSection, cs);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    auto t = kiln::system::XThread::BindCurrent(0x10000, "other");
    vel::guest::Call(&xdk::RtlEnterCriticalSection, t->context(), base(), cs);
    entered = true;
    vel::guest::Call(&xdk::RtlLeaveCriticalSection, t->context(), base(), cs);
    kiln::system::XThread::UnbindCurrent();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  Call(&xdk::RtlLeaveCriticalSection, cs);
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(Load<uint32_t>(cs + 24), 0u);
}

TEST_F(SystemCalls, VideoModeFromTheRuntimeSettings) {
  struct Case { int32_t w, h; uint32_t want_w, want_h, wide, hd; } cases[] = {
      {0, 0, 1280, 720, 1, 1},     {640, 480, 640, 480, 0, 0}, {641, 480, 641, 480, 1, 0},
      {1024, 719, 1024, 719, 1, 0}, {960, 720, 960, 720, 0, 1},
  };
  const uint32_t mode = Alloc(48);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    *FLAGS_video_mode_width_storage_() = c.w;
    *FLAGS_video_mode_height_storage_() = c.h;
    Store<uint32_t>(mode + 0x2C, 0x12345678);
    Call(&xdk::XGetVideoMode, mode);
    EXPECT_EQ(Load<uint32_t>(mode + 0x00), c.want_w);
    EXPECT_EQ(Load<uint32_t>(mode + 0x04), c.want_h);
    EXPECT_EQ(Load<uint32_t>(mode + 0x0C), c.wide);
    EXPECT_EQ(Load<uint32_t>(mode + 0x10), c.hd);
    EXPECT_EQ(Load<float>(mode + 0x14), 60.0f);
    EXPECT_EQ(Load<uint32_t>(mode + 0x2C), 0u);  // the whole record is written
  }
  *FLAGS_video_mode_width_storage_() = 0;
  *FLAGS_video_mode_height_storage_() = 0;
}

}  // namespace
}  // namespace tavel::test
