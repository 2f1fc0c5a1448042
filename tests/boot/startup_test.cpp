// Start-up pieces: the engine's memory, the command-line copy and its option,
// the language and television mode tables, launch data, and the shutdown
// after a module that cannot be loaded.
#include "boot_fixture.h"
#include "jobs/job_queue.h"
#include "kiln/system/kernel_state.h"
#include "kiln/system/xthread.h"
#include "synthetic_start.h"

namespace tavel::test {
namespace {

namespace engine = vel::engine;
namespace ext = vel::engine::ext;

class StartupTest : public BootTest {
 protected:
  void InitMemory() { Call(&vel_Engine_InitMemoryAndThreads); }
  std::vector<std::string> Args() {
    std::vector<std::string> out;
    uint32_t vector = Load<uint32_t>(engine::kArgVector);
    for (uint32_t i = 0; i < Load<uint32_t>(engine::kArgCount); ++i) {
      out.emplace_back(reinterpret_cast<const char*>(kiln::memory::Translate(base(), Load<uint32_t>(vector + 4 * i))));
    }
    EXPECT_EQ(Load<uint32_t>(vector + 4 * uint32_t(out.size())), 0u);  // the vector ends with 0
    return out;
  }
  uint32_t GetOption(uint32_t buffer) { return Call<uint32_t>(&vel_Engine_GetCommandLineOption, buffer); }
};

TEST_F(StartupTest, EngineHeapIsFreePhysicalMemoryLessThirtyMiB) {
  InitMemory();
  uint32_t mgr = Load<uint32_t>(vel::memory::kMemoryMgrWord);
  ASSERT_NE(mgr, 0u);
  auto* m = vel::base::Rec<MMMemoryMgr>(base(), mgr);
  // 64 MiB of physical memory, all free before start-up.
  EXPECT_EQ(static_cast<uint32_t>(m->regionStart), mgr + 280);
  EXPECT_EQ(static_cast<uint32_t>(m->regionSize), (64u << 20) - (30u << 20) - 280);
  EXPECT_EQ(static_cast<uint32_t>(m->classTable), vel::memory::kMgrClass);
  auto* main = vel::base::Rec<MTStaticThreadData>(base(), vel::base::kMainThreadData);
  EXPECT_EQ(static_cast<uint32_t>(main->threadId), thread().thread_id());
  EXPECT_EQ(static_cast<uint32_t>(main->tagCount), 1u);
  EXPECT_NE(static_cast<uint32_t>(main->scratchBase), 0u);
  EXPECT_EQ(Load<uint32_t>(engine::kMainThreadGuard) & 1, 1u);
}

TEST_F(StartupTest, CommandLineSplitsWithQuotes) {
  InitMemory();
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"a b \"", {"a", "b"}},          // a quote that is the last character gives no argument
      {"  x\t\"y\"z  ", {"x", "y", "z"}},  // a closing quote ends the token
      {"q\"r s", {"q\"r", "s"}},       // quotes inside a token are ordinary characters
      {"", {}},
  };
  for (const Case& c : cases) {
    xdk::SetCommandLine(c.line);
    Store<uint32_t>(engine::kArgVector, 0);
    uint32_t made = Call<uint32_t>(&Engine_InitCommandLine);
    EXPECT_EQ(Load<uint32_t>(engine::kArgCount), c.args.size()) << c.line;
    if (c.args.empty()) {
      EXPECT_EQ(made, 0u);
      continue;
    }
    EXPECT_EQ(made, 1u);
    EXPECT_EQ(Args(), c.args) << c.line;
  }
}

TEST_F(StartupTest, CommandLineOption) {
  InitMemory();
  uint32_t buffer = Alloc(256);
  xdk::SetCommandLine("game.xex -dll mine -x");
  Call(&Engine_InitCommandLine);
  EXPECT_EQ(GetOption(buffer), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(kiln::memory::Translate(base(), buffer)), "mine");

  // The option as the last argument: present, nothing copied.
  xdk::SetCommandLine("game.xex -x -dll");
  Call(&Engine_InitCommandLine);
  Store<uint8_t>(buffer, 0);
  EXPECT_EQ(GetOption(buffer), 1u);
  EXPECT_EQ(Load<uint8_t>(buffer), 0u);

  // Only the program name, or the name without the minus: absent.
  for (const char* line : {"game.xex", "game.xex dll x", "-dll x"}) {
    xdk::SetCommandLine(line);
    Call(&Engine_InitCommandLine);
    EXPECT_EQ(GetOption(0), 0u) << line;
  }

  // A value longer than the callers' 256-byte buffer is cut, not overflowed.
  uint32_t guarded = Alloc(512);
  std::memset(kiln::memory::Translate(base(), guarded), 0x5A, 512);
  xdk::SetCommandLine("game.xex -dll " + std::string(400, 'v'));
  Call(&Engine_InitCommandLine);
  EXPECT_EQ(GetOption(guarded), 1u);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(kiln::memory::Translate(base(), guarded))), 255u);
  EXPECT_EQ(Load<uint8_t>(guarded + 256), 0x5Au);
}

TEST_F(StartupTest, LanguageAndTelevisionModeTables) {
  auto* m = vel::base::Rec<GEEngineMgr>(base(), engine::kEngineMgr);
  struct Lang {
    uint32_t locale, console, language;
  } langs[] = {{32, 3, 9}, {23, 1, 8}, {36, 3, 4}, {36, 1, 1}, {36, 4, 2}, {36, 5, 5},
               {36, 6, 3}, {36, 10, 1}, {36, 11, 1}, {36, 0, 1}};
  for (const Lang& l : langs) {
    xdk::SetConsoleLocale(l.locale);
    xdk::SetConsoleLanguage(l.console);
    Call(&vel_Engine_InitLanguage);
    EXPECT_EQ(static_cast<uint32_t>(m->language), l.language) << l.locale << "/" << l.console;
    EXPECT_EQ(static_cast<uint32_t>(m->requestedLanguage), l.language);
  }

  // Television modes, with the module path failing at once (no module is
  // declared) so only the console facts are looked at.
  const uint32_t video[] = {0, 1, 2, 3, 4}, mode[] = {0, 1, 1, 2, 0};
  for (int i = 0; i < 5; ++i) {
    Store<uint32_t>(engine::kVideoSetting, video[i]);
    Call(&vel_Engine_LoadGameLogicDLL);
    EXPECT_EQ(static_cast<uint32_t>(m->tvMode), mode[i]) << video[i];
    EXPECT_EQ(m->networkStarted, 1u);
    EXPECT_EQ(m->stop, 1u);  // the module could not be loaded
  }
  WaitForDiscReports(5);
}

TEST_F(StartupTest, LaunchData) {
  InitMemory();
  auto load = [&](std::vector<uint8_t> data) {
    for (uint32_t w : {engine::kLaunchDataSize, engine::kLaunchData, engine::kLaunchDataCdx1}) Store<uint32_t>(w, 0);
    xdk::SetLaunchData(std::move(data));
    Call(&vel_Engine_LoadGameLogicDLL);
  };
  // 1020 bytes are read and kept in the plain slot.
  std::vector<uint8_t> data(1020);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  load(data);
  EXPECT_EQ(Load<uint32_t>(engine::kLaunchDataSize), 1020u);
  uint32_t kept = Load<uint32_t>(engine::kLaunchData);
  ASSERT_NE(kept, 0u);
  EXPECT_EQ(std::memcmp(kiln::memory::Translate(base(), kept), data.data(), data.size()), 0);
  EXPECT_EQ(Load<uint32_t>(engine::kLaunchDataCdx1), 0u);

  // "CDX1" goes to the slot the exit path relaunches from.
  std::vector<uint8_t> cdx1 = {'C', 'D', 'X', '1', 0, 0, 0, 0, 0, 0, 0, 0, 'g', 'a', 'm', 'e', 0};
  load(cdx1);
  EXPECT_EQ(Load<uint32_t>(engine::kLaunchData), 0u);
  uint32_t slot = Load<uint32_t>(engine::kLaunchDataCdx1);
  ASSERT_NE(slot, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(kiln::memory::Translate(base(), slot + 12)), "game");

  // 1021 bytes: reported as an unreadable disc (a report thread starts) and not read.
  uint32_t threads_before = static_cast<uint32_t>(runtime().kernel_state().handle_count());
  load(std::vector<uint8_t>(1021, 0xAB));
  EXPECT_EQ(Load<uint32_t>(engine::kLaunchData), 0u);
  EXPECT_EQ(Load<uint32_t>(engine::kLaunchDataCdx1), 0u);
  EXPECT_GT(runtime().kernel_state().handle_count(), threads_before);
  WaitForDiscReports(4);  // three failed module loads and the oversized data
}

TEST_F(StartupTest, FailedModuleLoadShutsDownCleanly) {
  // No module is declared for the path: the disc report starts, the stop
  // flag fails the start-up and the shutdown runs without a decode worker or
  // movie manager.
  xdk::SetCommandLine("default.xex");
  CaptureWorkerSemaphore();
  RunToExit();
  auto trace = Trace();
  EXPECT_EQ(Count(trace, ext::kDecodeWorkerCreate), 0u);
  EXPECT_EQ(Count(trace, ext::kUpdateNetwork), 0u);  // no frame ran
  EXPECT_EQ(Count(trace, ext::kRandomInit), 0u);
  EXPECT_NE(Find(trace, ext::kContentShutdown), std::string::npos);
  EXPECT_EQ(Load<uint32_t>(engine::kModuleHandle), 0u);
  EXPECT_EQ(Load<uint32_t>(engine::kEngineMgrSlot), 0u);
  EXPECT_EQ(xdk::NetworkState().net_cleanups, 1u);
  EXPECT_TRUE(xdk::LaunchRequests().empty());  // a failed start-up launches nothing
  WaitForDiscReports(1);
}

}  // namespace
}  // namespace tavel::test
