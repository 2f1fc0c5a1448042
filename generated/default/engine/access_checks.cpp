// Console environment queries for the logic interface (date and time,
// locale, sign-in) and the checks that tell whether the calling thread may
// touch the engine's shared object state right now. Logic code also runs on
// the job workers while the main thread runs the frame; the strict checks
// stop the engine with its fatal assertion when that rule is broken.
#include "base/record.h"
#include "base/thread_data.h"
#include "engine/engine.h"
#include "engine/engine_code.h"
#include "engine/engine_code.h"
#include "engine/neighbours.h"
#include "jobs/job_pool.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"
#include "xdk/xdk_system.h"


namespace {

constexpr uint32_t kMsgLoadingPackage = 0x8206A90Cu, kMsgWrongPhase = 0x8206A934u, kMsgWrongThread = 0x8206A960u,
                   kMsgNotJobSafe = 0x8206A8B8u, kMsgForeignPackage = 0x8206A8E0u;
constexpr uint32_t kParallelPhaseWord = 0x8249BCC8u;
constexpr uint32_t kMaxPackage = 4095;
constexpr uint32_t kPackageLoaded = 1, kPackageLoading = 1u << 2;

// The date-time record of vel_Engine_GetSysClock.
struct EngineDateTime {
  vel::be<uint16_t> year;
  uint8_t month, day, dayOfWeek, hour, minute, second;
};
static_assert(sizeof(EngineDateTime) == 8);

// SYSTEMTIME as GetSystemTime writes it.
struct SystemTimeWords {
  vel::be<uint16_t> year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

// The calling thread's current logic job: its instance, or 0 when the thread
// runs no logic job.
uint32_t CurrentJobInstance(PPCContext& ctx, uint8_t* base, bool& in_job) {
  uint32_t record = vel::base::ThreadData(ctx, base);
  in_job = Load32(base, record + 36) != 0;
  return in_job ? Load32(base, record + 40) : 0;
}

// The package record of an object's package, or 0.
uint32_t PackageOf(uint8_t* base, uint32_t object) {
  if (object == 0) return 0;
  uint32_t index = kiln::memory::Load<uint16_t>(base, object + 178);
  if (index > kMaxPackage) return 0;
  return Load32(base, vel::jobs::kPackageTable + 4 * index);
}

bool IsLoadingPackageJob(PPCContext& ctx, uint8_t* base) {
  bool in_job = false;
  uint32_t instance = CurrentJobInstance(ctx, base, in_job);
  if (!in_job || instance == 0) return false;
  uint32_t package = PackageOf(base, Load32(base, instance + 4));
  return package != 0 && Load32(base, package + 176) != kPackageLoaded && (Load32(base, package + 160) & kPackageLoading);
}

bool OnMainThread(PPCContext& ctx, uint8_t* base) {
  return Call<uint32_t>(&xdk::GetCurrentThreadId, ctx, base) == Load32(base, engine::kMainThreadIdWord);
}

uint32_t CheckEngineAccess(PPCContext& ctx, uint8_t* base, bool strict) {
  if (IsLoadingPackageJob(ctx, base)) {
    if (strict) vel::guest::FatalAssert(base, kMsgLoadingPackage);
    return 0;
  }
  if (Load32(base, kParallelPhaseWord) == 0) return 1;
  uint32_t phase = Rec<GEEngineMgr>(base, engine::kEngineMgr)->phase;
  bool main = OnMainThread(ctx, base);
  if ((phase & (0x2u | 0x2000u | 0x20000u)) && main) return 1;
  bool in_job = false;
  uint32_t instance = CurrentJobInstance(ctx, base, in_job);
  if (phase & 0x8u) {
    if (instance != 0 && (Load32(base, instance + 124) & (1u << 8)) &&
        (Load32(base, Load32(base, instance + 0x14) + 12) & (1u << 3)))
      return 1;
    if (strict) vel::guest::FatalAssert(base, kMsgWrongPhase);
  }
  if (instance != 0 && (phase & 0x10u)) {
    if (strict) vel::guest::FatalAssert(base, kMsgWrongPhase);
    return 0;
  }
  if (main) return 0;
  if (strict) vel::guest::FatalAssert(base, kMsgWrongThread);
  return 0;
}

}  // namespace

KILN_IMAGE_STRING("assert: loading package job", kMsgLoadingPackage, "engine access in a loading package job");
KILN_IMAGE_STRING("assert: wrong phase", kMsgWrongPhase, "engine access in a parallel phase");
KILN_IMAGE_STRING("assert: wrong thread", kMsgWrongThread, "engine access from a worker thread");
KILN_IMAGE_STRING("assert: instance not job safe", kMsgNotJobSafe, "logic instance not allowed on a job");
KILN_IMAGE_STRING("assert: foreign package", kMsgForeignPackage, "object of another loading package");

KILN_GUEST_FUNCTION(vel_Engine_GetSysClock, 0x821B1D68) {
  uint32_t out = ctx.r3.u32;
  vel::guest::StackFrame frame(ctx, base, 172 + 16);
  uint32_t zone = frame.local(0), time = frame.local(172);
  Call(&xdk::GetTimeZoneInformation, ctx, base, zone);
  Call(&xdk::GetSystemTime, ctx, base, time);
  auto* t = Rec<SystemTimeWords>(base, time);
  int32_t bias = static_cast<int32_t>(Load32(base, zone));
  int32_t m = int32_t(t->hour) * 60 + int32_t(t->minute) - bias;
  if (m < 0) m += 1440;
  m %= 1440;
  if (m < 0) m += 1440;  // a bias beyond a day still gives a time of day
  auto* r = Rec<EngineDateTime>(base, out);
  r->year = t->year;
  r->month = static_cast<uint8_t>(t->month);
  r->day = static_cast<uint8_t>(t->day);
  r->dayOfWeek = static_cast<uint8_t>(t->dayOfWeek);
  r->hour = static_cast<uint8_t>(m / 60);
  r->minute = static_cast<uint8_t>(m % 60);
  r->second = static_cast<uint8_t>(t->second);
}

KILN_GUEST_FUNCTION(vel_Engine_GetLocale, 0x821B2690) {
  uint32_t locale = Call<uint32_t>(&xdk::XGetLocale, ctx, base);
  ctx.r3.u64 = (locale >= 1 && locale <= 37) ? locale : 0;
}

KILN_GUEST_FUNCTION(vel_Engine_GetSigninState, 0x821B2D38) {
  uint32_t state = Call<uint32_t>(&xdk::XUserGetSigninState, ctx, base, ctx.r3.u32);
  ctx.r3.u64 = state <= 2 ? state : 0;
}

KILN_GUEST_FUNCTION(vel_MTJobPool_AllocBatchDefaultTag, 0x821B3210) {
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t block = Call<uint32_t>(&vel_MTJobPool_AllocBatch, ctx, base);
  vel::base::PopTag(base, vel::base::ThreadData(ctx, base));
  ctx.r3.u64 = block;
}

KILN_GUEST_FUNCTION(vel_GEEngineMgr_IsLoadingPackageJob, 0x82227010) { ctx.r3.u64 = IsLoadingPackageJob(ctx, base) ? 1 : 0; }

KILN_GUEST_FUNCTION(vel_GEEngineMgr_MayChangeState, 0x822270C8) {
  ctx.r3.u64 = !IsLoadingPackageJob(ctx, base) && Load32(base, kParallelPhaseWord) == 0 ? 1 : 0;
}

KILN_GUEST_FUNCTION(vel_GEEngineMgr_CheckEngineAccess, 0x822271A8) {
  ctx.r3.u64 = CheckEngineAccess(ctx, base, (ctx.r3.u32 & 0xFF) != 0);
}

KILN_GUEST_FUNCTION(vel_GEEngineMgr_CheckObjectAccess, 0x82226EB0) {
  bool in_job = false;
  uint32_t instance = CurrentJobInstance(ctx, base, in_job);
  if (instance == 0) {
    ctx.r3.u64 = CheckEngineAccess(ctx, base, true);
    return;
  }
  if (!(Load32(base, instance + 124) & (1u << 1))) vel::guest::FatalAssert(base, kMsgNotJobSafe);
  uint32_t package = PackageOf(base, Load32(base, instance + 4));
  if (package != 0 && (Load32(base, package + 160) & kPackageLoading)) {
    uint32_t current = CallAt<uint32_t>(ext::kCurrentLogicInstance, ctx, base);
    uint32_t current_package = current ? PackageOf(base, Load32(base, current + 4)) : 0;
    if (current_package != 0 && (Load32(base, current_package + 160) & kPackageLoading)) {
      ctx.r3.u64 = 1;
      return;
    }
    vel::guest::FatalAssert(base, kMsgForeignPackage);
  }
  ctx.r3.u64 = CheckEngineAccess(ctx, base, true);
}
