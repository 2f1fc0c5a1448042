// Environment queries (clock with the host time zone, locale, sign-in), the
// system services behind them, and the engine access checks.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "boot_fixture.h"
#include "kiln/content.h"
#include "jobs/job_pool.h"

namespace tavel::test {
namespace {

namespace engine = vel::engine;

std::string RunDate(const char* tz, const char* format) {
  std::string cmd = std::string("TZ=") + tz + " date +" + format;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[64];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n')) out.pop_back();
  return out;
}

class EnvironmentTest : public BootTest {};

TEST_F(EnvironmentTest, SysClockMatchesDateUnderFixedZones) {
  // Zones without daylight time, so the standard bias is the whole offset.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  for (const char* tz : {"UTC", "Asia/Kolkata", "Asia/Kathmandu", "Pacific/Marquesas", "Etc/GMT+11", "Etc/GMT-14"}) {
    setenv("TZ", tz, 1);
    tzset();
    uint32_t record = Alloc(8);
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string before = RunDate(tz, "%H:%M");
      Call(&vel_Engine_GetSysClock, record);
      std::string after = RunDate(tz, "%H:%M");
      if (before != after) continue;  // a minute turned over; try again
      char got[8];
      std::snprintf(got, sizeof got, "%02u:%02u", Load<uint8_t>(record + 5), Load<uint8_t>(record + 6));
      EXPECT_EQ(got, before) << tz;
      // The date fields are the universal date.
      std::string utc = RunDate("UTC", "%Y-%m-%d");
      char date[16];
      std::snprintf(date, sizeof date, "%04u-%02u-%02u", Load<uint16_t>(record), Load<uint8_t>(record + 2),
                    Load<uint8_t>(record + 3));
      EXPECT_EQ(date, utc) << tz;
      break;
    }
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST_F(EnvironmentTest, LocaleAndSigninRanges) {
  for (auto [locale, result] : {std::pair{37u, 37u}, {1u, 1u}, {38u, 0u}, {0u, 0u}}) {
    xdk::SetConsoleLocale(locale);
    EXPECT_EQ(Call<uint32_t>(&vel_Engine_GetLocale), result) << locale;
  }
  for (auto [state, result] : {std::pair{0u, 0u}, {1u, 1u}, {2u, 2u}, {3u, 0u}}) {
    xdk::SetSigninState(2, state);
    EXPECT_EQ(Call<uint32_t>(&vel_Engine_GetSigninState, 2u), result) << state;
  }
}

TEST_F(EnvironmentTest, EngineAccessOnTheMainThreadDuringSavePhase) {
  Call(&vel_MTThreadMgr_AllocTlsSlot);
  auto* m = vel::base::Rec<GEEngineMgr>(base(), engine::kEngineMgr);
  Store<uint32_t>(engine::kMainThreadIdWord, thread().thread_id());
  // No parallel-phase job runs: allowed.
  EXPECT_EQ(Call<uint32_t>(&vel_GEEngineMgr_CheckEngineAccess, 0u), 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_GEEngineMgr_MayChangeState), 1u);
  // Jobs run: allowed on the main thread in phases 0x2, 0x2000, 0x20000 only.
  Store<uint32_t>(0x8249BCC8u, 1);
  EXPECT_EQ(Call<uint32_t>(&vel_GEEngineMgr_MayChangeState), 0u);
  for (uint32_t phase : {0x2u, 0x2000u, 0x20000u}) {
    m->phase = phase;
    EXPECT_EQ(Call<uint32_t>(&vel_GEEngineMgr_CheckEngineAccess, 1u), 1u) << phase;
  }
  m->phase = 0x80;
  EXPECT_EQ(Call<uint32_t>(&vel_GEEngineMgr_CheckEngineAccess, 0u), 0u);
  // Another thread, not strict: refused without stopping.
  Store<uint32_t>(engine::kMainThreadIdWord, thread().thread_id() + 4);
  m->phase = 0x2000;
  EXPECT_EQ(Call<uint32_t>(&vel_GEEngineMgr_CheckEngineAccess, 0u), 0u);
}

TEST_F(EnvironmentTest, LoadingPackageJobIsRefused) {
  Call(&vel_MTThreadMgr_AllocTlsSlot);
  uint32_t record = vel::base::ThreadData(ctx(), base());
  uint32_t instance = Alloc(128), object = Alloc(256), package = Alloc(256);
  Store<uint32_t>(record + 36, 1);
  Store<uint32_t>(record + 40, instance);
  Store<uint32_t>(instance + 4, object);
  Store<uint16_t>(object + 178, 7);
  Store<uint32_t>(vel::jobs::kPackageTable + 4 * 7, package);
  Store<uint32_t>(package + 160, 1u << 2);
  Store<uint32_t>(package + 176, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_GEEngineMgr_IsLoadingPackageJob), 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_GEEngineMgr_CheckEngineAccess, 0u), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_GEEngineMgr_MayChangeState), 0u);
  Store<uint32_t>(package + 176, 1);  // fully loaded
  EXPECT_EQ(Call<uint32_t>(&vel_GEEngineMgr_IsLoadingPackageJob), 0u);
  Store<uint16_t>(object + 178, 4096);  // no package
  Store<uint32_t>(package + 176, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_GEEngineMgr_IsLoadingPackageJob), 0u);
}

TEST_F(EnvironmentTest, NotificationsAndContentDevice) {
  uint32_t listener = Call<uint32_t>(&xdk::XNotifyCreateListener, 1u);
  ASSERT_NE(listener, 0u);
  xdk::PostNotification(1, 14, 10);
  xdk::PostNotification(2, 9, 1);  // another area: not delivered
  uint32_t id = Alloc(4), param = Alloc(4);
  EXPECT_EQ(Call<uint32_t>(&xdk::XNotifyGetNext, listener, 0u, id, param), 1u);
  EXPECT_EQ(Load<uint32_t>(id), 14u);
  EXPECT_EQ(Load<uint32_t>(param), 10u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XNotifyGetNext, listener, 0u, id, param), 0u);
  // The hard disk is the profile folder's device (this runtime has none);
  // asking for its state touches no folder.
  kiln::content::AddDevice({1, kiln::content::kDeviceTypeHardDisk, std::filesystem::temp_directory_path(), 0});
  uint32_t overlapped = Alloc(28);
  EXPECT_EQ(Call<uint32_t>(&xdk::XamContentGetDeviceState, 1u, overlapped), xdk::kErrorIoPending);
  EXPECT_EQ(Load<uint32_t>(overlapped), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XamContentGetDeviceState, 5u, 0u), xdk::kErrorDeviceNotConnected);
}

TEST_F(EnvironmentTest, PumpedNotificationPushesRequestsForFlaggedUsers) {
  Call(&vel_MTThreadMgr_AllocTlsSlot);
  Call(&vel_Engine_InitMemoryAndThreads);
  static std::vector<uint32_t> users;
  users.clear();
  Double(vel::engine::ext::kLivePushRequest, +[](PPCContext& ctx, uint8_t* base) {
    EXPECT_EQ(ctx.r3.u32, 69u);
    users.push_back(kiln::memory::Load<uint32_t>(base, ctx.r5.u32));
  });
  auto* m = vel::base::Rec<GEEngineMgr>(base(), engine::kEngineMgr);
  m->listener = Call<uint32_t>(&xdk::XNotifyCreateListener, 1u);
  for (uint32_t a : vel::engine::ext::kPendingSettingsBytes) Store<uint8_t>(a, 1);
  xdk::PostNotification(1, 14, 10);  // bits 1 and 3
  Call(&vel_GEEngineMgr_PumpNotifications);
  EXPECT_EQ(users, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(Load<uint8_t>(vel::engine::ext::kPendingSettingsBytes[0]), 1u);
  EXPECT_EQ(Load<uint8_t>(vel::engine::ext::kPendingSettingsBytes[1]), 0u);
  EXPECT_EQ(Load<uint8_t>(vel::engine::ext::kPendingSettingsBytes[3]), 0u);
}

}  // namespace
}  // namespace tavel::test
